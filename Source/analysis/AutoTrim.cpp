/*
 * Moves the start of a processed sample earlier or later in its raw take and keeps the state
 * needed to undo that. A move is checked by isMoveSafe, built by shiftedSample as a new buffer,
 * and committed by applyToCell, which expects that buffer and the same proposed start. The undo
 * entry has to be taken before the commit, because the commit overwrites the anchors and ends it
 * records. The shift is derived from currentStart at each step, so the cell's anchors must not
 * change in between.
 */
#include "analysis/AutoTrim.h"

#include <cmath>

namespace vorel::autotrim
{
bool isMoveSafe (const CellRecord& cell, int proposedStart) noexcept
{
    const int shift = proposedStart - currentStart (cell);
    if (shift >= cell.audio.getNumSamples() || ! (cell.sampleRate > 0.0))
        return false;

    // A manual end is a time after the detected start, so a later start shortens it. At 48000 Hz,
    // moving the detected start from 1000 to 1240 gives -5 ms; a manual end of 22 ms would become
    // 17 ms and the move is refused.
    const double endShiftMs = (double) (cell.sourceZeroStartSample - proposedStart) * 1000.0 / cell.sampleRate;

    for (int s = 0; s < kNumSlots; ++s)
    {
        if (cell.slotChannelCounts[(size_t) s] <= 0)
            continue;
        if (cell.requestedManualEnd[(size_t) s])
        {
            const double end = cell.requestedEndMs[(size_t) s] + endShiftMs;
            if (end < 20.0 || end > 5000.0)
                return false;
        }
        if (shift >= cell.slotAppliedEndSamples[(size_t) s] - cell.slotAppliedFadeOutSamples[(size_t) s])
            return false;
        if (shift >= cell.slotDetectedEndSamples[(size_t) s])
            return false;
    }
    return true;
}

juce::String moveText (int shiftSamples, double sampleRate)
{
    const double ms = std::abs ((double) shiftSamples) * 1000.0 / sampleRate;
    const double rounded = std::floor (ms * 100.0 + 0.5) / 100.0; // halves away from zero
    return juce::String (shiftSamples > 0 ? "remove " : "restore ") + juce::String (rounded, 2) + " ms";
}

juce::AudioBuffer<float> shiftedSample (const CellRecord& cell, int proposedStart)
{
    const int start = currentStart (cell);
    const int shift = proposedStart - start;
    const int channels = cell.audio.getNumChannels();
    const int oldLength = cell.audio.getNumSamples();
    juce::AudioBuffer<float> out (channels, oldLength - shift);

    for (int c = 0; c < channels; ++c)
    {
        if (shift > 0)
        {
            out.copyFrom (c, 0, cell.audio, c, shift, oldLength - shift);
        }
        else
        {
            // With a start of 1000 and a proposal of 900, 100 raw samples go in front of the
            // unchanged old audio. The caller must keep proposedStart at zero or above, since raw
            // audio is read from that position.
            const int restored = -shift;
            out.copyFrom (c, 0, cell.rawAudio.getReadPointer (c, proposedStart), restored, cell.layerNormalizationGain);
            out.copyFrom (c, restored, cell.audio, c, 0, oldLength);
        }
    }
    return out;
}

AutoTrimUndoEntry undoEntryFor (const CellRecord& cell, std::int64_t cellIndex)
{
    AutoTrimUndoEntry e;
    e.cellIndex = cellIndex;
    e.peak = cell.peak;
    e.rms = cell.rms;
    e.slotPeaks = cell.slotPeaks;
    e.slotRms = cell.slotRms;
    e.slotWaveformMinimum = cell.slotWaveformMinimum;
    e.slotWaveformMaximum = cell.slotWaveformMaximum;
    e.appliedOffsetSamples = cell.appliedOffsetSamples;
    e.sourceZeroStartSample = cell.sourceZeroStartSample;
    e.autoTrimZeroStartSample = cell.autoTrimZeroStartSample;
    e.requestedOffsetMs = cell.requestedOffsetMs;
    e.requestedEndMs = cell.requestedEndMs;
    e.slotAppliedEndSamples = cell.slotAppliedEndSamples;
    e.slotDetectedEndSamples = cell.slotDetectedEndSamples;
    return e;
}

void applyToCell (CellRecord& cell, juce::AudioBuffer<float>&& trimmed, int proposedStart)
{
    // Taken before the anchors below change, since currentStart reads them.
    const int shift = proposedStart - currentStart (cell);
    const double endShiftMs = (double) (cell.sourceZeroStartSample - proposedStart) * 1000.0 / cell.sampleRate;

    cell.audio = std::move (trimmed);
    for (int s = 0; s < kNumSlots; ++s)
    {
        if (cell.slotChannelCounts[(size_t) s] <= 0)
            continue;
        // The manual end is counted from the detected start, which moves to the proposal.
        if (cell.requestedManualEnd[(size_t) s])
            cell.requestedEndMs[(size_t) s] = (juce::int32) std::nearbyint (cell.requestedEndMs[(size_t) s] + endShiftMs);
        cell.slotAppliedEndSamples[(size_t) s] -= shift;
        cell.slotDetectedEndSamples[(size_t) s] -= shift;
    }
    cell.sourceZeroStartSample = proposedStart;
    cell.autoTrimZeroStartSample = proposedStart;
    cell.requestedOffsetMs = 0;
    // With a zero offset, currentStart now returns the proposal itself.
    cell.appliedOffsetSamples = 0;
}

// Moves the audio out of the entry, so an entry can restore a cell only once. Its audio must have
// been filled in separately, as undoEntryFor leaves it empty.
void restoreFromUndo (CellRecord& cell, AutoTrimUndoEntry& e)
{
    cell.audio = std::move (e.audio);
    cell.peak = e.peak;
    cell.rms = e.rms;
    cell.slotPeaks = e.slotPeaks;
    cell.slotRms = e.slotRms;
    cell.slotWaveformMinimum = e.slotWaveformMinimum;
    cell.slotWaveformMaximum = e.slotWaveformMaximum;
    cell.appliedOffsetSamples = e.appliedOffsetSamples;
    cell.sourceZeroStartSample = e.sourceZeroStartSample;
    cell.autoTrimZeroStartSample = e.autoTrimZeroStartSample;
    cell.requestedOffsetMs = e.requestedOffsetMs;
    cell.requestedEndMs = e.requestedEndMs;
    cell.slotAppliedEndSamples = e.slotAppliedEndSamples;
    cell.slotDetectedEndSamples = e.slotDetectedEndSamples;
}
} // namespace vorel::autotrim
