// Record range, rec start, punch-in and retake; the review of a pass; the transport face; the dynamics editor
// and the punch tuner: their rules as tables, and their flows on an editor in this process whose matrix was
// recorded through processBlock.
#include "EditorTestRig.h"
#include "editor/ChoiceDialogComponent.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/DynamicsEditorPanel.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/PunchTunerPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "editor/matrix/TakeReviewBar.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vorel::ui;
using vorel::test::EditorRig;

namespace
{
// Turns the seconds used in this file into sample positions: a hit at 0.3 s starts at sample
// 14400.
constexpr double kRate = 48000.0;

// Hits once a second on input 1; the harness commits every take before it returns. With oneShape every hit
// is the same burst, so hits of one level peak alike.
void play (EditorRig& rig, const std::vector<float>& peaksDb, std::uint32_t seed, bool oneShape = false)
{
    vorel::test::Performance perf;
    perf.sampleRate = kRate;
    perf.noiseFloorDb = -70.0f;
    // Leaves a full second after the start of the last hit, enough for its 400 ms. Three hits give
    // 3.3 s, 158400 samples, with the last one starting at 2.3 s.
    perf.lengthSamples = (int) (kRate * (0.3 + (double) peaksDb.size()));
    for (size_t i = 0; i < peaksDb.size(); ++i)
    {
        vorel::test::DrumHit hit;
        hit.start = (int) (kRate * (0.3 + (double) i));
        hit.peak = juce::Decibels::decibelsToGain (peaksDb[i]);
        hit.decayMs = 40.0;
        hit.lengthMs = 400.0;
        // Consecutive seeds give each hit its own burst. With a shared seed the peaks depend on
        // the requested level alone, which the tests with tightly spaced or equal layers rely on.
        hit.seed = oneShape ? seed : seed + (std::uint32_t) i;
        perf.hits.push_back (hit);
    }
    rig.harness.feed (vorel::test::render (perf));
}

// A 5 x 5 pass recorded in order and accepted: layer c at base[c], round robins `step` dB apart.
void recordAcceptedMatrix (EditorRig& rig, const std::array<float, 5>& base, float step, bool oneShape = false)
{
    auto& session = rig.harness.session();
    session.setManualNoiseFloorEnabled (true);
    // 4800 samples are 0.1 s at kRate. They are fed before capture is armed, so they belong to no
    // take.
    rig.harness.feedSilence (4800);
    session.setCaptureArmed (true);
    std::vector<float> levels;
    // The pass fills a layer's five round robins before it moves to the next layer. Take 7 is
    // layer 1, round robin 2: with a base of -24 and a step of 0.25 it plays at -23.5 dB.
    for (int i = 0; i < 25; ++i)
        levels.push_back (base[(size_t) (i / 5)] + step * (float) (i % 5));
    play (rig, levels, 40, oneShape);
    // A failed ASSERT returns from this helper only, and the calling test runs on. A test that
    // can't go on without a full matrix has to check that itself.
    ASSERT_TRUE (session.isMatrixComplete());
    ASSERT_TRUE (session.acceptReview());
    rig.block (2);
}

// The floor of 1e-9 keeps log10 away from zero: silence reads as -180 dB instead of minus
// infinity.
float levelDb (float linear) { return 20.0f * std::log10 (juce::jmax (linear, 1.0e-9f)); }

juce::Point<float> centreOf (juce::Rectangle<float> r) { return r.getCentre(); }

// Presses at one point, drags to another and lets go, as the mouse would.
void drag (EditorRig& rig, juce::Point<float> from, juce::Point<float> to)
{
    // The polled button state and the mouse events have to agree: the flag is set before the press
    // and is already cleared when mouseUp arrives. The whole way is a single mouseDrag, with no
    // points in between.
    rig.input.mouseDown = true;
    rig.editor->mouseDown (rig.mouseAt (from));
    rig.editor->mouseDrag (rig.mouseAt (to));
    rig.input.mouseDown = false;
    rig.editor->mouseUp (rig.mouseAt (to));
}

juce::String status (EditorRig& rig) { return rig.editor->state().statusText; }

// Draws the editor and keeps the picture for looking at.
void keepPicture (EditorRig& rig, const char* name)
{
    vorel::test::savePng (rig.draw(), vorel::test::screenshotFolder().getChildFile (juce::String ("review-") + name + ".png"));
}
} // namespace

//==============================================================================
TEST (ReviewButtons, StateTableOfTheSixButtons)
{
    // The captions start with a three-byte UTF-8 symbol. The space after it also ends the hex
    // escape; in the second string the C of CONTINUE would otherwise be read as one more hex
    // digit.
    const auto pause = juce::String (juce::CharPointer_UTF8 ("\xe2\x85\xa1 PAUSE"));
    const auto cont = juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb6 CONTINUE"));
    // The base of the table: a paused review with audio, a filled cell selected and something to
    // undo. Each row changes only what its name says.
    ReviewInputs idle;
    idle.reviewing = true;
    idle.hasAudio = idle.selectedCellHasSample = idle.canUndoRetake = true;

    struct Case
    {
        const char* name;
        std::function<void (ReviewInputs&)> set;
        bool visible, accept;
        juce::String first;
        // A row that gives {} here expects all six to be disabled, because the missing elements
        // are value-initialised to false.
        std::array<bool, 6> enabled; // CONTINUE/PAUSE/ACCEPT, RETAKE, scope, DELETE, UNDO, STOP
    };
    // ACCEPT needs a complete matrix without a pending retake. A hit that still rings out after
    // capture stopped keeps the PAUSE caption but locks the button, so that only STOP is left; a
    // pending pause locks STOP as well.
    const Case cases[] = {
        { "not reviewing", [] (ReviewInputs& in) { in.reviewing = false; }, false, false, cont, {} },
        { "review halted by STOP", [] (ReviewInputs& in) { in.stopped = true; }, false, false, cont, {} },
        { "another source", [] (ReviewInputs& in) { in.liveSource = false; }, false, false, cont, {} },
        { "paused with an unfinished matrix", [] (ReviewInputs&) {}, true, false, cont, { true, true, true, true, true, true } },
        { "recording", [] (ReviewInputs& in) { in.armed = true; }, true, false, pause, { true, false, false, false, false, true } },
        { "capturing a hit", [] (ReviewInputs& in) { in.armed = in.takeInProgress = true; }, true, false, pause,
          { true, false, false, false, false, true } },
        { "finishing a hit after capture stopped", [] (ReviewInputs& in) { in.takeInProgress = true; }, true, false, pause,
          { false, false, false, false, false, true } },
        { "pause pending", [] (ReviewInputs& in) { in.armed = in.pausePending = true; }, true, false, pause,
          { false, false, false, false, false, false } },
        { "complete and idle", [] (ReviewInputs& in) { in.matrixComplete = true; }, true, true, "ACCEPT & DISTRIBUTE",
          { true, true, true, true, true, true } },
        { "complete with a retake pending", [] (ReviewInputs& in) { in.matrixComplete = in.retakePending = true; }, true, false, cont,
          { true, true, true, true, true, true } },
        { "an empty cell selected, nothing to undo", [] (ReviewInputs& in) { in.selectedCellHasSample = in.canUndoRetake = false; }, true,
          false, cont, { true, false, true, false, false, true } },
        { "a job runs", [] (ReviewInputs& in) { in.jobRunning = true; }, true, false, cont, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh copy for each row, so no change leaks into the next one.
        auto in = idle;
        c.set (in);
        const auto s = ReviewButtonStates::compute (in, false);
        EXPECT_EQ (s.visible, c.visible);
        EXPECT_EQ (s.acceptShown, c.accept);
        EXPECT_EQ (s.captions[0], c.first);
        EXPECT_EQ (s.enabled, c.enabled);
        // The expected colour follows from the row's own inputs: amber while armed or while a hit
        // is being taken. The pause pending row therefore counts as recording, since it sets armed
        // too.
        EXPECT_EQ (s.firstColour, in.armed || in.takeInProgress ? 0xffffb34fu : 0xffe8bb70u);
    }
    // The second argument is the retake scope and shows in the caption of button 2; the table
    // above runs with it off.
    EXPECT_EQ (ReviewButtonStates::compute (idle, true).captions[2], "FROM HERE");
    EXPECT_EQ (ReviewButtonStates::compute (idle, false).captions[2], "ONE CELL");
}

TEST (TransportFace, StateTableOfTheLooks)
{
    // Each row departs from this state by one or two fields, so a look other than the green
    // triangle comes from those fields.
    ReviewInputs ready; // a complete live matrix with a full range: the green play triangle
    ready.hasAudio = ready.matrixComplete = true;
    struct Case
    {
        const char* name;
        std::function<void (ReviewInputs&)> set;
        TransportFace::Look look;
        bool green;
    };
    // Several rows set competing states and so fix their precedence. A listen pass shows the stop
    // square although armed is set, and a paused punch shows its bars although the restricted
    // range alone would give the record dot.
    const Case cases[] = {
        { "complete, full range", [] (ReviewInputs&) {}, TransportFace::play, true },
        { "a listen pass runs", [] (ReviewInputs& in) { in.playbackActive = true; in.armed = true; }, TransportFace::stopSquare, true },
        { "empty matrix", [] (ReviewInputs& in) { in.hasAudio = in.matrixComplete = false; }, TransportFace::recordDot, false },
        { "incomplete matrix", [] (ReviewInputs& in) { in.matrixComplete = false; }, TransportFace::recordDot, false },
        { "restricted range", [] (ReviewInputs& in) { in.fullRecordRange = false; }, TransportFace::recordDot, false },
        { "rec start armed", [] (ReviewInputs& in) { in.recStartArmed = true; }, TransportFace::recordDot, false },
        { "recording", [] (ReviewInputs& in) { in.armed = true; in.fullRecordRange = false; }, TransportFace::pulsingPause, false },
        { "pause pending", [] (ReviewInputs& in) { in.pausePending = true; }, TransportFace::recordDot, false },
        { "paused punch", [] (ReviewInputs& in) { in.punchPaused = true; in.fullRecordRange = false; }, TransportFace::pausedBars, false },
        { "review ready to accept", [] (ReviewInputs& in) { in.reviewing = true; }, TransportFace::play, true },
        { "review recording in order", [] (ReviewInputs& in) { in.reviewing = in.armed = true; in.matrixComplete = false; },
          TransportFace::pulsingPause, false },
        { "review halted by STOP", [] (ReviewInputs& in) { in.reviewing = in.stopped = true; }, TransportFace::recordDot, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto in = ready;
        c.set (in);
        const auto face = TransportFace::compute (in);
        EXPECT_EQ (face.look, c.look);
        EXPECT_EQ (face.greenAccent, c.green);
    }
}

TEST (RecordRangeRules, HandlesBoundariesAndNames)
{
    const juce::Rectangle<int> grid { 163, 76, 527, 463 };
    const auto lines = RecordRangePanel::edgeLinesFor (grid);
    // The lines stand just outside the grid: 4.5 above its top (76 - 4.5 = 71.5) and 3.5 right of
    // its right edge (163 + 527 + 3.5 = 693.5).
    EXPECT_FLOAT_EQ (lines.velocityY, 71.5f);
    EXPECT_FLOAT_EQ (lines.roundRobinX, 693.5f);
    const juce::Rectangle<float> extent { 200.0f, 100.0f, 300.0f, 200.0f }; // left 200, right 500, top 100, bottom 300
    struct Case
    {
        juce::Point<float> p;
        int handle;
    };
    // Tolerance runs both across and along a line. Across, 67.0 is 4.5 from the line and still
    // hits, while 77.0 is 5.5 away and misses. Along it, 194.5 is 5.5 outside the extent and hits,
    // while 193.0 and 307.0 are 7 outside and miss.
    const Case cases[] = {
        { { 210.0f, 71.5f }, RecordRangePanel::velocityStartHandle },
        { { 490.0f, 72.0f }, RecordRangePanel::velocityEndHandle },
        { { 350.0f, 71.5f }, RecordRangePanel::velocityStartHandle }, // equidistant: the start
        { { 194.5f, 67.0f }, RecordRangePanel::velocityStartHandle }, // 6 outside the left edge
        { { 193.0f, 71.5f }, RecordRangePanel::noHandle },
        { { 350.0f, 77.0f }, RecordRangePanel::noHandle },
        { { 693.5f, 120.0f }, RecordRangePanel::roundRobinStartHandle },
        { { 690.0f, 290.0f }, RecordRangePanel::roundRobinEndHandle },
        { { 693.5f, 307.0f }, RecordRangePanel::noHandle },
    };
    for (const auto& c : cases)
        EXPECT_EQ (RecordRangePanel::pickHandle (c.p, extent, lines), c.handle) << c.p.toString();

    // Where both zones meet, the nearer line wins, the velocity edge on a tie.
    const juce::Rectangle<float> corner { 400.0f, 74.0f, 293.0f, 100.0f };
    // Distances to the velocity line and to the round robin line: 0.5 against 3.5 here, 3.5
    // against 0.5 in the next check, and 1 against 1 in the last, which is the tie.
    EXPECT_EQ (RecordRangePanel::pickHandle ({ 690.0f, 72.0f }, corner, lines), RecordRangePanel::velocityEndHandle);
    EXPECT_EQ (RecordRangePanel::pickHandle ({ 693.0f, 75.0f }, corner, lines), RecordRangePanel::roundRobinStartHandle);
    EXPECT_EQ (RecordRangePanel::pickHandle ({ 692.5f, 72.5f }, corner, lines), RecordRangePanel::velocityEndHandle);

    EXPECT_EQ (RecordRangePanel::nearestBoundary ({ 0.0f, 10.0f, 20.0f }, 5.0f), 0) << "the first of equal distances";
    // 16 is 4 away from the boundary at 20 and 6 away from the one at 10.
    EXPECT_EQ (RecordRangePanel::nearestBoundary ({ 0.0f, 10.0f, 20.0f }, 16.0f), 2);
    // Columns and rows count from 0 in the code and from 1 in the names, padded to two digits.
    EXPECT_EQ (RecordRangePanel::cellName (2, 0), "V03 RR01");
    EXPECT_EQ (RecordRangePanel::cellName (11, 9), "V12 RR10");
}

TEST (PunchTunerRules, ScaleTagsTextsAndLabels)
{
    const auto scale = PunchTunerPanel::scaleFor (-20.0f, -20.0f);
    EXPECT_FLOAT_EQ (scale.getLength(), 0.5f) << "identical limits still give half a dB";
    // A span of 20 dB gets a margin of 1.1 dB below its lower limit.
    EXPECT_NEAR (PunchTunerPanel::scaleFor (-30.0f, -10.0f).getStart(), -31.1f, 1.0e-4f);
    EXPECT_EQ (PunchTunerPanel::lowerTag (0), "LOW");
    // The tags name the neighbours of a column that counts from 0. Column 3 is shown as V4, so
    // below it stands V3 and above it V5; the first and last columns have no neighbour there and
    // get LOW and HIGH.
    EXPECT_EQ (PunchTunerPanel::lowerTag (3), "V3");
    EXPECT_EQ (PunchTunerPanel::upperTag (3, 5), "V5");
    EXPECT_EQ (PunchTunerPanel::upperTag (4, 5), "HIGH");

    // One status is changed step by step and never reset, so each check also shows which state
    // outranks those set before it. The last two texts appear while invalidWindow is still true.
    PunchStatus p;
    p.suggested = true;
    p.suggestion = -18.24f;
    p.lowDb = -20.0f;
    p.highDb = -17.0f;
    // The half width is half the window: (-17 + 20) / 2 = 1.5. The suggestion needn't be its
    // centre, which would be -18.5.
    EXPECT_EQ (PunchTunerPanel::suggestionText (p), "SUGGESTED -18.2 +/-1.5");
    p.suggested = false;
    EXPECT_EQ (PunchTunerPanel::suggestionText (p), "NO RECOMMENDATION");
    p.invalidWindow = true;
    EXPECT_EQ (PunchTunerPanel::suggestionText (p), "RECORD BLOCKED");
    p.dynamicsEditPending = true;
    EXPECT_EQ (PunchTunerPanel::suggestionText (p), "PREVIEW: NEIGHBOUR CONFLICT");
    p.editWindowValid = true;
    p.editTargetDb = -12.0f;
    p.editHalfWidth = 2.0f;
    EXPECT_EQ (PunchTunerPanel::suggestionText (p), "SUGGESTED PREVIEW -12.0 +/-2.0");

    const juce::Rectangle<float> row { 100.0f, 0.0f, 200.0f, 12.0f };
    // A label is 36 wide and centred on its x: 150 - 18 = 132. Near an end it is pushed back into
    // the row: 101 would start at 83 and is held at 100, and 299 would end at 317 and is held at
    // 300.
    EXPECT_EQ (PunchTunerPanel::valueLabelBox (150.0f, row), juce::Rectangle<float> (132.0f, 0.0f, 36.0f, 12.0f));
    EXPECT_EQ (PunchTunerPanel::valueLabelBox (101.0f, row).getX(), 100.0f);
    EXPECT_EQ (PunchTunerPanel::valueLabelBox (299.0f, row).getRight(), 300.0f);
}

TEST (DynamicsRules, AxesNamesCaptionsAndControls)
{
    // Three layers with medians of -30, -20 and -10, each reaching from 1 dB below its median to
    // 2.5 dB above it, the same in all the level sets.
    DynamicsEvaluation e;
    e.columns = 3;
    for (int i = 0; i < 3; ++i)
    {
        const auto l = (size_t) i;
        e.medianLevel[l] = e.currentMedian[l] = e.newMedian[l] = e.targetLevel[l] = -30.0f + 10.0f * (float) i;
        e.minLevel[l] = e.currentMin[l] = e.newMin[l] = e.medianLevel[l] - 1.0f;
        e.maxLevel[l] = e.currentMax[l] = e.newMax[l] = e.medianLevel[l] + 2.5f;
    }
    EXPECT_FLOAT_EQ (DynamicsEditorPanel::roundRobinRange (e), 6.0f) << "2 x ceil(2.5)";
    // a = 2.5, k = 2.5 / 12, levels up to -10 under 0 and down to -60: t = 0 + 60 k / (1 - 2 k) = 21.4.
    EXPECT_FLOAT_EQ (DynamicsEditorPanel::levelAxisTop (e, 6.0f), 30.0f);
    // Flattens the original and current levels but leaves newMin and newMax as they were. The
    // overlap checks below still see separate layers: layer 0 ends at -27.5 and layer 1 begins at
    // -21.
    for (auto* levels : { &e.medianLevel, &e.minLevel, &e.maxLevel, &e.currentMedian, &e.currentMin, &e.currentMax })
        levels->fill (-20.0f);
    EXPECT_FLOAT_EQ (DynamicsEditorPanel::roundRobinRange (e), 4.0f) << "at least 2 x 2 dB";
    EXPECT_FALSE (DynamicsEditorPanel::layerOverlaps (e, 1));
    // Lifts the top of layer 0 to -21.05, just under layer 1's bottom at -21. An overlap marks
    // both layers of the pair; layer 2 starts at -11, well above layer 1's top at -17.5.
    e.newMax[0] = e.newMin[1] - 0.05f;
    EXPECT_TRUE (DynamicsEditorPanel::layerOverlaps (e, 1)) << "within 0.1 dB of the next layer";
    EXPECT_TRUE (DynamicsEditorPanel::layerOverlaps (e, 0));
    EXPECT_FALSE (DynamicsEditorPanel::layerOverlaps (e, 2));

    EXPECT_EQ (DynamicsEditorPanel::namedLayers (4, 60.0f), (std::vector<int> { 0, 1, 2, 3 }));
    // Steps of three would also reach 9, but that name stands only two layers before the last one,
    // which must be shown, so it is left out.
    EXPECT_EQ (DynamicsEditorPanel::namedLayers (12, 7.0f), (std::vector<int> { 0, 3, 6, 11 })) << "k = 3, first and last always";

    e.settings.curve = 2;
    e.settings.amount = 0.456f;
    e.settings.tightness = 0.3f;
    e.settings.adaptiveRr = false;
    EXPECT_EQ (DynamicsEditorPanel::controlCaption (DynamicsEditorPanel::curveControl, e, false), "CURVE LOG");
    EXPECT_EQ (DynamicsEditorPanel::controlCaption (DynamicsEditorPanel::amountControl, e, false), "CURVE 46%");
    // LINEAR appears because adaptiveRr is off. Passing true as the last argument gives the short
    // form, which drops that word.
    EXPECT_EQ (DynamicsEditorPanel::controlCaption (DynamicsEditorPanel::tightnessControl, e, false), "RR LINEAR 30%");
    EXPECT_EQ (DynamicsEditorPanel::controlCaption (DynamicsEditorPanel::tightnessControl, e, true), "RR 30%");
    EXPECT_EQ (DynamicsEditorPanel::controlCaption (DynamicsEditorPanel::cancelControl, e, false), "UNDO");
    e.editPending = true;
    EXPECT_EQ (DynamicsEditorPanel::controlCaption (DynamicsEditorPanel::cancelControl, e, false), "CANCEL");

    // The tab's control column: 180 wide, rows of 20, APPLY / CANCEL / RESET in thirds of the last row.
    const auto wide = DynamicsEditorPanel::layOutPanelControls ({ 500.0f, 100.0f, 180.0f, 120.0f }, true);
    // Each control sits 1 inside its slot. Half of 180 is 90, less 2 makes 88, and a row of 20
    // leaves 18. RESET starts at 500 + 2 x 60 + 1 = 621 in the fourth row.
    EXPECT_EQ (wide[DynamicsEditorPanel::curveControl], juce::Rectangle<float> (501.0f, 101.0f, 88.0f, 18.0f));
    EXPECT_EQ (wide[DynamicsEditorPanel::tightnessControl], juce::Rectangle<float> (501.0f, 141.0f, 178.0f, 18.0f));
    EXPECT_EQ (wide[DynamicsEditorPanel::resetControl], juce::Rectangle<float> (621.0f, 161.0f, 58.0f, 18.0f));
    // The narrow form has three rows instead of four, with amount and tightness side by side. A
    // height of 39 gives rows of 13, so APPLY starts at 2 x 13 + 1 = 27.
    const auto narrow = DynamicsEditorPanel::layOutPanelControls ({ 0.0f, 0.0f, 136.0f, 39.0f }, false);
    EXPECT_EQ (narrow[DynamicsEditorPanel::amountControl].getY(), narrow[DynamicsEditorPanel::tightnessControl].getY());
    EXPECT_FLOAT_EQ (narrow[DynamicsEditorPanel::applyControl].getY(), 27.0f);
}

//==============================================================================
TEST (RecordRangeFlow, DragARangeRecStartPunchInPauseAndFinish)
{
    EditorRig rig;
    auto& session = rig.harness.session();
    auto& range = rig.editor->recordRange();
    auto& grid = rig.editor->matrixGrid();
    recordAcceptedMatrix (rig, { -30.0f, -24.0f, -18.0f, -12.0f, -6.0f }, 0.25f);
    // Repeated here because a failed assertion inside the helper wouldn't stop this test.
    ASSERT_TRUE (session.isMatrixComplete());
    EXPECT_FALSE (range.isRetakeModeActive());
    const auto lines = RecordRangePanel::edgeLinesFor (rig.editor->getLayout().grid);

    // Drag the velocity start onto the boundary before column 2: a rec start waits at its first cell.
    drag (rig, { grid.getCellBounds (0, 0).getX() + 4.0f, lines.velocityY }, { grid.getCellBounds (2, 0).getX() + 3.0f, lines.velocityY + 2.0f });
    auto r = session.getRecordRange();
    EXPECT_EQ (r.velocityStart, 2);
    // Ends are exclusive: 2 to 5 covers columns 2, 3 and 4.
    EXPECT_EQ (r.velocityEnd, 5);
    EXPECT_TRUE (range.recStartArmed);
    EXPECT_EQ (range.recStartColumn, 2);
    EXPECT_EQ (range.recStartRow, 0);
    EXPECT_TRUE (range.isRetakeModeActive());
    EXPECT_EQ (TransportFace::compute (rig.editor->takeReview().readInputs()).look, TransportFace::recordDot);
    rig.block();
    keepPicture (rig, "range-dragged");

    // The velocity end dragged left of the start leaves one layer.
    drag (rig, { grid.getCellBounds (4, 0).getRight() - 12.0f, lines.velocityY }, { grid.getCellBounds (0, 0).getX(), lines.velocityY });
    // The drop lies on boundary 0, yet the end stops at 3, one past the start, so a range can't
    // become empty or turned round.
    r = session.getRecordRange();
    EXPECT_EQ (r.velocityStart, 2);
    EXPECT_EQ (r.velocityEnd, 3);

    // FULL RANGE in the corner.
    rig.click ({ lines.roundRobinX, lines.velocityY });
    EXPECT_EQ (status (rig), "FULL RANGE");
    EXPECT_TRUE (range.isFullRecordRange());
    EXPECT_FALSE (range.recStartArmed);
    EXPECT_EQ (range.recStartColumn, -1);

    // A full column (2) as the range, then REC START on its second round robin with Return.
    drag (rig, { grid.getCellBounds (0, 0).getX() + 4.0f, lines.velocityY }, { grid.getCellBounds (2, 0).getX(), lines.velocityY });
    // The range is full again after the corner click, so both ends have to be dragged once more.
    // Together the two drags leave 2 to 3, which is column 2 alone.
    drag (rig, { grid.getCellBounds (4, 0).getRight() - 12.0f, lines.velocityY }, { grid.getCellBounds (3, 0).getX(), lines.velocityY });
    // Column 4 lies outside that range, so the request is refused with a status text and no rec
    // start is set.
    rig.editor->state().selectedColumn = 4;
    rig.editor->state().selectedRow = 0;
    EXPECT_FALSE (range.setRecStartToSelectedCell());
    EXPECT_EQ (status (rig), "OUTSIDE RECORD RANGE");
    rig.editor->state().selectedColumn = 2;
    rig.editor->state().selectedRow = 1;
    // Return depends on the state: here, with nothing recording, it places the rec start on the
    // selected cell. Later, on a paused punch, it ends the retake.
    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (status (rig), "REC START V03 RR02");

    // The transport asks first; RECORD starts the punch.
    rig.editor->handleTransportButton();
    auto* dialog = dynamic_cast<ChoiceDialogComponent*> (rig.editor->recordRangeDialog.get());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "RECORD RANGE");
    EXPECT_EQ (dialog->getMessage(), "Recording starts at V03 / RR02 and overwrites cells in order through the end of the clamp range.");
    // triggerClick only posts the click, so nothing has happened when it returns. The message loop
    // has to run until the dialog is gone and capture is armed.
    dialog->getButton (0).triggerClick();
    ASSERT_TRUE (vorel::test::pumpMessagesUntil ([&] { return rig.editor->recordRangeDialog == nullptr && session.isCaptureArmed(); }));
    EXPECT_EQ (status (rig), "RECORDING RANGE");
    EXPECT_TRUE (session.isPunchInActive());
    EXPECT_TRUE (range.rangeCaptureActive);
    // Starting the punch uses up the rec start; from here on rangeCaptureActive stands for the
    // running range.
    EXPECT_FALSE (range.recStartArmed);

    // Above the window, below it, inside it: only the inside hit replaces the cell; each lights the tuner.
    const auto window = session.getPunchStatus();
    ASSERT_TRUE (window.columnHasTarget);
    ASSERT_EQ (window.column, 2);
    ASSERT_EQ (window.row, 1);
    // The take number tells whether a hit was stored, even where a new take would have a similar
    // level.
    const auto before = session.getCellInfo (2, 1);
    // The order matters: the two hits that miss come first, while the cursor must stay on row 1.
    // The one on target comes last, because storing it moves the cursor on.
    const float levels[] = { window.highDb + 5.0f, window.lowDb - 5.0f, window.targetDb };
    for (int i = 0; i < 3; ++i)
    {
        play (rig, { levels[i] }, 700u + (std::uint32_t) i);
        rig.block();
        EXPECT_FLOAT_EQ (rig.editor->state().hitHighlight, 1.0f) << "hit " << i;
        // The pointer from toRawUTF8 belongs to a temporary string, which lives until the end of
        // this statement and so through the call.
        keepPicture (rig, (juce::String ("punch-hit-") + juce::String (i)).toRawUTF8());
        EXPECT_NEAR (rig.editor->state().highlightedHitDb, levels[i], 1.0f) << "hit " << i;
        const auto cell = session.getCellInfo (2, 1);
        if (i < 2)
            EXPECT_EQ (cell.takeNumber, before.takeNumber) << "hit " << i << " outside the window is dropped";
        else
        {
            EXPECT_NE (cell.takeNumber, before.takeNumber);
            EXPECT_TRUE (cell.punchRecorded);
            EXPECT_NEAR (levelDb (cell.peak), window.targetDb, 1.0f);
        }
    }
    // The highlight holds 400 ms, then fades over 500 ms.
    rig.block (20);
    // Counted from the block after the last hit, these 20 blocks still fall within the hold; the
    // 45 that follow carry the highlight past the 900 ms of hold and fade.
    EXPECT_FLOAT_EQ (rig.editor->state().hitHighlight, 1.0f);
    rig.block (45);
    EXPECT_FLOAT_EQ (rig.editor->state().hitHighlight, 0.0f);

    // The cursor moved on to row 2. Space pauses; the next tick sees capture stopped.
    EXPECT_EQ (session.getPunchStatus().row, 2);
    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::spaceKey)));
    // A pause takes two steps: the key only asks for it, and punchPaused follows once the audio
    // side has disarmed and a tick has noticed. Without the silence fed below, no further block
    // would arrive to disarm.
    EXPECT_TRUE (range.pausePending);
    EXPECT_EQ (status (rig), "PAUSE PENDING");
    rig.harness.feedSilence (2048); // the audio thread disarms at its next block
    rig.tick (4);
    EXPECT_FALSE (range.pausePending);
    EXPECT_TRUE (range.punchPaused);
    EXPECT_EQ (status (rig), "REC PAUSED V03 RR03");
    EXPECT_EQ (TransportFace::compute (rig.editor->takeReview().readInputs()).look, TransportFace::pausedBars);

    // A click on the paused cell continues; Space pauses again; Return ends the retake.
    rig.click (centreOf (grid.getCellBounds (2, 2)));
    // Continuing from a pause arms at once, without the dialog that opened the punch.
    EXPECT_TRUE (session.isCaptureArmed());
    EXPECT_EQ (status (rig), "RECORDING RANGE");
    // No key is held while these ticks pass, so the Space below comes as a fresh press.
    rig.input.keysDown.clear();
    rig.tick (4);
    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::spaceKey)));
    rig.harness.feedSilence (2048);
    rig.tick (8);
    ASSERT_TRUE (range.punchPaused);
    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (status (rig), "RETAKE FINISHED");
    // Ending the retake also puts the range back to full. With the matrix still complete, that
    // gives the transport its play triangle again.
    EXPECT_TRUE (range.isFullRecordRange());
    EXPECT_FALSE (range.isRetakeModeActive());
    EXPECT_FALSE (session.isPunchInActive());
    EXPECT_EQ (TransportFace::compute (rig.editor->takeReview().readInputs()).look, TransportFace::play);
}

TEST (RecordRangeFlow, RefusedPunchesChangeNothing)
{
    EditorRig rig;
    auto& session = rig.harness.session();
    auto& range = rig.editor->recordRange();
    // Layers 1 to 3 share one level: no window fits column 2 between its neighbours.
    recordAcceptedMatrix (rig, { -30.0f, -18.0f, -18.0f, -18.0f, -6.0f }, 0.0f, true);
    rig.editor->state().selectedColumn = 2;
    rig.editor->state().selectedRow = 0;
    // A rec start may be placed on a cell that can't be punched; the window is checked when
    // recording is about to start.
    ASSERT_TRUE (range.setRecStartToSelectedCell());
    // Taken after the rec start was set, so the comparison below covers only what the refused
    // start did.
    const auto cursor = session.getPunchStatus();

    range.startPunchRecording();
    EXPECT_EQ (status (rig), "CHECK NEIGHBOUR RR BOUNDS - PUNCH UNAVAILABLE");
    EXPECT_FALSE (session.isCaptureArmed());
    EXPECT_FALSE (session.isPunchInActive());
    const auto after = session.getPunchStatus();
    EXPECT_EQ (after.column, cursor.column);
    EXPECT_EQ (after.row, cursor.row);
    EXPECT_EQ (after.index, cursor.index);
    EXPECT_TRUE (range.recStartArmed) << "the rec start still waits";

    // A pending dynamics edit refuses before anything else.
    auto settings = session.getDynamicsSettings (false);
    settings.amount = 0.5f;
    // The neighbour conflict from above still exists, so the different status text shows that the
    // pending edit is checked first.
    ASSERT_TRUE (session.setDynamicsSettings (settings));
    range.startPunchRecording();
    EXPECT_EQ (status (rig), "APPLY OR CANCEL DYNAMICS CHANGES");
    EXPECT_FALSE (session.isCaptureArmed());
}

//==============================================================================
TEST (TakeReviewFlow, RetakeOneCellFromHereDeleteUndoAndAccept)
{
    EditorRig rig;
    auto& session = rig.harness.session();
    auto& review = rig.editor->takeReview();
    auto& state = rig.editor->state();
    session.setManualNoiseFloorEnabled (true);
    rig.harness.feedSilence (4800);

    // The transport arms a pass on the empty matrix; three takes come in.
    rig.editor->handleTransportButton();
    // Capture is armed as soon as the call returns: a pass on an empty matrix asks nothing, unlike
    // the range punch with its dialog.
    ASSERT_TRUE (session.isCaptureArmed());
    rig.block();
    play (rig, { -30.0f, -24.0f, -18.0f }, 10);
    rig.block();
    EXPECT_TRUE (review.isReviewLayoutActive());
    // The same rules and inputs that the editor uses, so the caption on the real button can be
    // compared with the computed one.
    auto buttons = ReviewButtonStates::compute (review.readInputs(), state.fromHere);
    EXPECT_TRUE (rig.editor->reviewButtons[0].isVisible());
    EXPECT_FALSE (rig.editor->transportButton.isVisible());
    EXPECT_EQ (rig.editor->reviewButtons[0].getButtonText(), buttons.captions[0]);

    // Pause with button 0: the pass stops after the current tail and the newest take is selected.
    review.handleReviewAction (ReviewButtonStates::first);
    rig.harness.feedSilence (2048);
    rig.block (2);
    ASSERT_FALSE (session.isCaptureArmed());
    EXPECT_EQ (status (rig), "REVIEW 3 / 25");
    EXPECT_EQ (state.selectedColumn, 0);
    EXPECT_EQ (state.selectedRow, 2);
    EXPECT_TRUE (rig.editor->reviewButtons[ReviewButtonStates::retake].isEnabled());

    // RETAKE one cell (0, 1): the new take replaces it and becomes the selection.
    const auto old = session.getCellInfo (0, 1);
    state.selectedRow = 1;
    review.handleReviewAction (ReviewButtonStates::retake);
    ASSERT_TRUE (session.isCaptureArmed());
    // Retake limits are positions in recording order, column times 5 plus row, with an exclusive
    // end: cell (0, 1) is position 1, and one cell runs from 1 to 2.
    EXPECT_EQ (session.retakeStart(), 1);
    EXPECT_EQ (session.retakeEnd(), 2);
    // 12 dB louder than the take it replaces, so the 1 dB tolerance below can't mistake one for
    // the other.
    play (rig, { -12.0f }, 20);
    rig.block (2);
    EXPECT_FALSE (session.isCaptureArmed()) << "one cell: capture ends after it";
    const auto replaced = session.getCellInfo (0, 1);
    EXPECT_NEAR (levelDb (old.peak), -24.0f, 1.0f);
    EXPECT_NEAR (levelDb (replaced.peak), -12.0f, 1.0f) << "the new take holds the cell";
    EXPECT_EQ (state.selectedColumn, 0);
    EXPECT_EQ (state.selectedRow, 1) << "the selection follows the newest take, not the last filled position";

    // DELETE it, UNDO brings it back.
    review.handleReviewAction (ReviewButtonStates::remove);
    EXPECT_EQ (session.getSessionStatus().filledPositions, 2);
    review.handleReviewAction (ReviewButtonStates::undo);
    EXPECT_EQ (session.getSessionStatus().filledPositions, 3);
    // Undo takes back the deletion alone: the cell holds the -12 dB retake again, not the -24 dB
    // take from before it.
    EXPECT_FLOAT_EQ (session.getCellInfo (0, 1).peak, replaced.peak);

    // FROM HERE at (0, 2): the retake runs to the end of the matrix.
    review.handleReviewAction (ReviewButtonStates::scope);
    EXPECT_TRUE (state.fromHere);
    EXPECT_EQ (rig.editor->reviewButtons[ReviewButtonStates::scope].getButtonText(), "FROM HERE");
    state.selectedColumn = 0;
    state.selectedRow = 2;
    // Starts at position 2, which is already filled, and ends at 25. The pass replaces that take
    // and then fills the empty cells behind it.
    review.handleReviewAction (ReviewButtonStates::retake);
    ASSERT_TRUE (session.isCaptureArmed());
    EXPECT_EQ (session.retakeEnd(), 25);
    std::vector<float> rest;
    // 23 levels for positions 2 to 24, rising by 1 dB from -28 to -6.
    for (int i = 2; i < 25; ++i)
        rest.push_back (-30.0f + (float) i);
    play (rig, rest, 30);
    rig.block (2);
    ASSERT_TRUE (session.isMatrixComplete());
    ASSERT_FALSE (session.isCaptureArmed());

    // Complete and idle: button 0 accepts and distributes, the bar has four rows, AUTO TRIM follows.
    buttons = ReviewButtonStates::compute (review.readInputs(), state.fromHere);
    EXPECT_TRUE (buttons.acceptShown);
    EXPECT_EQ (rig.editor->reviewButtons[0].getButtonText(), "ACCEPT & DISTRIBUTE");
    EXPECT_EQ (rig.editor->reviewButtons[0].getWidth(), 150);
    EXPECT_EQ (rig.editor->reviewButtons[ReviewButtonStates::stop].getY(), rig.editor->getLayout().velocityBox.getY());
    review.handleReviewAction (ReviewButtonStates::first);
    EXPECT_FALSE (session.isReviewing());
    EXPECT_EQ (status (rig), "MATRIX READY");
    EXPECT_TRUE (rig.editor->isJobRunning()) << "AUTO TRIM runs at once";
    EXPECT_FALSE (rig.editor->reviewButtons[0].isVisible());
    EXPECT_TRUE (rig.editor->transportButton.isVisible());
    // The editor has to be ticked while waiting, since the condition is polled from this loop.
    // Staying until the job ends also keeps the rig from being torn down while it still runs.
    ASSERT_TRUE (vorel::test::pumpMessagesUntil ([&] { rig.tick(); return ! rig.editor->isJobRunning(); }, 20000));
}

//==============================================================================
TEST (DynamicsFlow, EditPreviewApplyUndoAndReset)
{
    EditorRig rig;
    auto& session = rig.harness.session();
    auto& dynamics = rig.editor->dynamicsEditor();
    recordAcceptedMatrix (rig, { -30.0f, -24.0f, -18.0f, -12.0f, -6.0f }, 0.5f);

    // The DYNAMICS tab, expanded, so the control column stands at the right.
    rig.editor->state().cellPanelExpanded = true;
    rig.editor->resized();
    rig.click (centreOf (rig.editor->cellPanel().tabAreas()[0].toFloat()));
    rig.draw();
    rig.click (centreOf (rig.editor->cellPanel().tabAreas()[1].toFloat()));
    ASSERT_TRUE (rig.editor->cellPanel().isDynamicsViewShown());
    // Drawn before the panel's snapshot and control areas are read, so that both belong to the tab
    // just opened and not to the layout before the click.
    rig.draw();
    ASSERT_TRUE (dynamics.snapshot().complete);
    // A copy, so these rectangles keep their values through the redraws below. The handles and the
    // plot are read from the panel each time.
    const auto controls = dynamics.controls;
    ASSERT_FALSE (controls[DynamicsEditorPanel::applyControl].isEmpty());

    // The curve cycles and makes the settings pending; CANCEL drops them.
    rig.click (centreOf (controls[DynamicsEditorPanel::curveControl]));
    EXPECT_EQ (session.getDynamicsSettings (false).curve, 1);
    EXPECT_TRUE (session.isDynamicsEditPending());
    rig.draw();
    EXPECT_EQ (DynamicsEditorPanel::controlCaption (DynamicsEditorPanel::cancelControl, dynamics.snapshot(), false), "CANCEL");
    rig.click (centreOf (controls[DynamicsEditorPanel::cancelControl]));
    EXPECT_FALSE (session.isDynamicsEditPending());
    EXPECT_EQ (session.getDynamicsSettings (false).curve, 0);

    // The low handle dragged above the high one stops 0.1 dB below it.
    rig.draw();
    const auto high = dynamics.snapshot().settings.high;
    // The target lies 20 above the plot, past any level on the axis, so the stop must come from
    // the high handle and not from the end of the drag.
    drag (rig, dynamics.handles[0].getCentre(), { dynamics.handles[0].getCentreX(), dynamics.axes.plot.getY() - 20.0f });
    EXPECT_NEAR (session.getDynamicsSettings (false).low, high - 0.1f, 1.0e-4f);
    rig.draw();
    rig.click (centreOf (controls[DynamicsEditorPanel::cancelControl]));
    EXPECT_FALSE (session.isDynamicsEditPending());

    // The amount slider sets the amount where it is pressed; PREVIEW turns on and off.
    rig.draw();
    const auto amount = dynamics.controls[DynamicsEditorPanel::amountControl];
    // Press and release fall on the same point, so pressing alone must set the value. Three
    // quarters of the width means an amount of 0.75; the tolerance allows for the slider's edges
    // and pixel steps.
    drag (rig, { amount.getX() + amount.getWidth() * 0.75f, amount.getCentreY() }, { amount.getX() + amount.getWidth() * 0.75f, amount.getCentreY() });
    EXPECT_NEAR (session.getDynamicsSettings (false).amount, 0.75f, 0.02f);
    rig.click (centreOf (controls[DynamicsEditorPanel::previewControl]));
    EXPECT_TRUE (session.isDynamicsPreview());
    rig.click (centreOf (controls[DynamicsEditorPanel::previewControl]));
    EXPECT_FALSE (session.isDynamicsPreview());

    // APPLY writes gains; UNDO takes them back; RESET sets them to 0 dB.
    std::vector<float> gainsBefore;
    // Only the first round robin of each column is noted. The comparisons after APPLY and UNDO
    // look at the same cells.
    for (int c = 0; c < 5; ++c)
        gainsBefore.push_back (session.getCellInfo (c, 0).dynamicsGainDb);
    rig.draw();
    // Checked before the click, because APPLY leaves an edit it refuses pending; the status text
    // then names the reason in the test output.
    ASSERT_TRUE (dynamics.snapshot().canApply) << dynamics.snapshot().statusText;
    keepPicture (rig, "dynamics-pending");
    rig.click (centreOf (controls[DynamicsEditorPanel::applyControl]));
    EXPECT_FALSE (session.isDynamicsEditPending());
    bool anyChanged = false;
    for (int c = 0; c < 5; ++c)
        anyChanged = anyChanged || std::abs (session.getCellInfo (c, 0).dynamicsGainDb - gainsBefore[(size_t) c]) > 0.01f;
    EXPECT_TRUE (anyChanged);
    // The session holds the new gains at once, but the grid draws from its own view, which gets
    // this block to catch up before it is compared.
    rig.block();
    for (int c = 0; c < 5; ++c)
    {
        const auto* shown = rig.editor->matrixGrid().view().cellAt (c, 0);
        ASSERT_NE (shown, nullptr);
        EXPECT_FLOAT_EQ (shown->dynamicsGainDb, session.getCellInfo (c, 0).dynamicsGainDb) << "the grid shows the applied gain, column " << c;
    }
    rig.draw();
    EXPECT_EQ (DynamicsEditorPanel::controlCaption (DynamicsEditorPanel::cancelControl, dynamics.snapshot(), false), "UNDO");
    // The control that cancelled before now undoes the applied gains, because no edit is pending
    // any more.
    rig.click (centreOf (controls[DynamicsEditorPanel::cancelControl]));
    for (int c = 0; c < 5; ++c)
        EXPECT_NEAR (session.getCellInfo (c, 0).dynamicsGainDb, gainsBefore[(size_t) c], 0.001f) << "column " << c;
    // RESET works straight on the gains, with no APPLY after it.
    rig.click (centreOf (controls[DynamicsEditorPanel::resetControl]));
    for (int c = 0; c < 5; ++c)
        EXPECT_FLOAT_EQ (session.getCellInfo (c, 0).dynamicsGainDb, 0.0f);

}

namespace
{
// Pixels of a design rectangle of the drawn editor that pass a test: text in red, or any text at all.
int countPixels (EditorRig& rig, const juce::Image& image, juce::Rectangle<float> design, std::function<bool (juce::Colour)> test)
{
    // Design units are scaled to image pixels and rounded outwards, so a partly covered edge pixel
    // counts. The intersection keeps the loops inside the image.
    const auto area = (design * rig.editor->getScaleFactor()).getSmallestIntegerContainer().getIntersection (image.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += test (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

// Green and blue must each stay under half of red, using integer division: at red 200, a green of
// 99 passes and 100 doesn't. This keeps orange and white text out of the count.
bool isRed (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < c.getRed() / 2 && c.getBlue() < c.getRed() / 2; }
// Brightness is the largest channel, so text of any hue counts once one channel passes 0.3 of full
// scale, about 77 of 255.
bool isLit (juce::Colour c) { return c.getBrightness() > 0.3f; }
} // namespace

// An edit that APPLY refuses says why: the evaluation's status stands in red under the graph of the compact
// tab and under the control column of the expanded one; a sound pending edit says so without the red.
TEST (DynamicsFlow, ARefusedApplySaysWhyInBothLayouts)
{
    EditorRig rig;
    auto& session = rig.harness.session();
    auto& dynamics = rig.editor->dynamicsEditor();
    // Layers 1.2 dB apart whose round robins span 1 dB: an exponential curve at 90 % between the softest
    // and the loudest layer's level crowds the soft ones.
    recordAcceptedMatrix (rig, { -30.0f, -28.8f, -27.6f, -26.4f, -25.2f }, 0.25f, true);
    // Starts from the evaluated settings, so the low and high ends keep their values and only the
    // curve and its amount change.
    auto edit = session.getDynamicsEvaluation().settings;
    edit.curve = 1;
    edit.amount = 0.9f;
    ASSERT_TRUE (session.setDynamicsSettings (edit));
    rig.block();

    rig.draw();
    rig.click (centreOf (rig.editor->cellPanel().tabAreas()[1].toFloat()));
    ASSERT_TRUE (rig.editor->cellPanel().isDynamicsViewShown());
    // Both layouts look at the same pending edit. That works because the refused APPLY at the end
    // of the first round leaves the edit as it was.
    for (const bool expanded : { false, true })
    {
        SCOPED_TRACE (expanded ? "expanded" : "compact");
        rig.editor->state().cellPanelExpanded = expanded;
        rig.editor->resized();
        rig.block();
        const auto image = rig.draw();
        keepPicture (rig, expanded ? "dynamics-overlap-expanded" : "dynamics-overlap");
        const auto& e = dynamics.snapshot();
        ASSERT_TRUE (e.overlap);
        EXPECT_FALSE (e.canApply);
        EXPECT_TRUE (e.statusText.contains ("OVERLAP")) << e.statusText;

        // Hides the helper function of the same name inside this loop; here it is the area of the
        // status line.
        const auto status = dynamics.statusArea;
        ASSERT_FALSE (status.isEmpty());
        if (expanded)
            EXPECT_GE (status.getY(), dynamics.controls[DynamicsEditorPanel::resetControl].getBottom());
        else
        {
            EXPECT_GE (status.getY(), dynamics.axes.plot.getBottom()) << "below the graph";
            EXPECT_LE (status.getBottom(), dynamics.controls[DynamicsEditorPanel::curveControl].getY()) << "above the controls";
        }
        EXPECT_GT (countPixels (rig, image, status, isRed), 20) << "the overlap is written in red";

        const auto gainBefore = session.getCellInfo (0, 0).dynamicsGainDb;
        // A refusal has two visible sides: the edit stays pending, and the cell keeps exactly the
        // gain it had.
        rig.click (centreOf (dynamics.controls[DynamicsEditorPanel::applyControl]));
        EXPECT_TRUE (session.isDynamicsEditPending()) << "APPLY refused the overlapping edit";
        EXPECT_EQ (session.getCellInfo (0, 0).dynamicsGainDb, gainBefore);
    }

    // Tighter round robins instead of the curve: a sound edit, whose status asks to apply or cancel in the
    // slot colour.
    edit.curve = 0;
    // With no curve left the layers keep their distance, and only the round robins are pulled
    // together. The layout is still the expanded one from the last round of the loop.
    edit.amount = 0.0f;
    edit.tightness = 0.6f;
    ASSERT_TRUE (session.setDynamicsSettings (edit));
    rig.block();
    const auto image = rig.draw();
    ASSERT_FALSE (dynamics.snapshot().overlap);
    EXPECT_EQ (dynamics.snapshot().statusText, "APPLY OR CANCEL DYNAMICS CHANGES");
    EXPECT_GT (countPixels (rig, image, dynamics.statusArea, isLit), 20);
    // The same area that had to hold red pixels above must now have none, so a leftover of the old
    // message would be noticed.
    EXPECT_EQ (countPixels (rig, image, dynamics.statusArea, isRed), 0);
}

// Every cell whose gain an APPLY changed is drawn anew, not copied from its picture of before: the cells
// of a new matrix snapshot are fingerprinted again even when it lands where the old one was freed.
TEST (DynamicsFlow, TheGridDrawsEveryCellWithItsAppliedGain)
{
    EditorRig rig;
    auto& session = rig.harness.session();
    recordAcceptedMatrix (rig, { -30.0f, -24.0f, -18.0f, -12.0f, -6.0f }, 0.5f);
    rig.block (100); // the accept's sweep and flashes are over: the cells are drawn from their pictures
    const auto before = rig.draw();

    auto edit = session.getDynamicsSettings (false);
    edit.curve = 2;
    edit.amount = 0.9f;
    ASSERT_TRUE (session.setDynamicsSettings (edit));
    rig.block (100);
    // Applied through the session and not by a click, so the grid has to notice the change by
    // itself.
    ASSERT_TRUE (session.applyDynamics());
    rig.block (100); // the overlay of the pending edit has faded
    const auto after = rig.draw();

    const auto grid = rig.editor->getLayout().grid;
    int changedCells = 0;
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 5; ++r)
        {
            // Cells whose gain stayed under 0.5 dB are skipped, since their picture may hardly
            // differ from the old one.
            if (std::abs (session.getCellInfo (c, r).dynamicsGainDb) < 0.5f)
                continue;
            ++changedCells;
            // Leaves out a rim of 4 on each side, so a change of the cell's border alone doesn't
            // count as a new level.
            const auto cell = MatrixGeometry::cellBounds (grid, 5, 5, c, r).reduced (4.0f).getSmallestIntegerContainer();
            int differing = 0;
            for (int y = cell.getY(); y < cell.getBottom(); ++y)
                for (int x = cell.getX(); x < cell.getRight(); ++x)
                    differing += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;
            EXPECT_GT (differing, 20) << "cell " << c << ", " << r << " shows its new level";
        }
    // Without this check the test would pass even if no cell got a gain, because the loop would
    // skip them all.
    EXPECT_GT (changedCells, 5);
}

TEST (PunchTunerFlow, TheTunerShowsTheWindowStopsAndResetsTheTarget)
{
    EditorRig rig;
    auto& session = rig.harness.session();
    auto& range = rig.editor->recordRange();
    auto& tuner = rig.editor->punchTuner();
    recordAcceptedMatrix (rig, { -30.0f, -24.0f, -18.0f, -12.0f, -6.0f }, 0.25f);
    // Column 2 alone, from its first round robin: the target may move.
    session.setRecordRange (2, 3, 0, 5);
    rig.editor->state().selectedColumn = 2;
    rig.editor->state().selectedRow = 0;
    ASSERT_TRUE (range.setRecStartToSelectedCell());
    ASSERT_TRUE (range.isRetakeModeActive());
    rig.draw();
    ASSERT_FALSE (tuner.levelBar.isEmpty()) << "the tuner replaces the waveform in retake mode";
    ASSERT_FALSE (tuner.targetHandle.isEmpty());
    EXPECT_TRUE (tuner.applyButton.isEmpty()) << "the compact panel has no preview and no APPLY";
    keepPicture (rig, "tuner-compact");
    const auto punch = session.getPunchStatus();
    // Only the order of the three positions is checked, not their pixels: lower limit, target and
    // upper limit must not cross on the bar.
    EXPECT_LE (tuner.tunerLevelToX (punch.lowerBound), tuner.tunerLevelToX (punch.targetDb));
    EXPECT_LE (tuner.tunerLevelToX (punch.targetDb), tuner.tunerLevelToX (punch.upperBound));

    // A drag of the target moves it; a double click puts it back on the suggestion.
    const auto handle = tuner.targetHandle.getCentre();
    // Levels grow to the right, so 10 to the left has to lower the target. The check asks for more
    // than 0.05 dB, the tolerance within which the reset is later accepted.
    drag (rig, handle, handle + juce::Point<float> (-10.0f, 0.0f));
    const float moved = session.getPunchStatus().targetDb;
    EXPECT_LT (moved, punch.targetDb - 0.05f);
    // The handle has moved with the target; drawing again updates its area before the double click
    // aims at it.
    rig.draw();
    rig.click (tuner.targetHandle.getCentre(), juce::ModifierKeys::leftButtonModifier, 2);
    EXPECT_EQ (status (rig), "TARGET RESET TO SUGGESTED");
    EXPECT_NEAR (session.getPunchStatus().targetDb, punch.suggestion, 0.05f);

    // Expanded and wide: the dynamics preview and APPLY stand beside the tuner.
    rig.editor->state().cellPanelExpanded = true;
    // The flag alone doesn't move anything: the layout is worked out in resized, and the tuner's
    // areas are read after the draw.
    rig.editor->resized();
    rig.draw();
    EXPECT_FALSE (tuner.applyButton.isEmpty());
    EXPECT_FALSE (rig.editor->dynamicsEditor().previewGraph.isEmpty());
    keepPicture (rig, "tuner-expanded");

    // STOP while nothing records ends the retake.
    rig.click (tuner.stopButton.getCentre());
    EXPECT_EQ (status (rig), "RETAKE FINISHED");
    EXPECT_FALSE (range.isRetakeModeActive());
}
