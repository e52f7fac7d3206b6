// The editor's project commands in the test's own process: the save and open choosers answered through the
// file-chooser seam, the jobs run on the real job runner, the dialogs pressed as the user presses them.
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "hosting/VirtualInstrumentHost.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "project/RecentProjects.h"
#include "support/FakeEditorServices.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include "support/Said.h"


using namespace vorel::ui;
using vorel::test::FakeChoosers;

namespace
{
// The bytes e2 96 be are the UTF-8 form of a small down-pointing triangle. With its leading space
// it ends the project label in every state tested below, so each label expectation appends it.
const juce::String arrow (juce::CharPointer_UTF8 (" \xe2\x96\xbe"));
// Without an audio device (no standalone holder here) slot 1's input 0 is not there.
const juce::String noInput ("SLOT1: saved input is unavailable. Review input routing before recording.");

// `count` hits into the first cells of the 5 x 5 matrix, the pass accepted.
void recordHits (vorel::test::ProcessorHarness& h, int count) { h.recordLiveHits (count); }

// A real processor and editor with only the clock, input and file choosers replaced. The members
// are built top to bottom and destroyed in reverse: services takes the addresses of the three
// fakes, so they must be declared before it, and harness and editor after it so that they live
// entirely while the fakes are installed.
struct ProjectRig
{
    // Hits recorded here, before the editor is made, belong to what the editor takes as the saved
    // state. Hits recorded after construction count as unsaved changes, so the choice decides
    // which question a test meets.
    explicit ProjectRig (int hitsBeforeEditor = 0)
    {
        vorel::settings::getUserPresetsFile().getParentDirectory().createDirectory();
        if (hitsBeforeEditor > 0)
            recordHits (harness, hitsBeforeEditor);
        vorel::VirtualInstrumentHost::setScanWorkerExecutable (vorel::test::applicationBinary());
        editor = std::make_unique<VorelAudioProcessorEditor> (harness.processor());
        editor->stopTimer(); // the test is the clock
    }
    // The editor goes first, while the processor it refers to still exists. The wait then runs
    // before the harness member is destroyed, so an instrument task does not outlive its session.
    ~ProjectRig()
    {
        editor = nullptr;
        harness.processor().getSession().getInstrumentControl().waitForVirtualInstrumentTask();
    }

    // Each callback sees the clock as it stands, and only then does the clock move on by 4.0. Ten
    // ticks thus run ten callbacks and leave the clock 40.0 later.
    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            editor->timerCallback();
            clock.now += 4.0;
        }
    }
    // Runs the timer and the message loop until the job has delivered its result.
    bool finishJob()
    {
        // The condition itself ticks, because the editor's own timer is stopped and nothing else
        // would run its callback. False means the job was still running when the limit of 20000
        // was reached, so callers assert the result.
        return vorel::test::pumpMessagesUntil ([this] {
            tick();
            return ! editor->isJobRunning();
        }, 20000);
    }
    // Looks only at projectDialog. The reset and preset fallback dialogs are held in members of
    // their own, so a null here does not mean that the editor shows no dialog at all.
    ChoiceDialogComponent* dialog() const { return dynamic_cast<ChoiceDialogComponent*> (editor->projectDialog.get()); }
    // Presses a button of the project dialog; the callback runs from the message loop after the click.
    void press (int button)
    {
        // After the click the pointer is only compared, never followed, since the dialog may be
        // gone by then. The wait ends when the dialog is closed or another one has taken its
        // place. A failed ASSERT leaves this helper only; the calling test goes on.
        auto* shown = dialog();
        ASSERT_NE (shown, nullptr);
        shown->getButton (button).onClick();
        ASSERT_TRUE (vorel::test::pumpMessagesUntil ([this, shown] { return dialog() != shown; }));
    }
    juce::String label() const { return editor->getProjectLabel(); }
    VorelAudioProcessor& processor() { return harness.processor(); }

    vorel::test::FakeClock clock;
    vorel::test::FakeInput input;
    FakeChoosers choosers;
    // Holds plain addresses of the fakes above, so moving this member before them would hand out
    // objects that are not yet constructed.
    ScopedEditorServices services { { &clock, &input, &choosers, nullptr } };
    vorel::test::ProcessorHarness harness { 48000.0, 512, 2 };
    std::unique_ptr<VorelAudioProcessorEditor> editor;
};

} // namespace

// One session is followed through its whole life as a file: untitled, first save, plain save,
// cancelled and confirmed replacement, a new name, and a failing save. Each step relies on the
// file and label left by the one before.
TEST (ProjectCommands, SaveProposesUntitledAndWritesVorelFilesAskingAgainBeforeAnotherProjectIsReplaced)
{
    ProjectRig rig;
    auto& e = *rig.editor;
    const auto folder = vorel::test::freshFolder ("save");
    EXPECT_EQ (rig.label(), "Untitled" + arrow);
    EXPECT_FALSE (e.hasUnsavedChanges());
    // These hits come after the editor was built, so they differ from its saved state and the
    // label gains its star. No tick has run, which is why the label is refreshed by hand.
    recordHits (rig.harness, 2);
    e.updateProjectLabel();
    EXPECT_EQ (rig.label(), "Untitled *" + arrow);

    // SAVE on an untitled session: the chooser at "Untitled.vorel" in Documents (or home) while no folder is remembered.
    e.requestSaveProject (false, {});
    // A reference into the list of requests, read in full before the next request is added, as a
    // growing list may move its entries.
    ASSERT_TRUE (rig.choosers.isOpen());
    const auto& first = rig.choosers.requests.back();
    EXPECT_EQ (first.title, "Save Vorel project");
    EXPECT_EQ (first.patterns, "*.vorel");
    EXPECT_EQ (first.initial.getFileName(), "Untitled.vorel");
    EXPECT_EQ (first.initial.getParentDirectory(), vorel::platform::documentsFolder());
    EXPECT_EQ (first.flags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                | juce::FileBrowserComponent::warnAboutOverwriting);

    // take1.wav becomes take1.vorel; while the job runs the label says so.
    rig.choosers.answer ({ folder.getChildFile ("take1.wav") });
    // The answer starts the job directly. Both checks come before any tick or message is handled,
    // so the result cannot have been delivered yet, however quickly the file is written.
    EXPECT_TRUE (e.isJobRunning());
    // The bytes e2 80 94 are an em dash and e2 80 a6 an ellipsis. While the job runs this text
    // stands where the star was.
    EXPECT_EQ (rig.label(), juce::String (juce::CharPointer_UTF8 ("Untitled \xe2\x80\x94 Saving\xe2\x80\xa6")) + arrow);
    // Asked for while the save runs. Had it been kept for later, the ticks in finishJob could have
    // run it and emptied the matrix; the two cells counted below show that it was not.
    e.requestNewProject();
    ASSERT_TRUE (rig.finishJob());
    const auto take1 = folder.getChildFile ("take1.vorel");
    EXPECT_TRUE (take1.existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("take1.wav").exists());
    EXPECT_EQ (rig.processor().getSession().getProjectFiles().getProjectFile(), take1);
    EXPECT_TRUE (rig.processor().getSession().getProjectFiles().getEditorStateText().contains ("<INSTRUMENT/>")) << "every saved project holds an INSTRUMENT";
    EXPECT_EQ (rig.harness.session().getCellCount(), 2) << "the NEW PROJECT asked for during the save was dropped";
    EXPECT_EQ (e.state().statusText, "PROJECT SAVED");
    EXPECT_EQ (rig.label(), "take1" + arrow);
    EXPECT_FALSE (e.hasUnsavedChanges());
    // The list is checked twice, in the editor's memory and as read back from disk, so a list that
    // was updated but not written would fail.
    EXPECT_EQ (e.getRecentProjects(), juce::StringArray (take1.getFullPathName()));
    EXPECT_EQ (vorel::project::readRecentProjects (vorel::project::recentProjectsFile()), e.getRecentProjects());

    // SAVE now writes the project file without asking.
    const auto requestsBefore = rig.choosers.requests.size();
    e.requestSaveProject (false, {});
    EXPECT_EQ (rig.choosers.requests.size(), requestsBefore);
    ASSERT_TRUE (rig.finishJob());

    // SAVE AS starts at the project file; a cancelled chooser changes nothing and says nothing.
    e.state().statusText = "READY";
    e.requestSaveProject (true, {});
    EXPECT_EQ (rig.choosers.requests.back().initial, take1);
    rig.choosers.cancel();
    EXPECT_FALSE (e.isJobRunning());
    EXPECT_EQ (e.state().statusText, "READY");

    // "take1" typed without its extension would silently replace take1.vorel: asked again, CANCEL writes nothing.
    const auto writtenAt = vorel::platform::modificationTimeNs (take1);
    // Lets time pass so that a rewrite gets a different modification time even where file times
    // are coarse. Without it the later check that REPLACE really wrote could fail by chance.
    juce::Thread::sleep (20);
    e.requestSaveProject (true, {});
    // The chooser's own overwrite warning looks at the name as typed, and no file is called just
    // "take1". The extension is added after the chooser has closed, so the editor has to ask about
    // take1.vorel itself.
    rig.choosers.answer ({ folder.getChildFile ("take1") });
    ASSERT_NE (rig.dialog(), nullptr);
    EXPECT_EQ (rig.dialog()->getTitle(), "REPLACE PROJECT");
    EXPECT_EQ (rig.dialog()->getMessage(), "take1.vorel already exists. Replace it?");
    EXPECT_EQ (rig.dialog()->getButton (0).getButtonText(), "REPLACE");
    rig.press (1);
    EXPECT_FALSE (e.isJobRunning());
    EXPECT_EQ (vorel::platform::modificationTimeNs (take1), writtenAt);
    // REPLACE saves over it; a name that the swap leaves alone is not asked about.
    e.requestSaveProject (true, {});
    rig.choosers.answer ({ folder.getChildFile ("take1") });
    rig.press (0);
    ASSERT_TRUE (rig.finishJob());
    EXPECT_NE (vorel::platform::modificationTimeNs (take1), writtenAt);
    e.requestSaveProject (true, {});
    // There is no take2.vorel yet, so nothing would be replaced and the answer leads straight to
    // the job.
    rig.choosers.answer ({ folder.getChildFile ("take2") });
    EXPECT_EQ (rig.dialog(), nullptr);
    ASSERT_TRUE (rig.finishJob());
    EXPECT_EQ (rig.label(), "take2" + arrow);
    // The newest project stands first: take2 is at index 0 and take1 has moved to index 1.
    EXPECT_EQ (e.getRecentProjects()[1], take1.getFullPathName());

    // The next SAVE AS of an untitled session starts in the remembered folder.
    EXPECT_EQ (vorel::exporting::getRememberedFolder ("lastProjectFolder"), folder.getFullPathName());

    // A failed save keeps the previous file and project file, and says why.
    const auto missing = folder.getChildFile ("missing");
    e.requestSaveProject (true, {});
    // The folder "missing" was never created. The save must fail rather than create it, which the
    // last line of the test checks.
    rig.choosers.answer ({ missing.getChildFile ("take3.vorel") });
    ASSERT_TRUE (rig.finishJob());
    EXPECT_EQ (e.state().statusText, "SAVE FAILED: Cannot write project");
    EXPECT_EQ (rig.label(), "take2" + arrow);
    EXPECT_EQ (rig.processor().getSession().getProjectFiles().getProjectFile(), folder.getChildFile ("take2.vorel"));
    EXPECT_FALSE (missing.exists());
}

// Saves a project with distinctive editor settings, empties the session, and then leaves it by
// every answer the question offers before reading the settings back. The later part checks which
// changes count as unsaved, and an open that fails.
TEST (ProjectCommands, LeavingAProjectAsksAndOpeningRestoresTheEditorState)
{
    ProjectRig rig (3);
    auto& e = *rig.editor;
    const auto folder = vorel::test::freshFolder ("open");
    const auto a = folder.getChildFile ("a.vorel");
    EXPECT_FALSE (e.hasUnsavedChanges()) << "what the processor held when the editor opened counts as saved";

    // The editor's own state of the project, on the second recorded cell.
    int column = -1, row = -1, filled = 0;
    // Walks the matrix row by row. The counter goes up only for a cell with a sample, because &&
    // stops before ++filled otherwise, and the second such cell sets column and row. With fewer
    // than two recorded cells column stays -1 and the assertion below ends the test.
    for (int r = 0; r < 5 && filled < 2; ++r)
        for (int c = 0; c < 5 && filled < 2; ++c)
            if (rig.harness.session().getCellInfo (c, r).hasSample && ++filled == 2)
                column = c, row = r;
    ASSERT_GE (column, 0);
    // Drafts are stored with 12 places to a row, although only 5 x 5 cells are searched here.
    // Column 2 of row 1, for example, is at 2 + 12 * 1 = 14.
    const int position = column + 12 * row;
    // The cell is selected before the fade is set, because the draft that gets stored is the one
    // of the selected cell.
    e.cellPanel().selectCell (column, row);
    e.audition().playbackMode = CellAudition::roundRobinFirst;
    e.state().exportSettings.format = 1;
    e.state().fromHere = true;
    // The value 321 is looked for again after the reopen, in the first slot of the draft at this
    // cell's position.
    ASSERT_TRUE (e.cellPanel().drafts().setFadeOut (321));
    e.selectSlotBank (1);
    EXPECT_TRUE (e.hasUnsavedChanges());
    e.requestSaveProject (false, {});
    rig.choosers.answer ({ a });
    ASSERT_TRUE (rig.finishJob());
    const auto saved = juce::parseXML (rig.processor().getSession().getProjectFiles().getEditorStateText());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getIntAttribute ("selectedColumn"), column);
    ASSERT_NE (saved->getChildByName ("DRAFT"), nullptr) << "the selected cell's working draft is stored";
    EXPECT_EQ (saved->getChildByName ("DRAFT")->getIntAttribute ("cell"), position);

    // NEW PROJECT of a saved session runs at once.
    e.requestNewProject();
    EXPECT_EQ (rig.dialog(), nullptr);
    EXPECT_EQ (rig.harness.session().getCellCount(), 0);
    EXPECT_EQ (rig.processor().getSession().getProjectFiles().getProjectFile(), juce::File());
    EXPECT_EQ (rig.label(), "Untitled" + arrow);
    EXPECT_FALSE (e.hasUnsavedChanges());
    EXPECT_EQ (e.state().selectedColumn, -1);
    EXPECT_FALSE (e.state().fromHere);

    // An untitled session with recorded audio always asks; CANCEL keeps it.
    recordHits (rig.harness, 1);
    // A file passed in skips the open chooser, so the first thing to appear is the question about
    // the current session.
    e.openProjectFile (a);
    ASSERT_NE (rig.dialog(), nullptr);
    EXPECT_EQ (rig.dialog()->getTitle(), "UNSAVED PROJECT");
    EXPECT_EQ (rig.dialog()->getMessage(), "Save changes before leaving this project?");
    EXPECT_EQ (rig.dialog()->getButton (0).getButtonText(), "SAVE");
    EXPECT_EQ (rig.dialog()->getButton (1).getButtonText(), "DON'T SAVE");
    EXPECT_EQ (rig.dialog()->getButton (2).getButtonText(), "CANCEL");
    // A second request while the question is showing must not get past it: one CANCEL is enough to
    // leave no job running and the recorded cell in place.
    e.openProjectFile (a);
    rig.press (2);
    EXPECT_FALSE (e.isJobRunning());
    EXPECT_EQ (rig.harness.session().getCellCount(), 1);

    // SAVE of an untitled session opens the save chooser; cancelling it keeps the session and drops the open.
    e.openProjectFile (a);
    rig.press (0);
    ASSERT_TRUE (rig.choosers.isOpen());
    EXPECT_EQ (rig.choosers.requests.back().title, "Save Vorel project");
    rig.choosers.cancel();
    EXPECT_FALSE (e.isJobRunning());
    EXPECT_EQ (rig.processor().getSession().getProjectFiles().getProjectFile(), juce::File());

    // DON'T SAVE opens the project: the session and the editor come back as saved.
    e.openProjectFile (a);
    rig.press (1);
    ASSERT_TRUE (rig.finishJob());
    // The session reports the missing input because the harness has no audio device. The same text
    // appears as the status and in the fallback dialog, and the open still counts as successful.
    EXPECT_EQ (e.state().statusText, noInput);
    auto* fallback = dynamic_cast<ChoiceDialogComponent*> (e.presetFallbackDialog.get());
    ASSERT_NE (fallback, nullptr);
    EXPECT_EQ (fallback->getTitle(), "PRESET FALLBACK");
    EXPECT_EQ (fallback->getMessage(), noInput);
    EXPECT_EQ (rig.processor().getSession().writeStateXml()->getChildByName ("SLOTS")->getFirstChildElement()->getIntAttribute ("noiseFloorLearned"), 0)
        << "noise floors are learned again";
    e.closeDialog (&VorelAudioProcessorEditor::presetFallbackDialog);
    EXPECT_EQ (rig.harness.session().getCellCount(), 3);
    EXPECT_EQ (e.state().selectedColumn, column);
    EXPECT_EQ (e.state().selectedRow, row);
    EXPECT_EQ (e.state().slotBank, 1);
    // Both the stored bank and its button are checked, since restoring the state alone would leave
    // the buttons showing the old bank.
    EXPECT_TRUE (e.slotBankButtons[1].getToggleState());
    EXPECT_EQ (e.audition().playbackMode, (int) CellAudition::roundRobinFirst);
    EXPECT_EQ (e.state().exportSettings.format, 1);
    EXPECT_TRUE (e.state().fromHere);
    EXPECT_TRUE (e.cellPanel().drafts().allDrafts()[(size_t) position].valid);
    EXPECT_EQ (e.cellPanel().drafts().allDrafts()[(size_t) position].request.slots[0].fadeOutMs, 321);
    EXPECT_FALSE (e.isJobRunning()) << "the empty INSTRUMENT reported back at once";
    EXPECT_FALSE (e.hasUnsavedChanges());
    EXPECT_EQ (rig.label(), "a" + arrow);

    // A saved, unchanged project asks only whether to replace it; OPEN does, CANCEL keeps it.
    e.openProjectFile (a);
    ASSERT_NE (rig.dialog(), nullptr);
    EXPECT_EQ (rig.dialog()->getTitle(), "OPEN PROJECT");
    EXPECT_EQ (rig.dialog()->getMessage(), "Replace the current project with the selected one?");
    // With two buttons, index 0 is OPEN and index 1 is CANCEL. In the three-button question index
    // 1 is DON'T SAVE, so the same press(1) keeps the project here but discards it there.
    EXPECT_FALSE (rig.dialog()->hasThirdButton());
    rig.press (1);
    EXPECT_FALSE (e.isJobRunning());
    e.openProjectFile (a);
    rig.press (0);
    ASSERT_TRUE (rig.finishJob());
    EXPECT_EQ (e.state().statusText, noInput);
    e.closeDialog (&VorelAudioProcessorEditor::presetFallbackDialog);

    // A view change leaves it saved; a changed playback mode does not, and setting it back saves it again.
    e.cellPanel().selectCell (0, 0);
    e.selectSlotBank (0);
    e.state().cellPanelExpanded = true;
    EXPECT_FALSE (e.hasUnsavedChanges());
    e.audition().playbackMode = CellAudition::velocityFirst;
    EXPECT_TRUE (e.hasUnsavedChanges());
    e.audition().playbackMode = CellAudition::roundRobinFirst;
    EXPECT_FALSE (e.hasUnsavedChanges());

    // A file that has gone fails in the open job with the reader's message; the session stays.
    const auto gone = folder.getChildFile ("gone.vorel");
    // The missing file is not noticed on request. The question still comes, and only the job that
    // follows finds that there is nothing to read.
    e.openProjectFile (gone);
    rig.press (0);
    ASSERT_TRUE (rig.finishJob());
    EXPECT_TRUE (e.state().statusText.startsWith ("OPEN FAILED: ")) << e.state().statusText;
    EXPECT_EQ (rig.processor().getSession().getProjectFiles().getProjectFile(), a);
}

// Arming capture stands in for a recording. A project command given meanwhile is held back, and
// the first tick after disarming carries it out.
TEST (ProjectCommands, ActionsWaitForRecordingOneAtATimeAndTheChooserStartsWhereTheProjectIs)
{
    ProjectRig rig;
    auto& e = *rig.editor;
    auto& p = rig.processor();
    // This setting also differs from the saved state, which is why opening the dropped file later
    // brings the unsaved-changes question although nothing was recorded.
    p.getSession().setManualNoiseFloorEnabled (true);
    p.getSession().setCaptureArmed (true);
    ASSERT_TRUE (p.getSession().isCaptureArmed());

    // An empty file means that the user has yet to choose one, so this is the command that leads
    // to the open chooser.
    e.openProjectFile ({});
    EXPECT_EQ (e.state().statusText, juce::String (juce::CharPointer_UTF8 ("PROJECT ACTION PENDING \xe2\x80\x94 FINISHING CURRENT OPERATION")));
    EXPECT_TRUE (e.recordRange().pausePending) << "a pause after the current take";
    e.requestNewProject(); // ignored: one action waits already
    rig.tick (10);
    EXPECT_FALSE (rig.choosers.isOpen()) << "nothing runs while recording";

    p.getSession().setCaptureArmed (false);
    rig.tick();
    ASSERT_TRUE (rig.choosers.isOpen());
    const auto& request = rig.choosers.requests.back();
    EXPECT_EQ (request.title, "Open Vorel project");
    EXPECT_EQ (request.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
    EXPECT_EQ (request.initial, vorel::platform::documentsFolder());
    rig.choosers.cancel();
    // Gives a command that had been queued behind the first one ten more chances to run.
    rig.tick (10);
    EXPECT_EQ (rig.choosers.requests.size(), 1u) << "the second command was dropped";
    EXPECT_FALSE (rig.choosers.isOpen());

    // Once a project is open, OPEN PROJECT... starts at its file, and at the remembered folder once it is deleted.
    const auto folder = vorel::test::freshFolder ("chooser");
    const auto dropped = folder.getChildFile ("song.vorel");
    juce::String ignored;
    // Written through the session directly, with an EDITOR element that has no attributes. No
    // chooser or editor job is involved, so the count of requests and the dialogs stay as they
    // were.
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().getProjectFiles().writeProject (dropped, juce::XmlElement ("EDITOR")), ignored)) << ignored;
    // Dropped during a recording, the project waits for the recording's end, then asks and opens.
    p.getSession().setCaptureArmed (true);
    // The drag is accepted even while armed; it is the open that waits, not the drop.
    ASSERT_TRUE (e.isInterestedInFileDrag ({ dropped.getFullPathName() }));
    e.filesDropped ({ dropped.getFullPathName() }, 10, 10);
    EXPECT_TRUE (e.state().statusText.startsWith ("PROJECT ACTION PENDING"));
    EXPECT_EQ (rig.dialog(), nullptr);
    p.getSession().setCaptureArmed (false);
    rig.tick();
    rig.press (1); // DON'T SAVE: the manual noise floor set above is not kept
    ASSERT_TRUE (rig.finishJob());
    EXPECT_EQ (p.getSession().getProjectFiles().getProjectFile(), dropped);
    e.openProjectFile ({});
    EXPECT_EQ (rig.choosers.requests.back().initial, dropped);
    rig.choosers.cancel();
    // With the project file deleted the chooser can no longer start at it and falls back to the
    // folder remembered from the open.
    dropped.deleteFile();
    e.openProjectFile ({});
    EXPECT_EQ (rig.choosers.requests.back().initial, folder);
    rig.choosers.cancel();
}

// The editor's part of a project is taken over whole or not at all, and its failure does not undo
// the session's part, which has already been opened.
TEST (ProjectCommands, AnEditorStateThatCannotBeReadIsShownAndTheRestOfTheOpenStands)
{
    ProjectRig rig (2);
    auto& e = *rig.editor;
    const auto file = vorel::test::freshFolder ("bad").getChildFile ("bad.vorel");
    juce::XmlElement editorState ("EDITOR");
    editorState.setAttribute ("selectedColumn", 1);
    // "inf" is not a finite number, so reading this attribute fails. The selectedColumn of 1
    // beside it is valid, yet must not be applied on its own.
    editorState.setAttribute ("viewStart", "inf");
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (rig.processor().getSession().getProjectFiles().writeProject (file, editorState), message)) << message;

    // Column 0 differs both from the file's 1 and from the -1 of an empty selection, so the check
    // after the open can tell a partial restore and a reset from an untouched editor.
    e.cellPanel().selectCell (0, 0);
    e.openProjectFile (file);
    rig.press (1); // DON'T SAVE the untitled recording
    ASSERT_TRUE (rig.finishJob());
    // Both messages are kept: the session's warning first, then the editor's, joined by a slash.
    EXPECT_EQ (e.state().statusText, noInput + "  /  EDITOR STATE NOT RESTORED: Invalid project number");
    EXPECT_EQ (e.state().selectedColumn, 0) << "the editor stays as it was";
    EXPECT_EQ (rig.processor().getSession().getProjectFiles().getProjectFile(), file);
    EXPECT_EQ (e.getRecentProjects()[0], file.getFullPathName());
    EXPECT_FALSE (e.hasUnsavedChanges());
}

// CLEAR MATRIX empties the cells but keeps settings and project file, so the session then counts
// as changed. RESET ALL also drops the project file and ends in a session that counts as saved.
TEST (ProjectCommands, ClearMatrixKeepsTheProjectResetAllLeavesItAndTheMenuOpensRecentEntries)
{
    ProjectRig rig (3);
    auto& e = *rig.editor;
    const auto file = vorel::test::freshFolder ("reset").getChildFile ("kit.vorel");
    e.requestSaveProject (false, {});
    rig.choosers.answer ({ file });
    ASSERT_TRUE (rig.finishJob());

    auto resetDialog = [&e] { return dynamic_cast<ChoiceDialogComponent*> (e.resetDialog.get()); };
    // Does for the reset dialog what ProjectRig::press does for the project dialog, which looks at
    // another member. Here the wait is for no dialog at all.
    auto pressReset = [&] (int button) {
        auto* shown = resetDialog();
        ASSERT_NE (shown, nullptr);
        shown->getButton (button).onClick();
        ASSERT_TRUE (vorel::test::pumpMessagesUntil ([&] { return resetDialog() == nullptr; }));
    };
    e.openResetDialog();
    ASSERT_NE (resetDialog(), nullptr);
    EXPECT_EQ (resetDialog()->getTitle(), "RESET");
    EXPECT_EQ (resetDialog()->getButton (0).getButtonText(), "RESET ALL");
    EXPECT_EQ (resetDialog()->getButton (1).getButtonText(), "CLEAR MATRIX");
    EXPECT_EQ (resetDialog()->getButton (2).getButtonText(), "CANCEL");
    e.state().statusText = "READY";
    pressReset (2);
    EXPECT_EQ (e.state().statusText, "READY");

    // Set before the clearing, so that the value read afterwards shows whether settings were
    // touched.
    rig.harness.session().setRetriggerMs (90);
    e.openResetDialog();
    pressReset (1);
    EXPECT_EQ (e.state().statusText, "MATRIX CLEARED");
    EXPECT_EQ (rig.harness.session().getCellCount(), 0);
    EXPECT_EQ (rig.harness.session().getRetriggerMs(), 90) << "settings stay";
    EXPECT_EQ (rig.processor().getSession().getProjectFiles().getProjectFile(), file) << "the project binding stays";
    e.updateProjectLabel();
    EXPECT_EQ (rig.label(), "kit *" + arrow);

    // The recent entry opens through the same question.
    e.handleProjectMenuResult (2000);
    ASSERT_NE (rig.dialog(), nullptr);
    EXPECT_EQ (rig.dialog()->getTitle(), "UNSAVED PROJECT");
    rig.press (1);
    ASSERT_TRUE (rig.finishJob());
    EXPECT_EQ (rig.harness.session().getCellCount(), 3);
    e.handleProjectMenuResult (2001); // beyond the list: nothing
    // Zero is what a JUCE popup menu returns when it is dismissed without a choice, so it must do
    // nothing.
    e.handleProjectMenuResult (0);
    EXPECT_EQ (rig.dialog(), nullptr);

    e.openResetDialog();
    pressReset (0);
    EXPECT_EQ (e.state().statusText, "DEFAULTS RESTORED");
    EXPECT_EQ (rig.processor().getSession().getProjectFiles().getProjectFile(), juce::File());
    EXPECT_EQ (rig.harness.session().getCellCount(), 0);
    EXPECT_FALSE (e.hasUnsavedChanges());
    EXPECT_EQ (rig.label(), "Untitled" + arrow);
}

// Takes snapshots of the session, the editor and the files once, then tries five unreadable files
// in turn. All of them are compared with the same snapshots, so anything one failed open leaves
// behind shows in that case's trace.
TEST (ProjectCommands, ACorruptOrForeignFileFailsWithItsReasonAndLeavesTheSessionAsItWas)
{
    ProjectRig rig (3);
    auto& e = *rig.editor;
    const auto folder = vorel::test::freshFolder ("broken");
    const auto saved = folder.getChildFile ("kit.vorel");
    e.requestSaveProject (false, {});
    rig.choosers.answer ({ saved });
    ASSERT_TRUE (rig.finishJob());
    ASSERT_EQ (rig.processor().getSession().getProjectFiles().getProjectFile(), saved);
    // (loadFileAsData appends to the block)
    auto bytesOf = [] (const juce::File& f) {
        juce::MemoryBlock data;
        f.loadFileAsData (data);
        return data;
    };
    // Guards the damaged cases below: the file must be large enough for half of it, and for 64
    // bytes from its third, to be a real part of its contents.
    ASSERT_GT (bytesOf (saved).getSize(), 1000u);

    // What the user has open, and what the files hold, before each attempt.
    e.cellPanel().selectCell (1, 0);
    e.audition().playbackMode = CellAudition::velocityFirst;
    e.requestSaveProject (false, {});
    ASSERT_TRUE (rig.finishJob());
    const auto savedBytes = bytesOf (saved);
    const auto cells = rig.harness.session().getCellCount();
    const auto editorText = rig.processor().getSession().getProjectFiles().getEditorStateText();
    const auto processorState = rig.processor().getSession().writeStateXml()->toString();
    const auto recent = e.getRecentProjects();

    // The change works on a copy, so savedBytes stays fit for the comparison at the end of each
    // case.
    auto bytesWith = [&] (const std::function<void (juce::MemoryBlock&)>& change) {
        auto copy = savedBytes;
        change (copy);
        return copy;
    };
    juce::MemoryBlock foreignZip;
    {
        juce::ZipFile::Builder zip;
        const auto readme = folder.getChildFile ("readme.txt");
        readme.replaceWithText ("not a drum kit");
        zip.addFile (readme, 9, "readme.txt");
        // The stream may reserve more of the block than it has written and trims it when
        // destroyed. The enclosing scope ends the stream before foreignZip is copied into the
        // cases.
        juce::MemoryOutputStream out (foreignZip, false);
        ASSERT_TRUE (zip.writeToStream (out, nullptr));
    }
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
    } cases[] = {
        { "text.vorel", juce::MemoryBlock ("a text file\n", 12) },
        { "empty.vorel", juce::MemoryBlock() },
        { "other-program.vorel", foreignZip },
        { "truncated.vorel", bytesWith ([] (juce::MemoryBlock& b) { b.setSize (b.getSize() / 2); }) },
        { "damaged.vorel", bytesWith ([] (juce::MemoryBlock& b) {
              // Flips bits in 64 bytes starting at a third of the file; for 3000 bytes these are
              // 1000 to 1063. As the mask is not zero, each of these bytes really changes, while
              // the length stays the same.
              for (size_t i = b.getSize() / 3; i < b.getSize() / 3 + 64; ++i)
                  b[i] = (char) (b[i] ^ 0x5a);
          }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bad = folder.getChildFile (c.name);
        ASSERT_TRUE (bad.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        e.openProjectFile (bad);
        ASSERT_NE (rig.dialog(), nullptr);
        EXPECT_EQ (rig.dialog()->getTitle(), "OPEN PROJECT");
        rig.press (0);
        ASSERT_TRUE (rig.finishJob());

        const auto& status = e.state().statusText;
        EXPECT_TRUE (status.startsWith ("OPEN FAILED: ")) << status;
        // The prefix has 13 characters, so the status must be longer than 21: at least 9
        // characters of reason have to follow.
        EXPECT_GT (status.length(), juce::String ("OPEN FAILED: ").length() + 8) << "a reason: " << status;
        EXPECT_EQ (rig.processor().getSession().getProjectFiles().getProjectFile(), saved);
        EXPECT_EQ (rig.harness.session().getCellCount(), cells);
        EXPECT_EQ (rig.processor().getSession().getProjectFiles().getEditorStateText(), editorText);
        EXPECT_EQ (rig.processor().getSession().writeStateXml()->toString(), processorState);
        EXPECT_EQ (e.state().selectedColumn, 1);
        EXPECT_EQ (e.audition().playbackMode, CellAudition::velocityFirst);
        EXPECT_FALSE (e.hasUnsavedChanges());
        EXPECT_EQ (rig.label(), "kit" + arrow);
        EXPECT_EQ (e.getRecentProjects(), recent) << "a file that did not open is no recent project";
        // Compared inside EXPECT_TRUE, so that a failure does not print the binary contents.
        EXPECT_TRUE (bytesOf (bad) == c.bytes) << "the file that failed is left as it was";
        EXPECT_TRUE (bytesOf (saved) == savedBytes);
    }
}

// Each pass records, saves, empties the session, reopens the file and saves it under a second
// name. The two files are then compared member by member, which leaves out differences in the
// archive around them.
TEST (ProjectCommands, ASavedSessionReopensAndSavesToTheSameBytesAlsoAfterANewProject)
{
    ProjectRig rig;
    auto& e = *rig.editor;
    const auto folder = vorel::test::freshFolder ("same");
    // Every member of a project, by name, as unzip extracts it.
    auto members = [&folder] (const juce::File& project) {
        // Each project gets a folder of its own name, such as first-1 for first-1.vorel, so the
        // members of two files are not mixed.
        const auto into = folder.getChildFile (project.getFileNameWithoutExtension());
        vorel::test::runCommand ({ "unzip", "-q", "-o", project.getFullPathName(), "-d", into.getFullPathName() });
        std::map<juce::String, juce::MemoryBlock> found;
        for (const auto& f : into.findChildFiles (juce::File::findFiles, true))
            f.loadFileAsData (found[f.getRelativePathFrom (into)]);
        // The waveform's view range is first fitted when the cell is shown, which this editor without a
        // timer never does before the first save; it is view state, left out of the comparison.
        if (auto xml = juce::parseXML (found["project.xml"].toString()))
        {
            for (auto* element : xml->getChildWithTagNameIterator ("EDITOR"))
                for (const auto* name : { "viewStart", "viewEnd" })
                    element->removeAttribute (name);
            // Both files go through the same parsing and writing, so the text differs only where
            // the elements differ. If the XML cannot be parsed, the extracted bytes are compared
            // unchanged.
            const auto text = xml->toString();
            found["project.xml"] = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }
        return found;
    };
    // Works without pressing a dialog only because each name is used once; an existing file
    // reached by adding the extension would bring up the replace question.
    auto saveAs = [&] (const juce::File& file) {
        e.requestSaveProject (true, {});
        rig.choosers.answer ({ file });
        return rig.finishJob();
    };

    for (const bool afterNewProject : { false, true })
    {
        SCOPED_TRACE (afterNewProject ? "after NEW PROJECT" : "first session");
        // The first pass ended with a save, so this runs without a question. The second pass shows
        // whether anything of the earlier project finds its way into a new one.
        if (afterNewProject)
            e.requestNewProject();
        recordHits (rig.harness, 2);
        const auto first = folder.getChildFile (afterNewProject ? "new-1.vorel" : "first-1.vorel");
        const auto second = folder.getChildFile (afterNewProject ? "new-2.vorel" : "first-2.vorel");
        ASSERT_TRUE (saveAs (first));
        // Leaves an empty session that counts as saved, so the open below goes straight to its job
        // and no button has to be pressed.
        e.requestNewProject();
        e.openProjectFile (first);
        ASSERT_TRUE (rig.finishJob());
        if (rig.editor->presetFallbackDialog != nullptr)
            e.closeDialog (&VorelAudioProcessorEditor::presetFallbackDialog);
        ASSERT_TRUE (saveAs (second));
        const auto before = members (first), after = members (second);
        // If unzip failed for both files, the two results would be equally empty and agree.
        // Requiring more than two members rules that out, and equal sizes with each name found in
        // both make the sets of names the same.
        ASSERT_GT (before.size(), 2u);
        ASSERT_EQ (before.size(), after.size());
        for (const auto& [name, data] : before)
            EXPECT_TRUE (after.count (name) == 1 && after.at (name) == data) << name << " differs after the reopen";
    }
}
