/*
 * Auditions matrix cells through the session's previews, either one cell on request or a looping
 * pass over a prepared list. A pass runs from startCellPlayback, which builds playList and plays
 * its first cell, to tick, which calls playNextCell whenever nextStepMs is reached. playingColumn
 * and playingRow name the cell last started and are -1 when there is none, while playIndex points
 * at the next list entry to try. Single plays stop a running pass first, so both kinds share this
 * state without overlapping.
 */
#include "editor/matrix/CellAudition.h"

#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/RecordRangePanel.h"

namespace vorel::ui
{
namespace
{
juce::String twoDigits (int n) { return juce::String (n).paddedLeft ('0', 2); }
} // namespace

void CellAudition::setStatus (const juce::String& text)
{
    editor.state().statusText = text;
}

bool CellAudition::playCellAt (juce::Point<float> design, bool select)
{
    int column = -1, row = -1;
    if (! editor.matrixGrid().findCellAt (design, column, row))
    {
        playingColumn = playingRow = -1;
        return false;
    }
    return playCell (column, row, select);
}

bool CellAudition::playCell (int column, int row, bool select)
{
    auto& session = editor.getSession();
    // Indices are checked against the session before they reach getCellInfo or the cellFlash
    // array; a miss returns false and leaves the playing cell untouched.
    if (column < 0 || row < 0 || column >= session.getColumnCount() || row >= session.getRowCount())
        return false;
    const auto info = session.getCellInfo (column, row);
    const bool empty = ! info.hasSample;
    auto& s = editor.state();

    if (select && (column != s.selectedColumn || row != s.selectedRow))
        editor.cellPanel().selectCell (column, row); // keeps the old cell's draft, loads the new one's
    // Without select, a repeated request for the cell already marked as playing counts as handled
    // and does not restart it. With select the same cell does play again.
    if (! select && ! empty && column == playingColumn && row == playingRow)
        return true;

    s.focusRequestPending = false;
    const auto& range = editor.recordRange();
    // An empty cell, an armed capture or a pending pause gives selection feedback without sound.
    // Column 0, row 1 reads "SELECT V01 RR02".
    if (empty || session.isCaptureArmed() || range.pausePending)
    {
        playingColumn = playingRow = -1;
        setStatus ("SELECT V" + twoDigits (column + 1) + " RR" + twoDigits (row + 1));
    }
    else
    {
        // This has to come before previewCell and the assignments below, because it silences every
        // preview and resets the playing cell. Any "PLAYBACK STOPPED" text it sets is replaced
        // once the preview succeeds.
        stopCellPlayback (true);
        if (! session.previewCell (column, row, s.selectedSlot))
        {
            playingColumn = playingRow = -1;
            editor.repaintDesignArea (editor.getLayout().grid.toFloat().expanded (4.0f));
            return true;
        }
        playingColumn = column;
        playingRow = row;
        s.cellFlash[(size_t) matrixPosition (column, row)] = 1.0f;
        if (session.isReviewing())
            setStatus ("PLAY RECORDING #" + juce::String (info.takeNumber));
        else
            setStatus ("PLAY #" + juce::String (info.takeNumber) + " V" + juce::String (column + 1) + " RR" + juce::String (row + 1));
    }
    editor.refreshControlsAndStatus();
    editor.repaint();
    return true;
}

void CellAudition::moveCellSelection (int dx, int dy)
{
    // Exactly one axis may move, and by one step: (1, 0) and (0, -1) pass, while (0, 0), (1, 1)
    // and (2, 0) are ignored.
    if ((dx == 0) == (dy == 0) || std::abs (dx) > 1 || std::abs (dy) > 1)
        return;
    const auto& view = editor.matrixGrid().view();
    const auto& s = editor.state();
    const int C = view.columns, R = view.rows;
    auto filled = [&view] (int c, int r) { return view.cellAt (c, r) != nullptr; };

    if (s.selectedColumn >= 0 && s.selectedColumn < C && s.selectedRow >= 0 && s.selectedRow < R && filled (s.selectedColumn, s.selectedRow))
    {
        for (int c = s.selectedColumn + dx, r = s.selectedRow + dy; c >= 0 && c < C && r >= 0 && r < R; c += dx, r += dy)
            if (filled (c, r))
            {
                playCell (c, r, true);
                return;
            }
        // With nothing filled in that direction the selection stays put, rather than falling
        // through to the scan below, which would jump to the first filled cell.
        return;
    }
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
            if (filled (c, r))
            {
                playCell (c, r, true);
                return;
            }
}

// Works only from its arguments, so the same inputs and random state give the same list.
std::vector<CellAudition::Cell> CellAudition::buildPlaybackList (int mode, int columns, int rows, const RecordRange& range, bool reviewing,
                                                                 const std::function<bool (int, int)>& filled, juce::Random& random)
{
    std::vector<Cell> list;
    if (reviewing)
    {
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r)
                if (filled (c, r))
                    list.emplace_back (c, r);
        return list;
    }
    // Range ends are exclusive and clamped to the matrix: with 4 columns, a velocity range of 2 to
    // 9 covers columns 2 and 3. A reversed or fully outside range leaves the loops nothing to
    // visit, so the list is empty.
    const int c0 = juce::jmax (0, range.velocityStart), c1 = juce::jmin (columns, range.velocityEnd);
    const int r0 = juce::jmax (0, range.roundRobinStart), r1 = juce::jmin (rows, range.roundRobinEnd);
    if (mode == velocityFirst)
    {
        // Rows form the outer loop, so the column changes fastest: a full 2 x 2 range gives (0,0),
        // (1,0), (0,1), (1,1).
        for (int r = r0; r < r1; ++r)
            for (int c = c0; c < c1; ++c)
                if (filled (c, r))
                    list.emplace_back (c, r);
    }
    else if (mode == roundRobinFirst)
    {
        for (int c = c0; c < c1; ++c)
            for (int r = r0; r < r1; ++r)
                if (filled (c, r))
                    list.emplace_back (c, r);
    }
    else
    {
        std::vector<int> candidates;
        for (int c = c0; c < c1; ++c)
        {
            candidates.clear();
            for (int r = r0; r < r1; ++r)
                if (filled (c, r))
                    candidates.push_back (r);
            // nextInt needs a positive limit, so a column without filled rows is skipped instead
            // of drawn from.
            if (! candidates.empty())
                list.emplace_back (c, candidates[(size_t) random.nextInt ((int) candidates.size())]);
        }
    }
    return list;
}

void CellAudition::buildPlaybackList()
{
    auto& session = editor.getSession();
    const auto& view = editor.matrixGrid().view();
    // The random rows are drawn here once per build; a pass that wraps around repeats the same
    // choices until the list is rebuilt.
    juce::Random generator (juce::Time::currentTimeMillis() ^ (juce::int64) juce::Time::getHighResolutionTicks());
    playList = buildPlaybackList (playbackMode, view.columns, view.rows, session.getRecordRange(), session.isReviewing(),
                                  [&view] (int c, int r) { return view.cellAt (c, r) != nullptr; }, generator);
}

void CellAudition::startCellPlayback()
{
    stopCellPlayback (true);
    // The list is filtered through the grid's view, so the view is refreshed before building.
    editor.matrixGrid().refreshView();
    buildPlaybackList();
    if (playList.empty())
    {
        setStatus ("NO CELLS TO PLAY");
    }
    else
    {
        auto& session = editor.getSession();
        playIndex = 0;
        playbackActive = true;
        playingColumn = playingRow = -1;
        // The first cell plays immediately below, so this deadline belongs to the second one.
        nextStepMs = nowMs() + stepMs (session.getPreviewBpm(), session.getPreviewDivision());
        playNextCell();
    }
    editor.refreshControlsAndStatus();
    editor.repaint();
}

void CellAudition::stopCellPlayback (bool stopVoices)
{
    // Remembered before the reset so that stopping while idle keeps the current status text.
    const bool wasActive = playbackActive;
    nextStepMs = 0.0;
    playIndex = 0;
    playbackActive = false;
    playList.clear();
    playingColumn = playingRow = -1;
    if (stopVoices)
        editor.getSession().stopAllPreviews();
    if (wasActive)
        setStatus ("PLAYBACK STOPPED");
    editor.refreshControlsAndStatus();
    editor.repaint();
}

void CellAudition::playNextCell()
{
    if (playList.empty())
        return;
    // An active pass loops: after the last cell the index equals the list size and returns to the
    // start here.
    if (playbackActive && playIndex >= (int) playList.size())
        playIndex = 0;
    auto& session = editor.getSession();
    auto& s = editor.state();
    // Cells whose preview fails are passed over within the same step, so they leave no silent gap.
    // If none from here to the end starts, the index returns to 0 and the next step tries from the
    // top.
    while (playIndex < (int) playList.size())
    {
        const auto [column, row] = playList[(size_t) playIndex++];
        if (! session.previewCell (column, row, s.selectedSlot))
            continue;
        playingColumn = column;
        playingRow = row;
        s.cellFlash[(size_t) matrixPosition (column, row)] = 1.0f;
        setStatus ("PLAY V" + twoDigits (column + 1) + " RR" + twoDigits (row + 1));
        return;
    }
    playIndex = 0;
}

void CellAudition::cyclePlaybackMode()
{
    playbackMode = playbackMode == random ? velocityFirst : (playbackMode == velocityFirst ? roundRobinFirst : random);
    if (playbackActive)
    {
        // A running pass carries on after the cell last heard, at its place in the new order. In a
        // list of four, index 1 continues at 2 and index 3 wraps to 0; if the new list lacks that
        // cell, the pass begins at 0.
        const Cell heard { playingColumn, playingRow };
        buildPlaybackList();
        playIndex = 0;
        for (size_t i = 0; i < playList.size(); ++i)
            if (playList[i] == heard)
            {
                playIndex = (int) (i + 1 < playList.size() ? i + 1 : 0);
                break;
            }
    }
    setStatus ("PLAYBACK " + getPlaybackModeName());
    editor.refreshControlsAndStatus();
    editor.repaint();
}

juce::String CellAudition::playbackModeName (int mode)
{
    return mode == velocityFirst ? "VV" : (mode == roundRobinFirst ? "RR" : "RAND");
}

juce::String CellAudition::getPlaybackModeName() const
{
    return playbackModeName (playbackMode);
}

bool CellAudition::canAuditionCells() const
{
    // The about overlay blocks auditioning both when requested and while its alpha is still above
    // zero.
    const auto& s = editor.state();
    const auto& view = editor.matrixGrid().view();
    return ! playbackActive && ! editor.isJobRunning() && ! editor.isVirtualSamplingActive() && ! editor.isShowingFrozenFrame()
           && ! s.aboutOverlayRequested && s.aboutOverlayAlpha <= 0.0f && ! editor.isAnyDialogOpen()
           && ! editor.slotNameEditor.isVisible() && ! editor.valueBoxEditor.isVisible() && ! editor.waveformValueEditor.isVisible()
           && view.columns >= 1 && view.rows >= 1;
}

bool CellAudition::hasPlayableCells() const
{
    return canAuditionCells() && editor.matrixGrid().view().filledCount() > 0;
}

// A whole note is four beats, so 120 bpm at division 16 gives 4 / 16 * 60000 / 120 = 125 ms, and
// division 32 gives 62.5 ms. Other divisions count as 16, and a bpm below 1 is raised to 1 to
// avoid dividing by zero.
double CellAudition::stepMs (int bpm, int division)
{
    const double d = division == 32 ? 32.0 : 16.0;
    return 4.0 / d * 60000.0 / juce::jmax (1, bpm);
}

// Plays at most one step per call and reads tempo and division afresh each time, so a change
// applies from the following deadline.
void CellAudition::tick (double now)
{
    if (! playbackActive || now < nextStepMs)
        return;
    playNextCell();
    auto& session = editor.getSession();
    const double step = stepMs (session.getPreviewBpm(), session.getPreviewDivision());
    // Advancing from the old deadline instead of from now keeps late calls from adding drift. With
    // 125 ms steps and a deadline of 1000, a call at 1010 sets 1125; a call at 1500 finds 1250
    // already past 1125 and restarts the clock at 1625.
    nextStepMs += step;
    if (now - 2.0 * step > nextStepMs)
        nextStepMs = now + step;
}
} // namespace vorel::ui
