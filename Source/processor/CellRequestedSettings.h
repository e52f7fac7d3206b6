#pragma once

#include "analysis/ProcessingChain.h"
#include "matrix/CellRecord.h"
#include "processor/CaptureRouting.h"
#include "processor/ProcessingSettings.h"

// Records on a cell the processing settings it was rendered with (offset, automatic end and each slot's tail).
void storeRequestedSettings (CellRecord& cell, const ProcessingSettings& settings);

// A take rendered again from its raw audio, with what the render applied.
struct RenderedSample : vorel::chain::RenderResult
{
    juce::AudioBuffer<float> audio;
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
