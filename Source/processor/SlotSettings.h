#pragma once

#include <juce_core/juce_core.h>

// One of the ten slots: a microphone, an input channel pair or an instrument output.
struct SlotSettings
{
    bool enabled = true;
    bool solo = false;
    bool muted = false;
    bool stereo = false;
    juce::int32 inputChannel = -1;
    float gainDb = 0.0f;
    float outputGainDb = 0.0f;
    bool polarityInverted = false;
    juce::String name;
};

inline constexpr int kNumSlots = 10;
inline constexpr int kMaxColumns = 12;
inline constexpr int kMaxRows = 12;
inline constexpr int kMatrixPositions = kMaxColumns * kMaxRows;
inline constexpr int kMaxInputChannels = 32;

inline constexpr int matrixPosition (int column, int row) noexcept { return column + kMaxColumns * row; }

// "SLOT1" .. "SLOT10"
juce::String defaultSlotName (int slot);
// Names such as " sl3 " from older states are replaced by the default name.
bool isLegacyDefaultSlotName (const juce::String& name, int slot);
