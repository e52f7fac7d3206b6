/*
 * Lets the user narrow recording to a block of the velocity/round-robin matrix and re-record cells
 * inside it, and paints that block over the grid. Pointer events are matched against two edge
 * lines beside the grid, and a drag turns the pointer position into a cell boundary and writes the
 * new range to the session. The session holds the range and does the capture, while the panel's
 * flags say whether a rec start is armed, a pause is pending or recording is paused. Pausing takes
 * two steps: a request sets pausePending, and handleRecordingStopped settles the outcome once
 * capture has ended.
 */
#include "editor/matrix/RecordRangePanel.h"

#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/NoiseFloorPanel.h"
#include "editor/matrix/TakeReviewBar.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
const juce::Colour edgeGold (0xffd5bf7a);

// Start bounds are inclusive and end bounds exclusive, so a range of columns 2 to 5 covers columns
// 2, 3 and 4. A rec start of -1, -1 lies outside a range that starts at 0 or later.
bool insideRange (const RecordRange& r, int column, int row)
{
    return column >= r.velocityStart && column < r.velocityEnd && row >= r.roundRobinStart && row < r.roundRobinEnd;
}
} // namespace

//==============================================================================
RecordRangePanel::EdgeLines RecordRangePanel::edgeLinesFor (juce::Rectangle<int> grid)
{
    // The half offset puts the centre of a one-unit line between whole coordinates, so the line
    // itself covers a whole row or column. A grid with top 100 and right edge 500 gives 95.5 and
    // 503.5, and paint then fills from y 95 to 96.
    return { (float) std::round ((float) grid.getY() - 4.0f) - 0.5f, (float) std::round ((float) grid.getRight() + 4.0f) - 0.5f };
}

// Each edge line is sensitive 5 units to either side and 6 units past the ends of the range. The
// point need not be near an end: it picks the closer one, so with an extent from x 100 to 300, x
// 190 takes the start and x 210 the end.
int RecordRangePanel::pickHandle (juce::Point<float> p, juce::Rectangle<float> extent, EdgeLines lines)
{
    const float left = extent.getX(), right = extent.getRight(), top = extent.getY(), bottom = extent.getBottom();
    const float yv = lines.velocityY, xr = lines.roundRobinX;
    const bool velocityZone = p.x >= left - 6.0f && p.x < right + 6.0f && p.y >= yv - 5.0f && p.y < yv + 5.0f;
    const bool roundRobinZone = p.x >= xr - 5.0f && p.x < xr + 5.0f && p.y >= top - 6.0f && p.y < bottom + 6.0f;
    // Near the corner both zones can contain the point. The closer line wins, and the strict
    // comparison gives a tie to the velocity line.
    if (velocityZone && ! (roundRobinZone && std::abs (p.x - xr) < std::abs (p.y - yv)))
        return std::abs (p.x - right) < std::abs (p.x - left) ? velocityEndHandle : velocityStartHandle;
    if (roundRobinZone)
        return std::abs (p.y - bottom) < std::abs (p.y - top) ? roundRobinEndHandle : roundRobinStartHandle;
    return noHandle;
}

// The result is a boundary index, not a cell index: n cells have n + 1 boundaries, so the last
// result can serve directly as an exclusive end. An empty list gives 0.
int RecordRangePanel::nearestBoundary (const std::vector<float>& boundaries, float v)
{
    int best = 0;
    for (int k = 1; k < (int) boundaries.size(); ++k)
        if (std::abs (boundaries[(size_t) k] - v) < std::abs (boundaries[(size_t) best] - v))
            best = k;
    return best;
}

juce::String RecordRangePanel::cellName (int column, int row)
{
    return "V" + juce::String (column + 1).paddedLeft ('0', 2) + " RR" + juce::String (row + 1).paddedLeft ('0', 2);
}

//==============================================================================
bool RecordRangePanel::isFullRecordRange() const
{
    auto& session = editor.getSession();
    const auto range = session.getRecordRange();
    // The comparisons are loose on purpose of size changes: a range that reaches past the current
    // matrix still counts as full.
    return range.velocityStart <= 0 && range.roundRobinStart <= 0 && range.velocityEnd >= session.getColumnCount()
           && range.roundRobinEnd >= session.getRowCount();
}

bool RecordRangePanel::isRetakeModeActive() const
{
    auto& session = editor.getSession();
    if (session.getSourceMode() != vorel::SourceMode::liveInput || session.isReviewing() || ! session.hasCompleteMatrix())
        return false;
    // A full range alone is not a retake. It becomes one while a start is armed, a pause is
    // pending or held, or the session is running a punch-in.
    return ! isFullRecordRange() || recStartArmed || punchPaused || pausePending || session.isPunchInActive();
}

bool RecordRangePanel::handlesAvailable() const
{
    // Whether audio exists is read from the grid's cached view, while the source, armed state and
    // matrix completeness come from the session itself.
    auto& session = editor.getSession();
    return session.getSourceMode() == vorel::SourceMode::liveInput && ! session.isCaptureArmed() && ! editor.audition().playbackActive
           && ! editor.getLayout().grid.isEmpty() && session.hasCompleteMatrix() && editor.matrixGrid().view().hasRecordedAudio;
}

// The ends are exclusive, so the last covered cell is at end - 1. The range must hold at least one
// cell in each direction, which the limits in dragRecordRangeHandle preserve.
juce::Rectangle<float> RecordRangePanel::rangeExtent (const RecordRange& r) const
{
    auto& grid = editor.matrixGrid();
    const auto first = grid.getCellBounds (r.velocityStart, r.roundRobinStart);
    const auto last = grid.getCellBounds (r.velocityEnd - 1, r.roundRobinEnd - 1);
    return { first.getX(), first.getY(), last.getRight() - first.getX(), last.getBottom() - first.getY() };
}

bool RecordRangePanel::hitTestFullRangeButton (juce::Point<float> p) const
{
    auto& session = editor.getSession();
    if (session.getSourceMode() != vorel::SourceMode::liveInput || session.isCaptureArmed() || editor.audition().playbackActive
        || ! editor.matrixGrid().view().hasRecordedAudio || isFullRecordRange())
        return false;
    const auto lines = edgeLinesFor (editor.getLayout().grid);
    // The target is 15 units wide around the crossing of the two edge lines, while paint draws a 7
    // unit marker there, so a click up to 4 units beside the marker still counts.
    return juce::Rectangle<float> (15.0f, 15.0f).withCentre ({ lines.roundRobinX, lines.velocityY }).contains (p);
}

int RecordRangePanel::hitTestRecordRangeHandle (juce::Point<float> p) const
{
    if (! handlesAvailable())
        return noHandle;
    return pickHandle (p, rangeExtent (editor.getSession().getRecordRange()), edgeLinesFor (editor.getLayout().grid));
}

//==============================================================================
void RecordRangePanel::repaintGrid (float margin)
{
    // The edge lines and the corner marker lie outside the grid. The marker reaches 8 units above
    // the grid and about 7 to its right, so a smaller margin than 8 would leave stale pixels after
    // a drag.
    editor.repaintDesignArea (editor.getLayout().grid.toFloat().expanded (margin));
}

void RecordRangePanel::refreshAndRepaint()
{
    editor.refreshControlsAndStatus();
    editor.repaint();
}

void RecordRangePanel::clearRecordingFlags()
{
    // The rec start position is not part of this reset. Callers that drop the whole retake also
    // set recStartColumn and recStartRow to -1.
    recStartArmed = punchPaused = pausePending = rangeCaptureActive = recordingStopRequested = false;
}

void RecordRangePanel::moveRecStartInside (const RecordRange& r)
{
    // A start that is still inside is kept, so narrowing the range around it does not move it.
    // Otherwise it goes to the first cell: with columns 2 to 5 and rows 1 to 3, an unset start
    // becomes column 2, row 1.
    if (! insideRange (r, recStartColumn, recStartRow))
    {
        recStartColumn = r.velocityStart;
        recStartRow = r.roundRobinStart;
    }
}

// Reached from the corner button and also from a drag that widens the range to the whole matrix.
// It drops the rec start and the recording flags along with the range, and restarts the pulse from
// the current time.
void RecordRangePanel::resetRecordRangeToFull()
{
    auto& session = editor.getSession();
    auto& state = editor.state();
    session.clearCaptureCursor();
    session.setRecordRange (0, session.getColumnCount(), 0, session.getRowCount());
    recStartColumn = recStartRow = -1;
    clearRecordingFlags();
    state.hitHighlight = 0.0f;
    state.fullRangePulse = 0.0f;
    state.fullRangePulseStartMs = nowMs();
    state.statusText = "FULL RANGE";
    editor.refreshControlsAndStatus();
    repaintGrid (10.0f);
    editor.repaintDesignArea (editor.getLayout().infoPanel.toFloat().expanded (2.0f));
}

void RecordRangePanel::updateRecordRangeHandleHover (juce::Point<float> p)
{
    // The edge of a held handle stays active even when the pointer has left its zone, because the
    // dragged handle is combined with the hit test. Both edges can therefore be active at once
    // during a drag.
    const int handle = hitTestRecordRangeHandle (p);
    const bool velocity = handle == velocityStartHandle || handle == velocityEndHandle;
    const bool roundRobin = handle == roundRobinStartHandle || handle == roundRobinEndHandle;
    const bool draggingVelocity = draggedRangeHandle == velocityStartHandle || draggedRangeHandle == velocityEndHandle;
    const bool draggingRoundRobin = draggedRangeHandle == roundRobinStartHandle || draggedRangeHandle == roundRobinEndHandle;
    velocityHandleActive = velocity || draggingVelocity;
    roundRobinHandleActive = roundRobin || draggingRoundRobin;
}

// Snaps the held end to the nearest cell boundary and leaves the opposite end where it is. Without
// a held handle it changes nothing.
void RecordRangePanel::dragRecordRangeHandle (juce::Point<float> p)
{
    auto& session = editor.getSession();
    auto& grid = editor.matrixGrid();
    const int columns = session.getColumnCount(), rows = session.getRowCount();
    auto r = session.getRecordRange();
    // This relies on the order of the Handle enum: both round-robin handles come after both
    // velocity handles.
    if (draggedRangeHandle >= roundRobinStartHandle)
    {
        std::vector<float> boundaries;
        for (int k = 0; k < rows; ++k)
            boundaries.push_back (grid.getCellBounds (0, k).getY());
        // The bottom of the last row closes the list, so an end can be placed after the last row.
        // The tops alone would stop one row short.
        boundaries.push_back (grid.getCellBounds (0, rows - 1).getBottom());
        const int k = nearestBoundary (boundaries, p.y);
        if (draggedRangeHandle == roundRobinStartHandle)
            r.roundRobinStart = juce::jlimit (0, r.roundRobinEnd - 1, k);
        else
            r.roundRobinEnd = juce::jlimit (r.roundRobinStart + 1, rows, k);
    }
    else if (draggedRangeHandle != noHandle)
    {
        std::vector<float> boundaries;
        for (int k = 0; k < columns; ++k)
            boundaries.push_back (grid.getCellBounds (k, 0).getX());
        boundaries.push_back (grid.getCellBounds (columns - 1, 0).getRight());
        const int k = nearestBoundary (boundaries, p.x);
        // The limit keeps at least one column in the range. With an exclusive end of 4, dragging
        // the start to boundary 6 gives 3, so the ends can meet within one cell of each other but
        // never cross.
        if (draggedRangeHandle == velocityStartHandle)
            r.velocityStart = juce::jlimit (0, r.velocityEnd - 1, k);
        else
            r.velocityEnd = juce::jlimit (r.velocityStart + 1, columns, k);
    }
    else
        return;

    session.setRecordRange (r.velocityStart, r.velocityEnd, r.roundRobinStart, r.roundRobinEnd);
    // The range is read back so that the following steps work with what the session now holds.
    r = session.getRecordRange();
    if (isFullRecordRange())
    {
        // The reset leaves draggedRangeHandle alone, so pulling back in the same drag narrows the
        // range again.
        resetRecordRangeToFull();
        return;
    }
    moveRecStartInside (r);
    if (session.hasCompleteMatrix())
    {
        // With a complete matrix the drag also arms the rec start, so a later continue begins a
        // punch-in from that cell.
        session.selectCaptureCell (recStartColumn, recStartRow);
        recStartArmed = true;
    }
    editor.refreshControlsAndStatus();
    repaintGrid (8.0f);
}

// Makes the selected cell the place where the next punch-in begins, after a chain of refusals that
// each put their reason in the status text. It returns false when refused and true when the start
// was set or the retake was ended.
bool RecordRangePanel::setRecStartToSelectedCell()
{
    auto& session = editor.getSession();
    auto& state = editor.state();
    auto refuse = [this, &state] (const char* text, bool repaint)
    {
        state.statusText = text;
        editor.refreshControlsAndStatus();
        if (repaint)
            repaintGrid (8.0f);
        return false;
    };
    if (session.getSourceMode() != vorel::SourceMode::liveInput)
        return refuse ("SELECT LIVE SOURCE FOR PUNCH IN", true);
    if (session.isCaptureArmed() || pausePending)
        return refuse ("PAUSE RECORDING BEFORE SETTING REC START", true);
    const int column = state.selectedColumn, row = state.selectedRow;
    if (column < 0 || row < 0 || column >= session.getColumnCount() || row >= session.getRowCount())
        return refuse ("SELECT A CELL FOR REC START", false);
    if (! session.hasCompleteMatrix())
        return refuse ("COMPLETE MATRIX BEFORE RETAKE", true);
    if (! insideRange (session.getRecordRange(), column, row))
        return refuse ("OUTSIDE RECORD RANGE", true);
    // Asking again for the cell that is already armed or paused works as a toggle and ends the
    // retake.
    if (column == recStartColumn && row == recStartRow && (recStartArmed || punchPaused))
    {
        finishRetake();
        repaintGrid (8.0f);
        return true;
    }
    // The old punch-in is cleared before the new cell is selected. In the opposite order the
    // clearing would come after the selection it is meant to make way for.
    if (session.isPunchInActive())
        session.clearCaptureCursor();
    recStartColumn = column;
    recStartRow = row;
    session.selectCaptureCell (column, row);
    recStartArmed = rangeCaptureActive = true;
    state.statusText = "REC START " + cellName (column, row);
    editor.refreshControlsAndStatus();
    repaintGrid (8.0f);
    return true;
}

void RecordRangePanel::showRecordRangeDialog()
{
    auto& session = editor.getSession();
    auto& state = editor.state();
    if (session.getSourceMode() != vorel::SourceMode::liveInput || ! session.hasCompleteMatrix())
    {
        state.statusText = session.getSourceMode() != vorel::SourceMode::liveInput ? "SELECT LIVE SOURCE FOR PUNCH IN"
                                                                                    : "COMPLETE MATRIX BEFORE RETAKE";
        refreshAndRepaint();
        return;
    }
    using Editor = VorelAudioProcessorEditor;
    // One dialog at a time: a second request brings the open one forward and leaves its text as it
    // was.
    if (editor.recordRangeDialog != nullptr)
    {
        editor.recordRangeDialog->toFront (true);
        return;
    }
    // The start is moved into the range first, so the message names a cell that will really be
    // recorded and not the unset -1 position.
    moveRecStartInside (session.getRecordRange());
    session.selectCaptureCell (recStartColumn, recStartRow);
    const auto where = "V" + juce::String (recStartColumn + 1).paddedLeft ('0', 2) + " / RR" + juce::String (recStartRow + 1).paddedLeft ('0', 2);
    // Confirming runs startPunchRecording, which checks the conditions again and reads the rec
    // start at that moment, not when the dialog was opened.
    auto dialog = std::make_unique<ChoiceDialogComponent> (
        "RECORD RANGE", "Recording starts at " + where + " and overwrites cells in order through the end of the clamp range.", "RECORD",
        "CANCEL", editor.dialogAction (&Editor::recordRangeDialog, [] (Editor& e) { e.recordRange().startPunchRecording(); }),
        editor.dialogAction (&Editor::recordRangeDialog));
    editor.showChoiceDialog (&Editor::recordRangeDialog, std::move (dialog));
}

void RecordRangePanel::closeRecordRangeDialog()
{
    editor.closeDialog (&VorelAudioProcessorEditor::recordRangeDialog);
}

// Begins overwriting from the rec start. Preparing the punch-in and arming capture are separate
// steps that can fail separately, and recStartArmed is cleared only after arming has succeeded.
void RecordRangePanel::startPunchRecording()
{
    auto& session = editor.getSession();
    auto& state = editor.state();
    // The first condition that applies supplies the message, so pending dynamics changes are
    // reported before a wrong source or an incomplete matrix.
    const char* refusal = session.isDynamicsEditPending()                               ? "APPLY OR CANCEL DYNAMICS CHANGES"
                          : session.getSourceMode() != vorel::SourceMode::liveInput ? "SELECT LIVE SOURCE FOR PUNCH IN"
                          : ! session.hasCompleteMatrix()                             ? "COMPLETE MATRIX BEFORE RETAKE"
                                                                                     : nullptr;
    if (refusal != nullptr)
    {
        state.statusText = refusal;
        refreshAndRepaint();
        return;
    }
    editor.audition().stopCellPlayback (true);
    if (! editor.noiseFloorPanel().requireNoiseFloor())
        return;
    if (! session.startPunchIn (recStartColumn, recStartRow))
    {
        state.statusText = "CHECK NEIGHBOUR RR BOUNDS - PUNCH UNAVAILABLE";
        refreshAndRepaint();
        return;
    }
    session.setCaptureArmed (true);
    // Arming can be refused, so the session is asked for the result before the flags are switched
    // to recording.
    if (session.isCaptureArmed())
    {
        recStartArmed = punchPaused = pausePending = recordingStopRequested = false;
        rangeCaptureActive = true;
        state.inputMeterFlash = 1.0f;
        state.statusText = "RECORDING RANGE";
    }
    else
    {
        // The punch stays prepared at the rec start for the next attempt.
        session.clearCaptureCursor();
        session.selectCaptureCell (recStartColumn, recStartRow);
        auto& noise = editor.noiseFloorPanel();
        noise.valueFlash = 1.0f;
        // If the noise floor is ready, the status text points to the input slots as the remaining
        // cause.
        const bool ready = session.isNoiseFloorReady();
        if (! ready)
            noise.showNoiseFloorRequired();
        state.statusText = ready ? "CHECK ACTIVE INPUT SLOTS" : "LEARN NOISE FLOOR BEFORE PUNCH";
    }
    refreshAndRepaint();
}

void RecordRangePanel::requestRecordingPause()
{
    auto& session = editor.getSession();
    // Repeated requests are ignored while one is pending. Capture must be armed, otherwise there
    // is nothing to pause.
    if (! session.isCaptureArmed() || pausePending)
        return;
    punchPaused = false;
    pausePending = true;
    // This remembers whether the recording was a punch-in. handleRecordingStopped uses it to
    // choose between the punch position and the fill order as the place to resume.
    rangeCaptureActive = session.isPunchInActive();
    editor.state().statusText = session.isTakeInProgress() ? "PAUSE PENDING - FINISHING CURRENT HIT" : "PAUSE PENDING";
    session.requestPause();
    refreshAndRepaint();
}

// Resumes from a pause along one of two paths: an armed rec start needs a new punch-in prepared
// there, while a plain pause arms capture again from where the session stands. If arming fails,
// punchPaused stays set and the user can try again.
void RecordRangePanel::continueRecording()
{
    auto& session = editor.getSession();
    auto& state = editor.state();
    if (! punchPaused || pausePending || session.isCaptureArmed())
        return;
    if (! editor.noiseFloorPanel().requireNoiseFloor())
        return;
    editor.audition().stopCellPlayback (true);
    if (recStartArmed)
    {
        if (! session.startPunchIn (recStartColumn, recStartRow))
        {
            state.statusText = "CHECK NEIGHBOUR RR BOUNDS - REC UNAVAILABLE";
            refreshAndRepaint();
            return;
        }
        rangeCaptureActive = true;
    }
    if (editor.isStandalone())
        editor.checkAudioRouting (true);
    session.setCaptureArmed (true);
    if (session.isCaptureArmed())
    {
        punchPaused = pausePending = recStartArmed = false;
        state.statusText = session.isPunchInActive() ? "RECORDING RANGE" : "RECORDING";
    }
    else
    {
        state.statusText = "CHECK ACTIVE INPUT SLOTS";
    }
    refreshAndRepaint();
}

void RecordRangePanel::stopRecording()
{
    auto& session = editor.getSession();
    // The request sets pausePending, so an armed recording always takes the deferred branch below.
    if (session.isCaptureArmed())
        requestRecordingPause();
    if (pausePending || session.isTakeInProgress())
    {
        // recordingStopRequested turns the coming pause into an end: handleRecordingStopped sees
        // it and calls finishRetake instead of showing a paused position.
        pausePending = rangeCaptureActive = recordingStopRequested = true;
        editor.state().statusText = "STOPPING - FINISHING HIT";
        refreshAndRepaint();
        return;
    }
    finishRetake();
    editor.repaint();
}

void RecordRangePanel::finishRetake()
{
    auto& session = editor.getSession();
    // Capture must be over first. A call during a hit returns without touching the range or the
    // flags.
    if (session.isCaptureArmed() || session.isTakeInProgress())
        return;
    session.clearCaptureCursor();
    session.setRecordRange (0, session.getColumnCount(), 0, session.getRowCount());
    clearRecordingFlags();
    recStartColumn = recStartRow = -1;
    editor.state().statusText = "RETAKE FINISHED";
    refreshAndRepaint();
}

// Assumes the cells are filled column by column without gaps, so the count alone gives the
// position. With 4 rows and 9 filled positions, 9 / 4 gives column 2 and 9 % 4 gives row 1. On
// false the outputs are untouched.
bool RecordRangePanel::nextUnfilledCell (int& column, int& row) const
{
    auto& session = editor.getSession();
    const auto status = session.getSessionStatus();
    const int rows = juce::jmax (1, status.rows);
    if (status.filledPositions >= status.columns * status.rows)
        return false;
    column = status.filledPositions / rows;
    row = status.filledPositions % rows;
    return true;
}

// Settles a pause or stop into one of four results: review, paused at a cell, retake finished, or
// recording complete. A call while a hit is still running does nothing, so calling it early is
// harmless.
void RecordRangePanel::handleRecordingStopped()
{
    auto& session = editor.getSession();
    auto& state = editor.state();
    if (session.isCaptureArmed() || session.isTakeInProgress())
        return;

    if (session.isReviewing())
    {
        pausePending = recStartArmed = false;
        // A review of an unfinished matrix counts as a pause that can be continued, unless the
        // matrix is complete or the session has stopped.
        punchPaused = ! (session.hasCompleteMatrix() || session.stopped());
        editor.takeReview().refreshReviewStatus();
        editor.refreshControlsAndStatus();
        editor.resized();
        editor.repaint();
        return;
    }

    int column = -1, row = -1;
    bool found = false;
    if (rangeCaptureActive)
    {
        const auto punch = session.getPunchStatus();
        column = punch.column;
        row = punch.row;
        found = column >= 0 && row >= 0;
    }
    else
        found = nextUnfilledCell (column, row);
    pausePending = false;

    // A position past the matrix, or none at all, means nothing is left to record.
    if (found && column < session.getColumnCount() && row < session.getRowCount())
    {
        recStartColumn = column;
        recStartRow = row;
        if (recordingStopRequested)
        {
            finishRetake();
            return;
        }
        // A paused position is not an armed start. With recStartArmed false, continueRecording
        // resumes without preparing a new punch-in.
        punchPaused = true;
        recStartArmed = false;
        state.statusText = "REC PAUSED " + cellName (column, row);
    }
    else
    {
        punchPaused = recStartArmed = recordingStopRequested = false;
        state.statusText = "RECORDING COMPLETE";
    }
    refreshAndRepaint();
}

void RecordRangePanel::refreshPausedRecordingPosition()
{
    auto& session = editor.getSession();
    if (! punchPaused || pausePending || session.isCaptureArmed())
        return;
    // A paused punch-in is dropped here, and the position is worked out again from the fill order
    // of the current matrix.
    if (rangeCaptureActive || session.isPunchInActive())
    {
        session.clearCaptureCursor();
        rangeCaptureActive = recStartArmed = false;
    }
    int column = -1, row = -1;
    if (nextUnfilledCell (column, row) && column < session.getColumnCount() && row < session.getRowCount())
    {
        recStartColumn = column;
        recStartRow = row;
        editor.state().statusText = "REC PAUSED " + cellName (column, row);
    }
    else
    {
        punchPaused = false;
        recStartColumn = recStartRow = -1;
        editor.state().statusText = "RECORDING COMPLETE";
    }
    refreshAndRepaint();
}

// Finds the one marked cell first and then tests the point against it, so clicks on other cells
// fall through. An armed recording is paused and a paused one continued.
bool RecordRangePanel::handleRecordingCellClick (juce::Point<float> p)
{
    auto& session = editor.getSession();
    if (session.getSourceMode() != vorel::SourceMode::liveInput)
        return false;
    const bool armed = session.isCaptureArmed();
    int column = -1, row = -1;
    if (armed)
    {
        const auto status = session.getSessionStatus();
        // During a hit the marked cell is the one being recorded; between hits it is the next one
        // due.
        if (status.takeInProgress && status.takeColumn >= 0)
        {
            column = status.takeColumn;
            row = status.takeRow;
        }
        else
        {
            column = status.nextColumn;
            row = status.nextRow;
        }
    }
    else if (punchPaused || recStartArmed || ! isFullRecordRange())
    {
        column = recStartColumn;
        row = recStartRow;
    }
    if (column < 0 || row < 0 || column >= session.getColumnCount() || row >= session.getRowCount())
        return false;
    const auto cell = editor.matrixGrid().getCellBounds (column, row);
    // Right and bottom edges are excluded, so a point on an edge shared by two cells belongs to
    // the right or lower one.
    if (! (p.x >= cell.getX() && p.y >= cell.getY() && p.x < cell.getRight() && p.y < cell.getBottom()))
        return false;
    if (armed)
    {
        requestRecordingPause();
        return true;
    }
    if (punchPaused)
    {
        continueRecording();
        return true;
    }
    return false;
}

void RecordRangePanel::fixUpRecStart()
{
    auto& session = editor.getSession();
    if (session.getSourceMode() != vorel::SourceMode::liveInput || ! session.hasRecordedAudio() || isFullRecordRange())
        return;
    const auto range = session.getRecordRange();
    // The position is selected but recStartArmed stays false, so nothing is armed by this step.
    recStartColumn = range.velocityStart;
    recStartRow = range.roundRobinStart;
    session.selectCaptureCell (recStartColumn, recStartRow);
}

//==============================================================================
bool RecordRangePanel::mouseDown (juce::Point<float> p, const juce::MouseEvent&)
{
    if (editor.getSession().isReviewing())
        return false;
    // The button comes before the handles because its square can overlap the ends of both edge
    // lines, and a click there would otherwise start a drag.
    if (hitTestFullRangeButton (p))
    {
        resetRecordRangeToFull();
        return true;
    }
    const int handle = hitTestRecordRangeHandle (p);
    if (handle == noHandle)
        return false;
    draggedRangeHandle = handle;
    // The press itself already moves the handle: pressing the line in the middle of the range
    // brings the closer end to the nearest boundary at once.
    dragRecordRangeHandle (p);
    return true;
}

bool RecordRangePanel::mouseDrag (juce::Point<float> p, const juce::MouseEvent&)
{
    updateRecordRangeHandleHover (p);
    if (draggedRangeHandle == noHandle)
        return false;
    dragRecordRangeHandle (p);
    return true;
}

bool RecordRangePanel::mouseMove (juce::Point<float> p, const juce::MouseEvent&)
{
    updateRecordRangeHandleHover (p);
    return false;
}

void RecordRangePanel::mouseExit()
{
    velocityHandleActive = roundRobinHandleActive = false;
}

void RecordRangePanel::paint (juce::Graphics& g)
{
    // Painted from the grid's view of this refresh: a paint never waits for the matrix.
    const auto& v = editor.matrixGrid().view();
    const auto gridArea = editor.getLayout().grid;
    if (v.reviewing || v.sourceMode != vorel::SourceMode::liveInput || gridArea.isEmpty())
        return;
    auto& grid = editor.matrixGrid();
    // The range is limited to the column and row counts of the same view, so the loops below stay
    // within the cells being painted.
    const auto r = clampRecordRange (v.recordRange, v.columns, v.rows);

    g.setColour (juce::Colour (0x9e000000));
    for (int column = 0; column < v.columns; ++column)
        for (int row = 0; row < v.rows; ++row)
            if (! insideRange (r, column, row))
                g.fillRect (grid.getCellBounds (column, row).reduced (1.0f));

    const bool hasAudio = v.hasRecordedAudio;
    const auto lines = edgeLinesFor (gridArea);
    // With audio the line runs from alpha 0.48 at rest to 0.92 at full glow. Without audio it
    // stays at 0.18, matching handles that cannot be grabbed.
    g.setColour (edgeGold.withAlpha (hasAudio ? 0.48f + 0.44f * velocityHandleGlow : 0.18f));
    for (int column = r.velocityStart; column < r.velocityEnd; ++column)
    {
        // The line is drawn in pieces as wide as the cells, so space between two cells also shows
        // as a break in the line.
        const auto cell = grid.getCellBounds (column, 0);
        g.fillRect (juce::Rectangle<float> (cell.getX(), lines.velocityY - 0.5f, cell.getWidth(), 1.0f));
    }
    g.setColour (edgeGold.withAlpha (hasAudio ? 0.48f + 0.44f * roundRobinHandleGlow : 0.18f));
    for (int row = r.roundRobinStart; row < r.roundRobinEnd; ++row)
    {
        const auto cell = grid.getCellBounds (0, row);
        g.fillRect (juce::Rectangle<float> (lines.roundRobinX - 0.5f, cell.getY(), 1.0f, cell.getHeight()));
    }
    if (! hasAudio)
        return;

    const auto marker = juce::Rectangle<float> (7.0f, 7.0f).withCentre ({ lines.roundRobinX, lines.velocityY });
    // The marker is filled, and the range outlined, only for a complete matrix with a partial
    // range. In the remaining cases it is a faint frame.
    if (! (v.matrixComplete && ! v.isFullRecordRange()))
    {
        g.setColour (edgeGold.withAlpha (0.36f));
        g.drawRect (marker, 1.0f);
        return;
    }
    g.setColour (edgeGold.withAlpha (0.96f));
    g.fillRect (marker);
    g.setColour (juce::Colour (0xf5962828));
    g.drawRect (rangeExtent (r), 1.0f);
}
} // namespace vorel::ui
