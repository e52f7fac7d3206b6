// Settings presets in the editor, in the test's own process: the name dialog and what saving does with the
// name, a save whose file cannot be written, applying a user preset or the built-in defaults as settings only,
// the modified check, and RESET ALL.
#include "editor/ChoiceDialogComponent.h"
#include "editor/TextInputDialogComponent.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/SlotStripPanel.h"
#include "settings/UiSettings.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vorel::ui;

namespace
{
// Test fixture: a real editor built on the harness's processor, with helpers that drive the name
// dialog. The presets file lives on disk and is shared by every rig, so it is removed on the way
// in and on the way out; two rigs alive at once would disturb each other.
struct PresetRig
{
    PresetRig()
    {
        // Cleared before the editor is built, so that no preset from an earlier test can be found.
        // The delete is recursive because one test puts a folder at this path.
        presetsFile().deleteRecursively();
        editor = std::make_unique<VorelAudioProcessorEditor> (harness.processor());
        // With the timer stopped, no periodic editor update runs while messages are pumped, so
        // what a test reads afterwards comes from its own calls.
        editor->stopTimer();
        editor->setSize (700, 573);
    }
    ~PresetRig()
    {
        // The editor goes first: it was built on the harness's processor, and the file is then
        // deleted with no editor left to use it. A test may already have cleared the pointer,
        // which does no harm here.
        editor = nullptr;
        presetsFile().deleteRecursively();
    }
    static juce::File presetsFile() { return vorel::settings::getUserPresetsFile(); }

    // Null when no name dialog is open. Ask again after pumping messages, since a confirmed or
    // cancelled dialog is destroyed and an old pointer dangles.
    TextInputDialogComponent* nameDialog() { return dynamic_cast<TextInputDialogComponent*> (editor->presetNameDialog.get()); }
    // Types the name into the open dialog and presses Return, as the user does.
    void enterName (const juce::String& name)
    {
        auto* dialog = nameDialog();
        // A failed ASSERT returns from this helper only; the calling test carries on with its next
        // line.
        ASSERT_NE (dialog, nullptr);
        dialog->getTextField().setText (name);
        dialog->getTextField().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // Return does not save at once: the name reaches the editor through a later message, so
        // callers may check results only after this pump.
        vorel::test::pumpMessages (40);
    }
    void saveAs (const juce::String& name)
    {
        editor->showSavePresetDialog();
        enterName (name);
    }
    // Names in list order, so comparing against a StringArray checks the position of each preset
    // as well as its presence.
    juce::StringArray names() const
    {
        juce::StringArray list;
        for (const auto& p : editor->presets.userPresets)
            list.add (p.name);
        return list;
    }
    juce::String status() const { return editor->state().statusText; }

    // Declared before the editor, because members are destroyed in reverse order and the processor
    // has to outlive the editor.
    vorel::test::ProcessorHarness harness;
    std::unique_ptr<VorelAudioProcessorEditor> editor;
};
} // namespace

TEST (PresetCommands, TheNameDialogSavesUnderTheTrimmedNameAndReplacesByName)
{
    PresetRig rig;
    auto& e = *rig.editor;
    e.showSavePresetDialog();
    auto* dialog = rig.nameDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "SAVE PRESET");
    EXPECT_EQ (dialog->getPrompt(), "Save current parameters, routing, and audio setup.");
    EXPECT_EQ (dialog->getTextField().getText(), "") << "empty while the current preset is DEFAULT";
    EXPECT_EQ (dialog->getBounds(), e.getLocalBounds());

    // A second request only brings the open dialog forward; what was typed stays.
    dialog->getTextField().setText ("half typed");
    e.showSavePresetDialog();
    // Comparing pointers shows that it is the same dialog object and not a new one carrying the
    // same text.
    EXPECT_EQ (rig.nameDialog(), dialog);
    EXPECT_EQ (dialog->getTextField().getText(), "half typed");

    rig.enterName ("  Room A  ");
    EXPECT_EQ (e.presetNameDialog, nullptr) << "the dialog closes before the name is used";
    EXPECT_EQ (rig.names(), juce::StringArray ("Room A"));
    EXPECT_EQ (e.presets.currentPresetName, "Room A");
    EXPECT_EQ (rig.status(), "PRESET SAVED");
    EXPECT_FALSE (e.presets.presetModified);
    // Looks at the text on disk, so the trimmed name is proven in the file and not just in the
    // list in memory.
    EXPECT_TRUE (PresetRig::presetsFile().loadFileAsString().contains ("name=\"Room A\""));

    // Changed after Room A was first saved. Finding 120 in entry 0 further down therefore proves
    // that the second save replaced the stored settings along with the name.
    rig.harness.session().setRetriggerMs (120);
    rig.saveAs ("Room B");
    e.showSavePresetDialog();
    EXPECT_EQ (rig.nameDialog()->getTextField().getText(), "Room B") << "the current preset's name is offered";
    rig.enterName ("room a");
    EXPECT_EQ (rig.names(), juce::StringArray ("room a", "Room B")) << "replaced in place, in the new letter case";
    EXPECT_EQ (e.presets.userPresets[0].state->getIntAttribute ("retriggerMs"), 120);

    // Blank names and DEFAULT in any letter case change nothing.
    e.state().statusText = "UNCHANGED";
    // The text is trimmed before it is judged: three spaces count as blank, and " DeFault "
    // becomes "DeFault", which matches DEFAULT when case is ignored.
    for (auto* name : { "", "   ", "default", " DeFault " })
        rig.saveAs (name);
    EXPECT_EQ (rig.names(), juce::StringArray ("room a", "Room B"));
    EXPECT_EQ (e.presets.currentPresetName, "room a");
    EXPECT_EQ (rig.status(), "UNCHANGED");

    // CANCEL closes the dialog and saves nothing.
    e.showSavePresetDialog();
    // triggerClick only posts the click, so the dialog is still there until the messages are
    // pumped.
    rig.nameDialog()->getCancelButton().triggerClick();
    vorel::test::pumpMessages (40);
    EXPECT_EQ (e.presetNameDialog, nullptr);
    EXPECT_EQ (rig.names().size(), 2);

    // The file read back holds the same list.
    vorel::settings::UserPresetStore reread;
    // A separate store, filled only from disk, so nothing held by the editor can hide a bad file.
    reread.loadUserPresets();
    ASSERT_EQ (reread.userPresets.size(), 2u);
    EXPECT_EQ (reread.userPresets[0].name, "room a");
}

TEST (PresetCommands, ASaveThatCannotBeWrittenSaysSoAndKeepsTheListAsOnDisk)
{
    PresetRig rig;
    auto& e = *rig.editor;
    rig.saveAs ("Kept");
    // A folder where the file belongs: the write fails.
    const auto file = PresetRig::presetsFile();
    // Both steps are asserted because with an ordinary file still in place the save below would
    // succeed and the test would prove nothing.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.createDirectory());

    // Called directly, without the name dialog, so the only dialog that opens is the one reporting
    // the failure.
    e.saveUserPreset ("Lost");
    EXPECT_EQ (rig.status(), "PRESET NOT SAVED");
    EXPECT_EQ (rig.names(), juce::StringArray ("Kept")) << "memory matches the file: the failed preset is not listed";
    EXPECT_EQ (e.presets.currentPresetName, "Kept");
    auto* dialog = dynamic_cast<ChoiceDialogComponent*> (e.presetDialog.get());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "PRESET NOT SAVED");
    EXPECT_TRUE (dialog->getMessage().contains (file.getFullPathName()));
    EXPECT_TRUE (dialog->isWarningStyle());

    // RETRY once the folder is gone: saved.
    ASSERT_TRUE (file.deleteRecursively());
    // Button 0 is RETRY. The failed name travels with the dialog, as "Lost" is listed afterwards
    // without being typed again. The dialog pointer is dead after the pump.
    dialog->getButton (0).triggerClick();
    vorel::test::pumpMessages (40);
    EXPECT_EQ (e.presetDialog, nullptr);
    EXPECT_EQ (rig.status(), "PRESET SAVED");
    EXPECT_EQ (rig.names(), juce::StringArray ("Kept", "Lost"));
    EXPECT_TRUE (file.existsAsFile());
}

TEST (PresetCommands, ApplyingAPresetChangesSettingsOnlyAndTheCheckNoticesChanges)
{
    PresetRig rig;
    auto& e = *rig.editor;
    auto& s = rig.harness.session();
    // Each value differs from the defaults (70 ms, 120 BPM, SLOT3, 5 columns) and from the second
    // set below, so a value read later tells which of the three was applied.
    s.setRetriggerMs (150);
    s.setPreviewBpm (96);
    s.setSlotName (2, "Overhead L");
    s.setMatrixSize (3, 2);
    rig.saveAs ("Tight");

    s.setRetriggerMs (60);
    s.setPreviewBpm (140);
    s.setSlotName (2, "Renamed");
    s.setMatrixSize (4, 4);
    EXPECT_TRUE (e.presets.checkModified (rig.harness.session(), e.getAudioRouting().pendingRoutes()));

    e.state().statusText = "BEFORE";
    // Menu ids from 1000 up stand for user presets: 1000 + index, so 1000 is "Tight", the only one
    // saved. Id 1, used further down, is the built-in default.
    e.applyPresetState (1000);
    EXPECT_EQ (s.getRetriggerMs(), 150);
    EXPECT_EQ (s.getPreviewBpm(), 96);
    EXPECT_EQ (s.getSlotStatus (2).name, "Overhead L");
    EXPECT_EQ (s.getColumnCount(), 3);
    // The velocity slider shows the column count, so 3 here matches the 3 x 2 matrix of the
    // preset.
    EXPECT_EQ ((int) e.velocitySlider.getValue(), 3) << "the header follows the processor";
    EXPECT_EQ ((int) e.retriggerSlider.getValue(), 150);
    EXPECT_EQ (rig.status(), "PRESET LOADED");
    EXPECT_EQ (e.presets.currentPresetName, "Tight");
    EXPECT_FALSE (e.presets.checkModified (rig.harness.session(), e.getAudioRouting().pendingRoutes()));

    // The built-in defaults from the menu: settings only, the status stays.
    e.state().statusText = "KEEP";
    e.applyPresetState (1);
    EXPECT_EQ (s.getRetriggerMs(), 70);
    EXPECT_EQ (s.getPreviewBpm(), 120);
    // Slot indices start at 0 and default names at 1, so slot 2 is called SLOT3.
    EXPECT_EQ (s.getSlotStatus (2).name, "SLOT3");
    EXPECT_EQ (e.presets.currentPresetName, "DEFAULT");
    EXPECT_EQ (rig.status(), "KEEP");
    EXPECT_FALSE (e.presets.presetModified);

    // An index outside the list does nothing to the settings.
    s.setRetriggerMs (88);
    // Index 7 in a list of one preset.
    e.applyPresetState (1000 + 7);
    EXPECT_EQ (s.getRetriggerMs(), 88);
}

TEST (PresetCommands, RecordedAudioKeepsItsMatrixWhenAPresetIsApplied)
{
    PresetRig rig;
    auto& e = *rig.editor;
    auto& s = rig.harness.session();
    s.setMatrixSize (4, 3);
    s.setRetriggerMs (130);
    rig.saveAs ("Four by three");
    s.setRetriggerMs (60);

    // Two cells recorded into a 2 x 1 matrix.
    rig.harness.recordLiveHits (2, true);
    ASSERT_TRUE (s.hasRecordedAudio());
    // Taken after recording and before applying, to show that the preset's 4 x 3 size adds no
    // cells.
    const int cells = s.getCellCount();

    e.applyPresetState (1000);
    // The preset is still applied in part: the retrigger time changes although the matrix size is
    // held back.
    EXPECT_EQ (s.getRetriggerMs(), 130);
    EXPECT_EQ (s.getColumnCount(), 2) << "a matrix that holds audio keeps its size";
    EXPECT_EQ (s.getRowCount(), 1);
    EXPECT_EQ (s.getCellCount(), cells);
    EXPECT_TRUE (s.hasRecordedAudio());
}

TEST (PresetCommands, ResetAllRestoresTheDefaultsAndLeavesTheProject)
{
    PresetRig rig;
    auto& e = *rig.editor;
    auto& s = rig.harness.session();
    rig.saveAs ("Studio");
    // Export naming is stored apart from the session, so it is changed here to show that the reset
    // reaches it too.
    vorel::saveExportNaming ("{instrument}-{rr}", "<NAMING_LAYOUT/>");
    s.setMatrixSize (8, 3);
    s.setRetriggerMs (200);
    s.setSlotName (0, "Kick In");
    e.selectSlotBank (1);
    // Slot 6 lies in the second bank, which holds indices 5 to 9, and is not its first slot. That
    // makes the final check meaningful: a remembered selection would give 6, a fresh start gives
    // 5.
    e.state().selectedSlot = 6;
    e.state().exportSettings.format = 1;
    e.state().exportSettings.mixFiles = true;
    rig.harness.session().getProjectFiles().setProjectFile (vorel::test::freshFolder ("projects").getChildFile ("Session.vorel"));

    e.openResetDialog();
    // Called directly with the question still open, so the reset itself has to close the dialog.
    e.resetAllToDefaults();
    EXPECT_EQ (e.resetDialog, nullptr);
    EXPECT_EQ (rig.status(), "DEFAULTS RESTORED");
    EXPECT_EQ (s.getColumnCount(), 5);
    EXPECT_EQ (s.getRowCount(), 5);
    EXPECT_EQ (s.getRetriggerMs(), 70);
    EXPECT_EQ (s.getSlotStatus (0).name, "SLOT1");
    EXPECT_EQ ((int) e.velocitySlider.getValue(), 5);
    EXPECT_EQ (e.state().slotBank, 0);
    EXPECT_TRUE (e.slotBankButtons[0].getToggleState());
    EXPECT_FALSE (e.slotBankButtons[1].getToggleState());
    EXPECT_EQ (e.state().selectedSlot, 0);
    EXPECT_EQ (e.state().exportSettings.format, 0);
    EXPECT_FALSE (e.state().exportSettings.mixFiles);
    EXPECT_TRUE (e.state().exportSettings.slotFiles);
    EXPECT_EQ (e.presets.currentPresetName, "DEFAULT");
    EXPECT_EQ (rig.harness.session().getProjectFiles().getProjectFile(), juce::File()) << "an untitled session";
    EXPECT_EQ (vorel::loadExportNamingTemplate(), vorel::defaultNamingTemplate);
    EXPECT_EQ (vorel::loadExportNamingLayout(), "");
    EXPECT_EQ (rig.names(), juce::StringArray ("Studio")) << "the user presets stay";

    // Slots 6-10 shown afterwards: the bank starts again at its first slot.
    e.selectSlotBank (1);
    EXPECT_EQ (e.state().selectedSlot, 5);
}

TEST (PresetCommands, ResetAllKeepsAnOpenSlotNameEntryWithTheDefaultName)
{
    PresetRig rig;
    auto& e = *rig.editor;
    auto& s = rig.harness.session();
    e.setVisible (true);
    s.setSlotName (2, "Snare Top");
    e.slotStrip().beginSlotNameEdit (2);
    ASSERT_TRUE (e.slotNameEditor.isVisible());
    // Typed but not confirmed, and false sends no change message, so the session still holds
    // "Snare Top" when the reset runs.
    e.slotNameEditor.setText ("Snare Bot", false);

    e.resetAllToDefaults();
    EXPECT_EQ (e.slotStrip().nameEditSlot, 2);
    EXPECT_TRUE (e.slotNameEditor.isVisible());
    // The entry stays open on the same slot but drops the typed text, so confirming it later
    // cannot bring back an old name.
    EXPECT_EQ (e.slotNameEditor.getText(), s.getSlotStatus (2).name);
    EXPECT_EQ (e.slotNameEditor.getText(), "SLOT3");

    // An entry on a slot of the second bank closes, since that bank is no longer shown.
    e.selectSlotBank (1);
    e.slotStrip().beginSlotNameEdit (7);
    ASSERT_EQ (e.slotStrip().nameEditSlot, 7);
    e.resetAllToDefaults();
    // -1 means that no slot name is being edited.
    EXPECT_EQ (e.slotStrip().nameEditSlot, -1);
    EXPECT_FALSE (e.slotNameEditor.isVisible());
    EXPECT_EQ (s.getSlotStatus (7).name, "SLOT8") << "the open entry was not applied";
}

TEST (PresetCommands, TheFallbackDialogAndLateCallbacks)
{
    PresetRig rig;
    auto& e = *rig.editor;
    const juce::StringArray three { "SLOT1 input is temporarily unavailable; routing will be restored automatically",
                                    "SLOT2 input is temporarily unavailable; routing will be restored automatically",
                                    "SLOT3 input is temporarily unavailable; routing will be restored automatically" };
    // Three lost routes are summed up in one general sentence; the two further down are listed
    // line by line.
    e.showPresetFallbackDialog (three);
    auto* dialog = dynamic_cast<ChoiceDialogComponent*> (e.presetFallbackDialog.get());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "PRESET FALLBACK");
    EXPECT_EQ (dialog->getMessage(), "Some preset audio routes are unavailable. Missing routes were set to None.");
    EXPECT_EQ (dialog->getButton (0).getButtonText(), "SETTINGS");
    EXPECT_EQ (dialog->getButton (1).getButtonText(), "OK");
    // An open one is only brought forward.
    e.showPresetFallbackDialog ({ "other" });
    EXPECT_EQ (e.presetFallbackDialog.get(), dialog);
    dialog->getButton (1).triggerClick();
    vorel::test::pumpMessages (40);
    EXPECT_EQ (e.presetFallbackDialog, nullptr);

    e.showPresetFallbackDialog ({ three[0], three[1] });
    dialog = dynamic_cast<ChoiceDialogComponent*> (e.presetFallbackDialog.get());
    EXPECT_EQ (dialog->getMessage(), three[0] + "\n" + three[1]);
    dialog->getButton (0).triggerClick();
    vorel::test::pumpMessages (40);
    EXPECT_EQ (e.presetFallbackDialog, nullptr) << "SETTINGS closes it before the settings panel opens";

    // A name confirmed just before the editor goes is dropped with it.
    e.showSavePresetDialog();
    rig.nameDialog()->getTextField().setText ("Late");
    rig.nameDialog()->submit();
    // The editor is destroyed while the confirmed name is still waiting in the message queue. The
    // pump that follows delivers it with no editor left, which must neither crash nor write a
    // preset.
    rig.editor = nullptr;
    vorel::test::pumpMessages (40);
    // exists() is true for a file or a folder, so this shows that nothing at all was created at
    // the path.
    EXPECT_FALSE (PresetRig::presetsFile().exists());
}
