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

void VorelAudioProcessorEditor::resetAllToDefaults()
{
    closeResetDialog();
    if (standalone)
    {
        resetToDefaultSettings();
        // The session leaves its project: an untitled session without unsaved changes.
        processor.setProjectFile ({});
        processor.setEditorStateText ({});
        processor.releaseProjectDirectory();
    }
    else
    {
        session.newSession();
    }
    auto& s = editorState;
    s.selectedSlot = s.previousSlot = 0;
    session.setSelectedSlot (0);
    cellPanel().resetCellEditingState();
    selectSlotBank (0);
    s.exportSettings = {};
    if (standalone)
        takeSavedFingerprint();
    s.statusText = "DEFAULTS RESTORED";
    updateProjectLabel();
    resized();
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


//==============================================================================
// Presets and the routing fallback: what the project commands need of them (the preset commands complete them).

void VorelAudioProcessorEditor::resetToDefaultSettings()
{
    audioRouting->pendingRoutes().clearPending();
    vorel::saveExportNaming (vorel::defaultNamingTemplate, {});
    session.newSession();
    applyFollowInterfaceSampleRate();
    presets.currentPresetName = vorel::settings::UserPresetStore::defaultPresetName;
    syncControlsFromProcessor();
    presets.takeSnapshot (processor, audioRouting->pendingRoutes());
    presets.presetModified = false;
    updateProjectLabel();
    editorState.statusText = "DEFAULT";
    refreshControlsAndStatus();
    repaint();
}

void VorelAudioProcessorEditor::applyPresetState (int menuId)
{
    if (menuId == 1)
    {
        resetToDefaultSettings();
        return;
    }
    const int index = menuId - 1000;
    if (index < 0 || index >= (int) presets.userPresets.size() || presets.userPresets[(size_t) index].state == nullptr)
        return;
    const auto& preset = presets.userPresets[(size_t) index];
    if (! vorel::settings::applyPresetState (processor, *preset.state))
    {
        editorState.statusText = "PRESET NOT APPLIED";
        refreshControlsAndStatus();
        return;
    }
    juce::StringArray messages;
    if (preset.audioSetup != nullptr)
        restoreAudioSetup (preset.audioSetup.get(), messages);
    presets.currentPresetName = preset.name;
    syncControlsFromProcessor();
    presets.takeSnapshot (processor, audioRouting->pendingRoutes());
    presets.presetModified = false;
    updateProjectLabel();
    editorState.statusText = preset.name.toUpperCase();
    if (! messages.isEmpty())
        showPresetFallbackDialog (messages);
    refreshControlsAndStatus();
    repaint();
}

void VorelAudioProcessorEditor::showSavePresetDialog() {}

void VorelAudioProcessorEditor::showPresetFallbackDialog (const juce::StringArray& messages)
{
    showChoiceDialog (&VorelAudioProcessorEditor::presetFallbackDialog,
                      std::make_unique<ChoiceDialogComponent> ("PRESET FALLBACK", vorel::settings::presetFallbackText (messages), "OK",
                                                               "SETTINGS", dialogAction (&VorelAudioProcessorEditor::presetFallbackDialog),
                                                               dialogAction (&VorelAudioProcessorEditor::presetFallbackDialog,
                                                                             [] (VorelAudioProcessorEditor& e) { e.openSettingsPanel(); })));
}
