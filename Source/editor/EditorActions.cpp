// What the header and panel controls do. Each panel's own actions are filled in with that panel.
#include "editor/VorelAudioProcessorEditor.h"

#include "editor/ChoiceDialogComponent.h"
#include "editor/ProcessingOverlayComponent.h"
#include "editor/matrix/CellPanel.h"
#include "settings/UiSettings.h"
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

void VorelAudioProcessorEditor::openResetDialog()
{
    audition().stopCellPlayback (true);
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

void VorelAudioProcessorEditor::showBatchReview() {}

void VorelAudioProcessorEditor::pauseBatch() {}

