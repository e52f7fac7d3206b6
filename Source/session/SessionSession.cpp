// The capture session interface: arming, clearing, matrix size, record range, punch-in and slot commands.
#include "session/Session.h"

namespace
{
// Carries out the commands that change what is captured and where it goes. A typical command opens
// an operation, settles finished takes so that they are filed under the old state, checks whether
// it may run, and then changes the cells and their position table under the matrix write lock. The
// record range, the cursor, the target model and the complete flag depend on the matrix, so a
// change of size or content brings them up to date before the change counter is raised. The
// operation is declared ahead of the lock, which makes it end, and publish, after the lock is
// released.
bool validSlotIndex (int slot) noexcept { return slot >= 0 && slot < kNumSlots; }
} // namespace

void vorel::Session::clearCaptureCursorFields() noexcept
{
    targetModelValid.store (false);
    punchMode.store (PunchMode::none);
    captureCursorIndex.store (0);
    // -1 stands for no cell, which differs from any real column or row and so makes the next
    // selected cell count as a move.
    captureCursorColumn.store (-1);
    captureCursorRow.store (-1);
    lastPunchVerdict.store (0);
}

bool vorel::Session::clearCaptureCursor()
{
    settleTakeCommits();
    // Read before the fields are cleared, since clearing sets the flag to false and the caller
    // wants to know what was there.
    const bool wasValid = targetModelValid.load();
    clearCaptureCursorFields();
    return wasValid;
}

void vorel::Session::resetRecordRangeToMatrix() noexcept
{
    // Ranges are half-open: 5 columns and 4 rows give 0 to 5 and 0 to 4, the end being one past
    // the last cell.
    setRecordRangeValues ({ 0, matrixStore.getColumns(), 0, matrixStore.getRows() });
}

// Stores the range as given, without limits; callers clamp it first or take it from the matrix
// size.
void vorel::Session::setRecordRangeValues (RecordRange range) noexcept
{
    const RecordRange old { recordVelocityStart.load(), recordVelocityEnd.load(), recordRoundRobinStart.load(),
                            recordRoundRobinEnd.load() };
    // A different range makes the target model stale. Storing the same range again keeps the
    // model, so no recomputation follows.
    if (! (old == range))
        targetModelValid.store (false);
    recordVelocityStart.store (range.velocityStart);
    recordVelocityEnd.store (range.velocityEnd);
    recordRoundRobinStart.store (range.roundRobinStart);
    recordRoundRobinEnd.store (range.roundRobinEnd);
}

RecordRange vorel::Session::clampedRecordRange() const noexcept
{
    // Clamped again on reading, because the matrix may have changed size since the four bounds
    // were stored.
    return clampRecordRange ({ recordVelocityStart.load(), recordVelocityEnd.load(), recordRoundRobinStart.load(),
                               recordRoundRobinEnd.load() },
                             matrixStore.getColumns(), matrixStore.getRows());
}

RecordRange vorel::Session::getRecordRange() const
{
    return clampedRecordRange();
}

void vorel::Session::setRecordRange (int velocityStart, int velocityEnd, int roundRobinStart, int roundRobinEnd)
{
    const Operation operation (*this);
    settleTakeCommits();
    setRecordRangeValues (clampRecordRange ({ velocityStart, velocityEnd, roundRobinStart, roundRobinEnd },
                                            matrixStore.getColumns(), matrixStore.getRows()));
}

// Arms or disarms the engine. The conditions below turn a request to arm into a disarm one after
// another, so a request that fails there ends like a plain disarm: engine off, retake range
// cleared, capture state reset. The two early returns are different and leave the engine as it
// was.
void vorel::Session::setCaptureArmed (bool arm)
{
    const Operation operation (*this);
    settleTakeCommits();
    if (arm && dynamicsEditPending)
    {
        // Refused: a retake range written for this arming must not wait for the next one.
        if (! engine.isArmed())
            clearRetakeRange();
        return;
    }

    if (arm)
    {
        if (punchMode.load() == PunchMode::punchIn && ! punchColumnHasTarget.load())
            return;
        sourceMode.store (SourceMode::liveInput);
        // Must come before the lead slot is resolved: in imported mode the search would look at
        // the imported slots instead of the input channels.
        captureMode.store (CaptureMode::live);
        // Resolved anew at each arming that gets this far, from the slot that was asked for, as
        // slots may have been enabled or rerouted since.
        leadSlot.store (resolveLeadSlot (requestedLeadSlot.load()));
        if (! hasRecordedAudio())
        {
            reviewing.store (true);
            preserveAssignments = false;
        }
        // A complete matrix has no free cell, so without a retake target or a punch-in there is
        // nothing to record into.
        if (retakeTarget.load() < 0 && matrixComplete.load() && punchMode.load() != PunchMode::punchIn)
            arm = false;
    }

    // The routing is built from the stores above, so this check has to follow the lead slot and
    // source mode.
    if (arm && buildLiveCaptureRouting().totalChannels <= 0)
        arm = false;

    if (arm)
    {
        if (! isNoiseFloorReady())
        {
            arm = false;
        }
        else
        {
            // Recording goes on in an incomplete matrix whose assignments are to be kept: each
            // placed cell is pinned to its present position before review mode begins. If entry 7
            // of the table holds 2, cell 2 gets fixed position 7; entries below zero are empty
            // positions.
            if (! reviewing.load() && hasRecordedAudio() && ! matrixComplete.load() && punchMode.load() == PunchMode::none
                && preserveAssignments)
            {
                const auto matrix = matrixStore.write();
                for (int p = 0; p < kMatrixPositions; ++p)
                    if (matrix->positionTable[(size_t) p] >= 0)
                        matrix->cells[(size_t) matrix->positionTable[(size_t) p]].fixedPosition = p;
                reviewing.store (true);
                clearRetakeUndoStack();
            }
            stoppedFlag.store (false);
        }
    }

    // Called for both outcomes, so a refused arming also switches off an engine that was already
    // armed.
    armEngine (arm);

    if (! arm)
    {
        clearRetakeRange();
        resetCaptureState();
    }
}

void vorel::Session::requestPause()
{
    if (engine.isArmed())
        engine.requestPause();
}

// Leaves review mode and drops the stop flags, the retake range and the kept assignments together,
// so no part of an old review carries over into an empty matrix.
void vorel::Session::clearReviewState() noexcept
{
    reviewing.store (false);
    stoppedFlag.store (false);
    stopRequested.store (false);
    clearRetakeRange();
    lastRecordingFlag.store (0);
    preserveAssignments = false;
}

void vorel::Session::clearMatrix()
{
    settleTakeCommits();
    clearCaptureCursorFields();
    clearReviewState();

    for (int slot = 0; slot < kNumSlots; ++slot)
        importNoiseFloorDb[(size_t) slot] = -80.0f;
    importNoiseMask = 0;

    {
        // The table holds indices into the cells, so both are emptied under one lock; a reader
        // would otherwise find entries that point past the end. The block ends before the previews
        // are stopped.
        const auto matrix = matrixStore.write();
        matrix->cells.clear();
        clearMatrixSideRecords();
        matrix->positionTable.fill (-1);
        matrixStore.setFilledCellCount (0);
        matrix->nextSourceOrder = 0;
    }
    stopAllPreviews();

    refusedTakeCount.store (0);
    matrixComplete.store (false);
    unexportedChanges.store (false);
    resetRecordRangeToMatrix();
    resetLevelHistory();
    resetCaptureState();
    // Raised last, so whoever reacts to the new count finds the flags, range and history already
    // reset.
    matrixStore.raiseChangeCounter();
}

void vorel::Session::resetSession()
{
    settleTakeCommits();
    // The engine is disarmed before the matrix is emptied, and the import mask is cleared before
    // the import analysis is reset.
    armEngine (false);
    captureMode.store (CaptureMode::live);
    stemImporter.importedSlotMask.store (0);
    stemImporter.importRetriggerMs = 0;
    clearMatrix();
    stemImporter.resetImportAnalysis();
}

void vorel::Session::clearSlotAudio (int slot)
{
    const Operation operation (*this);
    settleTakeCommits();
    if (! validSlotIndex (slot))
        return;
    // Clears the one bit of this slot: for slot 2 the mask loses the value 4 and keeps the rest.
    importNoiseMask &= ~(1 << slot);
    importNoiseFloorDb[(size_t) slot] = -80.0f;

    bool holdsAnything = false;
    int filled = 0;
    {
        const auto matrix = matrixStore.write();
        for (auto& cell : matrix->cells)
        {
            const int first = cell.slotChannelStarts[(size_t) slot];
            const int count = cell.slotChannelCounts[(size_t) slot];
            // Silences the slot's channels but leaves them in the buffer, so the start indices of
            // the other slots stay right. A start of 2 with a count of 2 clears channels 2 and 3;
            // a negative start means the slot has none, and the channel count of the buffer limits
            // the loop.
            for (int c = juce::jmax (0, first); first >= 0 && c < first + count && c < cell.audio.getNumChannels(); ++c)
                cell.audio.clear (c, 0, cell.audio.getNumSamples());
            cell.slotChannelStarts[(size_t) slot] = -1;
            cell.slotChannelCounts[(size_t) slot] = 0;
            cell.slotPeaks[(size_t) slot] = 0.0f;
            cell.slotRms[(size_t) slot] = 0.0f;
        }
        // A cell in which no slot has channels left is dropped. Erasing shifts the later cells
        // down, so the position table must be rebuilt before the lock is released.
        matrix->cells.erase (std::remove_if (matrix->cells.begin(), matrix->cells.end(),
                                     [] (const CellRecord& cell)
                                     {
                                         for (int s = 0; s < kNumSlots; ++s)
                                             if (cell.slotChannelCounts[(size_t) s] > 0)
                                                 return false;
                                         return true;
                                     }),
                     matrix->cells.end());
        rebuildCellTable (*matrix);
        filled = countFilledPositions (*matrix);
        holdsAnything = ! matrix->cells.empty() || filled > 0;
    }
    stopAllPreviews();

    // With nothing left there is nothing to export or to keep in place, and the record range opens
    // to the whole matrix again.
    if (! holdsAnything)
    {
        unexportedChanges.store (false);
        preserveAssignments = false;
        resetRecordRangeToMatrix();
    }
    // Dropped cells can turn a complete matrix into an incomplete one, which allows ordinary
    // arming again.
    matrixComplete.store (filled >= matrixStore.getRows() * matrixStore.getColumns());
    resetCaptureState();
    matrixStore.raiseChangeCounter();
}

void vorel::Session::setMatrixSize (int newColumns, int newRows)
{
    const Operation operation (*this);
    settleTakeCommits();
    newColumns = juce::jlimit (1, kMaxColumns, newColumns);
    newRows = juce::jlimit (1, kMaxRows, newRows);
    if (reviewing.load())
    {
        // In review mode the stricter resize decides; it may refuse, and the old size then stays
        // without a word to the caller.
        resizeMatrix (newColumns, newRows);
        return;
    }

    preserveAssignments = false;
    const auto old = RecordRange { recordVelocityStart.load(), recordVelocityEnd.load(), recordRoundRobinStart.load(),
                                   recordRoundRobinEnd.load() };
    // Taken before the size changes. A range over all columns follows the matrix: 0 to 5 of 5
    // becomes 0 to 8 of 8. A partial one is only cut: 1 to 3 becomes 1 to 2 when 2 columns are
    // left.
    const bool fullColumns = old.velocityStart == 0 && old.velocityEnd == matrixStore.getColumns();
    const bool fullRows = old.roundRobinStart == 0 && old.roundRobinEnd == matrixStore.getRows();

    {
        const auto matrix = matrixStore.write();
        matrixStore.setSize (newColumns, newRows);
        // Follows the new size because the range is clamped against the matrix as it is now.
        setRecordRange (fullColumns ? 0 : juce::jmin (old.velocityStart, newColumns - 1),
                        fullColumns ? newColumns : juce::jmin (old.velocityEnd, newColumns),
                        fullRows ? 0 : juce::jmin (old.roundRobinStart, newRows - 1),
                        fullRows ? newRows : juce::jmin (old.roundRobinEnd, newRows));
        rebuildCellTable (*matrix);
        matrixComplete.store (countFilledPositions (*matrix) >= newRows * newColumns);
    }
    if (matrixComplete.load())
        armEngine (false);
    matrixStore.raiseChangeCounter();
}

// Changes the size only if no recorded cell is lost by it. A false result leaves size, cells and
// range unchanged. In review mode the cells may move to other positions, so their number counts;
// outside it they stay where they are, so their positions count.
bool vorel::Session::resizeMatrix (int newColumns, int newRows)
{
    const Operation operation (*this);
    settleTakeCommits();
    newColumns = juce::jlimit (1, kMaxColumns, newColumns);
    newRows = juce::jlimit (1, kMaxRows, newRows);

    if (reviewing.load())
    {
        if (engine.isArmed() || isTakeInProgress() || retakeNextIndex.load() >= 0)
            return false;
        const auto matrix = matrixStore.write();
        // Twelve cells do not fit into 3 by 3, whatever their order.
        if (newColumns * newRows < (int) matrix->cells.size())
            return false;
        if (preserveAssignments)
            for (const auto& cell : matrix->cells)
            {
                // A position is row times kMaxColumns plus column, so the remainder is the column
                // and the quotient the row: kMaxColumns + 3 is column 3 of row 1. A cell pinned
                // outside the new size refuses it.
                const int p = cell.fixedPosition;
                if (p >= 0 && (p % kMaxColumns >= newColumns || p / kMaxColumns >= newRows))
                    return false;
            }
        matrixStore.setSize (newColumns, newRows);
        rebuildCellTable (*matrix);
        matrixComplete.store (countFilledPositions (*matrix) >= newRows * newColumns);
        matrixStore.raiseChangeCounter();
        return true;
    }

    // The same size is a success that does nothing; going on would clear the cursor and the record
    // range.
    if (newColumns == matrixStore.getColumns() && newRows == matrixStore.getRows())
        return true;

    bool holdsAnything = false;
    {
        const auto matrix = matrixStore.write();
        const int oldColumns = matrixStore.getColumns(), oldRows = matrixStore.getRows();
        for (int column = 0; column < oldColumns; ++column)
            for (int row = 0; row < oldRows; ++row)
                if ((column >= newColumns || row >= newRows) && matrix->positionTable[(size_t) matrixPosition (column, row)] >= 0)
                    return false;
        // The table needs no rebuilding: positions are counted with the fixed width kMaxColumns,
        // so a new size does not move them.
        matrixStore.setSize (newColumns, newRows);
        matrixStore.setFilledCellCount (countFilledPositions (*matrix));
        matrixComplete.store (matrixStore.getFilledCellCount() >= newRows * newColumns);
        holdsAnything = ! matrix->cells.empty() || matrixStore.getFilledCellCount() > 0;
    }
    clearCaptureCursorFields();
    resetRecordRangeToMatrix();
    preserveAssignments = holdsAnything;
    if (holdsAnything)
        unexportedChanges.store (true);
    if (matrixComplete.load())
        armEngine (false);
    matrixStore.raiseChangeCounter();
    return true;
}

// Starts replacing takes in a complete matrix from the given cell on. A cell outside the record
// range is not refused but replaced by the first cell of the range.
bool vorel::Session::startPunchIn (int column, int row)
{
    const Operation operation (*this);
    settleTakeCommits();
    if (dynamicsEditPending || reviewing.load() || sourceMode.load() != SourceMode::liveInput || ! matrixComplete.load())
        return false;

    const auto range = getRecordRange();
    const int n = range.roundRobinEnd - range.roundRobinStart;
    const bool inside = column >= range.velocityStart && column < range.velocityEnd && row >= range.roundRobinStart
                        && row < range.roundRobinEnd;
    // The cursor runs down the rows of a column before it goes to the next. With columns 1 to 4
    // and rows 0 to 3, column 2 and row 1 give (2 - 1) * 3 + 1 = 4; the next two lines turn 4 back
    // into column 2 and row 1.
    const int index = inside ? (column - range.velocityStart) * n + (row - range.roundRobinStart) : 0;
    const int cursorColumn = index / juce::jmax (1, n) + range.velocityStart;
    const int cursorRow = index % juce::jmax (1, n) + range.roundRobinStart;

    {
        const auto matrix = matrixStore.write();
        // The target model depends on the cursor: try the new one, and put everything back when a column
        // from the cell to the range's end has no window, so a refused punch-in leaves the cursor, its
        // counters and the model as they were.
        const int oldColumn = captureCursorColumn.load(), oldRow = captureCursorRow.load();
        const bool oldModelValid = targetModelValid.load();
        const auto oldModel = targetModel;
        captureCursorColumn.store (cursorColumn);
        captureCursorRow.store (cursorRow);
        // An unmoved cursor with a valid model needs no new one.
        if (cursorColumn != oldColumn || cursorRow != oldRow || ! oldModelValid)
            recomputeTargetModel (*matrix);
        bool ready = true;
        for (int c = cursorColumn; c < range.velocityEnd && ready; ++c)
            ready = isTargetColumnValid (c);
        if (! ready)
        {
            captureCursorColumn.store (oldColumn);
            captureCursorRow.store (oldRow);
            targetModel = oldModel;
            targetModelValid.store (oldModelValid);
            return false;
        }
        // The counters are reset only now that the punch-in is accepted.
        captureCursorIndex.store (index);
        punchRejectedCount.store (0);
        lastPunchVerdict.store (0);
        lastPunchHitDb.store (-100.0f);
        setPunchColumn (cursorColumn);
    }
    captureMode.store (CaptureMode::live);
    // Stored last, so a thread that sees the punch-in finds the cursor and capture mode already in
    // place.
    punchMode.store (PunchMode::punchIn);
    return true;
}

// Puts the cursor on a cell for the next take. Unlike a punch-in, it refuses a cell outside the
// record range and works with an incomplete matrix.
bool vorel::Session::selectCaptureCell (int column, int row)
{
    const Operation operation (*this);
    settleTakeCommits();
    if (sourceMode.load() != SourceMode::liveInput || punchMode.load() == PunchMode::punchIn)
        return false;
    const auto range = getRecordRange();
    if (column < range.velocityStart || column >= range.velocityEnd || row < range.roundRobinStart
        || row >= range.roundRobinEnd)
        return false;
    const int n = range.roundRobinEnd - range.roundRobinStart;
    const int index = (column - range.velocityStart) * juce::jmax (1, n) + (row - range.roundRobinStart);
    // Only a move makes the target model stale; choosing the same cell again keeps a valid one.
    if (column != captureCursorColumn.load() || row != captureCursorRow.load())
        targetModelValid.store (false);

    captureCursorIndex.store (index);
    punchRejectedCount.store (0);
    lastPunchVerdict.store (0);
    captureCursorColumn.store (column);
    captureCursorRow.store (row);
    lastPunchHitDb.store (-100.0f);

    const auto matrix = matrixStore.write();
    if (! targetModelValid.load())
        recomputeTargetModel (*matrix);
    setPunchColumn (column);
    return true;
}

void vorel::Session::setRetriggerMs (int ms)
{
    const Operation operation (*this);
    retriggerMs.store (juce::jlimit (20, 500, ms));
}

bool vorel::Session::isSlotUsableAsLead (int slot) const
{
    const auto audio = slotAudioState (slot);
    if (! audio.enabled)
        return false;
    if (captureMode.load() == CaptureMode::imported)
        return ((stemImporter.importedSlotMask.load() >> slot) & 1) != 0;
    return audio.inputChannel >= 0;
}

// Searches upwards from the requested slot and wraps to slot 0 after the last one. If no slot is
// usable the limited request itself comes back, so the result is a valid index in any case.
int vorel::Session::resolveLeadSlot (int requested) const
{
    const Operation operation (*this);
    requested = juce::jlimit (0, kNumSlots - 1, requested);
    for (int i = 0; i < kNumSlots; ++i)
    {
        const int slot = (requested + i) % kNumSlots;
        if (isSlotUsableAsLead (slot))
            return slot;
    }
    return requested;
}

void vorel::Session::setLeadSlot (int slot)
{
    const Operation operation (*this);
    settleTakeCommits();
    const auto matrix = matrixStore.write();
    // The lead is fixed once cells exist; a later request is dropped without an error.
    if (! matrix->cells.empty())
        return;
    requestedLeadSlot.store (validSlotIndex (slot) ? slot : 0);
    leadSlot.store (resolveLeadSlot (requestedLeadSlot.load()));
}

void vorel::Session::setSlotName (int slot, const juce::String& newName)
{
    const Operation operation (*this);
    if (! validSlotIndex (slot))
        return;
    auto name = newName.trim();
    if (name.isEmpty() || name.equalsIgnoreCase ("SL" + juce::String (slot + 1)))
        name = defaultSlotName (slot);

    // Commits copy the names under the matrix mutex, so a rename never races a take.
    const auto lock = matrixStore.write();
    for (int other = 0; other < kNumSlots; ++other)
        if (other != slot && slots[(size_t) other].name.equalsIgnoreCase (name))
        {
            // The suffix is the slot number counted from 1: a third slot named like another
            // becomes "Kick_3". Case is ignored in the comparison.
            name << "_" << (slot + 1);
            break;
        }
    slots[(size_t) slot].name = name;
}

void vorel::Session::setSlotOutputGain (int slot, float gainDb)
{
    const Operation operation (*this);
    settleTakeCommits();
    if (! validSlotIndex (slot))
        return;
    const auto matrix = matrixStore.write();
    const float clamped = juce::jlimit (-68.0f, 6.0f, gainDb);
    // The same gain returns early, so moving a control beyond its limit does not raise the change
    // counter again.
    if (clamped == loadShared (slots[(size_t) slot].outputGainDb))
        return;
    storeShared (slots[(size_t) slot].outputGainDb, clamped);
    // The dynamics follow the gain only while nothing is being recorded.
    if (dynamicsInitialised() && ! engine.isArmed() && ! isTakeInProgress())
        slotGainChangedForDynamics (*matrix);
    matrixStore.raiseChangeCounter();
}

void vorel::Session::setSelectedSlot (int slot)
{
    const Operation operation (*this);
    selectedSlot.store (juce::jlimit (0, kNumSlots - 1, slot));
}

bool vorel::Session::setSourceMode (SourceMode newMode)
{
    const auto mode = newMode;
    const Operation operation (*this);
    settleTakeCommits();
    if (mode == SourceMode::virtualInstrument && ! isStandalone())
        return false;
    if (reviewing.load() && mode != SourceMode::liveInput && hasRecordedAudio())
        return false;
    const auto present = sourceMode.load();
    if (mode == present)
        return true;

    if (present == SourceMode::virtualInstrument)
    {
        // The instrument is stopped and its task waited for before the editor is hidden and the
        // mode changes, so the task does not run on under another source.
        instrumentControl.stopVirtualInstrument();
        instrumentControl.waitForVirtualInstrumentTask();
        instrumentControl.hideInstrumentEditor();
    }
    if (mode == SourceMode::fileImport || mode == SourceMode::virtualInstrument)
    {
        clearCaptureCursorFields();
        armEngine (false);
        if (isTakeInProgress())
            resetCaptureState();
    }
    else if (mode == SourceMode::liveInput && hasRecordedAudio())
    {
        // Existing cells keep their places on the way back to live input; the next arming reads
        // this flag to pin them.
        preserveAssignments = true;
    }
    sourceMode.store (mode);
    return true;
}

bool vorel::Session::isStandalone() const
{
    return standalone;
}

bool vorel::Session::hasRecordedAudio() const
{
    const auto matrix = matrixStore.read();
    if (! matrix->cells.empty())
        return true;
    for (auto entry : matrix->positionTable)
        if (entry >= 0)
            return true;
    return false;
}

bool vorel::Session::slotHasAudio (int slot) const
{
    const Operation operation (*this);
    if (! validSlotIndex (slot))
        return false;
    const auto matrix = matrixStore.read();
    for (const auto& cell : matrix->cells)
        if (cell.slotChannelCounts[(size_t) slot] > 0)
            return true;
    return false;
}



vorel::CaptureMode vorel::Session::getCaptureMode() const
{
    // Needed although this only reads: opening the operation applies waiting engine events, and
    // some of them change the mode.
    const Operation operation (*this);
    return captureMode.load();
}

std::vector<CellRecord> vorel::Session::copyCellRecords() const
{
    const auto matrix = matrixStore.read();
    // The copy is made while the lock is still held, so the caller gets a consistent set and needs
    // no lock.
    return matrix->cells;
}

std::array<juce::int32, kMatrixPositions> vorel::Session::copyPositionTable() const
{
    const auto matrix = matrixStore.read();
    return matrix->positionTable;
}

size_t vorel::Session::getCellCapacityForTests() const
{
    const auto matrix = matrixStore.read();
    return matrix->cells.capacity();
}

