#pragma once

#include "matrix/CellRecord.h"
#include "processor/CaptureRouting.h"
#include "processor/ProcessingSettings.h"

// Records on a cell the processing settings it was rendered with (offset, automatic end and each slot's tail).
void storeRequestedSettings (CellRecord& cell, const ProcessingSettings& settings);

// A take rendered again from its raw audio, with what the render applied.
struct RenderedSample
{
    juce::AudioBuffer<float> audio;
    float peak = 0.0f;
    float rms = 0.0f;
    int appliedOffsetSamples = 0;
    int sourceZeroStartSample = -1;
    std::array<int, kNumSlots> slotAppliedEndSamples {};
    std::array<int, kNumSlots> slotDetectedEndSamples {};
    std::array<int, kNumSlots> slotAppliedFadeOutSamples {};
};

// Puts a new render on its cell with the settings it was rendered with; the overviews are the caller's.
void storeRenderedSample (CellRecord& cell, RenderedSample&& rendered, const ProcessingSettings& settings);

// A new cell for one rendered take: its audio, levels, slot layout, and the trims and settings it was rendered
// with. Slot names are the caller's to copy.
CellRecord makeRenderedCell (juce::AudioBuffer<float>&& processed, juce::AudioBuffer<float>&& raw, float peak, float rms,
                             double sampleRate, const CaptureRouting& routing, int appliedOffset,
                             const std::array<int, kNumSlots>& appliedEnds, const std::array<int, kNumSlots>& detectedEnds,
                             const std::array<int, kNumSlots>& appliedFades, const ProcessingSettings& settings,
                             int liveSourceStartSearchSample, int sourceZeroStartSample, bool virtualInstrumentSource);
