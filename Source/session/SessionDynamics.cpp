// The velocity-layer dynamics model: evaluation, edits, apply, cancel, undo and reset.
#include "session/Session.h"

#include <cmath>

// Keeps an edited and an applied set of dynamics settings and turns the edited one into a gain per
// matrix cell. evaluateDynamics gathers grid, slots and session state into a view and runs the
// model on it; edit, apply and reset refuse to act when its result says so. An edit is only stored
// until applyDynamics writes its gains into the cells or cancelDynamicsEdit drops it. Apply and
// reset push the old gains and settings for undoDynamics, which works only while the cells still
// match the last push. Methods that change cell gains hold the matrix write lock and end with
// publishDynamicsGains.
DynamicsEvaluation vorel::Session::evaluateDynamics (const MatrixStore::Contents& matrix,
                                                      const DynamicsSettings* settings) const
{
    DynamicsMatrixView view;
    view.columns = matrixStore.getColumns();
    view.rows = matrixStore.getRows();
    view.leadSlot = juce::jlimit (0, kNumSlots - 1, (int) buildLiveCaptureRouting().leadSlot);
    view.armed = engine.isArmed();
    // Being armed blocks dynamics work except in punch-in mode; a take, a review or a sample
    // rebuild blocks it in any mode.
    view.blocked = (view.armed && punchMode.load() != PunchMode::punchIn) || isTakeInProgress() || reviewing.load()
                   || stemImporter.rebuildingImportedSamples.load();
    view.editPending = dynamicsEditPending.load();
    view.undoAvailable = dynamicsUndoMatchesLocked (matrix);
    for (int s = 0; s < kNumSlots; ++s)
    {
        view.slotOutputGainDb[(size_t) s] = slotAudioState (s).outputGainDb;
        view.slotNames[(size_t) s] = slots[(size_t) s].name;
    }
    fillCellPositions (matrix, view.cellAt);
    return evaluateDynamicsModel (settings != nullptr ? *settings : dynamicsSettings, view);
}

DynamicsEvaluation vorel::Session::getDynamicsEvaluation() const
{
    const auto matrix = matrixStore.read();
    return evaluateDynamics (*matrix, nullptr);
}

DynamicsSettings vorel::Session::getDynamicsSettings (bool applied) const
{
    const Operation operation (*this);
    const auto lock = matrixStore.read();
    return applied ? appliedDynamicsSettings : dynamicsSettings;
}

bool vorel::Session::dynamicsInitialised() const
{
    return dynamicsSettings.initialised || appliedDynamicsSettings.initialised;
}

// Does nothing until a target model exists. The punch column is set again from the capture cursor
// after the model is rebuilt.
void vorel::Session::refreshTargetModelAfterGainChange (const MatrixStore::Contents& matrix)
{
    if (! targetModelValid.load())
        return;
    recomputeTargetModel (matrix);
    setPunchColumn (captureCursorColumn.load());
}

// Clears only the two flags, so callers first make the edited and applied settings equal.
void vorel::Session::endDynamicsEdit() noexcept
{
    dynamicsEditPending.exchange (false);
    dynamicsPreview.store (false);
}

// Call with the write lock held, after the new gains are in the cells. The raised counter also
// keeps an export that began earlier from clearing unexportedChanges.
void vorel::Session::publishDynamicsGains (const MatrixStore::Contents& matrix)
{
    refreshTargetModelAfterGainChange (matrix);
    unexportedChanges.store (true);
    matrixStore.raiseChangeCounter();
}

void vorel::Session::slotGainChangedForDynamics (const MatrixStore::Contents& matrix)
{
    refreshTargetModelAfterGainChange (matrix);
}

// Stores an edit without touching cell gains. Returns false, changing nothing in the settings, for
// non-finite values, an incomplete matrix or a blocked session.
bool vorel::Session::setDynamicsSettings (DynamicsSettings edit)
{
    const Operation operation (*this);
    settleTakeCommits();
    // Tested before clamping because NaN compares false with any bound and could pass through a
    // range check.
    if (! std::isfinite (edit.low) || ! std::isfinite (edit.high) || ! std::isfinite (edit.amount)
        || ! std::isfinite (edit.tightness))
        return false;

    const auto matrix = matrixStore.write();
    const auto current = evaluateDynamics (*matrix, nullptr);
    if (! current.complete || current.blocked)
        return false;

    edit = clampDynamicsSettings (edit);
    // The stored applied set goes through the model too, so the edit is compared with the settings
    // the evaluation yields, not the raw ones.
    const auto applied = evaluateDynamics (*matrix, &appliedDynamicsSettings).settings;
    if (dynamicsSettingsDiffer (edit, applied))
    {
        dynamicsSettings = edit;
        dynamicsEditPending.exchange (true);
        // Still armed here means punch-in, since the blocked test above refused the other modes.
        if (engine.isArmed())
            engine.requestPause();
    }
    else
    {
        // The edit came back to the applied values, so the stored set is copied back exactly and
        // nothing stays pending.
        dynamicsSettings = appliedDynamicsSettings;
        dynamicsEditPending.exchange (false);
    }
    unexportedChanges.store (true);
    matrixStore.raiseChangeCounter();
    return true;
}

bool vorel::Session::applyDynamics()
{
    settleTakeCommits();
    const auto matrix = matrixStore.write();
    const auto e = evaluateDynamics (*matrix, nullptr);
    if (! e.canApply)
        return false;

    DynamicsGainSnapshot snapshot;
    snapshot.reserve (matrix->cells.size());
    // gainAfter starts as the current gain, so a cell that no grid position refers to still
    // matches in the undo check.
    for (const auto& cell : matrix->cells)
        snapshot.push_back ({ cell.sourceOrder, cell.dynamicsGainDb, cell.dynamicsGainDb });

    const int c = matrixStore.getColumns(), r = matrixStore.getRows();
    for (int col = 0; col < c; ++col)
        for (int row = 0; row < r; ++row)
        {
            const auto p = (size_t) matrixPosition (col, row);
            const int index = matrix->positionTable[p];
            if (index < 0 || index >= (int) matrix->cells.size())
                continue;
            // Gains are indexed by grid position, cells and snapshot by cell index: if
            // positionTable[5] is 2, gains[5] goes to cells[2] and snapshot[2].
            matrix->cells[(size_t) index].dynamicsGainDb = e.gains[p];
            snapshot[(size_t) index].gainAfter = e.gains[p];
        }

    dynamicsGainUndo.push_back (std::move (snapshot));
    // Pushed before the next line overwrites it, and paired with the gain snapshot so both stacks
    // unwind together.
    dynamicsSettingsUndo.push_back (appliedDynamicsSettings);
    appliedDynamicsSettings = dynamicsSettings;
    endDynamicsEdit();
    publishDynamicsGains (*matrix);
    return true;
}

// The edit never reached the cells, so putting the settings back is enough and no gains are
// published.
bool vorel::Session::cancelDynamicsEdit()
{
    settleTakeCommits();
    const auto lock = matrixStore.write();
    if (! dynamicsEditPending.load() || isTakeInProgress() || stemImporter.rebuildingImportedSamples.load())
        return false;
    dynamicsSettings = appliedDynamicsSettings;
    endDynamicsEdit();
    matrixStore.raiseChangeCounter();
    return true;
}

// The caller must hold the matrix lock. Sizes are compared first, so the loop can index both lists
// alike.
bool vorel::Session::dynamicsUndoMatchesLocked (const MatrixStore::Contents& matrix) const
{
    if (dynamicsGainUndo.empty())
        return false;
    const auto& top = dynamicsGainUndo.back();
    if (top.size() != matrix.cells.size())
        return false;
    // Exact float comparison works because gainAfter is a copy of the value written to the cell.
    // One gain moved from -3 to -2 dB since then rules out the undo.
    for (size_t i = 0; i < top.size(); ++i)
        if (top[i].sourceOrder != matrix.cells[i].sourceOrder || top[i].gainAfter != matrix.cells[i].dynamicsGainDb)
            return false;
    return true;
}

bool vorel::Session::dynamicsUndoMatches() const
{
    const auto matrix = matrixStore.read();
    return dynamicsUndoMatchesLocked (*matrix);
}

bool vorel::Session::undoDynamics()
{
    settleTakeCommits();
    const auto matrix = matrixStore.write();
    // Stricter than the blocked state: undo is refused while armed even in punch-in mode.
    if (engine.isArmed() || isTakeInProgress() || reviewing.load() || stemImporter.rebuildingImportedSamples.load()
        || ! dynamicsUndoMatchesLocked (*matrix))
        return false;

    // A reference into the stack, so it must not be used after the pop_back below.
    const auto& top = dynamicsGainUndo.back();
    for (size_t i = 0; i < top.size(); ++i)
        matrix->cells[i].dynamicsGainDb = top[i].gainBefore;
    dynamicsGainUndo.pop_back();

    // Without saved settings only the gains go back, and a pending edit survives; otherwise the
    // edit is dropped too.
    if (! dynamicsSettingsUndo.empty())
    {
        appliedDynamicsSettings = dynamicsSettingsUndo.back();
        dynamicsSettingsUndo.pop_back();
        dynamicsSettings = appliedDynamicsSettings;
        endDynamicsEdit();
    }

    publishDynamicsGains (*matrix);
    return true;
}

bool vorel::Session::resetDynamics()
{
    settleTakeCommits();
    const auto matrix = matrixStore.write();
    const auto e = evaluateDynamics (*matrix, nullptr);
    if (! e.complete || e.blocked)
        return false;

    DynamicsGainSnapshot snapshot;
    snapshot.reserve (matrix->cells.size());
    bool anyGain = false;
    for (auto& cell : matrix->cells)
    {
        snapshot.push_back ({ cell.sourceOrder, cell.dynamicsGainDb, 0.0f });
        anyGain = anyGain || cell.dynamicsGainDb != 0.0f;
        cell.dynamicsGainDb = 0.0f;
    }
    // Resetting a matrix whose gains are all zero adds no undo step, though the settings below
    // still return to their defaults.
    if (anyGain)
    {
        dynamicsGainUndo.push_back (std::move (snapshot));
        dynamicsSettingsUndo.push_back (appliedDynamicsSettings);
    }

    dynamicsSettings = appliedDynamicsSettings = DynamicsSettings {};
    endDynamicsEdit();
    publishDynamicsGains (*matrix);
    return true;
}

bool vorel::Session::isMatrixComplete() const
{
    const auto matrix = matrixStore.read();
    // Also covers a grid with no columns or rows, where the loops would find nothing missing and
    // report it complete.
    if (matrix->cells.empty())
        return false;
    const int c = matrixStore.getColumns(), r = matrixStore.getRows();
    for (int col = 0; col < c; ++col)
        for (int row = 0; row < r; ++row)
        {
            const int index = matrix->positionTable[(size_t) matrixPosition (col, row)];
            if (index < 0 || index >= (int) matrix->cells.size())
                return false;
        }
    return true;
}

// Takes no lock, raises no change counter and leaves the cell gains as they are.
void vorel::Session::clearDynamicsState()
{
    dynamicsSettings = appliedDynamicsSettings = DynamicsSettings {};
    endDynamicsEdit();
    dynamicsGainUndo.clear();
    dynamicsSettingsUndo.clear();
}

void vorel::Session::restoreDynamicsSettings (const DynamicsSettings& current, const DynamicsSettings& applied)
{
    const Operation operation (*this);
    settleTakeCommits();
    const auto lock = matrixStore.write();
    dynamicsSettings = current;
    appliedDynamicsSettings = applied;
    // Pending is derived rather than passed in; sets that differ only in their initialised flag
    // count as an unapplied edit.
    dynamicsEditPending.exchange (dynamicsSettingsDiffer (current, applied) || current.initialised != applied.initialised);
    dynamicsPreview.store (false);
}
