// The velocity target model: target windows per column for punch-in takes.
#include "session/Session.h"

#include <cmath>

// Builds a lookup from matrix position to cell record, null where no cell is placed. The pointers
// borrow from matrix.cells, so they hold only while the caller keeps the matrix from changing; no
// lock is taken here.
void vorel::Session::fillCellPositions (const MatrixStore::Contents& matrix,
                                        std::array<const CellRecord*, kMatrixPositions>& cellAt) const
{
    cellAt.fill (nullptr);
    const int c = matrixStore.getColumns(), r = matrixStore.getRows();
    for (int col = 0; col < c; ++col)
        for (int row = 0; row < r; ++row)
        {
            // The table entry is checked against the size of cells, so -1 or a stale index leaves
            // the position null instead of pointing past the vector.
            const auto p = (size_t) matrixPosition (col, row);
            const int index = matrix.positionTable[p];
            if (index >= 0 && index < (int) matrix.cells.size())
                cellAt[p] = &matrix.cells[(size_t) index];
        }
}

// Gathers the record range, cursor, lead slot and placed cells into one input and has
// computeVelocityTargets rewrite targetModel from it. The matrix comes from the caller, and this
// method takes no lock of its own.
void vorel::Session::recomputeTargetModel (const MatrixStore::Contents& matrix)
{
    TargetModelInput input;
    input.columns = matrixStore.getColumns();
    input.rows = matrixStore.getRows();
    const auto range = clampedRecordRange();
    input.velocityStart = range.velocityStart;
    input.velocityEnd = range.velocityEnd;
    input.roundRobinStart = range.roundRobinStart;
    input.roundRobinEnd = range.roundRobinEnd;
    input.cursorColumn = captureCursorColumn.load();
    input.cursorRow = captureCursorRow.load();
    input.leadSlot = juce::jlimit (0, kNumSlots - 1, requestedLeadSlot.load());
    fillCellPositions (matrix, input.cellAt);

    // Declared outside the block because input.dynamics points at it until computeVelocityTargets
    // has returned.
    DynamicsEvaluation applied;
    if (appliedDynamicsSettings.initialised)
    {
        applied = evaluateDynamics (matrix, &appliedDynamicsSettings);
        // An incomplete evaluation is not passed on, so the targets are then computed without any
        // applied dynamics.
        if (applied.complete)
        {
            input.dynamics = &applied;
            input.dynamicsLeadOutputGainDb = slotAudioState (applied.leadSlot).outputGainDb;
        }
    }

    computeVelocityTargets (targetModel, input);
    targetModelValid.store (true);
}

// Publishes one column's window from targetModel through atomics, for readers that do not take the
// matrix lock.
void vorel::Session::setPunchColumn (int column)
{
    // An out-of-range column such as -1 drops the flag but leaves the last levels in place, so
    // readers must look at the flag first.
    if (column < 0 || column >= matrixStore.getColumns() || column >= kMaxColumns)
    {
        punchColumnHasTarget.store (false);
        return;
    }
    const auto c = (size_t) column;
    // The levels are stored before the flag, so a reader that sees the flag turn true finds this
    // column's levels already there.
    punchTargetDb.store (targetModel.target[c]);
    punchLowDb.store (targetModel.minimum[c]);
    punchHighDb.store (targetModel.maximum[c]);
    punchColumnHasTarget.store (targetModel.valid[c]);
}

// Tests against the model's fixed size, not the current column count, and leaves locking to the
// caller.
bool vorel::Session::isTargetColumnValid (int column) const
{
    return column >= 0 && column < kMaxColumns && targetModel.valid[(size_t) column];
}

// Moves the target of the column under the capture cursor. Returns false and changes nothing while
// armed, during a take, for a non-finite level, or when the model or column cannot be edited.
bool vorel::Session::setColumnTargetDb (float db)
{
    const Operation operation (*this);
    settleTakeCommits();
    if (engine.isArmed() || isTakeInProgress() || ! std::isfinite (db))
        return false;

    const auto lock = matrixStore.write();
    const int c = captureCursorColumn.load();
    if (! targetModelValid.load() || c < 0 || c >= kMaxColumns || ! targetModel.editable[(size_t) c])
        return false;

    // With no live lead the routing gives a negative slot, and slot 0 stands in for it.
    const int lead = juce::jmax (0, buildLiveCaptureRouting().leadSlot);
    const float gain = std::abs (getSlotCaptureGain (lead));
    // The model holds levels before the lead's capture gain, so the gain is taken off the
    // requested level. A gain of 2 is about +6 dB, so a request of -18 dB places the target near
    // -24 dB. A zero gain counts as -100 dB, which avoids log10 of 0.
    const float leadGainDb = gain > 0.0f ? juce::jmax (20.0f * std::log10 (gain), -100.0f) : -100.0f;
    placeColumnTarget (targetModel, c, db - leadGainDb);
    setPunchColumn (c);
    // The raised counter also makes a pending Auto Trim plan or undo stale, since both compare it.
    matrixStore.raiseChangeCounter();
    return true;
}

// Returns a copy made under the read lock, so the caller can keep it while the model goes on
// changing.
VelocityTargetModel vorel::Session::getTargetModel() const
{
    const auto lock = matrixStore.read();
    return targetModel;
}

// Puts back a model saved earlier without recomputing it, marks it valid and publishes the cursor
// column's window again so that the atomics match it.
void vorel::Session::restoreTargetModel (const VelocityTargetModel& model)
{
    const Operation operation (*this);
    settleTakeCommits();
    const auto lock = matrixStore.write();
    targetModel = model;
    targetModelValid.store (true);
    setPunchColumn (captureCursorColumn.load());
}
