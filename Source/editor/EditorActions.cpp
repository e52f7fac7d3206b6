// What the header and panel controls do. Each panel's own actions are filled in with that panel.
#include "editor/VorelAudioProcessorEditor.h"

#include "editor/ChoiceDialogComponent.h"
#include "editor/ProcessingOverlayComponent.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/NoiseFloorPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "editor/matrix/SlotStripPanel.h"
#include "editor/matrix/TakeReviewBar.h"
#include "settings/UiSettings.h"

using namespace vorel::ui;

void VorelAudioProcessorEditor::selectSlotBank (int bank)
{
    slotStrip().selectSlotBank (bank);
}

// Page 3 exports whatever the source mode is. On the other pages the session's source mode
// decides, not the page index, so the action matches the source the session is really using. Live
// input has no material to fetch and opens the settings.
void VorelAudioProcessorEditor::runSourcePageAction()
{
    if (! sourceActionButton.isEnabled())
        return;
    if (sourceSelector.getPageIndex() == 3)
        handleExportClick();
    else if (session.getSourceMode() == vorel::SourceMode::fileImport)
        importSourceFiles ({});
    else if (session.getSourceMode() == vorel::SourceMode::virtualInstrument)
        openVirtualInstrumentSetup();
    else
        openSettingsPanel();
}

// The numbered cases are a priority list: the first that matches returns, so a later case may rely
// on the earlier ones having failed. From case 3 on the source is live input, and from case 7 on
// capture is not armed. Moving a case changes what a press means.
void VorelAudioProcessorEditor::handleTransportButton()
{
    using vorel::SourceMode;
    auto& range = recordRange();
    auto& play = audition();
    const auto source = session.getSourceMode();
    // Passing true also lays the editor out again, needed where entering or leaving review changes
    // the row heights that EditorLayout::compute gives.
    auto refreshAll = [this] (bool layOut)
    {
        refreshControlsAndStatus();
        if (layOut)
            resized();
        repaint();
    };

    // 1 - 2. The instrument and the file source: cancel sampling, listen, or fetch material.
    if (source == SourceMode::virtualInstrument && session.getInstrumentControl().getVirtualSamplingStatus().running)
    {
        session.getInstrumentControl().stopVirtualInstrument();
        editorState.statusText = "VIRTUAL SAMPLING CANCELLED";
        refreshAll (false);
        return;
    }
    if (source != SourceMode::liveInput)
    {
        if (play.playbackActive)
            play.stopCellPlayback (false);
        else if (session.hasRecordedAudio())
            play.startCellPlayback();
        else if (source == SourceMode::fileImport)
            importSourceFiles ({});
        else
            openVirtualInstrumentSetup();
        return;
    }

    // 3. The session stopped on request: arm again unless the matrix is full.
    if (session.stopped())
    {
        session.takeReviewStoppedNote();
        // A complete matrix skips the noise floor question, since the && stops before
        // requireNoiseFloor.
        if (! session.hasCompleteMatrix() && noiseFloorPanel().requireNoiseFloor())
            session.setCaptureArmed (true);
        // Read back from the session instead of assumed, because arming is skipped for a full
        // matrix or a missing noise floor.
        editorState.reviewTakeBusy = session.isCaptureArmed();
        range.punchPaused = false;
        refreshAll (true);
        return;
    }

    // 4. Accept a reviewed pass.
    if (takeReview().canAcceptReview())
    {
        play.stopCellPlayback (true);
        // If the session does not accept, the pause flags and the status text stay as they are,
        // though playback has already stopped.
        if (session.acceptReview())
        {
            range.punchPaused = false;
            range.recStartArmed = false;
            takeReview().refreshReviewStatus();
            editorState.statusText = "MATRIX READY";
            cellPanel().jobs().runAutoTrim (false);
        }
        refreshAll (true);
        return;
    }

    // 5. In review with capture off: record again.
    if (session.isReviewing() && ! session.isCaptureArmed())
    {
        // Checked before anything is stopped or cleared, so a refusal leaves playback and a paused
        // range untouched.
        if (noiseFloorPanel().requireNoiseFloor())
        {
            play.stopCellPlayback (true);
            range.punchPaused = false;
            range.recStartArmed = false;
            session.setCaptureArmed (true);
            refreshControlsAndStatus();
        }
        return;
    }

    // 6. Recording: pause after the current hit.
    if (session.isCaptureArmed())
    {
        range.requestRecordingPause();
        return;
    }

    // 7. A paused punch or range recording continues.
    if (range.punchPaused && ! session.isReviewing())
    {
        if (range.pausePending || session.isCaptureArmed() || ! noiseFloorPanel().requireNoiseFloor())
            return;
        play.stopCellPlayback (true);
        if (range.recStartArmed)
        {
            // A failed start returns before the flags are cleared below, so punchPaused and
            // recStartArmed survive and the next press tries the same start cell again.
            if (! session.startPunchIn (range.recStartColumn, range.recStartRow))
            {
                editorState.statusText = "CHECK NEIGHBOUR RR BOUNDS - REC UNAVAILABLE";
                refreshAll (false);
                return;
            }
            range.rangeCaptureActive = true;
        }
        if (standalone)
            checkAudioRouting (true);
        session.setCaptureArmed (true);
        if (! session.isCaptureArmed())
        {
            editorState.statusText = "CHECK ACTIVE INPUT SLOTS";
        }
        else
        {
            // Cleared once capture is really armed. After a refused arming they stay set, so the
            // next press comes back to this case.
            range.punchPaused = range.pausePending = range.recStartArmed = false;
            editorState.statusText = session.isPunchInActive() ? "RECORDING RANGE" : "RECORDING";
        }
        refreshAll (false);
        return;
    }

    // 8. Otherwise: listen to a finished matrix, ask about a partial range, or record the whole matrix. A
    // running pass only stops: started again at once, a looping pass could never be stopped from here.
    if (play.playbackActive)
    {
        play.stopCellPlayback (false);
        return;
    }
    const auto status = session.getSessionStatus();
    const bool hasTakes = status.filledPositions > 0 || status.cellCount > 0;
    const bool fullRange = range.isFullRecordRange();
    // Plain listening needs no noise floor. With the matrix complete and the full range set, the
    // press just plays; with part of the range selected it may lead to recording, so the floor is
    // asked for first.
    const bool listenOnly = hasTakes && status.matrixComplete && fullRange && ! range.recStartArmed;
    if (! listenOnly && ! noiseFloorPanel().requireNoiseFloor())
        return;
    // A complete matrix does not reach the recording below: it asks, plays or, without takes, does
    // nothing.
    if (status.matrixComplete)
    {
        if (range.recStartArmed || (hasTakes && ! fullRange))
            range.showRecordRangeDialog();
        else if (hasTakes)
            play.startCellPlayback();
        return;
    }
    // Replaces a narrower range that may still be set, so the pass covers the whole of an
    // unfinished matrix.
    session.setRecordRange (0, session.getColumnCount(), 0, session.getRowCount());
    if (standalone)
        checkAudioRouting (true);
    session.setCaptureArmed (true);
    refreshControlsAndStatus();
}

void VorelAudioProcessorEditor::handlePlaybackModeButton()
{
    auto& play = audition();
    // In review the button starts and stops playback instead of changing the mode; paint shows
    // STOP or ALL on it to match.
    if (! session.isReviewing())
        play.cyclePlaybackMode();
    else if (play.playbackActive)
        play.stopCellPlayback (true);
    else
        play.startCellPlayback();
}

void VorelAudioProcessorEditor::openResetDialog()
{
    audition().stopCellPlayback (true);
    // CANCEL passes an action with no step of its own, because a button with an empty callback
    // would leave the dialog open.
    showChoiceDialog (&VorelAudioProcessorEditor::resetDialog,
                      std::make_unique<ChoiceDialogComponent> (
                          "RESET",
                          "CLEAR MATRIX removes samples only and preserves dimensions, slot names, and settings.\nRESET ALL restores the "
                          "working state to defaults while preserving UI SCALE.",
                          "RESET ALL", "CLEAR MATRIX",
                          dialogAction (&VorelAudioProcessorEditor::resetDialog, [] (VorelAudioProcessorEditor& e) { e.resetAllToDefaults(); }),
                          dialogAction (&VorelAudioProcessorEditor::resetDialog, [] (VorelAudioProcessorEditor& e) { e.clearMatrixSamples(); }),
                          "CANCEL", dialogAction (&VorelAudioProcessorEditor::resetDialog)));
}

void VorelAudioProcessorEditor::clearMatrixSamples()
{
    closeResetDialog();
    session.resetSession();
    cellPanel().resetCellEditingState();
    editorState.statusText = "MATRIX CLEARED";
    refreshControlsAndStatus();
    repaint();
}

void VorelAudioProcessorEditor::onMatrixSizeSliderChanged()
{
    // The sizes are taken before the change so that the paused recording position is refreshed
    // when the matrix really changed, say from 4 to 5 rows. A slider move that ends on the same
    // size skips it.
    const int columns = session.getColumnCount(), rows = session.getRowCount();
    slotStrip().applyMatrixSize();
    if (columns != session.getColumnCount() || rows != session.getRowCount())
        recordRange().refreshPausedRecordingPosition();
}

void VorelAudioProcessorEditor::onRetriggerSliderChanged()
{
    // The cast drops fractions, 35.8 becoming 35, and paint reads the slider with the same cast,
    // so the box shows the value passed here.
    session.setRetriggerMs ((int) retriggerSlider.getValue());
    // Repaints just the box, with 2 units of margin for the soft edge of its outline.
    repaintDesignArea (layout.retriggerBox.toFloat().expanded (2.0f));
}

void VorelAudioProcessorEditor::handleExportClick()
{
    audition().stopCellPlayback (true);
    openExportDialog();
}

void VorelAudioProcessorEditor::showBatchReview() {}

void VorelAudioProcessorEditor::pauseBatch() {}

