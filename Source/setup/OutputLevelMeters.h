#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The setup overlay's "OUTPUT LEVELS  /  PLUGIN OUTPUT" panel: ten slot meters that rise at once, fall by 24 %
// of the distance a tick and hold their peak for 36 ticks.
namespace vorel::setup
{
class OutputLevelMeters
{
public:
    static constexpr int numSlots = 10;
    static constexpr float floorDb = -60.0f;
    static constexpr int holdTicks = 36;

    // One tick: the slots' peak levels in dB since the last tick and whether each slot has a source.
    // Returns whether any bar or hold moved by more than 0.01 dB.
    bool update (const std::array<float, numSlots>& peakDb, const std::array<bool, numSlots>& hasSource);

    // Draws the panel into `area` (the meter area of the layout); `scale` is the overlay's length scale,
    // `fontScale` its font scale.
    void paint (juce::Graphics& g, juce::Rectangle<int> area, float scale, float fontScale,
                const std::array<bool, numSlots>& hasSource) const;

    float displayDb (int slot) const noexcept { return display[(size_t) slot]; }
    float holdDb (int slot) const noexcept { return hold[(size_t) slot]; }
    int holdCounter (int slot) const noexcept { return counter[(size_t) slot]; }
    // "-12.3 dB", or "-inf" for a hold at or below -59.5 dB.
    static juce::String valueText (float holdLevelDb);

private:
    std::array<float, numSlots> display { filled (floorDb) }, hold { filled (floorDb) };
    std::array<int, numSlots> counter {};

    static std::array<float, numSlots> filled (float v)
    {
        std::array<float, numSlots> a;
        a.fill (v);
        return a;
    }
};
} // namespace vorel::setup
