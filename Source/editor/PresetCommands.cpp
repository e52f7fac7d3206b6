// Settings presets from the project menu: the built-in defaults or a user preset applied as settings only,
// the current settings saved under a name, and the reset to the built-in defaults that RESET ALL and a new
// project use. Applying never touches recorded audio.
#include "editor/VorelAudioProcessorEditor.h"

#include "editor/ChoiceDialogComponent.h"
#include "editor/TextInputDialogComponent.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/SlotStripPanel.h"
#include "settings/UiSettings.h"

using namespace vorel::ui;
using vorel::settings::UserPresetStore;

namespace
{
// Menu ids carry the choice: 1 is the built-in default and ids from 1000 on are list positions, so
// 1002 means the user preset at index 2. Other ids are ignored.
constexpr int defaultPresetMenuId = 1;
constexpr int firstUserPresetMenuId = 1000;
} // namespace

void VorelAudioProcessorEditor::applyPresetState (int menuId)
{
    if (menuId >= firstUserPresetMenuId)
    {
        applyUserPreset (menuId - firstUserPresetMenuId);
        return;
    }
    if (menuId != defaultPresetMenuId)
        return;
    // Every setting takes the default of an absent value; recordings, the device and the naming stay, and so
    // does the status line.
    juce::XmlElement defaults ("VOREL_STATE");
    defaults.setAttribute ("schemaVersion", "5");
    // On failure the method returns before finishPresetChange, so the preset name and the snapshot
    // stay as they were.
    if (! vorel::settings::applyPresetState (session, defaults))
    {
        editorState.statusText = "PRESET NOT APPLIED";
        refreshControlsAndStatus();
        return;
    }
    // The cell panel's drafts are reloaded from the settings just applied, before the controls are
    // synced; otherwise they would still hold the earlier values.
    cellPanel().drafts().loadDraftsFromProcessorSettings();
    finishPresetChange (UserPresetStore::defaultPresetName, {});
}

// Applies the preset in a fixed order: audio setup, settings, notices about inputs, then drafts
// and controls. An index outside the list or an entry without a state is ignored, so a stale menu
// id does nothing.
void VorelAudioProcessorEditor::applyUserPreset (int index)
{
    if (index < 0 || index >= (int) presets.userPresets.size() || presets.userPresets[(size_t) index].state == nullptr)
        return;
    // A copy: showing the fallback dialog or a later save must not pull the preset from under us.
    const auto preset = presets.userPresets[(size_t) index];

    juce::StringArray messages;
    // Routes still pending from an earlier setup are dropped even when this preset carries no
    // audio setup.
    audioRouting->pendingRoutes().clearPending();
    if (preset.audioSetup != nullptr)
        restoreAudioSetup (preset.audioSetup.get(), messages);
    if (! vorel::settings::applyPresetState (session, *preset.state))
    {
        editorState.statusText = "PRESET NOT APPLIED";
        refreshControlsAndStatus();
        return;
    }
    // Adds to the same list that restoring the audio setup was given, so the user gets one dialog
    // for both.
    audioRouting->collectUnavailableInputNotices (messages);
    applyFollowInterfaceSampleRate();
    cellPanel().drafts().loadDraftsFromProcessorSettings();
    finishPresetChange (preset.name, "PRESET LOADED");
    // Shown last, when the preset is already in effect and the controls match it.
    if (! messages.isEmpty())
        showPresetFallbackDialog (messages);
}

// Goes further than applying the default preset: it also resets the export naming and starts a new
// session. The cell panel is not touched here; resetAllToDefaults resets its editing state
// afterwards.
void VorelAudioProcessorEditor::resetToDefaultSettings()
{
    audioRouting->pendingRoutes().clearPending();
    vorel::saveExportNaming (vorel::defaultNamingTemplate, {});
    session.newSession();
    applyFollowInterfaceSampleRate();
    finishPresetChange (UserPresetStore::defaultPresetName, "DEFAULT");
}

// The shared ending of loading, saving and resetting. Callers change the session first, because
// the controls are synced from it and the snapshot records it together with the pending routes. An
// empty status keeps the present status text.
void VorelAudioProcessorEditor::finishPresetChange (const juce::String& presetName, const juce::String& status)
{
    presets.currentPresetName = presetName;
    syncControlsFromProcessor();
    presets.takeSnapshot (session, audioRouting->pendingRoutes());
    updateProjectLabel();
    if (status.isNotEmpty())
        editorState.statusText = status;
    refreshControlsAndStatus();
    repaint();
}

//==============================================================================
void VorelAudioProcessorEditor::showSavePresetDialog()
{
    const auto& current = presets.currentPresetName;
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    // The default preset's name is not offered as a starting text, whatever its letter case; any
    // other current name is, which makes saving over it quick.
    showPresetNameDialog ("SAVE PRESET", "Save current parameters, routing, and audio setup.",
                          current.equalsIgnoreCase (UserPresetStore::defaultPresetName) ? juce::String() : current,
                          [safe] (const juce::String& name) {
                              if (safe != nullptr)
                                  safe->saveUserPreset (name);
                          });
}

void VorelAudioProcessorEditor::showPresetNameDialog (const juce::String& title, const juce::String& prompt, const juce::String& initialText,
                                                      std::function<void (const juce::String&)> confirm)
{
    // Only one name dialog exists at a time. A second request brings the open one forward and
    // drops its own title, prompt and action.
    if (presetNameDialog != nullptr)
    {
        presetNameDialog->toFront (true);
        if (auto* dialog = dynamic_cast<TextInputDialogComponent*> (presetNameDialog.get()))
            dialog->getTextField().grabKeyboardFocus();
        return;
    }
    // Kept in the editor and not in the dialog, so that it can still run after the dialog has been
    // destroyed.
    presetNameAction = std::move (confirm);
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    auto dialog = std::make_unique<TextInputDialogComponent> (
        *this, title, prompt, initialText,
        [safe] (juce::String text) {
            if (safe != nullptr)
                safe->onPresetNameEntered (text);
        },
        [safe] {
            // Deferred because this callback comes from the dialog itself, and closing at once
            // would destroy the dialog while its code is still running.
            juce::MessageManager::callAsync ([safe] {
                if (safe != nullptr)
                    safe->closePresetNameDialog();
            });
        });
    // The reference is taken before the move below empties the local pointer; it stays valid
    // because only ownership moves, not the dialog.
    auto& field = dialog->getTextField();
    presetNameDialog = std::move (dialog);
    addAndMakeVisible (*presetNameDialog);
    presetNameDialog->setBounds (getLocalBounds());
    presetNameDialog->toFront (true);
    field.grabKeyboardFocus();
    field.selectAll();
    repaint();
}

void VorelAudioProcessorEditor::onPresetNameEntered (const juce::String& text)
{
    // The dialog goes first, outside its own key or click handler; then the name is used.
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    juce::MessageManager::callAsync ([safe, text] {
        if (safe == nullptr)
            return;
        // Taken out and cleared before it runs, so an action that opens another name dialog can
        // store its own without it being wiped afterwards.
        auto action = std::move (safe->presetNameAction);
        safe->presetNameAction = nullptr;
        safe->closePresetNameDialog();
        if (action)
            action (text);
    });
}

void VorelAudioProcessorEditor::closePresetNameDialog()
{
    presetNameDialog = nullptr;
    repaint();
}

// Stores the preset in memory, writes the list to its file, and only then makes the name current.
// A name that is unusable after trimming, or a preset the store refuses, ends the attempt without
// a message.
void VorelAudioProcessorEditor::saveUserPreset (const juce::String& enteredText)
{
    const auto name = enteredText.trim();
    if (! vorel::settings::isUsablePresetName (name))
        return;

    // What the list held before, so that a failed write leaves memory and file alike.
    const auto previousList = presets.userPresets;
    const auto previousName = presets.currentPresetName;
    if (! presets.storePreset (name, vorel::settings::createPresetState (session),
                               vorel::settings::createAudioSetupXml (session, audioRouting->pendingRoutes())))
        return;
    // A failed write puts the list and the current name back, so the menu does not offer a preset
    // that the file lacks.
    if (! presets.saveUserPresets())
    {
        presets.userPresets = previousList;
        presets.currentPresetName = previousName;
        editorState.statusText = "PRESET NOT SAVED";
        refreshControlsAndStatus();
        juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
        // A failure dialog from an earlier attempt is closed before the new one takes its place,
        // since RETRY leads back here.
        closeDialog (&VorelAudioProcessorEditor::presetDialog);
        // RETRY keeps only the name and calls saveUserPreset again, which captures the session
        // anew; settings changed in the meantime are therefore part of the second attempt.
        showChoiceDialog (&VorelAudioProcessorEditor::presetDialog,
                          std::make_unique<ChoiceDialogComponent> (
                              "PRESET NOT SAVED",
                              "The preset \"" + name + "\" could not be written to " + presets.getFile().getFullPathName()
                                  + ". Check that this folder exists and can be written, then try again.",
                              "RETRY", "OK",
                              dialogAction (&VorelAudioProcessorEditor::presetDialog,
                                            [name] (VorelAudioProcessorEditor& e) { e.saveUserPreset (name); }),
                              dialogAction (&VorelAudioProcessorEditor::presetDialog)),
                          true);
        return;
    }
    finishPresetChange (name, "PRESET SAVED");
}

void VorelAudioProcessorEditor::showPresetFallbackDialog (const juce::StringArray& messages)
{
    showChoiceDialog (&VorelAudioProcessorEditor::presetFallbackDialog,
                      std::make_unique<ChoiceDialogComponent> (
                          "PRESET FALLBACK", vorel::settings::presetFallbackText (messages), "SETTINGS", "OK",
                          dialogAction (&VorelAudioProcessorEditor::presetFallbackDialog,
                                        [] (VorelAudioProcessorEditor& e) { e.openSettingsPanel(); }),
                          dialogAction (&VorelAudioProcessorEditor::presetFallbackDialog)));
}


//==============================================================================
void VorelAudioProcessorEditor::resetAllToDefaults()
{
    // The confirmation closes first. Standalone then gets a full reset with no project attached,
    // while otherwise only the session is renewed, leaving export naming and the current preset
    // name alone. The selection, the cell panel and the export settings are reset in both cases.
    closeDialog (&VorelAudioProcessorEditor::resetDialog);
    if (standalone)
    {
        resetToDefaultSettings();
        // An untitled session without unsaved changes.
        session.getProjectFiles().setProjectFile ({});
        session.getProjectFiles().setEditorStateText ({});
        session.getProjectFiles().releaseProjectDirectory();
    }
    else
    {
        session.newSession();
    }

    // Slot 1 of the first bank, and each bank starts again at its first slot.
    auto& s = editorState;
    auto& strip = slotStrip();
    // The selected slot is held both here and in the session, so both are set to 0 to stay in
    // step.
    s.selectedSlot = 0;
    s.previousSlot = 0;
    s.slotBank = 0;
    // Banks hold five slots, so their first slots are 0 and 5.
    strip.bankLastSlot = { 0, 5 };
    session.setSelectedSlot (0);
    cellPanel().resetCellEditingState();
    strip.updateSlotBankButtons();
    resized();
    // An open name entry stays on its slot with the default name; one of the bank now hidden closes.
    if (strip.nameEditSlot >= 5)
        strip.cancelSlotNameEdit();
    else if (strip.nameEditSlot >= 0)
        strip.beginSlotNameEdit (strip.nameEditSlot);
    s.exportSettings = {};
    // Taken after the selection and the export settings are back at their defaults, so that it
    // describes the reset state.
    if (standalone)
        takeSavedFingerprint();
    // In standalone this replaces the "DEFAULT" status set earlier by finishPresetChange.
    s.statusText = "DEFAULTS RESTORED";
    updateProjectLabel();
    resized();
    refreshControlsAndStatus();
    repaint();
}
