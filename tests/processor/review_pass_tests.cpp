/*
 * Drives recording passes with synthetic hits: arm, fill the matrix, retake, delete, undo and
 * accept. Lists of peak levels become audio in performance(), go in through the harness and come
 * back as cells, which snapshotOf reads in matrix order. A pass starts when capture is armed on an
 * empty matrix, so the matrix size is set before startPass and hits are fed after it. Edits to a
 * pass need capture to be disarmed, and accepting needs a complete matrix. Refused calls are
 * bracketed by a snapshot and expectUnchanged.
 */
#include "status_test_access.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using vorel::test::ProcessorHarness;

namespace
{
constexpr double kRate = 48000.0;

// Hits on input 0, one per second, over a -70 dBFS noise floor.
juce::AudioBuffer<float> performance (const std::vector<float>& peaksDb, std::uint32_t seed = 11)
{
    return vorel::test::hitsOncePerSecond (peaksDb, kRate, seed);
}

// 25 distinct levels from -30 to -6 dB, played in a scrambled order.
std::vector<float> scrambledLevels (int count)
{
    // Stepping by 7 visits each level once as long as count has no factor 7. For 25 the levels lie
    // 1 dB apart: i = 0 gives -30 dB, i = 1 gives -23 dB and i = 4 gives 28 % 25 = 3, so -27 dB.
    // The count must be at least 2, because count - 1 is the divisor.
    std::vector<float> levels;
    for (int i = 0; i < count; ++i)
        levels.push_back (-30.0f + 24.0f * (float) ((i * 7) % count) / (float) (count - 1));
    return levels;
}

// State that a refused call must leave alone. Both lists run column by column, so the cell at
// column c and row r has index c * rows + r.
struct Snapshot
{
    int cells = 0;
    int counter = 0;
    bool armed = false;
    std::vector<int> takes;
    std::vector<float> peaks;
};

Snapshot snapshotOf (vorel::Session& p)
{
    Snapshot s;
    const auto status = p.getSessionStatus();
    s.cells = status.cellCount;
    s.counter = p.getChangeCounter();
    s.armed = p.isCaptureArmed();
    for (int c = 0; c < p.getColumns(); ++c)
        for (int r = 0; r < p.getRows(); ++r)
        {
            const auto info = p.getCellInfo (c, r);
            // Take numbers start at 1, so 0 marks an empty cell without ambiguity.
            s.takes.push_back (info.hasSample ? info.takeNumber : 0);
            s.peaks.push_back (info.peak);
        }
    return s;
}

// Peaks are compared exactly, since a refused call has no reason to measure anything again. The
// counter also catches a change that shows in none of the other values.
void expectUnchanged (vorel::Session& p, const Snapshot& before)
{
    const auto now = snapshotOf (p);
    EXPECT_EQ (now.cells, before.cells);
    EXPECT_EQ (now.counter, before.counter);
    EXPECT_EQ (now.armed, before.armed);
    EXPECT_EQ (now.takes, before.takes);
    EXPECT_EQ (now.peaks, before.peaks);
}

// Starts a pass on an empty matrix. The manual noise floor comes first because arming is refused
// while no floor is ready. The helper returns void, as gtest's ASSERT macros require, and a failed
// ASSERT ends the helper but not the calling test.
void startPass (ProcessorHarness& h)
{
    auto& p = h.session();
    p.setManualNoiseFloorEnabled (true);
    h.feedSilence (4800);
    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());
    ASSERT_TRUE (p.isReviewing());
}
} // namespace

TEST (ReviewPass, RecordRetakeDeleteUndoAccept)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.session();
    startPass (h);

    const auto levels = scrambledLevels (25);
    // The first ten hits, then every refusal while capture is armed.
    h.feed (performance ({ levels.begin(), levels.begin() + 10 }));
    ASSERT_EQ (p.getSessionStatus().cellCount, 10);
    {
        // Cell (0, 0) holds a take at this point, so these refusals come from capture being armed
        // and not from a missing cell.
        const auto before = snapshotOf (p);
        EXPECT_FALSE (p.acceptReview());
        EXPECT_FALSE (p.retakeCell (0, 0));
        EXPECT_FALSE (p.startRetake (0, 0, false));
        EXPECT_FALSE (p.canUndoRetake());
        EXPECT_FALSE (p.undoRetake());
        expectUnchanged (p, before);
    }
    h.feed (performance ({ levels.begin() + 10, levels.end() }, 99));

    // A full pass: disarmed, every take in capture order, column by column.
    ASSERT_EQ (p.getSessionStatus().cellCount, 25);
    EXPECT_TRUE (p.hasCompleteMatrix());
    EXPECT_FALSE (p.isCaptureArmed());
    EXPECT_TRUE (p.isReviewing());
    EXPECT_EQ (p.lastRecording(), 25);
    // Column 2, row 3 holds take 2 * 5 + 3 + 1 = 14; the retake below relies on this.
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 5; ++r)
            EXPECT_EQ (p.getCellInfo (c, r).takeNumber, c * 5 + r + 1);
    // Reference for the undo and accept checks further down. Takes still stand in the order they
    // were played.
    const auto recorded = snapshotOf (p);

    // Retake one cell: the new take keeps its number and position, then capture stops.
    ASSERT_TRUE (p.startRetake (2, 3, false));
    // The retake position counts from 0 and take numbers from 1, so position 13 belongs to take
    // 14. It is -1 when no retake is waiting.
    EXPECT_EQ (p.retakeNext(), 13);
    h.feed (performance ({ -3.0f }, 500));
    EXPECT_FALSE (p.isCaptureArmed());
    EXPECT_EQ (p.retakeNext(), -1);
    const auto retaken = p.getCellInfo (2, 3);
    EXPECT_EQ (retaken.takeNumber, 14);
    // Hit 13 was played at -30 + (91 % 25) = -14 dB. The retake at -3 dB is 11 dB louder, a factor
    // of about 3.5, which leaves room above the factor 2 asked for here.
    EXPECT_GT (retaken.peak, 2.0f * recorded.peaks[13]);
    EXPECT_EQ (p.getSessionStatus().cellCount, 25);

    // Nothing can be undone while a take runs; disarming discards it.
    ASSERT_TRUE (p.startRetake (4, 4, false));
    {
        const auto hit = performance ({ -3.0f }, 510);
        // Feeds just the first 0.35 s, 16800 samples, so the take is still open when feed returns.
        // The whole buffer would finish it and end the retake, as it did above.
        juce::AudioBuffer<float> start (hit.getNumChannels(), (int) (0.35 * 48000.0));
        for (int c = 0; c < hit.getNumChannels(); ++c)
            start.copyFrom (c, 0, hit, c, 0, start.getNumSamples());
        h.feed (start);
    }
    ASSERT_TRUE (p.isTakeInProgress());
    // The earlier retake could be undone, but not while a take is running.
    EXPECT_FALSE (p.canUndoRetake());
    EXPECT_FALSE (p.retakeCell (4, 4));
    p.setCaptureArmed (false);
    EXPECT_FALSE (p.isTakeInProgress());
    // The dropped take never replaced the old one, so cell (4, 4) still counts.
    EXPECT_EQ (p.getSessionStatus().cellCount, 25);

    // Delete the last take.
    ASSERT_TRUE (p.retakeCell (4, 4));
    // Deleting empties the position and does not move other cells into it.
    EXPECT_FALSE (p.getCellInfo (4, 4).hasSample);
    EXPECT_FALSE (p.hasCompleteMatrix());
    EXPECT_EQ (p.getSessionStatus().cellCount, 24);

    // Refusals with no change: accept on 24 cells, retake of an empty cell, delete outside the matrix.
    {
        const auto before = snapshotOf (p);
        EXPECT_FALSE (p.acceptReview());
        EXPECT_FALSE (p.startRetake (4, 4, false));
        EXPECT_FALSE (p.retakeCell (4, 4));
        EXPECT_FALSE (p.retakeCell (5, 0));
        EXPECT_FALSE (p.retakeCell (0, -1));
        expectUnchanged (p, before);
    }

    // Undo both: the deletion, then the retake.
    ASSERT_TRUE (p.canUndoRetake());
    // Undo runs backwards, so the deletion is reversed before the retake.
    ASSERT_TRUE (p.undoRetake());
    EXPECT_EQ (p.getCellInfo (4, 4).takeNumber, 25);
    EXPECT_TRUE (p.hasCompleteMatrix());
    ASSERT_TRUE (p.undoRetake());
    // The retake had number 14 as well, so this cannot tell the two apart. The comparison of peaks
    // below shows that the first audio is back.
    EXPECT_EQ (p.getCellInfo (2, 3).takeNumber, 14);
    EXPECT_EQ (p.lastRecording(), 14);
    {
        const auto now = snapshotOf (p);
        EXPECT_EQ (now.takes, recorded.takes);
        EXPECT_EQ (now.peaks, recorded.peaks);
    }

    // Accept: the cells are laid out by level, quietest first, and keep their take numbers.
    const int counter = p.getChangeCounter();
    ASSERT_TRUE (p.acceptReview());
    EXPECT_FALSE (p.isReviewing());
    EXPECT_EQ (p.getChangeCounter(), counter + 1);
    const auto accepted = snapshotOf (p);
    // Pairs sort by peak first and by take number when peaks are equal, which gives the expected
    // layout.
    std::vector<std::pair<float, int>> byLevel;
    for (size_t i = 0; i < recorded.peaks.size(); ++i)
        byLevel.push_back ({ recorded.peaks[i], recorded.takes[i] });
    std::sort (byLevel.begin(), byLevel.end());
    std::vector<float> acceptedPeaks = accepted.peaks;
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 5; ++r)
        {
            const size_t i = (size_t) (c * 5 + r);
            EXPECT_EQ (accepted.takes[i], byLevel[i].second) << c << "," << r;
            EXPECT_FLOAT_EQ (accepted.peaks[i], byLevel[i].first);
        }
    // The quietest take was the one played at -30 dB: the first hit.
    EXPECT_EQ (accepted.takes[0], 1);
    // The ends are exclusive: 5 and 5 cover the whole 5 by 5 matrix.
    const auto range = p.getRecordRange();
    EXPECT_EQ (range.velocityEnd, 5);
    EXPECT_EQ (range.roundRobinEnd, 5);

    // After the pass nothing of the review is left to do.
    const auto before = snapshotOf (p);
    // The matrix is complete and cell (0, 0) holds a sample, so these calls are refused because
    // the pass is over.
    EXPECT_FALSE (p.acceptReview());
    EXPECT_FALSE (p.canUndoRetake());
    EXPECT_FALSE (p.undoRetake());
    EXPECT_FALSE (p.startRetake (0, 0, false));
    expectUnchanged (p, before);
}

TEST (ReviewPass, RetakeFromHereReRecordsTheRestOfTheMatrix)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.session();
    // With three rows, cell (1, 0) has position 1 * 3 + 0 = 3.
    p.setMatrixSize (2, 3);
    startPass (h);
    h.feed (performance ({ -30, -28, -26, -24, -22, -20 }));
    ASSERT_EQ (p.getSessionStatus().cellCount, 6);
    ASSERT_FALSE (p.isCaptureArmed());
    const auto before = snapshotOf (p);

    // The last argument extends the retake from this cell to the end of the matrix, here positions
    // 3, 4 and 5; the end value 6 is exclusive.
    ASSERT_TRUE (p.startRetake (1, 0, true));
    EXPECT_EQ (p.retakeStart(), 3);
    EXPECT_EQ (p.retakeEnd(), 6);
    auto status = p.getSessionStatus();
    EXPECT_TRUE (status.nextTargetKnown);
    EXPECT_EQ (status.nextColumn, 1);
    EXPECT_EQ (status.nextRow, 0);

    // Two of the three takes leave capture armed with position 5 next, which is column 1, row 2.
    h.feed (performance ({ -6, -5 }, 300));
    EXPECT_TRUE (p.isCaptureArmed());
    EXPECT_EQ (p.retakeNext(), 5);
    status = p.getSessionStatus();
    EXPECT_EQ (status.nextColumn, 1);
    EXPECT_EQ (status.nextRow, 2);
    h.feed (performance ({ -4 }, 400));
    EXPECT_FALSE (p.isCaptureArmed());
    EXPECT_EQ (p.retakeNext(), -1);

    const auto after = snapshotOf (p);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (after.takes[i], before.takes[i]);
        // The first column lies before the retake, so its peaks must match exactly. The others
        // rise from -24, -22 and -20 dB to -6, -5 and -4 dB; the smallest step, 16 dB, is a factor
        // of about 6.3.
        if (i < 3)
            EXPECT_EQ (after.peaks[i], before.peaks[i]);
        else
            EXPECT_GT (after.peaks[i], 4.0f * before.peaks[i]);
    }

    // Undo walks back one take at a time, then into the first recording.
    EXPECT_EQ (ModelsTestAccess::retakeUndoDepth (p), 9u);
    ASSERT_TRUE (p.undoRetake());
    // One undo restores the last retaken cell alone; its neighbour (1, 1) keeps the new take.
    EXPECT_EQ (p.getCellInfo (1, 2).peak, before.peaks[5]);
    EXPECT_GT (p.getCellInfo (1, 1).peak, 4.0f * before.peaks[4]);
    ASSERT_TRUE (p.undoRetake());
    ASSERT_TRUE (p.undoRetake());
    EXPECT_EQ (snapshotOf (p).peaks, before.peaks);
    ASSERT_TRUE (p.undoRetake()); // the sixth take
    EXPECT_FALSE (p.getCellInfo (1, 2).hasSample);
    EXPECT_EQ (p.getSessionStatus().cellCount, 5);
    EXPECT_FALSE (p.hasCompleteMatrix());
}

TEST (ReviewPass, StopEndsTheRetakeAndLeavesANote)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.session();
    p.setMatrixSize (2, 2);
    startPass (h);
    h.feed (performance ({ -20, -18 }));
    ASSERT_TRUE (p.isCaptureArmed());

    p.requestStop();
    // Audio is fed between the request and the check, so the stop can take effect while blocks are
    // being processed.
    h.feedSilence (1024);
    EXPECT_FALSE (p.isCaptureArmed());
    // Reading the note clears it, so the second call returns false.
    EXPECT_TRUE (p.takeReviewStoppedNote());
    EXPECT_FALSE (p.takeReviewStoppedNote());
    EXPECT_TRUE (p.isReviewing());

    // Continue the pass after the pause.
    p.setCaptureArmed (true);
    // Arming again in a running review goes on with the free positions. Two more hits complete the
    // four cells, which acceptReview needs.
    ASSERT_TRUE (p.isCaptureArmed());
    h.feed (performance ({ -16, -14 }, 70));
    EXPECT_TRUE (p.hasCompleteMatrix());
    EXPECT_TRUE (p.acceptReview());
}
