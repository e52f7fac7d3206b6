// The review of a recording pass: retake, delete, undo, stop and accept.
#include "session/Session.h"

// The common gate for accepting, retaking, deleting and undoing: a review must be open and the
// engine neither armed nor recording.
bool vorel::Session::reviewEditAllowed() const noexcept
{
    return reviewing.load() && ! engine.isArmed() && ! engine.isRecording();
}

// An entry with a saved cell makes undoRetake put that cell back.
void vorel::Session::pushRetakeUndo (int sourceOrder, CellRecord&& replaced)
{
    RetakeUndoEntry entry;
    entry.sourceOrder = sourceOrder;
    entry.savedCell = std::make_unique<CellRecord> (std::move (replaced));
    retakeUndoStack.push_back (std::move (entry));
}

// An entry without a saved cell marks a take that replaced nothing, so undoRetake removes it.
void vorel::Session::pushRetakeUndoForNewTake (int sourceOrder)
{
    RetakeUndoEntry entry;
    entry.sourceOrder = sourceOrder;
    retakeUndoStack.push_back (std::move (entry));
}

void vorel::Session::clearRetakeUndoStack()
{
    retakeUndoStack.clear();
}

void vorel::Session::clearMatrixSideRecords()
{
    clearDynamicsState();
    clearRetakeUndoStack();
    autoTrimUndoEntries.clear();
}

// Closes the review only if no retake is pending and the matrix is full: 12 columns by 4 rows need
// exactly 48 cells.
bool vorel::Session::acceptReview()
{
    settleTakeCommits();
    if (! reviewEditAllowed() || retakeNextIndex.load() >= 0)
        return false;

    const auto matrix = matrixStore.write();
    const int c = matrixStore.getColumns(), r = matrixStore.getRows();
    if ((int) matrix->cells.size() != c * r)
        return false;

    stoppedFlag.store (false);
    stopRequested.store (false);
    reviewing.store (false);
    retakeUndoStack.clear();
    // Fixed positions are dropped before the table is rebuilt, so that the rebuild no longer sees
    // them.
    for (auto& cell : matrix->cells)
        cell.fixedPosition = -1;
    clearRetakeRange();
    rebuildCellTable (*matrix);
    setRecordRange (0, c, 0, r);
    preserveAssignments.store (true);
    unexportedChanges.store (true);
    matrixStore.raiseChangeCounter();
    return true;
}

bool vorel::Session::startRetake (int column, int row, bool fromHere)
{
    const Operation operation (*this);
    settleTakeCommits();
    if (! reviewEditAllowed() || ! getCellInfo (column, row).hasSample)
        return false;

    const int c = matrixStore.getColumns(), r = matrixStore.getRows();
    // Positions count down each column in turn: with 4 rows, column 2 and row 1 give 9. The end is
    // exclusive, so a single retake ends at 10 and one from here on at columns times rows.
    const int index = column * r + row;
    retakeStartIndex.store (index);
    retakeNextIndex.store (index);
    retakeEndIndex.store (fromHere ? c * r : index + 1);
    {
        const auto matrix = matrixStore.write();
        updateRetakeCursor (*matrix);
    }
    setCaptureArmed (true);
    // Arming may not succeed, so the answer is read back from the engine.
    return engine.isArmed();
}

// Removes the cell at this position and keeps it on the undo stack; no capture is started here.
bool vorel::Session::retakeCell (int column, int row)
{
    const Operation operation (*this);
    settleTakeCommits();
    if (! reviewEditAllowed())
        return false;
    const int c = matrixStore.getColumns(), r = matrixStore.getRows();
    if (column < 0 || column >= c || row < 0 || row >= r)
        return false;

    const auto matrix = matrixStore.write();
    const int index = matrix->positionTable[(size_t) matrixPosition (column, row)];
    if (index < 0 || index >= (int) matrix->cells.size())
        return false;

    clearRetakeRange();
    auto& cell = matrix->cells[(size_t) index];
    pushRetakeUndo (cell.sourceOrder, std::move (cell));
    // Erasing shifts every later cell down by one index, so the position table must be rebuilt
    // before anyone uses it.
    matrix->cells.erase (matrix->cells.begin() + index);
    rebuildCellTable (*matrix);
    matrixComplete.store (false);
    unexportedChanges.store (true);
    matrixStore.raiseChangeCounter();
    return true;
}

int vorel::Session::findCellBySourceOrder (const MatrixStore::Contents& matrix, int sourceOrder) noexcept
{
    for (size_t i = 0; i < matrix.cells.size(); ++i)
        if (matrix.cells[i].sourceOrder == sourceOrder)
            return (int) i;
    return -1;
}

// The caller must hold the matrix lock. When the matrix is full, a saved cell can return only in
// place of one with the same source order, as appending it would exceed the matrix size.
bool vorel::Session::canUndoRetakeLocked (const MatrixStore::Contents& matrix) const
{
    if (retakeUndoStack.empty())
        return false;
    const auto& last = retakeUndoStack.back();
    if (last.savedCell != nullptr && (int) matrix.cells.size() >= matrixStore.getColumns() * matrixStore.getRows())
        return findCellBySourceOrder (matrix, last.sourceOrder) >= 0;
    return true;
}

bool vorel::Session::canUndoRetake() const
{
    if (! reviewEditAllowed())
        return false;
    const auto matrix = matrixStore.read();
    return canUndoRetakeLocked (*matrix);
}

bool vorel::Session::undoRetake()
{
    settleTakeCommits();
    if (! reviewEditAllowed())
        return false;

    const auto matrix = matrixStore.write();
    if (! canUndoRetakeLocked (*matrix))
        return false;

    clearRetakeRange();
    auto entry = std::move (retakeUndoStack.back());
    retakeUndoStack.pop_back();
    const int index = findCellBySourceOrder (*matrix, entry.sourceOrder);

    if (entry.savedCell != nullptr)
    {
        // A newer take with the same source order is overwritten. Without one, the saved cell is
        // appended and the rebuild below brings the table up to date.
        if (index >= 0)
            matrix->cells[(size_t) index] = std::move (*entry.savedCell);
        else
            matrix->cells.push_back (std::move (*entry.savedCell));
        lastRecordingFlag.store (entry.sourceOrder + 1);
    }
    else if (index >= 0)
    {
        matrix->cells.erase (matrix->cells.begin() + index);
    }

    rebuildCellTable (*matrix);
    // Counted afresh, because an undo can either fill a position or open one.
    matrixComplete.store (countFilledPositions (*matrix) >= matrixStore.getColumns() * matrixStore.getRows());
    unexportedChanges.store (true);
    matrixStore.raiseChangeCounter();
    return true;
}
