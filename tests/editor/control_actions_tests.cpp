// What each header and panel control does when the user works it: one row per control and event of the
// editor's wiring, each started the way the user starts it (a click through the message loop, a key in a text
// field, a slider moved) on a fresh editor, and judged by what the user then sees. The rows that open a pop-up
// menu (UI scale, project) and SETTINGS, whose panel needs the standalone device, are worked in the real
// application (preset_window_tests.cpp). The transport is pressed in every state in which it is on screen; in a
// live review the review bar stands in its place.
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorServices.h"
#include "editor/HoverHelp.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "editor/matrix/SlotStripPanel.h"
#include "editor/matrix/TakeReviewBar.h"
#include "export/ExportDialog.h"
#include "support/FakeEditorServices.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

using namespace vorel::ui;
using Editor = VorelAudioProcessorEditor;
using vorel::test::FakeChoosers;

namespace
{
// Fixture for one row or one field event, built anew each time so that no state passes from one to
// the next. Its helpers bring the editor into a given state; press(), tick() and the harness's
// feeds then move it on, because the editor's own timer is stopped.
struct ActionRig
{
    ActionRig()
    {
        // Built in the constructor body, after every member: the fake clock and choosers held by
        // `services` must be in place before the editor comes to life, and so must the processor
        // it is attached to.
        editor = std::make_unique<Editor> (harness.processor());
        // With the timer stopped, the periodic refresh runs only where a test calls tick(). Left
        // running, it could change the state between an act and its check whenever messages are
        // pumped.
        editor->stopTimer();
        editor->setSize (700, 573);
        editor->setVisible (true);
    }
    ~ActionRig()
    {
        // The editor goes first, while the session and the services still exist. The wait then
        // lets a running virtual instrument task end before the harness is destroyed, so the task
        // cannot outlive the session it works for.
        editor = nullptr;
        harness.session().getInstrumentControl().waitForVirtualInstrumentTask();
    }
    // Rows that call onClick(), onStep() or onCentre() themselves bypass this and run the handler
    // directly, which also reaches it while the control is disabled or not on screen.
    void press (juce::Button& button) { vorel::test::clickAndDeliver (button); }
    Editor::HeaderControls controls() { return editor->headerControls(); }
    void paint()
    {
        // The picture is thrown away. The call is made for what painting leaves behind:
        // selectFirstCellExpanded() relies on it to get the value row laid out.
        juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->paint (g);
    }
    // Cell (0, 0) selected in the expanded cell panel, whose WAVEFORM value row is then laid out.
    void selectFirstCellExpanded()
    {
        // The order matters: the takes exist before a cell is selected, and cellPanelExpanded is a
        // plain flag, so resized() has to follow it for the layout to take the expanded panel into
        // account. The paint comes last, with the cell already selected.
        recordCompleteMatrix();
        editor->state().cellPanelExpanded = true;
        editor->resized();
        editor->cellPanel().selectCell (0, 0);
        paint();
    }
    // Four rising hits into a 2 x 2 matrix, accepted: a matrix that can be exported.
    void recordCompleteMatrix()
    {
        // Set before the hits are fed, since 2 x 2 = 4 positions is what lets four hits complete
        // the matrix. With a larger matrix the assertion below would fail.
        harness.session().setMatrixSize (2, 2);
        harness.recordLiveHits (4);
        // An ASSERT in a helper returns from that helper alone, so the calling set-up would carry
        // on with a half-built state. This is why the row loop asks fatalSince() once the set-up
        // is done.
        ASSERT_TRUE (harness.session().isMatrixComplete());
        // The hits went straight to the session, and no timer is running to bring the editor up to
        // date with them.
        editor->refreshControlsAndStatus();
    }
    // Refresh blocks of the editor's timer, the test's clock moving with them.
    void tick (int n = 8)
    {
        // The callback runs before the clock moves, so the first one sees the time as it was left.
        // The default of 8 rounds moves the clock by 8 x 4.0 = 32.0 in all.
        for (int i = 0; i < n; ++i)
        {
            editor->timerCallback();
            clock.now += 4.0;
        }
    }
    // A live pass over the manual floor into the matrix: `hits` rising hits; with paused, the editor's pause
    // then stops it after the last tail (the newest take selected). The pass is in review; a pass that fills
    // the matrix ends by itself.
    void recordPass (int hits, bool paused)
    {
        auto& s = harness.session();
        s.setManualNoiseFloorEnabled (true);
        // The floor lies between the performance's noise (-75 dB) and its quietest hit (-20 dB),
        // so the noise stays below it and the hits rise above it. It is set before arming because
        // a live capture needs a floor, as the "no noise floor" row shows.
        s.setManualNoiseFloorDb (-60.0f);
        s.setCaptureArmed (true);
        ASSERT_TRUE (s.isCaptureArmed());
        vorel::test::Performance perf;
        perf.noiseFloorDb = -75.0f;
        perf.hits = vorel::test::risingHits (hits, perf.sampleRate, 1200.0, -20.0f, -6.0f, 300.0);
        // Length in samples: 0.3 s of lead-in, 1.2 s for each hit and 0.5 s at the end. Three hits
        // give 0.3 + 3.6 + 0.5 = 4.4 s. Changing the hit spacing above means changing the 1.2
        // here, or the last hits are cut off.
        perf.lengthSamples = (int) (perf.sampleRate * (0.3 + 1.2 * hits + 0.5));
        harness.feed (vorel::test::render (perf));
        tick();
        // This only asks for the pause. Capture ends during the silence fed next, once the last
        // tail is over, and the second tick() lets the editor act on it; the disarmed check has to
        // come after both.
        if (paused)
            editor->takeReview().handleReviewAction (ReviewButtonStates::first);
        harness.feedSilence (24000);
        tick();
        // Not checked for an unpaused pass, where both outcomes occur: three hits leave positions
        // free and the capture armed, while four hits in a 2 x 2 matrix end the pass by
        // themselves.
        if (paused)
        {
            ASSERT_FALSE (s.isCaptureArmed());
        }
        ASSERT_TRUE (s.isReviewing());
        // One filled position per hit shows that no hit was missed or counted twice. The DELETE
        // and UNDO rows count down and up from this number.
        ASSERT_EQ (s.getSessionStatus().filledPositions, hits);
    }
    // The complete 2 x 2 matrix with the second layer as the range and a rec start on its first round robin.
    void armRecStart()
    {
        recordCompleteMatrix();
        tick();
        // The ends of a range are exclusive: (1, 2, 0, 2) is column 1 with round robins 0 and 1,
        // so two cells. The row that records the whole matrix shows the same, its ends being equal
        // to the column and row counts.
        harness.session().setRecordRange (1, 2, 0, 2);
        // The rec start is taken from this selection, so column and row must be set before
        // setRecStartToSelectedCell() is called. They name the first cell of the range above.
        editor->state().selectedColumn = 1;
        editor->state().selectedRow = 0;
        ASSERT_TRUE (editor->recordRange().setRecStartToSelectedCell());
        tick();
    }
    // ... and RECORD answered in the RECORD RANGE dialog: the punch-in records.
    void recordFromRecStart()
    {
        armRecStart();
        // With a rec start armed on a complete matrix, this press records nothing yet: it opens
        // the question whose first button is RECORD.
        press (editor->transportButton);
        // The cast gives null both when no dialog opened and when one of another type did, so the
        // one assertion covers both before a button is touched.
        auto* dialog = dynamic_cast<ChoiceDialogComponent*> (editor->recordRangeDialog.get());
        ASSERT_NE (dialog, nullptr);
        press (dialog->getButton (0));
        // The dialog need not be gone when the click returns, so messages are pumped until the
        // editor has let go of it. Only then is the capture state looked at, with the status text
        // printed as the reason if it is not armed.
        ASSERT_TRUE (vorel::test::pumpMessagesUntil ([this] { return editor->recordRangeDialog == nullptr; }));
        ASSERT_TRUE (harness.session().isCaptureArmed()) << editor->state().statusText;
        tick();
    }
    int remembered = 0; // what a row's set-up noted for its check
    void useSource (vorel::SourceMode mode)
    {
        // This changes the session directly and not through the editor's selectSource(), so the
        // editor's controls must be refreshed by hand to follow the new source.
        harness.session().setSourceMode (mode);
        editor->refreshControlsAndStatus();
    }
    // Both conditions are needed: a button may be hidden behind the review bar, or visible but
    // disabled because there is nothing to play.
    bool transportShown() { return editor->transportButton.isVisible() && editor->transportButton.isEnabled(); }

    vorel::test::FakeClock clock;
    FakeChoosers choosers;
    // Holds the addresses of the clock and the choosers, so it must be declared after them and
    // thus be destroyed before them. The null entries are the two services that this rig does not
    // replace.
    ScopedEditorServices services { { &clock, nullptr, &choosers, nullptr } };
    vorel::test::ProcessorHarness harness;
    std::unique_ptr<Editor> editor;
};

// Fatal failures reported in this test since part `from` (a row whose set-up failed is not worked).
int reportedParts() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }
// Looks at the parts from index `from` on, so failures of earlier rows do not stop later ones, and
// a failed EXPECT does not count. With from = 5, a non-fatal part 5 and a fatal part 6, the loop
// passes over 5 and returns true at 6.
bool fatalSince (int from)
{
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = from; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult (i).fatally_failed())
            return true;
    return false;
}

// One line of the table. setUp may be left empty and is then skipped; act and check are called
// without a test, so each row must supply them.
struct Row
{
    const char* control;
    // More than a label: for a "transportButton" row the loop searches this text for "disabled" to
    // decide whether the button must be on screen. Rewording such an event changes what is tested.
    const char* event;
    std::function<void (ActionRig&)> setUp;
    std::function<void (ActionRig&)> act;
    std::function<void (ActionRig&)> check;
};
} // namespace

TEST (ControlActions, EveryControlDoesWhatItsRowSays)
{
    using vorel::SourceMode;
    const std::vector<Row> rows = {
        { "slotBankButtons SLOTS 6-10", "click", {}, [] (ActionRig& r) { r.press (r.editor->slotBankButtons[1]); },
          [] (ActionRig& r) {
              // Banks are counted from 0, so SLOTS 6-10 is bank 1. Both toggles are checked
              // because the two buttons must act as a pair: lighting one has to put out the other.
              EXPECT_EQ (r.editor->state().slotBank, 1);
              EXPECT_TRUE (r.editor->slotBankButtons[1].getToggleState());
              EXPECT_FALSE (r.editor->slotBankButtons[0].getToggleState());
          } },
        { "slotBankButtons SLOTS 1-5", "click", [] (ActionRig& r) { r.editor->selectSlotBank (1); },
          [] (ActionRig& r) { r.press (r.editor->slotBankButtons[0]); },
          [] (ActionRig& r) {
              EXPECT_EQ (r.editor->state().slotBank, 0);
              EXPECT_TRUE (r.editor->slotBankButtons[0].getToggleState());
          } },
        // The plug-in build's IMPORT and EXPORT buttons (the standalone window shows the carousel instead).
        { "importButton", "click", {}, [] (ActionRig& r) { r.controls().importButton.onClick(); },
          [] (ActionRig& r) {
              // The click has two effects, the change of source and the request for files. The
              // fake choosers record the request, and a count of exactly 1 also catches a chooser
              // that opens twice.
              EXPECT_EQ (r.harness.session().getSourceMode(), SourceMode::fileImport);
              EXPECT_EQ (r.choosers.requests.size(), 1u) << "the stem chooser opens";
          } },
        { "exportButton", "click", {}, [] (ActionRig& r) { r.controls().exportButton.onClick(); },
          [] (ActionRig& r) { EXPECT_NE (r.editor->exportDialog, nullptr); } },
        { "sourceSelector onStep", "arrow click (+1)", {}, [] (ActionRig& r) { r.controls().sourceSelector.onStep (+1); },
          [] (ActionRig& r) { EXPECT_EQ (r.controls().sourceSelector.getPageIndex(), 1) << "live -> instrument"; } },
        { "sourceSelector onStep", "arrow click (-1)", {}, [] (ActionRig& r) { r.controls().sourceSelector.onStep (-1); },
          [] (ActionRig& r) { EXPECT_TRUE (r.controls().sourceSelector.isExportPageShown()) << "live <- export"; } },
        { "sourceSelector onCentre", "icon click on the export page",
          [] (ActionRig& r) {
              // The matrix is filled first because the export page's action is unavailable while
              // it is empty. A step of -1 from the live page wraps round to the export page.
              r.recordCompleteMatrix();
              r.editor->selectSource (-1);
          },
          [] (ActionRig& r) { r.controls().sourceSelector.onCentre(); },
          [] (ActionRig& r) { EXPECT_NE (r.editor->exportDialog, nullptr); } },
        { "sourceSelector onCentre", "icon click while its action is unavailable (export page, empty matrix)",
          [] (ActionRig& r) { r.editor->selectSource (-1); }, [] (ActionRig& r) { r.controls().sourceSelector.onCentre(); },
          [] (ActionRig& r) {
              // onCentre is called straight, past the selector's own test of its zones, so the
              // handler itself has to respect that the action is unavailable. No dialog may
              // appear.
              EXPECT_FALSE (r.controls().action.isEnabled());
              EXPECT_EQ (r.editor->exportDialog, nullptr);
          } },
        { "sourceSelector onCentre", "icon click, file source", [] (ActionRig& r) { r.useSource (SourceMode::fileImport); },
          [] (ActionRig& r) { r.controls().sourceSelector.onCentre(); },
          [] (ActionRig& r) { EXPECT_EQ (r.choosers.requests.size(), 1u); } },
        { "sourceSelector onCentre", "icon click, instrument source",
          [] (ActionRig& r) { r.useSource (SourceMode::virtualInstrument); },
          [] (ActionRig& r) { r.controls().sourceSelector.onCentre(); },
          [] (ActionRig& r) { EXPECT_NE (r.editor->setupPanel, nullptr) << "the instrument setup opens"; } },
        { "sourcePreviousButton", "click", {}, [] (ActionRig& r) { r.press (r.controls().previous); },
          [] (ActionRig& r) { EXPECT_TRUE (r.controls().sourceSelector.isExportPageShown()); } },
        { "sourcePreviousButton", "click while the selector is disabled", [] (ActionRig& r) { r.controls().sourceSelector.setEnabled (false); },
          [] (ActionRig& r) { r.controls().previous.onClick(); },
          [] (ActionRig& r) { EXPECT_EQ (r.controls().sourceSelector.getPageIndex(), 0) << "nothing happens"; } },
        { "sourceNextButton", "click", {}, [] (ActionRig& r) { r.press (r.controls().next); },
          [] (ActionRig& r) { EXPECT_EQ (r.harness.session().getSourceMode(), SourceMode::virtualInstrument); } },
        { "sourceNextButton", "click while the selector is disabled", [] (ActionRig& r) { r.controls().sourceSelector.setEnabled (false); },
          [] (ActionRig& r) { r.controls().next.onClick(); },
          [] (ActionRig& r) { EXPECT_EQ (r.harness.session().getSourceMode(), SourceMode::liveInput); } },
        { "sourceActionButton", "click, export page",
          [] (ActionRig& r) {
              // This row clicks the real button, so it depends on the button being enabled, which
              // takes a matrix that can be exported.
              r.recordCompleteMatrix();
              r.editor->selectSource (-1);
          },
          [] (ActionRig& r) { r.press (r.controls().action); }, [] (ActionRig& r) { EXPECT_NE (r.editor->exportDialog, nullptr); } },
        { "helpButton", "click (on)", {}, [] (ActionRig& r) { r.press (r.controls().helpButton); },
          [] (ActionRig& r) { EXPECT_TRUE (r.editor->state().hoverHelpEnabled); } },
        { "helpButton", "click (off)",
          [] (ActionRig& r) {
              r.press (r.controls().helpButton);
              auto& hover = r.editor->hoverHelp();
              const auto p = r.editor->getLayout().helpButton.toFloat().getCentre();
              // A hint needs the pointer to rest: the first call makes the text under the point a
              // candidate, and the second, at the same point with the clock 2000.0 further on,
              // shows it. The assertion makes sure there is a hint to remove when help is switched
              // off.
              hover.updateHoverHelp (p);
              r.clock.now += 2000.0;
              hover.updateHoverHelp (p);
              ASSERT_TRUE (hover.getShownText().isNotEmpty());
          },
          [] (ActionRig& r) { r.press (r.controls().helpButton); },
          [] (ActionRig& r) {
              EXPECT_FALSE (r.editor->state().hoverHelpEnabled);
              EXPECT_EQ (r.editor->hoverHelp().getShownText(), "") << "no stale hint remains";
              // The candidate must go as well as the shown text, or a hint still waiting could
              // come up after help is off.
              EXPECT_EQ (r.editor->hoverHelp().getCandidateText(), "");
          } },
        { "resetButton", "click", {}, [] (ActionRig& r) { r.press (r.editor->resetButton); },
          [] (ActionRig& r) {
              auto* dialog = dynamic_cast<ChoiceDialogComponent*> (r.editor->resetDialog.get());
              ASSERT_NE (dialog, nullptr);
              EXPECT_EQ (dialog->getTitle(), "RESET");
              EXPECT_EQ (dialog->getButton (0).getButtonText(), "RESET ALL");
              EXPECT_EQ (dialog->getButton (1).getButtonText(), "CLEAR MATRIX");
              EXPECT_EQ (dialog->getButton (2).getButtonText(), "CANCEL");
              // The dialog is left open for this second press. The same pointer afterwards shows
              // that the editor kept the dialog and did not replace it with a new one.
              r.press (r.editor->resetButton);
              EXPECT_EQ (r.editor->resetDialog.get(), dialog) << "a second press only brings it to the front";
          } },
        { "playbackModeButton", "click outside review", [] (ActionRig& r) { r.recordCompleteMatrix(); },
          [] (ActionRig& r) { r.press (r.editor->playbackModeButton); },
          [] (ActionRig& r) { EXPECT_EQ (r.editor->audition().getPlaybackModeName(), "VV") << "RAND -> VV"; } },
        // The review bar of a live pass (paused after three takes unless the row says otherwise).
        { "reviewButtons 1 (CONTINUE)", "click on a paused pass", [] (ActionRig& r) { r.recordPass (3, true); },
          [] (ActionRig& r) { r.press (r.editor->reviewButtons[ReviewButtonStates::first]); },
          [] (ActionRig& r) {
              EXPECT_TRUE (r.harness.session().isCaptureArmed()) << "the pass records again";
              // A retakeStart() of -1 means that no retake is under way. Being armed alone would
              // not tell CONTINUE from RETAKE, which also arms the capture.
              EXPECT_EQ (r.harness.session().retakeStart(), -1) << "into the next empty position, not as a retake";
          } },
        { "reviewButtons 1 (PAUSE)", "click while the pass records", [] (ActionRig& r) { r.recordPass (3, false); },
          [] (ActionRig& r) { r.press (r.editor->reviewButtons[ReviewButtonStates::first]); },
          [] (ActionRig& r) {
              // The press only marks the pause as pending. Silence must then pass through the
              // processor for the tail to end, and a tick must follow before the capture is seen
              // to be disarmed.
              EXPECT_TRUE (r.editor->recordRange().pausePending);
              r.harness.feedSilence (4096);
              r.tick();
              EXPECT_FALSE (r.harness.session().isCaptureArmed()) << "capture stops after the current tail";
          } },
        { "reviewButtons 1 (ACCEPT & DISTRIBUTE)", "click on a complete pass",
          [] (ActionRig& r) {
              // The size is set before the pass so that its four hits fill all four positions. The
              // first review button then offers to accept, where it otherwise pauses or continues;
              // the caption is asserted because the click means something else in each state.
              r.harness.session().setMatrixSize (2, 2);
              r.recordPass (4, false);
              ASSERT_EQ (r.editor->reviewButtons[0].getButtonText(), "ACCEPT & DISTRIBUTE");
          },
          [] (ActionRig& r) { r.press (r.editor->reviewButtons[ReviewButtonStates::first]); },
          [] (ActionRig& r) {
              EXPECT_FALSE (r.harness.session().isReviewing());
              EXPECT_EQ (r.editor->state().statusText, "MATRIX READY");
          } },
        { "reviewButtons 2 (RETAKE)", "click",
          [] (ActionRig& r) {
              r.recordPass (3, true);
              r.editor->state().selectedColumn = 0;
              r.editor->state().selectedRow = 1;
              // Lets the editor take up the selection written into its state before the button
              // that depends on it is pressed.
              r.tick();
          },
          [] (ActionRig& r) { r.press (r.editor->reviewButtons[ReviewButtonStates::retake]); },
          [] (ActionRig& r) {
              EXPECT_TRUE (r.harness.session().isCaptureArmed());
              // Positions run down the round robins of a column before moving to the next, so
              // column 0, row 1 is position 1. The end is exclusive: 1 to 2 covers one cell, the
              // default scope.
              EXPECT_EQ (r.harness.session().retakeStart(), 1);
              EXPECT_EQ (r.harness.session().retakeEnd(), 2) << "one cell";
          } },
        { "reviewButtons 3 (ONE CELL)", "click", [] (ActionRig& r) { r.recordPass (3, true); },
          [] (ActionRig& r) { r.press (r.editor->reviewButtons[ReviewButtonStates::scope]); },
          [] (ActionRig& r) {
              // The button switches the scope of a retake between one cell and everything from the
              // selected one on, and its caption always has to name the scope in force.
              EXPECT_TRUE (r.editor->state().fromHere);
              EXPECT_EQ (r.editor->reviewButtons[ReviewButtonStates::scope].getButtonText(), "FROM HERE");
          } },
        { "reviewButtons 4 (DELETE)", "click on the first take",
          [] (ActionRig& r) {
              r.recordPass (3, true);
              r.editor->state().selectedColumn = 0;
              r.editor->state().selectedRow = 0;
              r.tick();
              // Notes the take in the second position. After the first is deleted, that same take
              // number must be found at (0, 0), which a count of 2 alone would not prove: the last
              // take might have gone instead.
              r.remembered = r.harness.session().getCellInfo (0, 1).takeNumber;
          },
          [] (ActionRig& r) { r.press (r.editor->reviewButtons[ReviewButtonStates::remove]); },
          [] (ActionRig& r) {
              auto& s = r.harness.session();
              EXPECT_EQ (s.getSessionStatus().filledPositions, 2);
              EXPECT_EQ (s.getCellInfo (0, 0).takeNumber, r.remembered) << "the selected take goes; the pass closes up behind it";
          } },
        { "reviewButtons 5 (UNDO)", "click after a DELETE",
          [] (ActionRig& r) {
              r.recordPass (3, true);
              // No cell needs to be selected here, since a paused pass leaves the newest take
              // selected. The count goes from 3 to 2, and UNDO must bring it back to 3.
              r.press (r.editor->reviewButtons[ReviewButtonStates::remove]);
              r.tick();
              ASSERT_EQ (r.harness.session().getSessionStatus().filledPositions, 2);
          },
          [] (ActionRig& r) { r.press (r.editor->reviewButtons[ReviewButtonStates::undo]); },
          [] (ActionRig& r) { EXPECT_EQ (r.harness.session().getSessionStatus().filledPositions, 3); } },
        { "reviewButtons 6 (STOP)", "click", [] (ActionRig& r) { r.recordPass (3, true); },
          [] (ActionRig& r) { r.press (r.editor->reviewButtons[ReviewButtonStates::stop]); },
          [] (ActionRig& r) {
              EXPECT_TRUE (r.harness.session().stopped());
              // The session has stopped by the time the click returns, but the review bar and the
              // transport change places only when the editor refreshes.
              r.tick();
              EXPECT_FALSE (r.editor->reviewButtons[0].isVisible()) << "the review bar gives way to the transport";
              EXPECT_TRUE (r.transportShown());
          } },
        { "playbackModeButton", "click in review",
          [] (ActionRig& r) {
              r.recordPass (3, true);
              // The button toggles, so playback must be off beforehand for the first press to mean
              // start and the second stop.
              ASSERT_FALSE (r.editor->audition().playbackActive);
          },
          [] (ActionRig& r) { r.press (r.editor->playbackModeButton); },
          [] (ActionRig& r) {
              EXPECT_TRUE (r.editor->audition().playbackActive) << "in review the button plays the takes";
              r.press (r.editor->playbackModeButton);
              EXPECT_FALSE (r.editor->audition().playbackActive);
          } },

        // The transport, in each state where it is on screen.
        { "transportButton", "click, live, no noise floor", {}, [] (ActionRig& r) { r.press (r.editor->transportButton); },
          [] (ActionRig& r) {
              EXPECT_FALSE (r.harness.session().isCaptureArmed());
              EXPECT_EQ (r.editor->state().statusText, "LEARN NOISE FLOOR FIRST");
          } },
        { "transportButton", "click, live, empty matrix with a smaller range",
          [] (ActionRig& r) {
              // The floor is given so that the press is not turned away for lack of one; what is
              // tested is the range, which covers only part of the matrix.
              r.harness.session().setManualNoiseFloorEnabled (true);
              r.harness.session().setRecordRange (1, 3, 1, 3);
          },
          [] (ActionRig& r) { r.press (r.editor->transportButton); },
          [] (ActionRig& r) {
              auto& s = r.harness.session();
              EXPECT_TRUE (s.isCaptureArmed());
              // Read after the press: with nothing recorded yet, starting widens the range of (1,
              // 3, 1, 3) to every column and row.
              const auto range = s.getRecordRange();
              EXPECT_EQ (range.velocityStart, 0);
              EXPECT_EQ (range.velocityEnd, s.getColumnCount());
              EXPECT_EQ (range.roundRobinStart, 0);
              EXPECT_EQ (range.roundRobinEnd, s.getRowCount()) << "the whole matrix is recorded";
          } },
        { "transportButton", "click, live, complete matrix, whole range", [] (ActionRig& r) { r.recordCompleteMatrix(); },
          [] (ActionRig& r) { r.press (r.editor->transportButton); },
          [] (ActionRig& r) {
              EXPECT_TRUE (r.editor->audition().playbackActive) << "it plays the matrix, asking for no floor";
              EXPECT_FALSE (r.harness.session().isCaptureArmed());
              r.press (r.editor->transportButton);
              EXPECT_FALSE (r.editor->audition().playbackActive);
          } },
        { "transportButton", "click, live, complete matrix, rec start armed", [] (ActionRig& r) { r.armRecStart(); },
          [] (ActionRig& r) { r.press (r.editor->transportButton); },
          [] (ActionRig& r) {
              auto* dialog = dynamic_cast<ChoiceDialogComponent*> (r.editor->recordRangeDialog.get());
              ASSERT_NE (dialog, nullptr) << "it asks before overwriting";
              EXPECT_EQ (dialog->getTitle(), "RECORD RANGE");
              // Nothing may be armed before the question is answered, or takes could be
              // overwritten without consent.
              EXPECT_FALSE (r.harness.session().isCaptureArmed());
          } },
        { "transportButton", "click while the punch-in records", [] (ActionRig& r) { r.recordFromRecStart(); },
          [] (ActionRig& r) { r.press (r.editor->transportButton); },
          [] (ActionRig& r) {
              EXPECT_TRUE (r.editor->recordRange().pausePending);
              // A punch-in pauses the way a review pass does: the press leaves a request, the
              // silence ends the tail, and the tick turns the request into punchPaused with the
              // capture disarmed.
              r.harness.feedSilence (4096);
              r.tick();
              EXPECT_TRUE (r.editor->recordRange().punchPaused);
              EXPECT_FALSE (r.harness.session().isCaptureArmed());
          } },
        { "transportButton", "click on a paused punch-in",
          [] (ActionRig& r) {
              r.recordFromRecStart();
              r.press (r.editor->transportButton);
              r.harness.feedSilence (4096);
              r.tick();
              // Without this check the next press could land on a punch-in that is still recording
              // and ask for a pause, not continue it.
              ASSERT_TRUE (r.editor->recordRange().punchPaused);
          },
          [] (ActionRig& r) { r.press (r.editor->transportButton); },
          [] (ActionRig& r) {
              EXPECT_TRUE (r.harness.session().isCaptureArmed()) << "the punch continues";
              EXPECT_FALSE (r.editor->recordRange().punchPaused);
              EXPECT_EQ (r.editor->state().statusText, "RECORDING RANGE");
          } },
        { "transportButton", "click, file source, empty matrix",
          [] (ActionRig& r) { r.useSource (SourceMode::fileImport); },
          [] (ActionRig& r) { r.press (r.editor->transportButton); },
          [] (ActionRig& r) { EXPECT_EQ (r.choosers.requests.size(), 1u) << "the stem chooser opens"; } },
        { "transportButton", "click while it is disabled (instrument source, empty matrix)",
          [] (ActionRig& r) {
              r.useSource (SourceMode::virtualInstrument);
              // An EXPECT, so the row is still worked if it fails. The press must then do nothing,
              // in particular not open the instrument setup.
              EXPECT_FALSE (r.editor->transportButton.isEnabled()) << "nothing to play and no sampling to stop";
          },
          [] (ActionRig& r) { r.press (r.editor->transportButton); },
          [] (ActionRig& r) { EXPECT_EQ (r.editor->setupPanel, nullptr); } },
        { "transportButton", "click, instrument source, matrix with audio",
          [] (ActionRig& r) {
              // Recorded while the source is still the live input, then switched: the takes come
              // from live hits, and they must survive the change of source.
              r.recordCompleteMatrix();
              r.useSource (SourceMode::virtualInstrument);
          },
          [] (ActionRig& r) { r.press (r.editor->transportButton); },
          [] (ActionRig& r) {
              EXPECT_TRUE (r.editor->audition().playbackActive);
              // With audio in the matrix the transport plays it, whatever the source; opening the
              // setup would be the wrong branch.
              EXPECT_EQ (r.editor->setupPanel, nullptr);
          } },
        { "transportButton", "click, file source, matrix with audio",
          [] (ActionRig& r) {
              r.recordCompleteMatrix();
              r.useSource (SourceMode::fileImport);
          },
          [] (ActionRig& r) { r.press (r.editor->transportButton); },
          [] (ActionRig& r) {
              EXPECT_TRUE (r.editor->audition().playbackActive);
              r.press (r.editor->transportButton);
              EXPECT_FALSE (r.editor->audition().playbackActive);
              // The same button opens the stem chooser when the matrix is empty, so the absence of
              // a request is checked as well as the playback.
              EXPECT_EQ (r.choosers.requests.size(), 0u);
          } },

        { "velocitySlider", "value change", {}, [] (ActionRig& r) { r.editor->velocitySlider.setValue (8, juce::sendNotificationSync); },
          [] (ActionRig& r) { EXPECT_EQ (r.harness.session().getColumnCount(), 8); } },
        { "roundRobinSlider", "value change", {}, [] (ActionRig& r) { r.editor->roundRobinSlider.setValue (3, juce::sendNotificationSync); },
          [] (ActionRig& r) { EXPECT_EQ (r.harness.session().getRowCount(), 3); } },
        { "retriggerSlider", "value change", {}, [] (ActionRig& r) { r.editor->retriggerSlider.setValue (130, juce::sendNotificationSync); },
          [] (ActionRig& r) { EXPECT_EQ (r.harness.session().getRetriggerMs(), 130); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.control) + ": " + row.event);
        // A new rig for each row, built after the trace is set so that a failure in building it is
        // reported under the row's name too.
        ActionRig rig;
        // Counted after the rig is built and before the set-up, so that fatalSince() judges the
        // set-up alone.
        const int parts = reportedParts();
        if (row.setUp)
            row.setUp (rig);
        if (fatalSince (parts))
            continue;
        // A click handler can be run on a button the user could not reach, which would make a row
        // pass for nothing. The rows about a disabled transport are exempt, since being out of
        // reach is their subject.
        if (juce::String (row.control) == "transportButton" && ! juce::String (row.event).contains ("disabled") && ! rig.transportShown())
        {
            ADD_FAILURE() << "the transport is not on screen to be pressed";
            continue;
        }
        // Nothing is pumped between the two calls, so an act must have taken effect when it
        // returns: press() delivers its click, and the slider rows ask for a synchronous
        // notification.
        row.act (rig);
        row.check (rig);
    }
}

// The inline text fields: Return and a lost focus take the typed value, Escape keeps the old one; each closes.
TEST (ControlActions, EveryInlineFieldCommitsOnReturnAndFocusLossAndCancelsOnEscape)
{
    // `typed` goes into the field and `committed` is what value() must read afterwards. They
    // differ where the entry is converted on its way: "-3,5" is read back as "-3.5".
    struct Field
    {
        const char* name;
        std::function<juce::TextEditor& (ActionRig&)> open; // opens the entry as the user does, returns the field
        const char* typed;
        std::function<juce::String (ActionRig&)> value;
        juce::String committed;
    };
    const Field fields[] = {
        { "slotNameEditor",
          [] (ActionRig& r) -> juce::TextEditor& {
              r.editor->slotStrip().beginSlotNameEdit (2);
              return r.editor->slotNameEditor;
          },
          "Snare top", [] (ActionRig& r) { return r.harness.session().getSlotStatus (2).name; }, "Snare top" },
        { "slotValueEditor",
          [] (ActionRig& r) -> juce::TextEditor& {
              // The gain is typed with a comma as the decimal separator and read back as a number
              // with one decimal, so the row also shows that the comma is understood.
              r.recordCompleteMatrix();
              r.editor->slotStrip().beginSlotValueEdit (0);
              return r.editor->slotValueEditor;
          },
          "-3,5", [] (ActionRig& r) { return juce::String (r.harness.session().getSlotStatus (0).outputGainDb, 1); }, "-3.5" },
        { "valueBoxEditor",
          [] (ActionRig& r) -> juce::TextEditor& {
              // This entry serves a slider's value box, so it is told which slider and where its
              // box lies. The result is read from the session's column count, which shows that the
              // value went all the way through the slider.
              r.editor->slotStrip().beginValueBoxEdit (r.editor->velocitySlider, r.editor->getLayout().velocityBox);
              return r.editor->valueBoxEditor;
          },
          "7", [] (ActionRig& r) { return juce::String (r.harness.session().getColumnCount()); }, "7" },
        { "waveformValueEditor",
          [] (ActionRig& r) -> juce::TextEditor& {
              // The value row has to be laid out before its entry can open, hence the expanded
              // panel, the selection and the paint. The result is read from the panel's drafts.
              r.selectFirstCellExpanded();
              r.editor->cellPanel().beginWaveformValueEdit (3);
              return r.editor->waveformValueEditor;
          },
          "40", [] (ActionRig& r) { return juce::String (r.editor->cellPanel().drafts().getSlotTailSettings().fadeOutMs); }, "40" },
    };
    enum Event { returnKey, focusLost, escapeKey };
    for (const auto& f : fields)
        for (const auto event : { returnKey, focusLost, escapeKey })
        {
            SCOPED_TRACE (juce::String (f.name) + (event == returnKey ? ": Return" : event == focusLost ? ": focus lost" : ": Escape"));
            // Four fields and three events make twelve rigs, so a value committed by Return cannot
            // be mistaken for the work of the lost focus.
            ActionRig rig;
            auto& field = f.open (rig);
            ASSERT_TRUE (field.isVisible());
            const auto before = f.value (rig);
            // If the old value equalled the committed one, Escape and Return would look alike and
            // the test could not fail. It is read after opening, because opening may itself record
            // a matrix.
            ASSERT_NE (before, f.committed);
            // No notification is sent, so the text alone commits nothing and whatever changes
            // comes from the event below.
            field.setText (f.typed, juce::dontSendNotification);
            if (event == focusLost)
                field.focusLost (juce::Component::focusChangedByMouseClick);
            else
                field.keyPressed (juce::KeyPress (event == returnKey ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
            // Gives anything the event has queued, such as the closing of the field, time to be
            // delivered before the checks.
            vorel::test::pumpMessages (30);
            EXPECT_FALSE (field.isVisible());
            EXPECT_EQ (f.value (rig), event == escapeKey ? before : f.committed);
            if (juce::String (f.name) == "slotNameEditor")
            {
                // Hiding the field is not enough: the strip also remembers which slot is being
                // named, and -1 stands for none.
                EXPECT_EQ (rig.editor->slotStrip().nameEditSlot, -1) << "no slot is being named any more";
            }
        }
}
