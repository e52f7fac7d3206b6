/*
 * Gives the tests one place to read the state of a session, so that a change in its getters is
 * absorbed here. Reads go through the session to its audio engine, level history, punch status or
 * a matrix snapshot, and return plain values or copies. Adding a cell is the one change made here,
 * and it goes through the session's own edit call.
 */
#pragma once

#include "session/Session.h"

// Queries of the session, its matrix and its engine that the tests of the capture engine share.
struct ProcessorTestAccess
{
    using Lengths = vorel::AudioEngine::Lengths;
    static Lengths lengths (const vorel::Session& s) { return s.getAudioEngine().getLengths(); }
    static int historyCount (const vorel::Session& s) { return s.getLevelHistory().count; }
    static int historyLastIndex (const vorel::Session& s) { return s.getLevelHistory().lastIndex; }
    // The index is not checked, so the caller must keep it within the stored levels.
    static float historyValue (const vorel::Session& s, int i) { return s.getLevelHistory().levels[(size_t) i]; }
    static int takeLength (const vorel::Session& s) { return s.getAudioEngine().getRecorderState().takeLength; }
    static int takeStartIndex (const vorel::Session& s) { return s.getAudioEngine().getRecorderState().takeStartIndex; }
    static bool capturing (const vorel::Session& s) { return s.getAudioEngine().getRecorderState().capturing; }
    static bool rearmed (const vorel::Session& s) { return s.getAudioEngine().isRearmed(); }
    static float overallPeak (const vorel::Session& s) { return s.getAudioEngine().getOverallPeak(); }
    static float slotPeak (const vorel::Session& s, int slot) { return s.getAudioEngine().getSlotPeak (slot); }
    static int nextSourceOrder (vorel::Session& s) { return s.getMatrixStore().snapshot()->nextSourceOrder; }
    static int captureCursorIndex (const vorel::Session& s) { return s.getPunchStatus().index; }
    static int captureCursorColumn (const vorel::Session& s) { return s.getPunchStatus().column; }
    static int captureCursorRow (const vorel::Session& s) { return s.getPunchStatus().row; }
    static int lastPunchVerdict (const vorel::Session& s) { return s.getPunchStatus().lastVerdict; }
    static bool preserveAssignments (const vorel::Session& s) { return s.isPreservingAssignments(); }

    // A copy of the cell at a matrix position, or of the cell list.
    static bool cellAt (vorel::Session& s, int column, int row, CellRecord& out)
    {
        // The local keeps the snapshot at hand while the cell pointer is used; the caller gets a
        // copy that does not depend on it. At an empty position the result is false and "out"
        // keeps its old content.
        const auto view = s.getMatrixStore().snapshot();
        const auto* cell = view->cellAtPosition (matrixPosition (column, row));
        if (cell == nullptr)
            return false;
        out = *cell;
        return true;
    }
    static std::vector<CellRecord> cells (vorel::Session& s) { return s.getMatrixStore().snapshot()->cells; }
    static int positionOf (vorel::Session& s, int sourceOrder)
    {
        // Searches upwards from position 0 and returns the first match, or -1 when no placed cell
        // has this number.
        const auto view = s.getMatrixStore().snapshot();
        for (int pos = 0; pos < kMatrixPositions; ++pos)
            if (const auto* cell = view->cellAtPosition (pos); cell != nullptr && cell->sourceOrder == sourceOrder)
                return pos;
        return -1;
    }
    // Appends a cell with the next take number; the session places it by its rules.
    static int addCell (vorel::Session& s, CellRecord cell)
    {
        int order = 0;
        s.editMatrix ([&] (vorel::MatrixStore::Contents& m)
                      {
                          // The number is taken inside the edit, so reading and advancing the
                          // counter belong to one change. With the counter at 7 the cell gets 7,
                          // the counter becomes 8 and 7 is returned. The number must be set before
                          // the cell is moved away.
                          order = cell.sourceOrder = m.nextSourceOrder++;
                          m.cells.push_back (std::move (cell));
                      },
                      true);
        return order;
    }
};
