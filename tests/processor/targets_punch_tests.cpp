/*
 * Exercises punch-in on a recorded matrix, from choosing a cell to replacing it. Each test first
 * records and accepts a full 5 x 5 pass, then starts a punch-in at a column and row and reads the
 * level window from the punch status. Hits fed while armed are judged against that window, and
 * only one that falls inside replaces the cell and moves the cursor. The other tests cover moving
 * the target and the status defaults.
 */
#include "status_test_access.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>

using vorel::test::ProcessorHarness;

namespace
{
constexpr double kRate = 48000.0;

juce::AudioBuffer<float> hitsAt (const std::vector<float>& peaksDb, std::uint32_t seed)
{
    return vorel::test::hitsOncePerSecond (peaksDb, kRate, seed);
}

// Records and accepts a 5 x 5 pass: five layers 6.5 dB apart, round robins 0.25 dB apart.
bool recordCompleteMatrix (ProcessorHarness& h)
{
    // The round robins of a layer span 4 x 0.25 = 1 dB, far less than the 6.5 dB between layers,
    // so neighbouring columns never overlap and every inner column has room for a window.
    return h.recordAndAcceptFiveByFive ({ -30.0f, -23.5f, -17.0f, -10.5f, -4.0f }, 0.25f, 5);
}

// The input has to be above zero, since the logarithm of zero is minus infinity.
float levelDb (float v) { return 20.0f * std::log10 (v); }
} // namespace

TEST (PunchIn, OnlyTheHitInsideTheWindowIsKept)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.session();
    ASSERT_TRUE (recordCompleteMatrix (h));
    const auto original = p.getCellInfo (2, 0);

    ASSERT_TRUE (p.startPunchIn (2, 0));
    EXPECT_TRUE (p.isPunchInActive());
    EXPECT_TRUE (p.isTargetModelValid());
    const auto window = p.getPunchStatus();
    ASSERT_TRUE (window.columnHasTarget);
    EXPECT_EQ (window.column, 2);
    EXPECT_EQ (window.row, 0);
    EXPECT_EQ (window.cellsInRange, 25);
    EXPECT_TRUE (window.editable);
    EXPECT_LT (window.lowDb, window.targetDb);
    EXPECT_GT (window.highDb, window.targetDb);
    // The window lies between the loudest take of column 1 and the quietest of column 3.
    EXPECT_GT (window.lowDb, levelDb (p.getCellInfo (1, 4).peak));
    EXPECT_LT (window.highDb, levelDb (p.getCellInfo (3, 0).peak));

    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());
    const auto session = p.getSessionStatus();
    EXPECT_TRUE (session.nextTargetKnown);
    EXPECT_EQ (session.nextColumn, 2);
    EXPECT_EQ (session.nextRow, 0);

    // Above the window, below it, then inside it.
    h.feed (hitsAt ({ window.highDb + 6.0f }, 800));
    auto status = p.getPunchStatus();
    // Verdict 3 means too loud, 2 too quiet and 1 kept. The hit count rises with each of them, the
    // rejected count only with the first two.
    EXPECT_EQ (status.lastVerdict, 3);
    EXPECT_EQ (status.rejectedCount, 1);
    EXPECT_EQ (status.hitCount, 1);
    // Exact equality is intended: a rejected hit must leave the stored cell untouched.
    EXPECT_EQ (p.getCellInfo (2, 0).peak, original.peak);

    h.feed (hitsAt ({ window.lowDb - 6.0f }, 810));
    status = p.getPunchStatus();
    EXPECT_EQ (status.lastVerdict, 2);
    EXPECT_EQ (status.rejectedCount, 2);
    EXPECT_EQ (status.hitCount, 2);
    EXPECT_FALSE (p.getCellInfo (2, 0).punchRecorded);

    h.feed (hitsAt ({ window.targetDb }, 820));
    status = p.getPunchStatus();
    EXPECT_EQ (status.lastVerdict, 1);
    EXPECT_EQ (status.rejectedCount, 2);
    EXPECT_EQ (status.hitCount, 3);
    EXPECT_NEAR (status.lastHitDb, window.targetDb, 3.0f);
    const auto kept = p.getCellInfo (2, 0);
    EXPECT_TRUE (kept.punchRecorded);
    // The first pass used 25 takes, so a higher number proves that the cell holds a new take.
    EXPECT_GT (kept.takeNumber, 25);
    EXPECT_NE (kept.peak, original.peak);
    // The cursor moved on to the next round robin of the same column.
    EXPECT_EQ (status.column, 2);
    EXPECT_EQ (status.row, 1);
    // Positions count column by column from zero: 2 * 5 + 1 = 11.
    EXPECT_EQ (status.index, 11);
}

TEST (PunchIn, ColumnTargetCanBeMovedOnlyWhereEditable)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.session();
    ASSERT_TRUE (recordCompleteMatrix (h));

    // Record range: rows 1..3 only, so no column is recorded whole.
    p.setRecordRange (0, 5, 1, 4);
    ASSERT_TRUE (p.startPunchIn (2, 1));
    const auto before = p.getPunchStatus();
    EXPECT_FALSE (before.editable);
    // Taken before the refused call, and used again further down.
    const int counter = p.getChangeCounter();
    EXPECT_FALSE (p.setColumnTargetDb (before.targetDb + 1.0f));
    EXPECT_EQ (p.getChangeCounter(), counter);
    EXPECT_EQ (p.getPunchStatus().targetDb, before.targetDb);

    // The whole matrix: column 2 from its first row is editable.
    p.setRecordRange (0, 5, 0, 5);
    ASSERT_TRUE (p.startPunchIn (2, 0));
    const auto editable = p.getPunchStatus();
    ASSERT_TRUE (editable.editable);
    // NaN is refused outright, whereas a finite value outside the bounds is clamped.
    EXPECT_FALSE (p.setColumnTargetDb (std::nanf ("")));
    ASSERT_TRUE (p.setColumnTargetDb (editable.lowDb - 20.0f)); // clamped into the bounds
    const auto moved = p.getPunchStatus();
    // One step since the earlier reading: the range change, the new punch-in and the refused calls
    // in between did not count as changes.
    EXPECT_EQ (p.getChangeCounter(), counter + 1);
    EXPECT_LT (moved.targetDb, editable.targetDb);
    // The clamped target stops one half width above the lower bound, so the window's low edge
    // lands exactly on it.
    EXPECT_NEAR (moved.lowDb, moved.lowerBound, 1e-4);
    EXPECT_GE (moved.targetDb, moved.lowerBound);

    // Armed: refused.
    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());
    EXPECT_FALSE (p.setColumnTargetDb (editable.targetDb));
}

TEST (PunchIn, EditWindowDefaultsWithoutADynamicsEdit)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.session();
    ASSERT_TRUE (recordCompleteMatrix (h));
    ASSERT_TRUE (p.startPunchIn (1, 0));
    const auto s = p.getPunchStatus();
    EXPECT_FALSE (s.dynamicsEditPending);
    EXPECT_FALSE (s.editWindowValid);
    // With no dynamics edit pending these fields hold plausible-looking defaults, so readers need
    // editWindowValid to tell them from a real window.
    EXPECT_FLOAT_EQ (s.editLowDb, -30.0f);
    EXPECT_FLOAT_EQ (s.editHighDb, -18.0f);
    EXPECT_FLOAT_EQ (s.editTargetDb, -24.0f);
    EXPECT_FLOAT_EQ (s.editHalfWidth, 3.0f);
    EXPECT_FALSE (s.edgeColumn);
    ASSERT_TRUE (p.startPunchIn (4, 0));
    EXPECT_TRUE (p.getPunchStatus().edgeColumn);
}
