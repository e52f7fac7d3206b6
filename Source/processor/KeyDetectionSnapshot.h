#pragma once

#include <juce_core/juce_core.h>

#include <array>

// Per-key results of key detection on the hosted instrument.
struct KeyDetectionSnapshot
{
    std::array<juce::uint8, 128> keyStates {}; // 0 untested, 1 silent, 2 audible
    std::array<juce::int32, 128> velocityFloors {};
    bool running = false;
    bool complete = false;
    bool velocityPhase = false;
    juce::int32 channel = 1;
    juce::int32 progress = 0;
    juce::int32 total = 128;
    juce::int32 currentKey = -1;
    juce::int32 audibleCount = 0;
    juce::String message;
};
