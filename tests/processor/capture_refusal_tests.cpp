// Capture commands that are refused leave the capture state as they found it.
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

using vorel::test::ProcessorHarness;

namespace
{
constexpr double kRate = 48000.0;

struct CursorState
{
    bool active = false, hasTarget = false, modelValid = false;
    int column = -1, row = -1, index = 0;
    float target = 0.0f, low = 0.0f, high = 0.0f, lastHit = 0.0f;

    bool operator== (const CursorState&) const = default;
};

CursorState cursorOf (vorel::Session& p)
{
    const auto s = p.getPunchStatus();
    return { s.active, s.columnHasTarget, p.isTargetModelValid(), s.column, s.row, s.index, s.targetDb, s.lowDb, s.highDb, s.lastHitDb };
}
} // namespace

TEST (CaptureRefusals, ARefusedPunchInLeavesTheCursorItsWindowAndTheModelAsTheyWere)
{
    ProcessorHarness h (kRate, 512, 1);
    auto& p = h.session();
    // Layers 1 to 3 hold hits of one level: no window fits between layers 1 and 3, so a punch through
    // column 2 is refused.
    ASSERT_TRUE (h.recordAndAcceptFiveByFive ({ -30.0f, -18.0f, -18.0f, -18.0f, -6.0f }, 0.0f, 7));
    ASSERT_TRUE (p.selectCaptureCell (4, 2));
    ASSERT_TRUE (p.getPunchStatus().columnHasTarget);
    const auto before = cursorOf (p);
    ASSERT_EQ (before.column, 4);
    ASSERT_EQ (before.row, 2);

    for (const auto& [column, row] : { std::pair { 2, 1 }, std::pair { 0, 0 } })
    {
        SCOPED_TRACE ("punch from column " + std::to_string (column));
        EXPECT_FALSE (p.startPunchIn (column, row));
        EXPECT_FALSE (p.isPunchInActive());
        EXPECT_TRUE (cursorOf (p) == before) << "now at " << cursorOf (p).column << ", " << cursorOf (p).row;
    }

    // And a punch that fits is taken.
    EXPECT_TRUE (p.startPunchIn (4, 0));
    EXPECT_TRUE (p.isPunchInActive());
    EXPECT_EQ (p.getPunchStatus().column, 4);
}

TEST (CaptureRefusals, ARetakeRefusedForAPendingDynamicsEditLeavesNoRetakeRange)
{
    ProcessorHarness h (kRate, 512, 1);
    auto& p = h.session();
    // A pass under review: three takes of a 5 x 5 matrix.
    p.setManualNoiseFloorEnabled (true);
    h.feedSilence (4800);
    p.setCaptureArmed (true);
    h.feed (vorel::test::hitsOncePerSecond ({ -24.0f, -18.0f, -12.0f }, kRate, 3));
    p.setCaptureArmed (false);
    ASSERT_TRUE (p.isReviewing());
    ASSERT_EQ (p.getSessionStatus().filledPositions, 3);

    // A project can come back with a dynamics edit pending.
    DynamicsSettings applied, pending;
    pending.initialised = true;
    pending.amount = 0.5f;
    p.restoreDynamicsSettings (pending, applied);
    ASSERT_TRUE (p.isDynamicsEditPending());

    EXPECT_FALSE (p.startRetake (0, 1, false));
    EXPECT_FALSE (p.isCaptureArmed());
    EXPECT_EQ (p.retakeStart(), -1);
    EXPECT_EQ (p.retakeNext(), -1);
    EXPECT_EQ (p.retakeEnd(), -1);
    // The matrix may be resized again: no retake is pending.
    EXPECT_TRUE (p.resizeMatrix (5, 5));

    // Without the pending edit the same retake arms.
    p.restoreDynamicsSettings (applied, applied);
    EXPECT_TRUE (p.startRetake (0, 1, false));
    EXPECT_TRUE (p.isCaptureArmed());
    EXPECT_EQ (p.retakeStart(), 1);
    EXPECT_EQ (p.retakeEnd(), 2);
}
