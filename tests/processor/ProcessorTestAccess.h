#pragma once

#include "processor/VorelAudioProcessor.h"

// Reads internals of the processor that no public query shows.
struct ProcessorTestAccess
{
    struct Lengths
    {
        int maxTake, preRoll, minTake, historyStep, playbackMeter, previewFadeIn, learnLength, learnWindow;
        float snrCoefficient;
    };
    static Lengths lengths (const VorelAudioProcessor& p)
    {
        return { p.maxTakeSamples, p.preRollSamples, p.minTakeSamples, p.levelHistoryStep.load(),
                 p.playbackMeterLengthSamples.load(), p.previewFadeInSamples.load(), p.noiseLearnLengthSamples.load(),
                 p.noiseLearnWindowLength.load(), p.snrSmoothingCoefficient };
    }
    static int historyCount (const VorelAudioProcessor& p) { return p.levelHistoryCount.load(); }
    static int historyLastIndex (const VorelAudioProcessor& p) { return p.levelHistoryLastIndex.load(); }
    static float historyValue (const VorelAudioProcessor& p, int i) { return p.levelHistory[(size_t) i].load(); }
    static void setPlaybackMetering (VorelAudioProcessor& p, int samples) { p.playbackMeterCountdown.store (samples); }
    static int takeLength (const VorelAudioProcessor& p) { return p.takeLength; }
    static int takeStartIndex (const VorelAudioProcessor& p) { return p.takeStartIndex; }
    static bool capturing (const VorelAudioProcessor& p) { return p.capturing; }
    static bool rearmed (const VorelAudioProcessor& p) { return p.rearmed.load(); }
    static float overallPeak (const VorelAudioProcessor& p) { return p.overallPeak.load(); }
    static float slotPeak (const VorelAudioProcessor& p, int slot) { return p.slotPeaks[(size_t) slot].load(); }
    static void setPunchMode (VorelAudioProcessor& p, int mode) { p.punchMode.store (mode); }
    static void setDynamicsEditPending (VorelAudioProcessor& p, bool pending) { p.dynamicsEditPending.store (pending); }
    static int nextSourceOrder (const VorelAudioProcessor& p) { return p.nextSourceOrder; }
    static int captureCursorIndex (const VorelAudioProcessor& p) { return p.captureCursorIndex.load(); }
    static int captureCursorColumn (const VorelAudioProcessor& p) { return p.captureCursorColumn.load(); }
    static int captureCursorRow (const VorelAudioProcessor& p) { return p.captureCursorRow.load(); }
    static int lastPunchVerdict (const VorelAudioProcessor& p) { return p.lastPunchVerdict.load(); }
    static void setPunchWindow (VorelAudioProcessor& p, bool has, float low, float high)
    {
        p.punchColumnHasTarget.store (has);
        p.punchLowDb.store (low);
        p.punchHighDb.store (high);
    }
    static bool preserveAssignments (const VorelAudioProcessor& p) { return p.preserveAssignments.load(); }
    static void setPreserveAssignments (VorelAudioProcessor& p, bool v) { p.preserveAssignments.store (v); }
    static void setReviewing (VorelAudioProcessor& p, bool v) { p.reviewing.store (v); }
    static void forceArmed (VorelAudioProcessor& p, bool v) { p.armed.store (v); }
    static void setMatrixComplete (VorelAudioProcessor& p, bool v) { p.matrixComplete.store (v); }

    // A copy of the cell at a matrix position, or of the cell list, taken under the matrix mutex.
    static bool cellAt (const VorelAudioProcessor& p, int column, int row, CellRecord& out)
    {
        const auto lock = p.matrixStore.read();
        const int index = p.positionTable[(size_t) matrixPosition (column, row)];
        if (index < 0)
            return false;
        out = p.cells[(size_t) index];
        return true;
    }
    static std::vector<CellRecord> cells (const VorelAudioProcessor& p)
    {
        const auto lock = p.matrixStore.read();
        return p.cells;
    }
    static int positionOf (const VorelAudioProcessor& p, int sourceOrder)
    {
        const auto lock = p.matrixStore.read();
        for (int pos = 0; pos < kMatrixPositions; ++pos)
        {
            const int index = p.positionTable[(size_t) pos];
            if (index >= 0 && p.cells[(size_t) index].sourceOrder == sourceOrder)
                return pos;
        }
        return -1;
    }
    static void addCell (VorelAudioProcessor& p, CellRecord cell)
    {
        const auto lock = p.matrixStore.write();
        cell.sourceOrder = p.nextSourceOrder++;
        p.cells.push_back (std::move (cell));
        p.rebuildCellTable();
        p.matrixComplete.store (p.countFilledPositions() >= p.getColumns() * p.getRows());
    }
};
