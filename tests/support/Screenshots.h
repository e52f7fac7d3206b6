#pragma once

// Looking at windows in tests: writing a screenshot and waiting for what a window shows (the folder for
// screenshots is screenshotFolder() of support/AppUnderTest.h).
#include "support/AppUnderTest.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace vorel::test
{
inline void savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Polls every 50 ms until the condition holds; false when the time ran out first.
inline bool waitFor (const std::function<bool()>& condition, int timeoutMs) { return waitUntil (condition, timeoutMs); }

// Successive grabs of a window (or the screen), looked at in one area: whether the area rests there (two
// grabs in a row show it alike: what the last input changed is drawn) and whether it has come to differ
// from an earlier look. Every wait is on what is shown, never on time.
class AreaWatch
{
public:
    // Whether two grabs show the area alike.
    using Alike = std::function<bool (const juce::Image&, const juce::Image&, juce::Rectangle<int>)>;
    // Alike: both grabs there, and at most `tolerance` of the area's pixels differ.
    static Alike samePixels (int tolerance = 0);

    AreaWatch (std::function<juce::Image()> grab, juce::Rectangle<int> area, Alike alike = samePixels());

    // Takes the next grab; whether it shows the area alike to the grab before.
    bool look();
    // The last grab (invalid before the first, or when it failed).
    const juce::Image& latest() const noexcept { return now; }
    bool alike (const juce::Image& a, const juce::Image& b) const { return same (a, b, area); }

    // Grabs until the area rests showing what `shown` wants (two grabs of this wait in a row alike); false
    // when the time ran out first (latest() is the last grab either way).
    bool until (const std::function<bool (const juce::Image&)>& shown, int timeoutMs);
    // Grabs until the area rests.
    bool untilResting (int timeoutMs);
    // Grabs until more than `pixels` of the area's pixels differ from `reference` and the area rests there;
    // the grab, invalid when the time ran out first.
    juce::Image untilChangedFrom (const juce::Image& reference, int pixels, int timeoutMs);
    // Grabs until more than `pixels` of the area's pixels differ from `reference`, however briefly.
    bool untilDiffers (const juce::Image& reference, int pixels, int timeoutMs);
    // Waits up to `restMs` until the area rests, does `act` (a pointer move, a click) and waits until more
    // than `pixels` of its pixels differ from how it rested: the area lit up or changed under the input.
    // False when it never did.
    bool litBy (const std::function<void()>& act, int pixels, int restMs, int litMs);

private:
    std::function<juce::Image()> grab;
    juce::Rectangle<int> area;
    Alike same;
    juce::Image now, last;
};
} // namespace vorel::test
