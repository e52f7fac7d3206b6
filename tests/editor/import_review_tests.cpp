// The import review's rules on the component in the test's process: selecting hits in the waveform and by
// cell, the zoom's limits, moving hits between cells and undoing it, conflicts, and the controls' rules.
#include "editor/HoverHelp.h"
#include "import_fixtures.h"

#include <gtest/gtest.h>

using namespace vorel::test;
using Review = vorel::ui::ImportAnalysisComponent;
using Cell = Review::Cell;

namespace
{
// Passed as the mods argument of the press functions; `none` is a plain click, and shiftCommand
// carries both flag bits at once.
const juce::ModifierKeys none, shift (juce::ModifierKeys::shiftModifier), command (juce::ModifierKeys::commandModifier),
    shiftCommand (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::commandModifier);

// A point in the waveform at a time of the recording.
juce::Point<float> at (const Review& r, double seconds)
{
    // The x follows the view as it stands at the moment of the call, so after a zoom or scroll the
    // same time gives another pixel. Tests that need a fixed pixel keep the returned point instead
    // of calling this again.
    return { r.timeToX (seconds), r.getWaveformRect().getCentreY() };
}

juce::Point<float> centreOf (const Review& r, Cell cell) { return r.getCellRect (cell).getCentre(); }

// Plays a whole drag: a press at the centre of `from`, moves at a quarter, half, three quarters
// and the full way, then a release at the centre of `to`. A refused drop raises no error here, so
// callers compare cellsOf() before and after.
void dragCell (Review& r, Cell from, Cell to, juce::ModifierKeys mods = {})
{
    r.pressMatrix (centreOf (r, from), mods);
    const auto a = centreOf (r, from), b = centreOf (r, to);
    for (int step = 1; step <= 4; ++step)
        r.dragMatrix (a + (b - a) * (float) step / 4.0f);
    r.releaseMatrix (b);
}

// The result is indexed by hit, not by cell, so comparing two snapshots tells which hit moved.
// Extras and excluded hits are listed too, with whatever cell their fields hold.
std::vector<Cell> cellsOf (const Review& r)
{
    std::vector<Cell> cells;
    for (const auto& h : r.getAnalysis().hits)
        cells.push_back ({ h.velocityColumn, h.roundRobinRow });
    return cells;
}

// Uses the same hit index as cellsOf(), so the two vectors can be read side by side.
std::vector<bool> manualOf (const Review& r)
{
    std::vector<bool> manual;
    for (const auto& h : r.getAnalysis().hits)
        manual.push_back (h.manualAssignment);
    return manual;
}

// GoogleTest builds a new fixture for each test, so no editor or review carries over from one test
// to the next. The aliases below give this one class four suite names.
struct Fixture : ::testing::Test
{
    Review& open (OfflineImportAnalysis analysis)
    {
        auto& review = rig.open (std::move (analysis));
        // At this size the layout has scale 1, as the layout test at the end checks, so pixel
        // distances in the tests, such as the 3 pixel movement, are unscaled. Points must be taken
        // after this call because they come from the component's rectangles.
        review.setSize (700, 573);
        return review;
    }
    // Owns the editor and with it the review, so references returned by open() must not outlive
    // the test. Its destructor drops the editor first and then waits for the processor's jobs.
    ReviewRig rig;
};

using ImportReviewSelection = Fixture;
using ImportReviewZoom = Fixture;
using ImportReviewCells = Fixture;
using ImportReviewControls = Fixture;
} // namespace

//==============================================================================
TEST_F (ImportReviewSelection, ClicksShiftAndCommandInTheWaveform)
{
    // Six hits at 0.25, 0.75 ... 2.75 s.
    struct Press
    {
        double seconds;
        juce::ModifierKeys mods;
    };
    struct Case
    {
        const char* name;
        std::vector<Press> presses;
        // Compared with its order: hits stand in the order in which they joined the selection, not
        // sorted by time.
        std::vector<int> selection;
        // Index of the focused hit, -1 for none.
        int focus;
    };
    // A time belongs to the latest onset at or before it: 2.0 s lies after hit 3 (1.75 s) and
    // before hit 4 (2.25 s), so hit 3 owns it. In the last case 0.3 s selects hit 0, command at
    // 2.3 s adds and focuses hit 4, and shift with command at 1.3 s adds the range from 4 back to
    // 2. Hit 4 is already there, so 2 and 3 are appended and the focus ends on 2.
    const Case cases[] = {
        { "before the first onset: the earliest hit", { { 0.1, none } }, { 0 }, 0 },
        { "exactly on an onset: the hit that starts there", { { 1.25, none } }, { 2 }, 2 },
        { "inside a stretch: its owner", { { 2.0, none } }, { 3 }, 3 },
        { "shift: the range from the focused hit", { { 0.8, none }, { 2.3, shift } }, { 1, 2, 3, 4 }, 4 },
        { "shift backwards", { { 2.3, none }, { 0.8, shift } }, { 1, 2, 3, 4 }, 1 },
        { "command adds", { { 0.8, none }, { 1.8, command } }, { 1, 3 }, 3 },
        { "command removes; the focus goes to the last left", { { 0.8, none }, { 1.8, command }, { 2.3, command }, { 1.8, command } }, { 1, 4 }, 4 },
        { "command on the only selected hit empties", { { 0.8, none }, { 0.8, command } }, {}, -1 },
        { "shift without a focused hit is a plain click", { { 0.8, none }, { 0.8, command }, { 2.3, shift } }, { 4 }, 4 },
        { "shift with command keeps the selection", { { 0.3, none }, { 2.3, command }, { 1.3, shiftCommand } }, { 0, 4, 2, 3 }, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh review starts with hit 0 selected, which is why each case begins with a plain
        // click that replaces that selection.
        auto& r = open (handMadeAnalysis (3, 2, 6));
        for (const auto& p : c.presses)
        {
            r.pressWaveform (at (r, p.seconds), p.mods);
            r.releaseWaveform();
        }
        EXPECT_EQ (r.getSelectedHits(), c.selection);
        EXPECT_EQ (r.getFocusedHit(), c.focus);
        EXPECT_EQ (r.auditionButton.isEnabled(), c.focus >= 0) << "AUDITION needs a focused hit";
    }
}

TEST_F (ImportReviewSelection, ASweepSelectsTheOnsetsItCoversAndAShortOneIsAClickThatAuditions)
{
    auto& r = open (handMadeAnalysis (3, 2, 6));
    // A sweep from 0.6 s to 1.9 s covers the onsets at 0.75, 1.25 and 1.75 s.
    r.pressWaveform (at (r, 0.6), none);
    // The selection grows while the pointer moves and is checked before the release. Hit 0 is left
    // out although 0.6 s lies in its stretch, because a sweep counts onsets and 0.25 s is not
    // covered.
    r.dragWaveform (at (r, 1.2));
    r.dragWaveform (at (r, 1.9));
    EXPECT_EQ (r.getSelectedHits(), (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ (r.getFocusedHit(), 3);
    r.releaseWaveform();

    // With command the sweep adds to what was selected before the press.
    r.pressWaveform (at (r, 2.6), command);
    // From 2.6 to 2.9 s the sweep covers the onset at 2.75 s, hit 5. Hit 4 owns the point of the
    // press but its onset at 2.25 s is outside, so it does not join.
    r.dragWaveform (at (r, 2.9));
    EXPECT_EQ (r.getSelectedHits(), (std::vector<int> { 1, 2, 3, 5 }));
    r.releaseWaveform();

    // A movement under 4 pixels is still a click; with AUDITION on it plays the focused hit, as a job.
    auto& jobs = rig.harness.processor().getJobs();
    // Switched on after the gestures above, so none of them could start a playback.
    r.setAuditionEnabled (true);
    r.pressWaveform (at (r, 1.3), none);
    r.dragWaveform (at (r, 1.3) + juce::Point<float> (3.0f, 0.0f));
    r.releaseWaveform();
    EXPECT_EQ (r.getSelectedHits(), (std::vector<int> { 2 }));
    // Both states are read right after the release, before any message is pumped, while the job is
    // still pending or running.
    EXPECT_TRUE (r.isAuditionRunning());
    EXPECT_TRUE (jobs.isBusy());
    // The audition has to be over before the next gestures, or the final check would see this
    // playback and not theirs.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! r.isAuditionRunning() && ! jobs.isBusy(); }));

    // A sweep does not audition; neither does a command click.
    r.pressWaveform (at (r, 0.6), none);
    r.dragWaveform (at (r, 1.9));
    r.releaseWaveform();
    r.pressWaveform (at (r, 2.3), command);
    r.releaseWaveform();
    // AUDITION is still switched on here, so the result comes from the kind of gesture and not
    // from the setting.
    EXPECT_FALSE (r.isAuditionRunning());
}

TEST_F (ImportReviewSelection, CellClicksBlocksAndBoxes)
{
    // 3 layers x 2 round robins; hit k in column k / 2, row k % 2.
    auto& r = open (handMadeAnalysis (3, 2, 6));
    r.pressMatrix (centreOf (r, { 1, 1 }), none);
    r.releaseMatrix (centreOf (r, { 1, 1 }));
    EXPECT_EQ (r.getSelectedHits(), (std::vector<int> { 3 }));

    // Shift spans the block from the anchor's cell; command toggles.
    r.pressMatrix (centreOf (r, { 2, 0 }), shift);
    r.releaseMatrix (centreOf (r, { 2, 0 }));
    // The anchor is (1, 1) and the click is on (2, 0), so the block spans columns 1 to 2 and rows
    // 0 to 1: hits 2, 3, 4 and 5. The command click on (1, 0) below then takes out hit 2, and the
    // focus stays with the last one left, hit 5.
    EXPECT_EQ (r.getSelectedHits(), (std::vector<int> { 2, 3, 4, 5 }));
    r.pressMatrix (centreOf (r, { 1, 0 }), command);
    r.releaseMatrix (centreOf (r, { 1, 0 }));
    EXPECT_EQ (r.getSelectedHits(), (std::vector<int> { 3, 4, 5 }));
    EXPECT_EQ (r.getFocusedHit(), 5);

    // A hit chosen in the waveform that is not in the matrix leaves the selection at the next cell press.
    auto extra = handMadeAnalysis (3, 2, 7); // hit 6 is an extra
    auto& e = open (extra);
    e.pressWaveform (at (e, 3.3), none);
    e.releaseWaveform();
    e.pressWaveform (at (e, 0.3), command);
    e.releaseWaveform();
    EXPECT_EQ (e.getSelectedHits(), (std::vector<int> { 6, 0 }));
    // Hit 0 is already selected, and a plain press on a selected cell keeps a block together so
    // that it can be dragged. Hit 6 has no cell to be dragged from, so the press itself drops it,
    // before any release.
    e.pressMatrix (centreOf (e, { 0, 0 }), none);
    EXPECT_EQ (e.getSelectedHits(), (std::vector<int> { 0 }));
    e.releaseMatrix (centreOf (e, { 0, 0 }));

    // A box from an empty cell selects the hits it covers.
    auto gaps = handMadeAnalysis (3, 2, 6);
    gaps.hits[5].included = false;
    gaps.hits[5].excludedByUser = true; // cell (2, 1) is empty
    auto& b = open (gaps);
    b.pressMatrix (centreOf (b, { 2, 1 }), none);
    EXPECT_TRUE (b.getSelectedHits().empty());
    // The press alone clears selection and focus; the box then starts from nothing.
    EXPECT_EQ (b.getFocusedHit(), -1);
    b.dragMatrix (centreOf (b, { 1, 0 }));
    // The box spans columns 1 to 2 and rows 0 to 1. Hit 5 still holds (2, 1) in its fields, but it
    // is excluded and so is not picked up.
    EXPECT_EQ (b.getSelectedHits(), (std::vector<int> { 2, 3, 4 }));
    b.releaseMatrix (centreOf (b, { 1, 0 }));
    for (size_t i = 0; i < gaps.hits.size(); ++i)
        EXPECT_EQ (cellsOf (b)[i], Cell (gaps.hits[i].velocityColumn, gaps.hits[i].roundRobinRow)) << "a box moves nothing";
}

//==============================================================================
TEST_F (ImportReviewZoom, TheMinimumSpanKeeps1024PointsAnd50MsUnlessTheRecordingIsShorter)
{
    struct Case
    {
        double duration;
        int points;
        double minimum;
    };
    // The minimum is the larger of the time 1024 points take and 0.05 s, capped at the duration.
    // With 20000 points in 10 s, 1024 points last 0.512 s; with 1048576 points they last under
    // 0.01 s, so the 50 ms floor decides.
    const Case cases[] = {
        { 10.0, 20000, 0.512 },   // 1024 points
        { 10.0, 1048576, 0.05 },  // 50 ms
        { 0.03, 1024, 0.03 },     // shorter than either: the whole recording
        { 4.0, 0, 4.0 },          // no points: no zoom
    };
    for (const auto& c : cases)
    {
        auto a = handMadeAnalysis (1, 1, 1);
        a.stemOverviews[0].durationSeconds = c.duration;
        // The number of points is the length of these arrays, so minima and maxima are resized
        // together.
        a.stemOverviews[0].minima.assign ((size_t) c.points, 0.0f);
        a.stemOverviews[0].maxima.assign ((size_t) c.points, 0.0f);
        auto& r = open (a);
        EXPECT_NEAR (r.getMinimumVisibleSpan(), c.minimum, 1e-9) << c.duration << " s, " << c.points;
    }
    auto bare = handMadeAnalysis (1, 1, 1);
    // With no overview to take a duration from, the review falls back to 0.001 s, which keeps the
    // view's span above zero. The wheel call below still returns true, since the pointer is over
    // the waveform, but the view does not change.
    bare.stemOverviews.clear();
    auto& r = open (bare);
    EXPECT_NEAR (r.getMinimumVisibleSpan(), 0.001, 1e-12);
    EXPECT_NEAR (r.getDuration(), 0.001, 1e-12);
    EXPECT_TRUE (r.wheelWaveform (r.getWaveformRect().getCentre(), 0.0f, 1.0f, false));
    EXPECT_EQ (r.getViewEnd(), 0.001) << "without an overview nothing zooms";
}

TEST_F (ImportReviewZoom, ButtonsStopAtTheLimitsAndAFocusedHitStaysCentred)
{
    auto& r = open (handMadeAnalysis (3, 2, 6)); // 3.75 s, 7500 points: minimum span 0.512 s
    const double d = r.getDuration();
    // A new review shows the whole recording, so there is nothing to zoom out to or to fit.
    EXPECT_FALSE (r.zoomOutButton.isEnabled());
    EXPECT_FALSE (r.fitButton.isEnabled());
    EXPECT_TRUE (r.zoomInButton.isEnabled());

    r.pressWaveform (at (r, 1.3), none); // hit 2 at 1.25 s
    r.releaseWaveform();
    int clicks = 0;
    // The cap of 20 ends the loop if the button should stay enabled at the limit; the count is
    // checked afterwards.
    while (r.zoomInButton.isEnabled() && clicks < 20)
    {
        r.zoomInButton.triggerClick();
        // triggerClick() only posts a message, so the click takes effect once the message loop has
        // run.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        ++clicks;
        // Exact centring is possible here because the widest of these views, 1.875 s, reaches from
        // 0.3125 to 2.1875 s and so touches neither end of the recording.
        EXPECT_NEAR (0.5 * (r.getViewStart() + r.getViewEnd()), 1.25, 1e-9) << "the focused hit is centred";
    }
    // A third halving would give 0.46875 s, below the minimum, so the last click stops at 0.512 s
    // and the button goes off.
    EXPECT_EQ (clicks, 3) << "3.75 -> 1.875 -> 0.9375 -> 0.512";
    EXPECT_NEAR (r.getViewEnd() - r.getViewStart(), r.getMinimumVisibleSpan(), 1e-9);
    EXPECT_TRUE (r.zoomOutButton.isEnabled());
    EXPECT_TRUE (r.fitButton.isEnabled());

    r.fitButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    EXPECT_EQ (r.getViewStart(), 0.0);
    EXPECT_EQ (r.getViewEnd(), d);

    // Zooming out never shows more than the recording.
    r.zoomWaveformView (4.0, 1.0);
    // The view was already full, so a factor of 4 has nothing to widen. Both ends are compared
    // exactly: they must be 0 and the duration themselves, not values close to them.
    EXPECT_EQ (r.getViewStart(), 0.0);
    EXPECT_EQ (r.getViewEnd(), d);
}

TEST_F (ImportReviewZoom, WheelPinchAndScrollAroundThePointer)
{
    auto a = handMadeAnalysis (3, 2, 6);
    auto& r = open (a);
    // Without a focused hit the time under the pointer stays under it.
    r.pressWaveform (at (r, 0.3), command); // command on the only selected hit: none focused
    r.releaseWaveform();
    // The focus has to be gone, because a focused hit would pull the centre of the view to itself,
    // as the button test shows.
    ASSERT_EQ (r.getFocusedHit(), -1);
    const auto p = at (r, 2.2);
    // Read back from the pixel instead of assuming 2.2 s, so that the later checks compare like
    // with like. The point p stays the same pixel while the view changes under it.
    const double under = r.xToTime (p.x);
    ASSERT_TRUE (r.wheelWaveform (p, 0.0f, -0.5f, false));
    EXPECT_LT (r.getViewEnd() - r.getViewStart(), r.getDuration()) << "a negative delta narrows";
    EXPECT_NEAR (r.xToTime (p.x), under, 1e-6);
    const double span = r.getViewEnd() - r.getViewStart();
    // The span is multiplied by 2 to the power of 1.5 times the delta: -0.5 gives 2^-0.75, about
    // 0.595, so 3.75 s becomes about 2.23 s.
    EXPECT_NEAR (span, r.getDuration() * std::pow (2.0, -0.75), 1e-9);

    // A pinch of 2 halves the span around the pointer; an extreme pinch is limited to a factor of 10.
    ASSERT_TRUE (r.magnifyWaveform (p, 2.0f));
    EXPECT_NEAR (r.getViewEnd() - r.getViewStart(), span / 2.0, 1e-9);
    EXPECT_NEAR (r.xToTime (p.x), under, 1e-6);
    ASSERT_TRUE (r.magnifyWaveform (p, 0.01f));
    // The span is about 1.11 s at this point. Ten times that is about 11 s, more than the
    // recording, so the view ends at the full 3.75 s.
    EXPECT_NEAR (r.getViewEnd() - r.getViewStart(), r.getDuration(), 1e-9);

    // Shift scrolls by 35 % of the span per unit, never before 0 or past the end.
    r.zoomWaveformView (0.25, 1.75);
    // A quarter of 3.75 s is 0.9375 s, so one unit of scroll moves the view by about 0.328 s. Ten
    // units make about 3.28 s, more than the 2.8125 s the start can travel, so each loop of ten
    // reaches its end from anywhere.
    const double narrow = r.getViewEnd() - r.getViewStart();
    for (int i = 0; i < 10; ++i)
        r.wheelWaveform (p, 0.0f, -1.0f, true);
    EXPECT_NEAR (r.getViewEnd(), r.getDuration(), 1e-9);
    // Stopping at the end shifts the view back as a whole and does not shorten it.
    EXPECT_NEAR (r.getViewEnd() - r.getViewStart(), narrow, 1e-9);
    r.wheelWaveform (p, 0.5f, 0.1f, true); // the larger delta is the horizontal one
    // A positive delta scrolls towards the start. Half a unit is 0.5 x 0.9375 x 0.35, about 0.164
    // s, so the start goes from 2.8125 to about 2.648 s; the vertical 0.1 plays no part.
    EXPECT_NEAR (r.getViewStart(), r.getDuration() - narrow - 0.5 * narrow * 0.35, 1e-9);
    for (int i = 0; i < 10; ++i)
        r.wheelWaveform (p, 0.0f, 1.0f, true);
    EXPECT_EQ (r.getViewStart(), 0.0);

    // Outside the waveform the wheel is not the review's.
    EXPECT_FALSE (r.wheelWaveform (centreOf (r, { 0, 0 }), 0.0f, 1.0f, false));
    EXPECT_FALSE (r.magnifyWaveform (centreOf (r, { 0, 0 }), 2.0f));
}

//==============================================================================
TEST_F (ImportReviewCells, DropsSwapBlocksMoveAndRefusalsChangeNothing)
{
    // The step from `from` to `to` applies to every selected hit. In the block case hits 0 and 2
    // go one column right; hit 4, pushed out of (2, 0), takes (0, 0), the one cell the block left
    // free. In the refused case hit 4 would need column 3, which does not exist, so hit 2 does not
    // move either.
    struct Case
    {
        const char* name;
        std::vector<Cell> select; // command-clicked in this order before the drag
        Cell from, to;
        bool accepted;
        std::vector<std::pair<int, Cell>> moved; // hits that end elsewhere
    };
    // 3 x 2: hit 0 (0,0), 1 (0,1), 2 (1,0), 3 (1,1), 4 (2,0), 5 (2,1)
    const Case cases[] = {
        { "one hit onto an occupied cell swaps the two", {}, { 0, 0 }, { 1, 1 }, true, { { 0, { 1, 1 } }, { 3, { 0, 0 } } } },
        { "a block one column right refills the cell it left", { { 0, 0 }, { 1, 0 } }, { 1, 0 }, { 2, 0 }, true,
          { { 0, { 1, 0 } }, { 2, { 2, 0 } }, { 4, { 0, 0 } } } },
        { "a block with one hit that would leave the grid is refused", { { 1, 0 }, { 2, 0 } }, { 1, 0 }, { 2, 0 }, false, {} },
        { "released where it started", {}, { 2, 1 }, { 2, 1 }, false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& r = open (handMadeAnalysis (3, 2, 6));
        const auto before = cellsOf (r);
        if (! c.select.empty())
        {
            // The plain press replaces the selection the review opened with; the command presses
            // after it add to it.
            r.pressMatrix (centreOf (r, c.select[0]), none);
            r.releaseMatrix (centreOf (r, c.select[0]));
            for (size_t i = 1; i < c.select.size(); ++i)
            {
                r.pressMatrix (centreOf (r, c.select[i]), command);
                r.releaseMatrix (centreOf (r, c.select[i]));
            }
        }
        // For a block this press lands on a cell that is already selected and must leave the rest
        // of the block selected. Without a block it selects the single hit to be dragged.
        r.pressMatrix (centreOf (r, c.from), none);
        r.dragMatrix (centreOf (r, c.to) + juce::Point<float> (0.5f, 0.5f));
        // Read while the drag is still under way. In the last case the pointer is half a pixel
        // from its start, so the target is the starting cell and there is nothing to drop.
        EXPECT_EQ (r.isDropValid(), c.accepted) << "the target outline says it before the release";
        r.dragMatrix (centreOf (r, c.to));
        r.releaseMatrix (centreOf (r, c.to));
        auto expected = before;
        // Everything not listed keeps its old cell in `expected`, so a hit that moves unannounced
        // fails the comparison.
        for (const auto& [hit, cell] : c.moved)
            expected[(size_t) hit] = cell;
        EXPECT_EQ (cellsOf (r), expected);
        const auto manual = manualOf (r);
        // The manual flag belongs to each hit whose cell changed, including one that was pushed
        // aside and not dragged itself.
        for (size_t i = 0; i < manual.size(); ++i)
            EXPECT_EQ (manual[i], expected[i] != before[i]) << "hit " << i;
        // One drop is one undo step, however many hits it moves, and a refused drop leaves no step
        // behind.
        EXPECT_EQ (r.getUndoDepth(), c.accepted ? 1u : 0u);
        EXPECT_FALSE (r.hasCellConflict());
        EXPECT_TRUE (r.confirmButton.isEnabled());
    }
}

TEST_F (ImportReviewCells, UndoRestoresCellsAndFlagsForTheLast32Moves)
{
    auto& r = open (handMadeAnalysis (3, 2, 6));
    const auto initial = cellsOf (r);
    dragCell (r, { 0, 0 }, { 1, 1 });
    const auto afterFirst = cellsOf (r);
    const auto manualAfterFirst = manualOf (r);
    ASSERT_NE (afterFirst, initial);

    // 32 more swaps of the two cells of column 2.
    for (int i = 0; i < 32; ++i)
        dragCell (r, { 2, i % 2 }, { 2, 1 - i % 2 });
    EXPECT_EQ (r.getUndoDepth(), 32u) << "the oldest of 33 is dropped";
    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE (r.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 'z')));
    EXPECT_EQ (cellsOf (r), afterFirst) << "the first move can no longer be undone";
    // 32 swaps are an even number, so the cells of column 2 are back in place even before the
    // undos. The flags tell the difference: hits 4 and 5 became manual with the swaps and must be
    // automatic again.
    EXPECT_EQ (manualOf (r), manualAfterFirst);
    EXPECT_EQ (r.getUndoDepth(), 0u);
    r.undoCellAssignment(); // nothing left
    EXPECT_EQ (cellsOf (r), afterFirst);

    // A refit empties the history; undo keeps the selection.
    dragCell (r, { 0, 0 }, { 0, 1 });
    // Taken after the drop, so the comparison below is about what the undo does to it.
    const auto selection = r.getSelectedHits();
    r.undoCellAssignment();
    EXPECT_EQ (r.getSelectedHits(), selection);
    dragCell (r, { 0, 0 }, { 0, 1 });
    r.refit();
    EXPECT_EQ (r.getUndoDepth(), 0u);
}

TEST_F (ImportReviewCells, EscapeEndsOnlyTheDragAndTheTilesGlideBack)
{
    auto& r = open (handMadeAnalysis (3, 2, 6));
    const auto before = cellsOf (r);
    r.pressMatrix (centreOf (r, { 0, 0 }), none);
    r.dragMatrix (centreOf (r, { 1, 1 }));
    // Must hold before Escape is sent: without a drag to end, that key closes the review, and `r`
    // would no longer refer to a live component.
    ASSERT_TRUE (r.isCellDragInProgress());
    EXPECT_TRUE (r.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (r.isCellDragInProgress());
    EXPECT_EQ (rig.review(), &r) << "the first Escape leaves the review open";
    EXPECT_TRUE (r.isAnimating());
    // Ends the glide at once, so the test need not wait for it.
    r.finishAnimation();
    // The mouse button comes up after the drag was cancelled; this late release must not drop the
    // hit on (1, 1).
    r.releaseMatrix (centreOf (r, { 1, 1 }));
    EXPECT_EQ (cellsOf (r), before);
    EXPECT_TRUE (r.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // The review is gone from here on, so `r` must not be used again; the check asks the rig
    // instead.
    EXPECT_EQ (rig.review(), nullptr) << "the second closes it";
}

TEST_F (ImportReviewCells, AConflictIsShownBlocksDragsAndConfirmUntilResolved)
{
    auto a = handMadeAnalysis (3, 2, 6);
    a.hits[5].velocityColumn = 0; // hit 5 joins hit 0 in (0, 0); (2, 1) stays empty
    a.hits[5].roundRobinRow = 0;
    auto& r = open (a);
    EXPECT_TRUE (r.hasCellConflict());
    EXPECT_EQ (r.getWarningText(), "CELL CONFLICT - ADJUST OR EXCLUDE A HIT");
    EXPECT_FALSE (r.confirmButton.isEnabled());
    EXPECT_FALSE (r.keyPressed (juce::KeyPress (juce::KeyPress::returnKey))) << "Return is passed on";
    EXPECT_EQ (rig.review(), &r);

    const auto before = cellsOf (r);
    // Hit 2 is dragged to an empty cell, a move with no obstacle of its own, so the conflict
    // elsewhere is what refuses it.
    dragCell (r, { 1, 0 }, { 2, 1 });
    EXPECT_EQ (cellsOf (r), before) << "no drag while a conflict stands";

    // A hit filed outside the grid is no conflict.
    auto outside = handMadeAnalysis (3, 2, 6);
    outside.hits[5].velocityColumn = 4;
    auto& o = open (outside);
    EXPECT_FALSE (o.hasCellConflict());

    // AUTO refits and resolves it.
    auto& again = open (a);
    // open() works on a copy, so `a` still holds the conflict when it is opened a second time.
    again.autoButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    EXPECT_FALSE (again.hasCellConflict());
    EXPECT_TRUE (again.getWarningText().isEmpty()) << again.getWarningText();
    EXPECT_TRUE (again.confirmButton.isEnabled());
}

//==============================================================================
TEST_F (ImportReviewControls, LayoutButtonsFollowTheAvailableHits)
{
    struct Case
    {
        int layers, rows, count;
        bool velocityMore, roundRobinMore, velocityLess, roundRobinLess;
    };
    // One more layer needs (layers + 1) x rows hits and one more round robin layers x (rows + 1),
    // counted over all hits including extras. For 12 x 1 with 24 hits a 13th layer would need just
    // 13, so it is the limit of 12 that switches VEL+ off; 1 x 12 shows the same limit for RR+.
    // Neither number goes below 1.
    const Case cases[] = {
        { 3, 2, 7, false, false, true, true },  // VEL+ needs 8, RR+ 9
        { 3, 2, 8, true, false, true, true },
        { 3, 2, 9, true, true, true, true },
        { 12, 1, 24, false, true, true, false }, // 12 layers: never more
        { 1, 12, 24, true, false, false, true },
    };
    for (const auto& c : cases)
    {
        auto& r = open (handMadeAnalysis (c.layers, c.rows, c.count));
        SCOPED_TRACE (juce::String (c.layers) + " x " + juce::String (c.rows) + " of " + juce::String (c.count));
        EXPECT_EQ (r.velocityMoreButton.isEnabled(), c.velocityMore);
        EXPECT_EQ (r.roundRobinMoreButton.isEnabled(), c.roundRobinMore);
        EXPECT_EQ (r.velocityLessButton.isEnabled(), c.velocityLess);
        EXPECT_EQ (r.roundRobinLessButton.isEnabled(), c.roundRobinLess);
    }
}

TEST_F (ImportReviewControls, ExcludeRestoreCountsAndNormalisation)
{
    auto& r = open (handMadeAnalysis (3, 2, 7)); // 6 in the matrix and one extra
    EXPECT_EQ (r.getSummaryText(), "7 DETECTED   |   V3 x RR2 = 6 CELLS   |   EXTRA 1   |   HIGH CONFIDENCE");
    EXPECT_EQ (r.excludeButton.getButtonText(), "EXCLUDE\nSELECTED");

    // A selection of excluded and kept hits excludes all of them; only excluded ones restore.
    r.pressWaveform (at (r, 0.3), none);
    r.releaseWaveform();
    EXPECT_TRUE (r.keyPressed (juce::KeyPress ('x', {}, 'x')));
    EXPECT_TRUE (r.getAnalysis().hits[0].excludedByUser);
    EXPECT_EQ (r.excludeButton.getButtonText(), "RESTORE\nSELECTED");
    r.pressWaveform (at (r, 0.8), command);
    r.releaseWaveform();
    // Hit 0 is excluded and hit 1 is not, so the button offers to exclude. Delete further down is
    // the same toggle as X: with both hits excluded by then, it restores them.
    EXPECT_EQ (r.excludeButton.getButtonText(), "EXCLUDE\nSELECTED");
    r.toggleExcludeSelectedHits();
    EXPECT_TRUE (r.getAnalysis().hits[1].excludedByUser);
    EXPECT_EQ (r.excludeButton.getButtonText(), "RESTORE\nSELECTED");
    EXPECT_TRUE (r.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_FALSE (r.getAnalysis().hits[0].excludedByUser);
    EXPECT_FALSE (r.getAnalysis().hits[1].excludedByUser);

    // The focused hit's details, with and without normalisation.
    auto& d = open (handMadeAnalysis (3, 2, 7));
    d.pressWaveform (at (d, 1.3), none);
    d.releaseWaveform();
    EXPECT_FALSE (d.targetKnob.isEnabled()) << "normalisation starts off";
    // An amount above 0 also switches normalisation on, and 0 switches it off again, as the checks
    // further down show.
    d.setNormalizationAmountPercent (50.0);
    auto lines = d.getDetailLines();
    ASSERT_EQ (lines.size(), 3);
    // Hit 2 lies in column 1, row 0; the text counts both from 1. Its peak is -30 + 6 x 1 = -24 dB
    // and its DYN value 3 dB lower. The gain of +11.5 dB is added to both in the third line.
    EXPECT_EQ (lines[0], "SELECTED     1.250s   V02/RR01");
    EXPECT_EQ (lines[1], "SOURCE   PEAK -24.0 dB   DYN -27.0 dB   IMPACT 40");
    // The layer's loudest hit is at -24 dB: half of the way to -1 dB is +11.5 dB.
    EXPECT_EQ (lines[2], "NORMALIZED PEAK -12.5dB   DYN -15.5dB   V GAIN +11.5dB   AMOUNT 50%");
    EXPECT_TRUE (d.targetKnob.isEnabled());
    d.setNormalizationAmountPercent (0.0);
    EXPECT_FALSE (d.getAnalysis().normalizeVelocityLayers);
    EXPECT_FALSE (d.targetKnob.isEnabled());
    EXPECT_EQ (d.getDetailLines().size(), 2);
    d.pressWaveform (at (d, 3.3), none);
    d.releaseWaveform();
    // Hit 6 lies beyond the six cells. Its fields say (0, 0), but the text must not present that
    // as its cell.
    EXPECT_EQ (d.getDetailLines()[0], "EXTRA     3.250s   UNASSIGNED");

    // An analysis without hits: nothing to exclude, audition or confirm.
    auto& empty = open (handMadeAnalysis (1, 1, 0));
    EXPECT_EQ (empty.getFocusedHit(), -1);
    EXPECT_FALSE (empty.excludeButton.isEnabled());
    EXPECT_FALSE (empty.auditionButton.isEnabled());
    EXPECT_FALSE (empty.confirmButton.isEnabled());
}

TEST_F (ImportReviewControls, TheLayoutScalesWithTheWidthAndTheHelpTextsFollowThePointer)
{
    // The scale is width / 700 held between 1 and 2: 600 would give 0.857 and is raised to 1, 1050
    // gives 1.5, and 2000 would give 2.857 and is cut to 2.
    for (const auto& [width, s] : { std::pair<int, float> { 600, 1.0f }, { 700, 1.0f }, { 1050, 1.5f }, { 1400, 2.0f }, { 2000, 2.0f } })
        EXPECT_EQ (Review::computeLayout (width, 573 * width / 700).s, s) << width;

    // The rectangles interlock: a margin of 22 on each side leaves 656 x 529. Matrix and controls
    // are 321 wide with a gap of 14, which adds up to 656, and CONFIRM ends at 678 and 551, the
    // right and bottom edges of the content. Changing one number means checking its neighbours.
    const auto l = Review::computeLayout (700, 573);
    EXPECT_EQ (l.content, juce::Rectangle<int> (22, 22, 656, 529));
    EXPECT_EQ (l.waveformArea, juce::Rectangle<int> (22, 60, 656, 155));
    EXPECT_EQ (l.matrixArea, juce::Rectangle<int> (22, 229, 321, 286));
    EXPECT_EQ (l.controlsArea, juce::Rectangle<int> (357, 229, 321, 286));
    EXPECT_EQ (l.confirmButton, juce::Rectangle<int> (546, 527, 132, 24));
    EXPECT_EQ (l.cancelButton, juce::Rectangle<int> (409, 527, 132, 24));
    for (const auto& b : l.iconButtons)
        EXPECT_EQ (b.getBottom(), l.waveformArea.getBottom() - 3);

    auto& r = open (handMadeAnalysis (3, 2, 6));
    EXPECT_TRUE (r.getHoverHelpText (r.getWaveformRect().getCentre()).startsWith ("Select hits or drag across them."));
    EXPECT_TRUE (r.getHoverHelpText (centreOf (r, { 0, 0 })).startsWith ("Select or box-select cells"));
    EXPECT_EQ (r.getHoverHelpText (r.confirmButton.getBounds().getCentre().toFloat()),
               "Create the matrix from the reviewed hits. Resolve cell conflicts first.");
    // (2, 2) lies in the margin, outside every area with a text of its own, so the general text
    // answers.
    EXPECT_EQ (r.getHoverHelpText ({ 2.0f, 2.0f }), "Review detected hits before import. Excluded hits stay in the source files.");

    // The editor's hover help over the open review answers with the review's own areas.
    auto& editor = *rig.editor;
    editor.setVisible (true);
    editor.headerControls().helpButton.triggerClick();
    // The click on the help button arrives as a message, so the state changes only after pumping.
    pumpMessages (30);
    ASSERT_TRUE (editor.state().hoverHelpEnabled);
    const float k = editor.getScaleFactor();
    auto editorHint = [&] (juce::Point<float> reviewPixel) {
        // The point goes from the review's pixels to the editor's and is then divided by the scale
        // factor, because the hover help takes unscaled coordinates.
        return editor.hoverHelp().getHoverHelpText (editor.getLocalPoint (&r, reviewPixel) / k);
    };
    EXPECT_TRUE (editorHint (r.getWaveformRect().getCentre()).startsWith ("Select hits or drag across them."));
    EXPECT_TRUE (editorHint (centreOf (r, { 1, 1 })).startsWith ("Select or box-select cells"));
    EXPECT_EQ (editorHint ({ 2.0f, 2.0f }), "Review detected hits before import. Excluded hits stay in the source files.");
}
