/*
 * Drives the dynamics operations of a session: set an edit, apply it, undo, reset, cancel and
 * restore. The session holds current and applied settings side by side; an edit changes the
 * current ones and stays pending until applying writes its gains into the cells and adds an undo
 * step. The change counter shows whether an operation took effect: where it is checked, success
 * raises it by one and a refusal leaves it alone. ModelsTestAccess puts cells in and reads their
 * gains directly.
 */
#include "status_test_access.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <limits>

using vorel::test::ProcessorHarness;

namespace
{
// Leaves the initialised flag, the curve and the adaptive mode at their defaults; the session
// itself marks an accepted edit as initialised.
DynamicsSettings edit (float low, float high, float amount, float tightness)
{
    DynamicsSettings s;
    s.low = low;
    s.high = high;
    s.amount = amount;
    s.tightness = tightness;
    return s;
}

// Compares the gains stored in the cells with an evaluation taken earlier, which shows that
// applying wrote what was previewed.
void expectGainsMatch (vorel::Session& p, const DynamicsEvaluation& e)
{
    for (int c = 0; c < p.getColumns(); ++c)
        for (int r = 0; r < p.getRows(); ++r)
            EXPECT_NEAR (ModelsTestAccess::cellGainAt (p, c, r), e.gains[(size_t) matrixPosition (c, r)], 1e-5)
                << c << "," << r;
}

// Compares exactly, which works because the tests expect 0, a value that needs no rounding.
void expectAllGains (vorel::Session& p, float db)
{
    for (int c = 0; c < p.getColumns(); ++c)
        for (int r = 0; r < p.getRows(); ++r)
            EXPECT_EQ (ModelsTestAccess::cellGainAt (p, c, r), db) << c << "," << r;
}
} // namespace

TEST (DynamicsOperations, EditApplyUndoReset)
{
    ProcessorHarness h;
    auto& p = h.session();
    // Levels start at -40 and rise by 8 dB per column and 1 dB per round robin, so over 5 x 5
    // cells the column medians run from -38 to -6.
    ModelsTestAccess::fillMatrix (p, -40.0f, 8.0f, 1.0f);
    ASSERT_TRUE (p.isMatrixComplete());

    const auto initial = p.getDynamicsEvaluation();
    ASSERT_TRUE (initial.complete);
    EXPECT_EQ (initial.statusText, "APPLIED / NO GAIN CHANGE");
    EXPECT_FALSE (initial.canApply);

    int counter = p.getChangeCounter();
    // NaN has no place in a range to clamp it to, so the edit is refused as a whole, with its
    // valid values, and nothing becomes pending.
    auto bad = edit (-40, -6, std::numeric_limits<float>::quiet_NaN(), 0.5f);
    EXPECT_FALSE (p.setDynamicsSettings (bad));
    EXPECT_EQ (p.getChangeCounter(), counter);
    EXPECT_FALSE (p.isDynamicsEditPending());

    // An edit: pending until applied.
    ASSERT_TRUE (p.setDynamicsSettings (edit (-44, -6, 1.0f, 0.5f)));
    EXPECT_EQ (p.getChangeCounter(), ++counter);
    EXPECT_TRUE (p.isDynamicsEditPending());
    // Passing false asks for the current settings, true for the applied ones, which stay unset
    // until the edit is applied.
    EXPECT_TRUE (p.getDynamicsSettings (false).initialised);
    EXPECT_FALSE (p.getDynamicsSettings (true).initialised);
    // Kept as a reference: the apply, and later the undo of the reset, must both leave exactly
    // these gains in the cells.
    const auto pending = p.getDynamicsEvaluation();
    EXPECT_EQ (pending.statusText, "APPLY OR CANCEL DYNAMICS CHANGES");
    EXPECT_TRUE (pending.canApply);
    EXPECT_TRUE (pending.changed);
    expectAllGains (p, 0.0f); // nothing written yet

    ASSERT_TRUE (p.applyDynamics());
    EXPECT_EQ (p.getChangeCounter(), ++counter);
    EXPECT_FALSE (p.isDynamicsEditPending());
    expectGainsMatch (p, pending);
    // The cell at -40 lies 2 dB below its column's centre of -38. The centre goes to -44 and half
    // the deviation stays, so the cell ends at -45, a gain of -5 dB.
    EXPECT_NEAR (ModelsTestAccess::cellGainAt (p, 0, 0) + -40.0f, -44.0f - 1.0f, 1e-3); // centre -44, half the deviation
    EXPECT_TRUE (p.dynamicsUndoMatches());
    EXPECT_TRUE (p.getDynamicsEvaluation().undoAvailable);
    EXPECT_FLOAT_EQ (p.getDynamicsSettings (true).low, -44.0f);
    EXPECT_FALSE (p.applyDynamics()); // nothing left to apply
    EXPECT_EQ (p.getChangeCounter(), counter);

    // Reset is undoable when it changed gains.
    ASSERT_TRUE (p.resetDynamics());
    EXPECT_EQ (p.getChangeCounter(), ++counter);
    expectAllGains (p, 0.0f);
    EXPECT_FALSE (p.getDynamicsSettings (true).initialised);
    // One step for the apply and one for the reset, so two undos lead back to the start.
    EXPECT_EQ (ModelsTestAccess::dynamicsUndoDepth (p), 2u);

    ASSERT_TRUE (p.undoDynamics()); // back to the applied gains
    EXPECT_EQ (p.getChangeCounter(), ++counter);
    expectGainsMatch (p, pending);
    EXPECT_FLOAT_EQ (p.getDynamicsSettings (true).low, -44.0f);
    // Undo brings back the current settings together with the applied ones; if they differed, an
    // edit would seem to be pending.
    EXPECT_FLOAT_EQ (p.getDynamicsSettings (false).low, -44.0f);

    ASSERT_TRUE (p.undoDynamics()); // back to before the apply
    EXPECT_EQ (p.getChangeCounter(), ++counter);
    expectAllGains (p, 0.0f);
    EXPECT_FALSE (p.getDynamicsSettings (true).initialised);
    // With no step left, undo is refused and does not count as a change.
    EXPECT_FALSE (p.undoDynamics());
    EXPECT_EQ (p.getChangeCounter(), counter);

    // Reset with every gain at 0 leaves the undo stacks alone.
    ASSERT_TRUE (p.resetDynamics());
    // The reset still succeeds, but a step that would restore the same gains is not stored.
    EXPECT_EQ (ModelsTestAccess::dynamicsUndoDepth (p), 0u);
    EXPECT_FALSE (p.undoDynamics());
}

TEST (DynamicsOperations, UndoRefusedOnceCellsChanged)
{
    ProcessorHarness h;
    auto& p = h.session();
    ModelsTestAccess::fillMatrix (p, -40.0f, 8.0f, 1.0f);
    ASSERT_TRUE (p.setDynamicsSettings (edit (-40, -6, 1.0f, 0.0f)));
    ASSERT_TRUE (p.applyDynamics());
    ASSERT_TRUE (p.dynamicsUndoMatches());

    // Undo compares the cells with the gains the apply left behind, so one cell off by 0.5 dB is
    // enough to refuse. The match asserted just before ties the refusal to this change.
    ModelsTestAccess::setCellGainAt (p, 2, 2, ModelsTestAccess::cellGainAt (p, 2, 2) + 0.5f);
    EXPECT_FALSE (p.dynamicsUndoMatches());
    const int counter = p.getChangeCounter();
    EXPECT_FALSE (p.undoDynamics());
    EXPECT_EQ (p.getChangeCounter(), counter);
}

TEST (DynamicsOperations, UndoRefusedAfterANewTake)
{
    ProcessorHarness h;
    auto& p = h.session();
    p.setMatrixSize (2, 2);
    ModelsTestAccess::fillMatrix (p, -30.0f, 10.0f, 1.0f);
    ASSERT_TRUE (p.setDynamicsSettings (edit (-40, -6, 1.0f, 0.0f)));
    ASSERT_TRUE (p.applyDynamics());
    // The step was recorded for the four cells present at the apply; a take that arrives later
    // makes it unusable, even though no gain was edited by hand.
    ModelsTestAccess::addCell (p, ModelsTestAccess::makeCell ({ -25.0f }));
    EXPECT_FALSE (p.undoDynamics());
}

TEST (DynamicsOperations, EditsAreClampedAndRevertable)
{
    ProcessorHarness h;
    auto& p = h.session();
    ModelsTestAccess::fillMatrix (p, -40.0f, 8.0f, 1.0f);

    ASSERT_TRUE (p.setDynamicsSettings (edit (30, 40, 0.5f, 0.5f)));
    EXPECT_FLOAT_EQ (p.getDynamicsSettings (false).low, 23.9f);
    EXPECT_FLOAT_EQ (p.getDynamicsSettings (false).high, 24.0f);

    ASSERT_TRUE (p.setDynamicsSettings (edit (-20, -30, 0.5f, 0.5f)));
    EXPECT_NEAR (p.getDynamicsSettings (false).high, -19.9f, 1e-5);
    EXPECT_TRUE (p.isDynamicsEditPending());

    // Back to what the applied settings evaluate to: no edit pending.
    DynamicsSettings same;
    // With amount and tightness at their defaults, these are the values that unset settings derive
    // from the medians. Such an edit is accepted, replaces the pending one and returns the
    // settings to the unset state instead of keeping the numbers as explicit ones.
    same.low = -40.0f + 2.0f; // median of column 0
    same.high = -8.0f + 2.0f; // median of column 4
    ASSERT_TRUE (p.setDynamicsSettings (same));
    EXPECT_FALSE (p.isDynamicsEditPending());
    EXPECT_FALSE (p.getDynamicsSettings (false).initialised);

    ASSERT_TRUE (p.setDynamicsSettings (edit (-40, -6, 0.3f, 0.0f)));
    // The cancel counts as one change; a second one finds nothing pending and is refused.
    const int counter = p.getChangeCounter();
    ASSERT_TRUE (p.cancelDynamicsEdit());
    EXPECT_EQ (p.getChangeCounter(), counter + 1);
    EXPECT_FALSE (p.isDynamicsEditPending());
    EXPECT_FALSE (p.cancelDynamicsEdit());
}

TEST (DynamicsOperations, Refusals)
{
    ProcessorHarness h;
    auto& p = h.session();
    EXPECT_FALSE (p.isMatrixComplete());
    EXPECT_FALSE (p.setDynamicsSettings (edit (-40, -6, 0.5f, 0.5f))); // empty matrix
    EXPECT_FALSE (p.resetDynamics());

    // One cell short of the 25 that the 5 x 5 matrix needs, so a partly filled matrix is refused
    // just like an empty one.
    for (int i = 0; i < 24; ++i)
        ModelsTestAccess::addCell (p, ModelsTestAccess::makeCell ({ -40.0f + (float) i }));
    EXPECT_FALSE (p.isMatrixComplete());
    EXPECT_EQ (p.getDynamicsEvaluation().statusText, "COMPLETE MATRIX REQUIRED / SAME LEAD SLOT");
    EXPECT_FALSE (p.setDynamicsSettings (edit (-40, -6, 0.5f, 0.5f)));

    ModelsTestAccess::addCell (p, ModelsTestAccess::makeCell ({ -10.0f }));
    EXPECT_TRUE (p.isMatrixComplete());

    // A recording pass under review: a larger matrix armed pins the takes and starts one; back at
    // the old size the pass stays under review.
    p.setManualNoiseFloorEnabled (true);
    ASSERT_TRUE (p.resizeMatrix (6, 5));
    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isReviewing());
    // Disarming does not end the review, so the edits below are refused although the matrix is
    // complete and capture is off.
    p.setCaptureArmed (false);
    ASSERT_TRUE (p.resizeMatrix (5, 5));
    ASSERT_TRUE (p.isMatrixComplete());
    EXPECT_EQ (p.getDynamicsEvaluation().statusText, "PAUSE RECORDING TO EDIT");
    EXPECT_FALSE (p.setDynamicsSettings (edit (-40, -6, 0.5f, 0.5f)));
    EXPECT_FALSE (p.resetDynamics());
    ASSERT_TRUE (p.acceptReview());

    // The same edit that was refused during the review goes through now, so accepting the pass was
    // all that was needed.
    ASSERT_TRUE (p.setDynamicsSettings (edit (-40, -6, 0.5f, 0.5f)));
    EXPECT_TRUE (p.isDynamicsEditPending());
    EXPECT_TRUE (p.applyDynamics());
}

TEST (DynamicsOperations, RestoredSettingsAndTargetModel)
{
    ProcessorHarness h;
    auto& p = h.session();
    ModelsTestAccess::fillMatrix (p, -40.0f, 8.0f, 1.0f);

    auto applied = edit (-40, -6, 0.5f, 0.5f);
    // edit leaves the flag unset, and unset settings would take low and high from the medians.
    applied.initialised = true;
    // The first argument becomes the current settings, the second the applied ones. An equal pair
    // leaves nothing pending; the pair below differs in amount and so restores a pending edit.
    p.restoreDynamicsSettings (applied, applied);
    EXPECT_FALSE (p.isDynamicsEditPending());
    EXPECT_FLOAT_EQ (p.getDynamicsSettings (true).amount, 0.5f);
    auto current = applied;
    current.amount = 0.8f;
    p.restoreDynamicsSettings (current, applied);
    EXPECT_TRUE (p.isDynamicsEditPending());
    EXPECT_FLOAT_EQ (p.getDynamicsSettings (false).amount, 0.8f);

    VelocityTargetModel model;
    // Column 0 alone gets a target, so the cursor is moved to that column before the punch status
    // is read.
    model.valid[0] = true;
    model.target[0] = -33.0f;
    model.minimum[0] = -35.0f;
    model.maximum[0] = -31.0f;
    ASSERT_TRUE (p.selectCaptureCell (0, 0));
    p.restoreTargetModel (model);
    EXPECT_TRUE (p.isTargetModelValid());
    const auto punch = p.getPunchStatus();
    EXPECT_TRUE (punch.columnHasTarget);
    EXPECT_FLOAT_EQ (punch.targetDb, -33.0f);
    EXPECT_FLOAT_EQ (punch.lowDb, -35.0f);
    EXPECT_FLOAT_EQ (punch.highDb, -31.0f);
}
