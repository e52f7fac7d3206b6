#pragma once

#include "matrix/CellRecord.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// The state of one cell saved before an automatic trim, so that the trim can be undone.
struct AutoTrimUndoEntry
{
    std::int64_t cellIndex = 0;
    vorel::CellAudio audio;
    float peak = 0.0f;
    float rms = 0.0f;
    std::array<float, kNumSlots> slotPeaks {};
    std::array<float, kNumSlots> slotRms {};
    std::array<std::array<float, kOverviewPoints>, kNumSlots> slotWaveformMinimum {};
    std::array<std::array<float, kOverviewPoints>, kNumSlots> slotWaveformMaximum {};
    juce::int32 appliedOffsetSamples = 0;
    juce::int32 sourceZeroStartSample = -1;
    juce::int32 autoTrimZeroStartSample = -1;
    juce::int32 requestedOffsetMs = -5;
    std::array<juce::int32, kNumSlots> requestedEndMs {};
    std::array<juce::int32, kNumSlots> slotAppliedEndSamples {};
    std::array<juce::int32, kNumSlots> slotDetectedEndSamples {};
};

namespace vorel::autotrim
{
// Where the processed sample starts in the raw take: detected start plus applied offset.
inline int currentStart (const CellRecord& cell) noexcept
{
    return cell.sourceZeroStartSample + cell.appliedOffsetSamples;
}

// Moving the processed start to `proposedStart` keeps every manual tail end within 20..5000 ms and
// stays before every slot's fade-out and automatic end.
bool isMoveSafe (const CellRecord& cell, int proposedStart) noexcept;

// "remove 4.25 ms" / "restore 1.50 ms" for a move of `shiftSamples` (positive: later start).
juce::String moveText (int shiftSamples, double sampleRate);

// The processed sample with its start moved by `shift` samples; raw samples restored at the head
// (shift < 0) are scaled by the cell's layer gain.
juce::AudioBuffer<float> shiftedSample (const CellRecord& cell, int proposedStart);

// Applies a staged trim to a cell: new sample, anchors, offsets, ends and manual tail ends.
void applyToCell (CellRecord& cell, juce::AudioBuffer<float>&& trimmed, int proposedStart);

// The undo record of a cell before it is trimmed (without its audio, which the commit moves in).
AutoTrimUndoEntry undoEntryFor (const CellRecord& cell, std::int64_t cellIndex);
void restoreFromUndo (CellRecord& cell, AutoTrimUndoEntry& entry);
} // namespace vorel::autotrim
