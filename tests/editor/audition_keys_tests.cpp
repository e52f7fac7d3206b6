// Listening to the matrix and the keys: the orders of a pass, single auditions and their texts, the arrow
// walk, the step clock, the keyboard rules against the key seam, the noise-floor gate and the transport.
#include "EditorTestRig.h"
#include "editor/ChoiceDialogComponent.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/NoiseFloorPanel.h"
#include "editor/matrix/SlotStripPanel.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <map>

using namespace vorel::ui;
using vorel::test::EditorRig;
using Cells = std::vector<CellAudition::Cell>;

// Works on the static list builder alone, without an editor, so the order of a pass is checked
// apart from clock and sound. Cells are column (velocity layer) and row (round robin), both
// counted from 0.
TEST (CellAuditionOrder, PassesFollowTheModeTheRangeAndTheReview)
{
    // Filled: column 0 rows 0 and 2; column 1 row 1; column 2 empty; column 3 rows 0..2.
    const std::set<std::pair<int, int>> filled { { 0, 0 }, { 0, 2 }, { 1, 1 }, { 3, 0 }, { 3, 1 }, { 3, 2 } };
    auto isFilled = [&filled] (int c, int r) { return filled.count ({ c, r }) != 0; };
    // Start and end of the columns, then of the rows. The ends are exclusive, so this covers
    // columns 0 to 3 and rows 0 to 2.
    const RecordRange whole { 0, 4, 0, 3 };
    // A fixed seed gives the same picks on every run, so the counts below cannot pass one time and
    // fail the next.
    juce::Random random (42);

    // Rows are the outer loop and columns the inner one. Row 0 gives columns 0 and 3, row 1 gives
    // 1 and 3, row 2 gives 0 and 3; empty positions are left out and take no step.
    EXPECT_EQ (CellAudition::buildPlaybackList (CellAudition::velocityFirst, 4, 3, whole, false, isFilled, random),
               (Cells { { 0, 0 }, { 3, 0 }, { 1, 1 }, { 3, 1 }, { 0, 2 }, { 3, 2 } }))
        << "VV: every layer of round robin 1, then of round robin 2";
    EXPECT_EQ (CellAudition::buildPlaybackList (CellAudition::roundRobinFirst, 4, 3, whole, false, isFilled, random),
               (Cells { { 0, 0 }, { 0, 2 }, { 1, 1 }, { 3, 0 }, { 3, 1 }, { 3, 2 } }))
        << "RR: every round robin of layer 1, then of layer 2";
    // Columns 1 to 3 and rows 1 to 2 remain, so (3, 0) drops out because of its row and both cells
    // of column 0 because of their column.
    EXPECT_EQ (CellAudition::buildPlaybackList (CellAudition::velocityFirst, 4, 3, { 1, 4, 1, 3 }, false, isFilled, random),
               (Cells { { 1, 1 }, { 3, 1 }, { 3, 2 } }))
        << "only the record range";
    // The range holds just the empty column 2, so even RAND, which picks one row per column, has
    // nothing to pick and returns an empty list.
    EXPECT_TRUE (CellAudition::buildPlaybackList (CellAudition::random, 4, 3, { 2, 3, 0, 3 }, false, isFilled, random).empty());
    // The same range that gave nothing above now gives all six cells, since the review flag is
    // set. The order is by column although the mode passed in is velocity first.
    EXPECT_EQ (CellAudition::buildPlaybackList (CellAudition::velocityFirst, 4, 3, { 2, 3, 0, 3 }, true, isFilled, random),
               (Cells { { 0, 0 }, { 0, 2 }, { 1, 1 }, { 3, 0 }, { 3, 1 }, { 3, 2 } }))
        << "in review every filled cell, column by column, whatever the range and the mode";

    // RAND: one filled row of each column, the empty column skipped; over many passes each row of column 3.
    std::map<int, int> picks;
    // Column 3 has three filled rows, so each should come up about 100 times in 300 passes. The
    // limit of 50 lies about six standard deviations lower, far enough not to depend on the seed.
    for (int pass = 0; pass < 300; ++pass)
    {
        const auto list = CellAudition::buildPlaybackList (CellAudition::random, 4, 3, whole, false, isFilled, random);
        ASSERT_EQ (list.size(), 3u);
        EXPECT_EQ (list[0].first, 0);
        // Column 0 has rows 0 and 2 filled, so either may be picked; row 1 would be an empty cell.
        EXPECT_TRUE (isFilled (list[0].first, list[0].second));
        EXPECT_EQ (list[1], CellAudition::Cell (1, 1));
        EXPECT_EQ (list[2].first, 3);
        ++picks[list[2].second];
    }
    EXPECT_EQ (picks.size(), 3u);
    for (const auto& [row, count] : picks)
        EXPECT_GT (count, 50) << "row " << row;

    // At 120 BPM a beat lasts 500 ms, so a sixteenth is 125 ms and a thirty-second 62.5 ms. An
    // eighth would be 250 ms if it were supported, hence the 125 expected for it.
    EXPECT_DOUBLE_EQ (CellAudition::stepMs (120, 16), 125.0);
    EXPECT_DOUBLE_EQ (CellAudition::stepMs (120, 32), 62.5);
    EXPECT_DOUBLE_EQ (CellAudition::stepMs (120, 8), 125.0) << "any other division counts as 16";
}

// One long scenario on a single editor: clicks, arrows, an armed click and then a timed pass. Each
// part starts from the selection and the clock the part before left behind, so moving or removing
// a step changes what follows.
TEST (CellAuditionPlay, ClicksSelectAndPlayWithTheirTexts)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& p = rig.harness.session();
    p.setMatrixSize (5, 5);
    ModelsTestAccess::addCell (p, vorel::test::drumCell (1, -20.0f, 0)); // take #1 at (0, 0)
    ModelsTestAccess::addCell (p, vorel::test::drumCell (1, -10.0f, 1)); // take #2 at (0, 1)
    rig.block();
    auto& play = e.audition();
    auto& grid = e.matrixGrid();
    auto cellCentre = [&] (int c, int r) { return grid.getCellBounds (c, r).getCentre(); };

    // The texts count from 1 where the state counts from 0: column 2, row 0 reads V03 RR01. A
    // played take is written differently, with its number and without padding.
    rig.click (cellCentre (2, 0));
    EXPECT_EQ (e.state().statusText, "SELECT V03 RR01") << "an empty cell is selected without sound";
    EXPECT_EQ (e.state().selectedColumn, 2);
    EXPECT_FALSE (rig.harness.session().isPreviewPlaying());

    rig.click (cellCentre (0, 1));
    EXPECT_EQ (e.state().statusText, "PLAY #2 V1 RR2");
    EXPECT_EQ (e.state().selectedRow, 1);
    EXPECT_EQ (e.state().cellFlash[(size_t) matrixPosition (0, 1)], 1.0f);
    // The click alone gives no samples to look at. The preview is mixed in by the processor, so
    // one audio block has to run before the output can be measured.
    rig.harness.processOneBlock();
    EXPECT_TRUE (rig.harness.session().isPreviewPlaying());
    EXPECT_GT (rig.harness.lastOutput().getMagnitude (0, 0, rig.harness.blockSize()), 0.0f) << "the take reaches the outputs";

    // The flash fades by 0.028 a block.
    rig.block();
    EXPECT_NEAR (e.state().cellFlash[(size_t) matrixPosition (0, 1)], 1.0f - 0.028f, 1e-5f);

    // Arrows walk over filled cells; Up from the top filled cell goes nowhere.
    play.moveCellSelection (0, -1);
    EXPECT_EQ (e.state().selectedRow, 0);
    EXPECT_EQ (e.state().statusText, "PLAY #1 V1 RR1");
    // Row 0 is already the top, so the selection stays where it is instead of wrapping round to
    // the bottom.
    play.moveCellSelection (0, -1);
    EXPECT_EQ (e.state().selectedRow, 0);
    play.moveCellSelection (1, 1);
    EXPECT_EQ (e.state().selectedRow, 0) << "only one direction at a time";
    // -1 in both fields stands for no selection.
    e.state().selectedColumn = e.state().selectedRow = -1;
    play.moveCellSelection (1, 0);
    EXPECT_EQ (std::make_pair (e.state().selectedColumn, e.state().selectedRow), std::make_pair (0, 0))
        << "without a selection: the first filled cell in reading order";

    // While capture is armed a filled cell is only selected.
    rig.harness.session().setManualNoiseFloorEnabled (true);
    // The manual floor is switched on first because the transport path asks for a noise floor, and
    // none has been learned in this rig.
    rig.harness.session().setCaptureArmed (true);
    if (rig.harness.session().isCaptureArmed())
    {
        rig.click (cellCentre (0, 1));
        EXPECT_EQ (e.state().statusText, "SELECT V01 RR02");
        rig.harness.session().setCaptureArmed (false);
    }

    // A pass: every step of 125 ms plays the next cell; cycling the mode keeps going.
    play.cyclePlaybackMode();
    EXPECT_EQ (e.state().statusText, "PLAYBACK VV");
    // The first cell plays at once, without waiting a step. Call this moment 0 ms for the steps
    // that follow.
    play.startCellPlayback();
    ASSERT_TRUE (play.playbackActive);
    EXPECT_EQ (e.state().statusText, "PLAY V01 RR01");
    // A tick runs the callback and then adds 4 ms, so 31 ticks look at 0 to 120 ms and the step at
    // 125 ms is not yet due.
    rig.tick (31);
    EXPECT_EQ (e.state().statusText, "PLAY V01 RR01");
    // These callbacks come at 124 and 128 ms; the second is the first one past 125.
    rig.tick (2);
    EXPECT_EQ (e.state().statusText, "PLAY V01 RR02") << "125 ms later";
    // Callbacks from 132 to 256 ms, enough to pass the second step at about 250 ms but not a
    // third.
    rig.tick (32);
    EXPECT_EQ (e.state().statusText, "PLAY V01 RR01") << "a pass loops";
    // A stall of a second plays one step, then resumes one step later.
    rig.clock.now += 1000.0;
    // The clock jumps from 260 to 1260 ms, in which eight steps of 125 ms would have fitted. Just
    // one is played.
    rig.tick();
    EXPECT_EQ (e.state().statusText, "PLAY V01 RR02");
    // Callbacks up to 1380 ms, which is 120 ms after the late step. The next one is therefore
    // timed from the late step, not from the old grid.
    rig.tick (30);
    EXPECT_EQ (e.state().statusText, "PLAY V01 RR02") << "no burst of missed steps";
    play.stopCellPlayback (true);
    EXPECT_EQ (e.state().statusText, "PLAYBACK STOPPED");
    EXPECT_FALSE (play.playbackActive);
}

// The return value is part of what is tested: true means the editor used the key, false hands it
// back to JUCE. The held state of Space comes from the fake input, not from the key events.
TEST (EditorKeys, SpaceArrowsReturnEscapeAndShortcutsByKeyCode)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& p = rig.harness.session();
    p.setMatrixSize (5, 5);
    ModelsTestAccess::addCell (p, vorel::test::drumCell (1, -20.0f, 0));
    ModelsTestAccess::addCell (p, vorel::test::drumCell (1, -10.0f, 1));
    rig.block();
    auto& s = e.state();
    s.selectedColumn = 0;
    s.selectedRow = 1;

    const juce::KeyPress space (juce::KeyPress::spaceKey);
    // A key press says nothing about release, so the editor asks the input seam whether Space is
    // still down. The fake must therefore hold the key before the press is sent.
    rig.input.keysDown.insert (juce::KeyPress::spaceKey);
    EXPECT_TRUE (rig.key (space));
    EXPECT_EQ (s.statusText, "PLAY #2 V1 RR2");
    // Overwritten so that a second play would show: the same cell would write the same text again
    // and could not be told from silence.
    s.statusText = "READY";
    EXPECT_TRUE (rig.key (space)) << "a held Space is used";
    EXPECT_EQ (s.statusText, "READY") << "but does not play again";
    rig.tick();
    EXPECT_TRUE (s.spaceKeyLatched) << "still held";
    rig.input.keysDown.clear();
    // The latch is dropped by the timer callback, so clearing the key alone does not yet allow
    // another press to play.
    rig.tick();
    EXPECT_FALSE (s.spaceKeyLatched);
    EXPECT_TRUE (rig.key (space));
    EXPECT_EQ (s.statusText, "PLAY #2 V1 RR2") << "released and pressed again, it plays again";
    // The key is already up in the fake input, so this tick frees the latch that the press just
    // set.
    rig.tick();

    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (s.selectedRow, 0);
    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (s.selectedRow, 1);
    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (rig.key (juce::KeyPress (juce::KeyPress::escapeKey))) << "Escape with nothing armed or paused is not used";
    EXPECT_FALSE (rig.key (juce::KeyPress ('q'))) << "other keys go back to JUCE";

    // X11 delivers Ctrl+S as the character 0x13: the shortcut goes by the key code.
    EXPECT_TRUE (rig.key (juce::KeyPress ('S', juce::ModifierKeys::ctrlModifier, (juce::juce_wchar) 0x13)));
    ASSERT_TRUE (rig.choosers.isOpen()) << "an untitled session is saved through the chooser";
    EXPECT_TRUE (rig.choosers.requests.back().flags & juce::FileBrowserComponent::saveMode);
    // Closed at once, so that the next shortcuts do not meet a chooser left open by this one.
    rig.choosers.cancel();
    using Editor = VorelAudioProcessorEditor;
    // Leaving the session can bring up the project dialog or a file chooser. The loop accepts
    // either and clears it away, so the second shortcut starts with neither open.
    for (const auto& leave : { juce::KeyPress ('o', juce::ModifierKeys::ctrlModifier, (juce::juce_wchar) 0x0f),
                               juce::KeyPress ('n', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0) })
    {
        EXPECT_TRUE (rig.key (leave));
        if (e.projectDialog != nullptr)
            e.closeDialog (&Editor::projectDialog);
        if (rig.choosers.isOpen())
            rig.choosers.cancel();
    }

    // With a choice dialog open every key is swallowed and nothing plays.
    e.showChoiceDialog (&Editor::trimDialog,
                        std::make_unique<ChoiceDialogComponent> ("TRIM", "Trim?", "OK", "CANCEL", e.dialogAction (&Editor::trimDialog),
                                                                 e.dialogAction (&Editor::trimDialog)));
    EXPECT_FALSE (e.audition().canAuditionCells());
    s.statusText = "READY";
    // Compare with the checks further up, where 'q' was handed back: under a dialog even unknown
    // keys count as used, so they cannot trigger anything behind it.
    EXPECT_TRUE (rig.key (space));
    EXPECT_TRUE (rig.key (juce::KeyPress ('q')));
    EXPECT_EQ (s.statusText, "READY");
    e.closeDialog (&Editor::trimDialog);
    rig.tick();
    EXPECT_TRUE (e.audition().canAuditionCells());

    // An inline editor open also stops the audition keys.
    e.slotStrip().beginValueBoxEdit (e.velocitySlider, e.getLayout().velocityBox);
    // Unlike the dialog, an open value box hands the key back instead of swallowing it.
    EXPECT_FALSE (rig.key (juce::KeyPress (juce::KeyPress::downKey)));
    e.slotStrip().cancelValueBoxEdit();
}

// Follows one slot from refusal to recording: no floor, the hint and its timing, LEARN refused for
// files, LEARN with real input, and at last an armed transport. The hint's times count from the
// refusals at the start, since no tick runs between them.
TEST (NoiseFloorGate, LearnRequiredThenLearnedOrManual)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& session = rig.harness.session();
    auto& nf = e.noiseFloorPanel();
    rig.block();

    // The question has side effects: besides returning false it writes the status text and shows
    // the hint under LEARN.
    EXPECT_FALSE (nf.requireNoiseFloor());
    EXPECT_EQ (e.state().statusText, "LEARN NOISE FLOOR FIRST");
    EXPECT_TRUE (nf.hintShown);
    // The transport refuses the same way and arms nothing.
    e.state().statusText = "READY";
    e.handleTransportButton();
    EXPECT_FALSE (session.isCaptureArmed());
    EXPECT_EQ (e.state().statusText, "LEARN NOISE FLOOR FIRST");

    // The hint fades in, draws under LEARN and hides by itself 4500 ms after it was shown.
    rig.tick (60);
    EXPECT_GT (nf.hintLevel, 0.9f);
    const auto shot = rig.draw();
    const auto learn = e.getLayout().learnButton;
    // Counts bright pixels in a box 160 wide and 12 high that starts 11 design units below LEARN.
    // The factor k turns these units into pixels of the screenshot.
    int textPixels = 0;
    const float k = e.getScaleFactor();
    for (int y = juce::roundToInt ((float) (learn.getBottom() + 11) * k); y < juce::roundToInt ((float) (learn.getBottom() + 23) * k); ++y)
        for (int x = juce::roundToInt ((float) (learn.getCentreX() - 80) * k); x < juce::roundToInt ((float) (learn.getCentreX() + 80) * k); ++x)
            textPixels += shot.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT (textPixels, 80) << "the hint's text lies under LEARN";
    vorel::test::savePng (shot, vorel::test::screenshotFolder().getChildFile ("noise-floor-required.png"));
    // Another 4400 ms after the 240 above makes 4640 ms since the hint appeared, just past its
    // 4500.
    rig.tick (1100);
    EXPECT_FALSE (nf.hintShown);

    // LEARN with the file source is swallowed and learns nothing.
    const auto learnPoint = learn.getCentre().toFloat();
    ASSERT_TRUE (session.setSourceMode (vorel::SourceMode::fileImport));
    // True means the click was taken, not that learning began. A point 30 units lower misses the
    // button and returns false, leaving the click to others.
    EXPECT_TRUE (nf.handleLearnButtonClick (learnPoint));
    EXPECT_FALSE (session.getNoiseFloorLearningStatus (0).learning);
    EXPECT_FALSE (nf.handleLearnButtonClick (learnPoint.translated (0.0f, 30.0f))) << "outside LEARN";
    ASSERT_TRUE (session.setSourceMode (vorel::SourceMode::liveInput));

    // LEARN while the hint shows hides it and learns the selected slot from five seconds of quiet input.
    nf.showNoiseFloorRequired();
    rig.click (learnPoint);
    EXPECT_FALSE (nf.hintShown);
    // Half a second more than the five seconds learning needs. Noise goes on channel 0, the input
    // of slot 1; channel 1 stays silent.
    juce::AudioBuffer<float> quiet (2, (int) (5.5 * 48000.0));
    quiet.clear();
    vorel::test::addNoiseFloor (quiet, 0, -70.0f);
    rig.harness.feed (quiet);
    EXPECT_TRUE (session.isSlotNoiseFloorLearned (0));
    EXPECT_TRUE (nf.requireNoiseFloor());

    // Armed by the transport: the whole matrix becomes the record range.
    session.setRecordRange (1, 3, 1, 3);
    e.handleTransportButton();
    EXPECT_TRUE (session.isCaptureArmed());
    const auto range = session.getRecordRange();
    EXPECT_EQ (range.velocityEnd - range.velocityStart, session.getColumnCount());
    EXPECT_EQ (range.roundRobinEnd - range.roundRobinStart, session.getRowCount());
}

TEST (NoiseFloorGate, ManualFloorPassesAndACompleteMatrixListensInstead)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& session = rig.harness.session();
    session.setManualNoiseFloorEnabled (true);
    rig.block();
    EXPECT_TRUE (e.noiseFloorPanel().requireNoiseFloor()) << "no learning with the manual floor";
    EXPECT_TRUE (e.noiseFloorPanel().handleLearnButtonClick (e.getLayout().learnButton.getCentre().toFloat()));
    EXPECT_FALSE (session.getNoiseFloorLearningStatus (0).learning) << "LEARN does nothing with the manual floor";
    // Back to a state with no floor of either kind, so a transport that asked for one would be
    // refused here and start no pass.
    session.setManualNoiseFloorEnabled (false);

    // A complete 5 x 5 matrix with the whole range: the transport plays it and asks for no floor.
    vorel::test::fillDrumMatrix (rig.harness.session(), 5, 5, 1);
    rig.block();
    ASSERT_TRUE (session.hasCompleteMatrix());
    e.handleTransportButton();
    EXPECT_TRUE (e.audition().playbackActive);
    EXPECT_FALSE (session.isCaptureArmed());
    rig.block();
    // A new editor is in RAND mode, which is why a single cycle gave VV in the click test. Just
    // the start of the line is compared, as more text may follow it.
    EXPECT_TRUE (e.getStatusLine().startsWith ("PLAYBACK RAND")) << e.getStatusLine();
    e.handleTransportButton();
    EXPECT_FALSE (e.audition().playbackActive) << "the transport stops the pass";
}
