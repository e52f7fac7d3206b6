// What the header and panel controls do. Each panel's own actions are filled in with that panel.
#include "editor/VorelAudioProcessorEditor.h"

#include "editor/ProcessingOverlayComponent.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/RecordRangePanel.h"

using namespace vorel::ui;

void VorelAudioProcessorEditor::selectSlotBank (int bank)
{
    bank = juce::jlimit (0, 1, bank);
    editorState.slotBank = bank;
    slotBankButtons[0].setToggleState (bank == 0, juce::dontSendNotification);
    slotBankButtons[1].setToggleState (bank == 1, juce::dontSendNotification);
    resized();
    repaint();
}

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

void VorelAudioProcessorEditor::handleTransportButton() {}

void VorelAudioProcessorEditor::handlePlaybackModeButton() {}

void VorelAudioProcessorEditor::openResetDialog() {}

void VorelAudioProcessorEditor::onMatrixSizeSliderChanged()
{
    const int columns = (int) velocitySlider.getValue(), rows = (int) roundRobinSlider.getValue();
    if (! session.resizeMatrix (columns, rows))
    {
        velocitySlider.setValue (session.getColumnCount(), juce::dontSendNotification);
        roundRobinSlider.setValue (session.getRowCount(), juce::dontSendNotification);
    }
    refreshControlsAndStatus();
    repaint();
}

void VorelAudioProcessorEditor::onRetriggerSliderChanged()
{
    session.setRetriggerMs ((int) retriggerSlider.getValue());
    repaint();
}

void VorelAudioProcessorEditor::handleExportClick()
{
    audition().stopCellPlayback (true);
    openExportDialog();
}

void VorelAudioProcessorEditor::importSourceFiles (const juce::Array<juce::File>&) {}

void VorelAudioProcessorEditor::openVirtualInstrumentSetup() {}

void VorelAudioProcessorEditor::finishVirtualSampling()
{
    if (! editorState.virtualSamplingActive)
        return;
    if (editorState.batchState.active)
    {
        pauseBatch();
        return;
    }
    const auto status = processor.getVirtualSamplingStatus();
    processor.stopVirtualInstrument();
    editorState.virtualSamplingActive = false;
    showProcessingOverlay (false);
    jobRunner.operationDisplayedProgress = 0.0f;
    if (status.errorText.isNotEmpty())
        editorState.statusText = status.errorText;
    else if (status.silentSlotMask != 0)
        editorState.statusText = "NO SIGNAL: " + status.silentSlotsText;
    else
        editorState.statusText = "VIRTUAL SAMPLING CANCELLED";
    if (status.errorText.isNotEmpty() || status.silentSlotMask != 0)
        openVirtualInstrumentSetup();
    refreshControlsAndStatus();
}

void VorelAudioProcessorEditor::showBatchReview() {}

void VorelAudioProcessorEditor::pauseBatch() {}

void VorelAudioProcessorEditor::openSettingsPanel() {}

void VorelAudioProcessorEditor::showProjectMenu() {}

//==============================================================================
void VorelAudioProcessorEditor::confirmLeaveProject (std::function<void()> continuation, bool)
{
    if (continuation)
        continuation();
}

void VorelAudioProcessorEditor::runProjectActionWhenIdle (std::function<void()> action)
{
    if (! action || editorState.pendingProjectAction)
        return;
    const bool busy = jobRunner.isRunning() || session.isCaptureArmed() || session.isTakeInProgress()
                      || editorState.virtualSamplingActive;
    if (busy)
    {
        editorState.pendingProjectAction = std::move (action);
        editorState.statusText = juce::String (juce::CharPointer_UTF8 ("PROJECT ACTION PENDING \xe2\x80\x94 FINISHING CURRENT OPERATION"));
        refreshControlsAndStatus();
        return;
    }
    action();
}

void VorelAudioProcessorEditor::openProjectFile (const juce::File&) {}

void VorelAudioProcessorEditor::updateProjectLabel()
{
    const auto file = processor.getProjectFile();
    const auto caption = file == juce::File() ? juce::String ("Untitled") : file.getFileNameWithoutExtension();
    if (projectButton.getButtonText() != caption)
        projectButton.setButtonText (caption);
}
