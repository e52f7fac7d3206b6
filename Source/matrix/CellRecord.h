/*
 * Holds the plain data of one matrix cell, with per-slot values in parallel arrays under the same
 * slot index. Copying a record shares its two audio buffers but copies the arrays in full, so the
 * waveform tables make up much of the cost of a copy.
 */
#pragma once

#include "matrix/CellAudio.h"
#include "processor/SlotSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// Two float tables of this length take 4096 bytes per slot in every record.
inline constexpr int kOverviewPoints = 512;

// One matrix cell: the processed take for all slots and what is needed to render it again.
// Field names double as the project file's attribute keys. Copies share the audio until one of
// them changes it.
struct CellRecord
{
    bool virtualInstrumentSource = false;
    std::array<juce::int32, kNumSlots> sourceFormat {};
    vorel::CellAudio audio;
    std::array<juce::String, kNumSlots> slotNames;
    // The braces zero the numbers; without them a new record would hold indeterminate values.
    std::array<juce::int32, kNumSlots> slotChannelStarts {};
    std::array<juce::int32, kNumSlots> slotChannelCounts {};
    std::array<float, kNumSlots> slotPeaks {};
    std::array<float, kNumSlots> slotRms {};
    std::array<std::array<float, kOverviewPoints>, kNumSlots> slotWaveformMinimum {};
    std::array<std::array<float, kOverviewPoints>, kNumSlots> slotWaveformMaximum {};
    float peak = 0.0f;
    float rms = 0.0f;
    // 0 until set, so check it before dividing by it.
    double sampleRate = 0.0;
    juce::int32 sourceOrder = 0;
    juce::int32 fixedPosition = -1;
    bool punchRecorded = false;
    // Applied values are named in samples, requested ones in milliseconds: at 48000 Hz, 150 ms are
    // 7200 samples.
    juce::int32 appliedOffsetSamples = 0;
    juce::int32 appliedFadeOutSamples = 0;
    std::array<juce::int32, kNumSlots> slotAppliedEndSamples {};
    std::array<juce::int32, kNumSlots> slotDetectedEndSamples {};
    std::array<juce::int32, kNumSlots> slotAppliedFadeOutSamples {};
    juce::int32 requestedOffsetMs = -5;
    std::array<bool, kNumSlots> requestedManualEnd {};
    std::array<juce::int32, kNumSlots> requestedEndMs {};
    juce::int32 requestedFadeOutMs = 150;
    std::array<juce::int32, kNumSlots> requestedSlotFadeOutMs {};
    juce::int32 requestedFadeCurve = 0;
    std::array<juce::int32, kNumSlots> requestedSlotFadeCurve {};
    juce::int32 requestedAutoEndThresholdDb = 6;
    juce::int32 requestedAutoEndPadMs = 180;
    // Shared separately from `audio`: changing one does not copy the other.
    vorel::CellAudio rawAudio;
    juce::int32 liveSourceStartSearchSample = 0;
    // -1 stays distinct from a real start at sample 0.
    juce::int32 sourceZeroStartSample = -1;
    juce::int32 autoTrimZeroStartSample = -1;
    juce::int32 sourceLeadSlot = 0;
    float layerNormalizationGain = 1.0f;
    float dynamicsGainDb = 0.0f;
    bool preserveAutomaticTailToBoundary = false;
};
