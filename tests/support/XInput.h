#pragma once

#include "support/SpawnedProcess.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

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

// Real X input through xdotool on a test's own display, in screen pixels: for the editor at a UI scale and the
// windows it opens (file choosers, menus). Each step gives the application time to take it.
struct XScreenInput
{
    const XvfbDisplay& display;
    juce::Point<int> origin; // the editor window's top-left on the screen
    float scale = 1.0f;

    // A point of the editor's design on the screen.
    juce::Point<int> design (float designX, float designY) const;
    juce::String run (juce::StringArray args) const;
    // The id of a mapped window of exactly that name (however small), empty when none.
    juce::String findWindow (const juce::String& name) const;
    // A JUCE popup menu is on the screen.
    bool menuShown() const { return findWindow ("menu").isNotEmpty(); }
    void moveTo (juce::Point<int> p) const;
    void click (juce::Point<int> p) const;
    // Presses at `from`, moves to `to` in eight steps (`midway` runs after the sixth) and lets go.
    void drag (juce::Point<int> from, juce::Point<int> to, const std::function<void()>& midway = {}) const;
    void key (const juce::String& name) const;
    void type (const juce::String& text) const;
    // Replaces the text of the editor at that point.
    void typeInto (juce::Point<int> p, const juce::String& text) const;
};
} // namespace vorel::test
