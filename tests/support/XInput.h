#pragma once

#include "support/SpawnedProcess.h"

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace vorel::test
{
// Real X input through xdotool on a test's own display, at design coordinates of the editor: the window's
// screen rectangle plus the design point times the UI scale.
struct XPointer
{
    const XvfbDisplay& display;
    juce::Rectangle<int> window;
    float scale;

    bool run (std::vector<std::string> args) const;
    std::string x (float designX) const;
    std::string y (float designY) const;

    void moveTo (juce::Point<float> design) const;
    // Moves there, clicks, and gives the application time to answer.
    void click (juce::Point<float> design, int settleMs = 600) const;
    void click (float designX, float designY) const { click ({ designX, designY }); }
    void key (const std::string& name, int settleMs = 350) const;
    void type (const std::string& text) const;
};
} // namespace vorel::test
