// EXPORT in the editor, in the test's own process: the dialog over the editor with the remembered options,
// its EXPORT starting the EXPORTING PACKAGE job on a matrix recorded through processBlock, the result told
// in the message panel, and an EXPORT while another job runs.
#include "editor/EditorServices.h"
#include "editor/PluginDialog.h"
#include "editor/matrix/TakeReviewBar.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "export/ExportDialog.h"
#include "hosting/VirtualInstrumentHost.h"
#include "settings/UiSettings.h"
#include "support/FakeEditorServices.h"
#include "support/ProcessorHarness.h"
#include "support/ScopedEnv.h"
#include "support/SignalGenerators.h"
#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

using namespace vorel::ui;
using vorel::exporting::Options;

namespace
{
// A private package key for key ID 1, for the run of one test.
struct TestPackageKey
{
    // Prepares the key before any other part of the rig exists: a fresh file with 64 random hex
    // digits, readable and writable by its owner alone, whose path is then put into the
    // environment. The path is known only inside this body, which is why env is a pointer filled
    // in here rather than a plain member.
    TestPackageKey()
    {
        file = vorel::test::freshFolder ("key").getChildFile ("dki-1.key");
        juce::String hex;
        juce::Random random;
        // Each of the 32 bytes must give exactly two digits. toHexString drops leading zeros, so
        // 10 comes out as "a" and is padded to "0a"; without the padding the length of the key
        // would vary from run to run.
        for (int i = 0; i < 32; ++i)
            hex << juce::String::toHexString (random.nextInt (256)).paddedLeft ('0', 2);
        file.replaceWithText (hex);
        ::chmod (file.getFullPathName().toRawUTF8(), 0600);
        // Set last, so that the variable never names a file that is still empty or has wider
        // permissions.
        env = std::make_unique<vorel::test::ScopedEnv> ("VOREL_DKI_KEY_FILE", file.getFullPathName().toRawUTF8());
    }
    juce::File file;
    std::unique_ptr<vorel::test::ScopedEnv> env;
};

struct ExportRig
{
    // Passing false leaves the recorded pass in review, for the test of what the export page does
    // before it is accepted.
    explicit ExportRig (bool acceptTheReview = true)
    {
        // Options stored by an earlier test must not reach this one's dialog, so the settings file
        // goes before the editor is built and again in the destructor.
        vorel::settings::uiSettingsFile().deleteFile();
        vorel::VirtualInstrumentHost::setScanWorkerExecutable (vorel::test::applicationBinary());
        recordMatrix (acceptTheReview);
        editor = std::make_unique<VorelAudioProcessorEditor> (harness.processor());
        editor->stopTimer(); // the test is the clock
        editor->setSize (700, 573);
    }
    // The order matters. Closing the panel searches the editor's children, so it needs the editor;
    // the wait for the instrument task goes through the processor, which the editor refers to and
    // which must outlive it. The settings file goes last, after everything that could still write
    // to it.
    ~ExportRig()
    {
        closeMessagePanel();
        editor = nullptr;
        harness.processor().getSession().getInstrumentControl().waitForVirtualInstrumentTask();
        vorel::settings::uiSettingsFile().deleteFile();
    }

    // Rising hits on two microphones, recorded into a 2 x 2 matrix (and accepted).
    void recordMatrix (bool acceptTheReview)
    {
        // A separate void function because ASSERT_TRUE returns from the function it stands in,
        // which a constructor does not allow. A failure leaves only this helper: it is recorded,
        // but the constructor and the test's body go on.
        auto& s = harness.session();
        // Slot index 1 is the second microphone. The first keeps its default name, so the exported
        // paths show both SLOT1 and a given name with a space in it.
        s.setSlotName (1, "Snare Top");
        harness.recordTwoMicrophonePass();
        ASSERT_TRUE (s.isMatrixComplete());
        if (acceptTheReview)
        {
            ASSERT_TRUE (s.acceptReview());
        }
    }

    // Takes the same route as the EXPORT button. The reference is good only while the dialog is
    // open; after EXPORT or CANCEL the tests ask getExportDialog() again.
    ExportDialog& openDialog()
    {
        editor->handleExportClick();
        auto* dialog = editor->getExportDialog();
        EXPECT_NE (dialog, nullptr);
        return *dialog;
    }

    void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (2); }
    // One step of the editor's time: deliver waiting messages, run the timer callback, then move
    // the fake clock by 4 ms. The editor's own timer is stopped, so its clock stands still between
    // ticks.
    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            pump();
            editor->timerCallback();
            clock.now += 4.0;
        }
    }
    // Runs the editor's clock until the message panel shows, at most ten seconds of it.
    vorel::PluginDialog* waitForMessagePanel()
    {
        // 2500 ticks of 4 ms are 10 000 ms on the fake clock. The job works in real time, and the
        // 2 ms message loop in each tick gives it about five seconds of that. A null result means
        // the time ran out, so callers assert on it.
        for (int i = 0; i < 2500; ++i)
        {
            if (auto* panel = messagePanel())
                return panel;
            tick();
        }
        return nullptr;
    }
    // The panel is found by its type among the editor's direct children; null means that none is
    // showing.
    vorel::PluginDialog* messagePanel() const
    {
        for (auto* child : editor->getChildren())
            if (auto* panel = dynamic_cast<vorel::PluginDialog*> (child))
                return panel;
        return nullptr;
    }
    void closeMessagePanel()
    {
        // Does nothing without a panel, so the destructor can call it in any state. The panel may
        // need some messages to go away, so up to 50 loops of 2 ms are allowed, and the wait ends
        // as soon as it is gone.
        if (auto* panel = messagePanel())
        {
            panel->handleButton (1);
            for (int i = 0; i < 50 && messagePanel() != nullptr; ++i)
                pump();
        }
    }

    static void type (juce::TextEditor& e, const juce::String& text)
    {
        // JUCE posts the change callback of a text editor as a message, so the dialog hears of the
        // new text only once the loop has run. Reading a preview without that would show the old
        // name.
        e.setText (text, juce::sendNotification);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    static void setToggle (juce::Button& b, bool on)
    {
        // A click flips the toggle, so it is sent only when the state differs. Clicking, rather
        // than setting the state, runs the same handlers as a user's click; JUCE delivers it as a
        // message, hence the loop after it.
        if (b.getToggleState() != on)
            b.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    static void click (juce::Button& b)
    {
        b.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    // Members are built in this order and destroyed in reverse. The key is in the environment and
    // the fake clock is installed before the processor and the editor exist, and the services hold
    // a pointer to the clock, so the clock must come before them.
    TestPackageKey key;
    vorel::test::FakeClock clock;
    ScopedEditorServices services { { &clock, nullptr, nullptr, nullptr } };
    vorel::test::ProcessorHarness harness { 48000.0, 512, 4 };
    std::unique_ptr<VorelAudioProcessorEditor> editor;
};

juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray names;
    // Searches all levels but lists files only, so an export that leaves nothing but empty folders
    // still counts as having written nothing.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
        names.add (f.getRelativePathFrom (folder));
    // The order of a folder search is not defined; sorted lists can be compared directly, as the
    // test of a refused second export does.
    names.sort (false);
    return names;
}
} // namespace

TEST (ExportCommand, TheDialogsExportWritesTheNamesItsPreviewShowedAndTellsTheResult)
{
    ExportRig rig;
    auto& dialog = rig.openDialog();
    auto& e = *rig.editor;

    // Over the whole editor, on top, with the first enabled slot that has a source in its previews.
    EXPECT_EQ (dialog.getParentComponent(), &e);
    EXPECT_EQ (dialog.getBounds(), e.getLocalBounds());
    EXPECT_EQ (e.getChildren().getLast(), &dialog);
    // With no instrument name typed yet the default "Instrument" stands in, followed by the slot,
    // the first velocity and the first round robin.
    EXPECT_EQ (dialog.getPreviewLabel (0).getText(), "Instrument_SLOT1_V01_RR01.wav");
    EXPECT_TRUE (dialog.getExportButton().isEnabled());
    EXPECT_EQ (dialog.getNoteLabel().getText(), "") << "nothing unapplied after a plain recording";

    const auto destination = vorel::test::freshFolder ("command-export");
    ExportRig::type (dialog.getInstrumentEditor(), "Kit");
    ExportRig::type (dialog.getMixEditor(), "Room");
    ExportRig::type (dialog.getDestinationEditor(), destination.getFullPathName());
    // Toggle 2 adds DKI, the format the rig's key file is there for. WAV is already on, as the
    // WAV/RAW paths below show, so one export writes both.
    ExportRig::setToggle (dialog.getFormatToggle (2), true);
    // This box uses an item number, 5 for 96 kHz, while the bit depth box below uses the depth
    // itself as its ID. The synchronous notification lets the dialog take each choice before the
    // next line.
    dialog.getSampleRateBox().setSelectedId (5, juce::sendNotificationSync); // 96 kHz
    dialog.getBitDepthBox().setSelectedId (16, juce::sendNotificationSync);
    // Copied now because the dialog is gone after EXPORT; the copies are looked up on disk further
    // down.
    const auto rawPreview = dialog.getPreviewLabel (0).getText();
    const auto dkiPreview = dialog.getPreviewLabel (2).getText();
    EXPECT_EQ (rawPreview, "Kit_SLOT1_V01_RR01.wav");
    EXPECT_EQ (dkiPreview, "Kit_Room.dki");

    ExportRig::click (dialog.getExportButton());
    EXPECT_EQ (e.getExportDialog(), nullptr) << "the dialog closes once the job has started";
    EXPECT_TRUE (e.isJobRunning());

    auto* panel = rig.waitForMessagePanel();
    ASSERT_NE (panel, nullptr);
    // Listed only after the panel has shown, when the job has ended. The number in the message is
    // checked against what is really in the folder, not against a fixed count.
    const auto files = filesBelow (destination);
    EXPECT_EQ (panel->getTitle(), "EXPORT COMPLETE") << panel->getMessage();
    EXPECT_EQ (panel->getIconKind(), vorel::PluginDialog::Icon::success);
    EXPECT_EQ (panel->getMessage(), "Exported " + juce::String (files.size()) + " files to " + destination.getFullPathName());
    EXPECT_TRUE (panel->isCurrentlyModal());
    ASSERT_EQ (panel->getNumButtons(), 1);
    EXPECT_EQ (panel->getButton (0)->getButtonText(), "OK");

    // The preview's names are on disk, at the chosen rate and depth.
    EXPECT_TRUE (files.contains ("WAV/RAW/SLOT1/" + rawPreview)) << files.joinIntoString ("\n");
    // Second microphone, second velocity, second round robin: the far corner of the 2 x 2 matrix
    // was exported as well as its first cell.
    EXPECT_TRUE (files.contains ("WAV/RAW/Snare Top/Kit_Snare Top_V02_RR02.wav")) << files.joinIntoString ("\n");
    EXPECT_TRUE (files.contains ("DKI/" + dkiPreview));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (destination.getChildFile ("WAV/RAW/SLOT1/" + rawPreview)));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 96000.0);
    EXPECT_EQ (reader->bitsPerSample, 16u);

    // The folder and the options are remembered; OK ends the panel.
    EXPECT_EQ (vorel::exporting::getRememberedFolder ("lastExportFolder"), destination.getFullPathName());
    // The options are checked in both places that keep them: the stored XML, read back through
    // Options::fromXml, and the state of the running editor.
    const auto stored = juce::parseXML (vorel::settings::getUiValue ("exportPackage", {}, vorel::settings::UiFile::testDirectory));
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (Options::fromXml (stored.get()).instrument, "Kit");
    EXPECT_EQ (e.state().exportOptions.rate, 96000.0);
    // Must be closed before the next wait, since waitForMessagePanel returns any panel already
    // showing and would hand back this one.
    rig.closeMessagePanel();
    EXPECT_EQ (rig.messagePanel(), nullptr);

    // The same export again is refused by the existing files: the panel says so, the folder stays remembered.
    const auto other = vorel::test::freshFolder ("command-other");
    // A marker that differs from the export's destination. It shows two things: the dialog takes
    // its folder from the last options and not from this value, and a refused export leaves this
    // value alone.
    vorel::exporting::setRememberedFolder ("lastExportFolder", other);
    auto& again = rig.openDialog();
    EXPECT_EQ (again.getDestinationEditor().getText(), destination.getFullPathName()) << "the last EXPORT's options";
    EXPECT_EQ (again.getInstrumentEditor().getText(), "Kit");
    ExportRig::click (again.getExportButton());
    panel = rig.waitForMessagePanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getTitle(), "EXPORT NOT COMPLETED");
    EXPECT_EQ (panel->getIconKind(), vorel::PluginDialog::Icon::alert);
    EXPECT_TRUE (panel->getMessage().startsWith ("Nothing exported: a file already exists:\n")) << panel->getMessage();
    EXPECT_EQ (vorel::exporting::getRememberedFolder ("lastExportFolder"), other.getFullPathName());
    EXPECT_EQ (filesBelow (destination), files);
}

TEST (ExportCommand, ExportWhileAnotherJobRunsKeepsTheDialogAndSaysWhy)
{
    ExportRig rig;
    auto& e = *rig.editor;
    // The other job blocks on this promise until the test lets it go. A shared_future can be
    // copied into the job's closure, which a plain future cannot. The rig is declared first and so
    // destroyed last: if an assertion ends the test early, the promise goes before the editor
    // does, and that also ends the wait.
    std::promise<void> release;
    auto gate = release.get_future().share();
    bool otherDone = false;
    ASSERT_TRUE (e.runBackgroundOperation ("AUTO TRIM", [gate] (const OperationProgress&) -> vorel::Reported {
        gate.wait();
        return juce::Result::ok();
    }, [&] (bool, const juce::String&) { otherDone = true; }));

    // The dialog may open while the job runs (the overlay covers the editor in use); EXPORT is refused.
    auto& dialog = rig.openDialog();
    const auto destination = vorel::test::freshFolder ("command-busy");
    ExportRig::type (dialog.getDestinationEditor(), destination.getFullPathName());
    ExportRig::click (dialog.getExportButton());
    // An assertion that ends the test, because the lines below go on using this dialog.
    ASSERT_EQ (e.getExportDialog(), &dialog) << "the dialog stays with the user's choices";
    EXPECT_EQ (dialog.getNoteLabel().getText(),
               "Export did not start: AUTO TRIM is still running. Press EXPORT again when it has finished.");
    EXPECT_EQ (e.getJobRunner().getTitle(), "AUTO TRIM");

    // The gate is opened first; ticks alone could not finish a job that is still waiting. 1000
    // ticks are 4 seconds on the fake clock.
    release.set_value();
    for (int i = 0; i < 1000 && ! otherDone; ++i)
        rig.tick();
    ASSERT_TRUE (otherDone);
    // The refused EXPORT was not queued either: nothing appears in the folder once the other job
    // is done.
    EXPECT_TRUE (filesBelow (destination).isEmpty());

    ExportRig::click (dialog.getExportButton());
    EXPECT_EQ (e.getExportDialog(), nullptr);
    auto* panel = rig.waitForMessagePanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getTitle(), "EXPORT COMPLETE") << panel->getMessage();
    EXPECT_FALSE (filesBelow (destination).isEmpty());
}

TEST (ExportCommand, TheDialogStartsFromTheRememberedOptionsWithTheNamingProfilesAndKeepsItsEdits)
{
    ExportRig rig;
    auto& e = *rig.editor;
    const auto folder = vorel::test::freshFolder ("command-remembered");

    // The last EXPORT of an earlier run, and the settings panel's naming profiles.
    Options last;
    last.instrument = "Toms";
    last.destination = folder.getFullPathName();
    // AIFF alone, without WAV, so the first preview below ends in ".aiff".
    last.formats = Options::aiffBit;
    // A template that must lose: the raw file name follows the one saved by saveExportNaming
    // below, so the preview is "Toms-SLOT1-RR1.aiff" and not a name starting with "ignored_".
    last.rawTemplate = "ignored_{rr}";
    // Written while the editor already exists, so the checks below hold only if these values are
    // read when the dialog opens.
    vorel::settings::setUiValue ("exportPackage", last.toXml()->toString(), vorel::settings::UiFile::testDirectory);
    Options profiles;
    profiles.mixTemplate = "{mix}-{index:03}";
    profiles.dkiTemplate = "{instrument}";
    vorel::settings::setUiValue ("exportNamingProfiles", profiles.toXml()->toString());
    vorel::saveExportNaming ("{instrument}-{slot_name}-{rr}", {});

    e.getSession().setDynamicsPreview (true);
    auto& dialog = rig.openDialog();
    EXPECT_EQ (dialog.getInstrumentEditor().getText(), "Toms");
    EXPECT_EQ (dialog.getDestinationEditor().getText(), folder.getFullPathName());
    EXPECT_TRUE (dialog.getFormatToggle (1).getToggleState());
    EXPECT_EQ (dialog.getPreviewLabel (0).getText(), "Toms-SLOT1-RR1.aiff");
    EXPECT_EQ (dialog.getOptions().mixTemplate, "{mix}-{index:03}");
    EXPECT_EQ (dialog.getOptions().dkiTemplate, "{instrument}");
    EXPECT_TRUE (dialog.getNoteLabel().getText().startsWith (ExportDialog::unappliedEditsNote)) << "the dynamics preview is on";
    e.getSession().setDynamicsPreview (false);

    // Asked again while open: the same dialog with its edits, in front.
    ExportRig::type (dialog.getInstrumentEditor(), "Toms 2");
    // The edited name has not been stored, so "Toms 2" would be lost if a second request built a
    // new dialog or filled this one again.
    rig.editor->handleExportClick();
    EXPECT_EQ (e.getExportDialog(), &dialog);
    EXPECT_EQ (dialog.getInstrumentEditor().getText(), "Toms 2");

    // CANCEL closes it and changes nothing that is stored.
    ExportRig::click (dialog.getCancelButton());
    EXPECT_EQ (e.getExportDialog(), nullptr);
    EXPECT_EQ (e.state().exportOptions.instrument, "Toms");
    EXPECT_FALSE (e.isJobRunning());
}

TEST (ExportCommand, TheCarouselsExportPageOpensTheDialogOnlyForACompleteMatrix)
{
    ExportRig rig;
    auto& e = *rig.editor;
    e.selectSource (-1); // from LIVE back onto the export page
    rig.tick (4);
    e.runSourcePageAction();
    ASSERT_NE (e.getExportDialog(), nullptr);
    ExportRig::click (e.getExportDialog()->getCancelButton());

    // A matrix that lost a cell: the page's action is off and does nothing.
    e.getSession().setMatrixSize (3, 2);
    // No tick runs here, so the page is told of the changed matrix directly.
    e.refreshControlsAndStatus();
    e.runSourcePageAction();
    EXPECT_EQ (e.getExportDialog(), nullptr);
}

TEST (ExportCommand, ARecordedPassMustBeAcceptedBeforeTheExportPageOpens)
{
    ExportRig rig (false);
    auto& e = *rig.editor;
    ASSERT_TRUE (e.getSession().isReviewing());
    EXPECT_TRUE (e.takeReview().canAcceptReview()) << "a complete pass in review, capture off";
    e.selectSource (-1);
    rig.tick (4);
    e.runSourcePageAction();
    EXPECT_EQ (e.getExportDialog(), nullptr) << "not while the pass is in review";

    ASSERT_TRUE (e.getSession().acceptReview());
    EXPECT_FALSE (e.takeReview().canAcceptReview());
    e.refreshControlsAndStatus();
    e.runSourcePageAction();
    EXPECT_NE (e.getExportDialog(), nullptr);
}

// The cancel reaches the job held at a step: while it renders nothing is published; once the last file
// is in place the export is complete, and says so.
TEST (ExportCommand, ACancelWhileRenderingPublishesNothingAndOneAfterTheLastMoveCompletes)
{
    struct Case
    {
        // The text of the step at which the job is stopped. "RENDERING 1 / " breaks off before the
        // total, so the case does not depend on how many files are written.
        const char* heldAt;
        bool completes;
    };
    for (const auto& c : { Case { "RENDERING 1 / ", false }, Case { "EXPORT COMPLETE", true } })
    {
        SCOPED_TRACE (c.heldAt);
        // The hold outlives the editor, which waits for the job when it goes; the job is let go first.
        vorel::test::HeldJobStep hold (c.heldAt);
        ScopedEditorServices steps ({ nullptr, nullptr, nullptr, nullptr, &hold });
        ExportRig rig;
        auto& e = *rig.editor;
        // Declared after the rig and so destroyed before it. If an assertion leaves the loop body
        // early, the job is released before the editor starts waiting for it; otherwise both would
        // wait forever. On the normal path release() is simply called twice.
        struct ReleaseFirst
        {
            vorel::test::HeldJobStep& held;
            ~ReleaseFirst() { held.release(); }
        } releaseFirst { hold };
        const auto other = vorel::test::freshFolder ("command-cancel-remembered");
        vorel::exporting::setRememberedFolder ("lastExportFolder", other);

        auto& dialog = rig.openDialog();
        const auto destination = vorel::test::freshFolder ("command-cancel");
        ExportRig::type (dialog.getDestinationEditor(), destination.getFullPathName());
        // Toggles 1 and 3 add AIFF and DKM, whose files the completed case looks for.
        ExportRig::setToggle (dialog.getFormatToggle (1), true);
        ExportRig::setToggle (dialog.getFormatToggle (3), true);
        ExportRig::click (dialog.getExportButton());
        ASSERT_TRUE (e.isJobRunning());
        // The job now stands at the chosen step. Cancelling before the release makes the result
        // certain; with a running job it would depend on which thread was faster.
        ASSERT_TRUE (hold.waitUntilHeld());
        EXPECT_TRUE (e.getJobRunner().hasCancelFlag());
        e.cancelBackgroundOperation();
        EXPECT_TRUE (e.getJobRunner().isCancelRequested());
        hold.release();

        auto* panel = rig.waitForMessagePanel();
        ASSERT_NE (panel, nullptr);
        const auto files = filesBelow (destination);
        // In both cases the request was registered. What differs is whether the job still had work
        // to give up: with every file in place it reports success and remembers the folder,
        // otherwise the folder stays empty and the remembered one is unchanged.
        if (c.completes)
        {
            EXPECT_EQ (panel->getTitle(), "EXPORT COMPLETE") << panel->getMessage();
            EXPECT_EQ (panel->getMessage(), "Exported " + juce::String (files.size()) + " files to " + destination.getFullPathName());
            EXPECT_TRUE (files.contains ("DKM/Instrument.dkm")) << files.joinIntoString ("\n");
            EXPECT_TRUE (files.contains ("AIFF/RAW/Snare Top/Instrument_Snare Top_V02_RR02.aiff")) << files.joinIntoString ("\n");
            EXPECT_EQ (vorel::exporting::getRememberedFolder ("lastExportFolder"), destination.getFullPathName());
        }
        else
        {
            EXPECT_EQ (panel->getTitle(), "EXPORT NOT COMPLETED");
            EXPECT_TRUE (panel->getMessage().endsWithIgnoreCase ("export cancelled.")) << panel->getMessage();
            EXPECT_TRUE (files.isEmpty()) << files.joinIntoString ("\n");
            EXPECT_EQ (vorel::exporting::getRememberedFolder ("lastExportFolder"), other.getFullPathName());
        }
    }
}
