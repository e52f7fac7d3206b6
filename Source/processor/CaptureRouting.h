#pragma once

#include "processor/SlotSettings.h"

#include <array>
#include <cmath>

inline constexpr int kMaxCaptureChannels = 20;

// Which capture channels belong to which slot during one take. Built on the audio thread, so it carries no
// names: a take's slot names are copied from the slots under the matrix mutex when the take is committed.
struct CaptureRouting
{
    std::array<juce::int32, kNumSlots> sourceFormat {};
    std::array<juce::int32, kNumSlots> slotChannelStarts {};
    std::array<juce::int32, kNumSlots> slotChannelCounts {};
    juce::int32 totalChannels = 0;
    juce::int32 leadChannelStart = 0;
    juce::int32 leadChannelCount = 1;
    juce::int32 leadSlot = 0;

    bool isCaptured (int slot) const noexcept
    {
        return slot >= 0 && slot < kNumSlots && slotChannelStarts[(size_t) slot] >= 0
               && slotChannelCounts[(size_t) slot] > 0;
    }
};

// A routing whose only slot 0 holds all channels of a buffer.
inline CaptureRouting leadOnlyRouting (int channels) noexcept
{
    CaptureRouting routing;
    routing.slotChannelStarts.fill (-1);
    routing.slotChannelCounts.fill (0);
    routing.slotChannelStarts[0] = 0;
    routing.slotChannelCounts[0] = channels;
    routing.totalChannels = channels;
    routing.leadChannelStart = 0;
    routing.leadChannelCount = channels;
    routing.leadSlot = 0;
    return routing;
}

// Peak of each captured slot in one frame of capture channels, raising the block's per-slot maxima;
// returns the loudest slot's level.
inline float measureCaptureFrame (const CaptureRouting& routing, const std::array<float, kMaxCaptureChannels>& frame,
                                  std::array<float, kNumSlots>& slotLevels,
                                  std::array<float, kNumSlots>& blockSlotLevels) noexcept
{
    float frameLevel = 0.0f;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        slotLevels[(size_t) slot] = 0.0f;
        if (! routing.isCaptured (slot))
            continue;
        const int first = routing.slotChannelStarts[(size_t) slot];
        float level = 0.0f;
        for (int j = 0; j < routing.slotChannelCounts[(size_t) slot]; ++j)
            level = std::max (level, std::abs (frame[(size_t) (first + j)]));
        slotLevels[(size_t) slot] = level;
        blockSlotLevels[(size_t) slot] = std::max (blockSlotLevels[(size_t) slot], level);
        frameLevel = std::max (frameLevel, level);
    }
    return frameLevel;
}
