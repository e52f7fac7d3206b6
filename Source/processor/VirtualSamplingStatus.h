/*
 * Plain value record of flags, counters and display texts describing instrument sampling. It has
 * no methods or locking of its own, and a default-constructed one reads as idle, with nothing
 * loaded, zero progress and no messages.
 */
#pragma once

#include <juce_core/juce_core.h>

// The processor's snapshot of virtual-instrument work for the user interface.
struct VirtualSamplingStatus
{
    bool standalone = false;
    bool instrumentLoaded = false;
    bool scanning = false;
    bool preRunActive = false;
    bool running = false;
    bool testNoteActive = false;
    bool finished = false;
    bool offlineRender = false;
    int triggerIndex = 0, totalTriggers = 0, velocity = 0, layer = 0, roundRobin = 0;
    int latencyMs = 0;
    int measuredLengthMs = 0;
    int intervalMs = 0;
    float leadNoiseFloorDb = -96.0f;
    int silentSlotMask = 0;
    juce::String silentSlotsText;
    juce::String errorText;
    juce::String statusText;
    juce::String instrumentName;
    juce::String scanStatus;
};
