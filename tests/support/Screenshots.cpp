/*
 * The waits poll look(), which moves the current grab into last and takes a new one, so a later
 * wait overwrites what an earlier one left. until() needs two alike grabs as well as its
 * condition, while untilDiffers() accepts a single differing grab and so catches a brief flash.
 * litBy() runs a rest wait, the input and then untilDiffers().
 */
#include "support/Screenshots.h"

namespace vorel::test
{
AreaWatch::Alike AreaWatch::samePixels (int tolerance)
{
    return [tolerance] (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area) {
        return a.isValid() && b.isValid() && changedPixels (a, b, area) <= tolerance;
    };
}

AreaWatch::AreaWatch (std::function<juce::Image()> g, juce::Rectangle<int> a, Alike alike)
    : grab (std::move (g)), area (a), same (std::move (alike))
{
}

bool AreaWatch::look()
{
    last = std::move (now);
    now = grab();
    return alike (now, last);
}

bool AreaWatch::until (const std::function<bool (const juce::Image&)>& shown, int timeoutMs)
{
    now = {}; // two grabs of this wait agree, not one taken before it
    return waitUntil ([&] { return look() && shown (now); }, timeoutMs);
}

bool AreaWatch::untilResting (int timeoutMs)
{
    return until ([] (const juce::Image&) { return true; }, timeoutMs);
}

juce::Image AreaWatch::untilChangedFrom (const juce::Image& reference, int pixels, int timeoutMs)
{
    if (until ([&] (const juce::Image& image) { return changedPixels (image, reference, area) > pixels; }, timeoutMs))
        return now;
    return {};
}

bool AreaWatch::untilDiffers (const juce::Image& reference, int pixels, int timeoutMs)
{
    return waitUntil ([&] {
        look();
        return changedPixels (now, reference, area) > pixels;
    }, timeoutMs);
}

bool AreaWatch::litBy (const std::function<void()>& act, int pixels, int restMs, int litMs)
{
    untilResting (restMs);
    // Kept separately, since untilDiffers() replaces now; after a timed-out rest wait this is just
    // the last grab.
    const auto resting = now;
    act();
    return untilDiffers (resting, pixels, litMs);
}
} // namespace vorel::test
