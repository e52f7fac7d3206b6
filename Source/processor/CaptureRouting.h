#pragma once

#include "processor/SlotSettings.h"

#include <array>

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
