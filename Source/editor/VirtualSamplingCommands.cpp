// The editor's virtual-sampling commands: stepping the source carousel, opening and closing the setup
// panel and answering its callbacks, starting a run (after asking before a filled matrix is replaced),
// following the run on the timer and leaving it.
#include "editor/VorelAudioProcessorEditor.h"

#include "editor/ChoiceDialogComponent.h"
#include "editor/MeterStyle.h"
#include "editor/ProcessingOverlayComponent.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/RecordRangePanel.h"
#include "setup/VirtualInstrumentSetupComponent.h"

using namespace vorel::ui;

namespace
{
VirtualInstrumentSetupComponent* asSetupPanel (const std::unique_ptr<juce::Component>& holder)
{
    // Gives null for an empty holder as well as for a component of another type, so callers test
    // one result for both.
    return dynamic_cast<VirtualInstrumentSetupComponent*> (holder.get());
}
} // namespace

VirtualInstrumentSetupComponent* VorelAudioProcessorEditor::getSetupPanel() const noexcept { return asSetupPanel (setupPanel); }

void VorelAudioProcessorEditor::selectSource (int direction)
{
    if (! standalone)
        return;
    // Adding 3 modulo 4 steps back by one without going negative: left from page 0 gives 3, and
    // right from page 3 gives 0.
    const int page = (sourceSelector.getPageIndex() + (direction < 0 ? 3 : 1)) % 4;
    if (page == 3)
    {
        // The export page leaves the session's source alone, so this branch asks the session for
        // nothing and just raises the selector's flag.
        sourceSelector.setExportPageShown (true);
        sourceSelector.repaint();
        refreshControlsAndStatus();
        repaint();
        return;
    }
    using vorel::SourceMode;
    const auto mode = page == 1 ? SourceMode::virtualInstrument : (page == 2 ? SourceMode::fileImport : SourceMode::liveInput);
    // This also runs with no panel open; it then sets the size sliders back to the session's
    // values and refreshes.
    if (mode != SourceMode::virtualInstrument)
        closeVirtualInstrumentSetup();
    // The selector moves after the session has accepted the mode. When it refuses, the page shown
    // stays as it was and the status line tells why.
    if (session.setSourceMode (mode))
    {
        sourceSelector.setSourceMode (mode);
        // Needed besides setSourceMode(), which ignores an unchanged mode: in live mode, stepping
        // right from the export page leads to live again, and without this line the export page
        // would stay.
        sourceSelector.setExportPageShown (false);
        sourceSelector.repaint();
        if (mode != SourceMode::liveInput)
        {
            // Range recording belongs to live input, so its dialog and any retake end when another
            // source takes over.
            recordRangeDialog = nullptr;
            recordRange().finishRetake();
        }
        editorState.statusText = mode == SourceMode::virtualInstrument ? "SOURCE VIRTUAL INSTRUMENT"
                                 : (mode == SourceMode::fileImport ? "SOURCE FILE" : "SOURCE LIVE");
    }
    else
    {
        editorState.statusText = mode == SourceMode::virtualInstrument ? "VIRTUAL INSTRUMENT UNAVAILABLE" : "SOURCE UNAVAILABLE";
    }
    refreshControlsAndStatus();
    repaint();
}

void VorelAudioProcessorEditor::openVirtualInstrumentSetup()
{
    if (! standalone)
        return;
    if (setupPanel != nullptr)
    {
        // One panel at a time: a second request raises the open one and keeps what was entered in
        // it.
        setupPanel->toFront (true);
        return;
    }
    // The panel's callbacks hold this pointer instead of the editor, and a call that arrives after
    // the editor is gone finds null.
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    auto runner = [safe] (const juce::String& title,
                          VirtualInstrumentSetupComponent::BackgroundWork work,
                          std::function<void (bool, const juce::String&)> completion) {
        if (safe == nullptr)
            return false;
        // One flag is shared by the job runner and the polling function given to the work, so a
        // cancel set on the flag reaches the work at its next poll. The shared pointer keeps it
        // alive for whichever of them finishes last.
        auto cancel = std::make_shared<std::atomic<bool>> (false);
        return safe->runBackgroundOperation (
            title,
            [work, cancel] (const OperationProgress&) { return work ([cancel] { return cancel->load(); }); },
            [completion] (bool ok, const juce::String& message) { completion (ok, message); }, true, cancel);
    };
    setupPanel = std::make_unique<VirtualInstrumentSetupComponent> (
        session,
        [safe] (const vorel::MidiSamplingSettings& settings) {
            if (safe != nullptr)
                safe->startVirtualSampling (settings, false);
        },
        [safe] (const VirtualInstrumentBatchRequest&) {
            if (safe != nullptr)
                safe->onSetupBatchRequest();
        },
        [safe] {
            if (safe != nullptr)
                safe->closeVirtualInstrumentSetup();
        },
        [safe] (int columns, int rows) {
            if (safe == nullptr)
                return;
            // Previews the size chosen in the panel. Without notification the sliders do not run
            // their change handler, so the session's matrix keeps its size, and closing the panel
            // restores the real numbers.
            safe->velocitySlider.setValue (columns, juce::dontSendNotification);
            safe->roundRobinSlider.setValue (rows, juce::dontSendNotification);
            safe->refreshControlsAndStatus();
            safe->repaint();
        },
        runner);
    addAndMakeVisible (*setupPanel);
    setupPanel->setBounds (getLocalBounds());
    setupPanel->toFront (true);
    setupPanel->grabKeyboardFocus();
    repaint();
}

void VorelAudioProcessorEditor::closeVirtualInstrumentSetup()
{
    // Destroys the panel, so a pointer from getSetupPanel() is dead after this call. The sliders
    // then drop any previewed size.
    setupPanel = nullptr;
    velocitySlider.setValue (session.getColumnCount(), juce::dontSendNotification);
    roundRobinSlider.setValue (session.getRowCount(), juce::dontSendNotification);
    refreshControlsAndStatus();
    repaint();
}

void VorelAudioProcessorEditor::onSetupBatchRequest() { editorState.batchState = {}; }

// Runs in up to two passes. With recorded audio present and no confirmation yet, it opens a
// question and returns; the REPLACE answer calls it again with confirmed set, which skips the
// question and starts the render.
void VorelAudioProcessorEditor::startVirtualSampling (const vorel::MidiSamplingSettings& settings, bool confirmed)
{
    if (! confirmed && session.hasRecordedAudio())
    {
        if (samplingConfirmation != nullptr)
        {
            samplingConfirmation->toFront (true);
            return;
        }
        const auto status = session.getSessionStatus();
        const int n = juce::jmax (status.cellCount, status.filledPositions);
        const auto message = "The current matrix contains " + juce::String (n)
                             + (session.hasUnexportedSamples() ? " unexported samples.\n" : " samples.\n")
                             + "Starting Virtual Instrument sampling will replace the entire matrix.";
        juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
        // The dialog answers after this call has returned, when the caller's reference may no
        // longer be valid, so the answer carries its own copy.
        const auto copied = settings;
        auto dialog = std::make_unique<ChoiceDialogComponent> (
            "REPLACE CURRENT MATRIX", message, "REPLACE", "CANCEL",
            dialogAction (&VorelAudioProcessorEditor::samplingConfirmation,
                          [copied] (VorelAudioProcessorEditor& editor) { editor.startVirtualSampling (copied, true); }),
            dialogAction (&VorelAudioProcessorEditor::samplingConfirmation));
        showChoiceDialog (&VorelAudioProcessorEditor::samplingConfirmation, std::move (dialog), true);
        repaint();
        return;
    }

    // Playback and armed capture end before the render is requested, and they stay ended if the
    // request fails.
    audition().stopCellPlayback (true);
    session.setCaptureArmed (false);
    const auto started = session.getInstrumentControl().startOfflineRender (settings);
    if (started.wasOk())
    {
        // Closing comes first because it writes the session's size into the sliders; the run's own
        // layers and repetitions are written over that just below.
        closeVirtualInstrumentSetup();
        editorState.selectedColumn = editorState.selectedRow = -1;
        velocitySlider.setValue (settings.velocityLayers, juce::dontSendNotification);
        roundRobinSlider.setValue (settings.repetitions, juce::dontSendNotification);
        selectSlotBank (0);
        editorState.selectedSlot = 0;
        session.setSelectedSlot (0);
        editorState.statusText = "VIRTUAL SAMPLING 0 / " + juce::String (settings.velocityLayers * settings.repetitions);
        editorState.virtualSamplingActive = true;
        editorState.virtualSamplingCancelRequested = false;
        jobRunner.operationDisplayedProgress = 0.0f;
        showProcessingOverlay (true);
        // Runs with virtualSamplingActive already set, which makes resized() put the processing
        // overlay in front.
        resized();
    }
    else
    {
        const auto text = started.getErrorMessage().toUpperCase();
        // The message goes to the open panel, where the settings can be corrected, and to the
        // status line when there is none.
        if (auto* panel = getSetupPanel())
            panel->setStatusText (text, true);
        else
            editorState.statusText = text;
    }
    refreshControlsAndStatus();
    repaint();
}

// Called on each timer tick while a run is active. It moves the progress bar and closes the
// overlay once the run has ended by itself or after a cancel.
void VorelAudioProcessorEditor::watchVirtualSampling()
{
    auto& s = editorState;
    if (! s.virtualSamplingActive)
        return;
    const auto status = session.getInstrumentControl().getVirtualSamplingStatus();
    const auto settings = session.getInstrumentControl().getMidiSamplingSettings();
    // At least one, so that a run whose trigger count is not known yet does not divide by zero.
    const float total = (float) juce::jmax (status.totalTriggers, 1);
    float p = 0.0f;
    // A pre-run fills the first fifth of the bar. With 12 triggers, index 6 shows 0.1 during the
    // pre-run and 0.2 + 0.8 * 0.5 = 0.6 in the main run, or 0.5 when there is no pre-run.
    if (status.preRunActive)
        p = 0.2f * (float) status.triggerIndex / total;
    else if (status.running)
    {
        p = (float) status.triggerIndex / total;
        if (settings.autoPreRun)
            p = 0.2f + 0.8f * p;
    }
    else if (status.finished)
        p = 1.0f;
    jobRunner.operationDisplayedProgress = approach (jobRunner.operationDisplayedProgress, p, 0.22f, 0.002f);
    processingOverlay->repaintPanel();

    // A cancelled run that was still working ends here once it has stopped: it says what became of it.
    if (s.virtualSamplingCancelRequested)
    {
        if (status.running)
            return;
        s.virtualSamplingCancelRequested = false;
        s.virtualSamplingActive = false;
        showProcessingOverlay (false);
        jobRunner.operationDisplayedProgress = 0.0f;
        // An error outranks the rest, and a run that still finished after the cancel request is
        // reported as complete.
        s.statusText = status.errorText.isNotEmpty() ? status.errorText.toUpperCase()
                                                     : (status.finished ? "VIRTUAL SAMPLING COMPLETE" : "VIRTUAL SAMPLING CANCELLED");
        refreshControlsAndStatus();
        restoreKeyboardFocus();
        repaint();
        return;
    }

    // An error or a silent slot keeps the overlay up although the run has stopped;
    // finishVirtualSampling(), reached by Escape, clears it.
    if (status.running || status.preRunActive || status.silentSlotMask != 0 || status.errorText.isNotEmpty())
        return;
    s.virtualSamplingActive = false;
    showProcessingOverlay (false);
    jobRunner.operationDisplayedProgress = 0.0f;
    s.statusText = status.finished ? "VIRTUAL SAMPLING COMPLETE" : "VIRTUAL SAMPLING STOPPED";
    if (status.finished)
        writeImportReportForTests();
}

// Ends the run at the user's request. Repeated calls after a cancel request do nothing, since
// watchVirtualSampling() then closes the run.
void VorelAudioProcessorEditor::finishVirtualSampling()
{
    auto& s = editorState;
    if (! s.virtualSamplingActive || s.virtualSamplingCancelRequested)
        return;
    // Read before stopping, so that the message describes the run itself. The offline test below
    // asks again, because it needs the state after the stop.
    const auto status = session.getInstrumentControl().getVirtualSamplingStatus();
    session.getInstrumentControl().stopVirtualInstrument();
    const bool failed = status.errorText.isNotEmpty() || status.silentSlotMask != 0;

    // An offline render still at work ends on its own: until it has, nobody knows whether it committed.
    if (! failed && session.getInstrumentControl().getVirtualSamplingStatus().offlineRender)
    {
        // The run stays marked active, so the timer keeps watching it and the overlay stays in
        // place until the render has come to rest.
        s.virtualSamplingCancelRequested = true;
        processingOverlay->repaintPanel();
        return;
    }

    s.virtualSamplingActive = false;
    showProcessingOverlay (false);
    jobRunner.operationDisplayedProgress = 0.0f;
    if (status.errorText.isNotEmpty())
        s.statusText = status.errorText.toUpperCase();
    else if (status.silentSlotMask != 0)
        s.statusText = "NO SIGNAL: " + status.silentSlotsText;
    else
        s.statusText = status.finished ? "VIRTUAL SAMPLING COMPLETE" : "VIRTUAL SAMPLING CANCELLED";
    refreshControlsAndStatus();
    if (failed)
    {
        // After a failure the setup panel comes back for another try. An error text is shown in it
        // as well; silent slots are named in the status line.
        openVirtualInstrumentSetup();
        if (auto* panel = getSetupPanel(); panel != nullptr && status.errorText.isNotEmpty())
            panel->setStatusText (status.errorText.toUpperCase(), true);
    }
    else
    {
        restoreKeyboardFocus();
    }
    repaint();
}
