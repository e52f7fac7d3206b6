/*
 * Checks the rules of a capture session: matrix size and record range, arming, punch-in, slot
 * settings, source mode and clearing. Cells are mostly put in place directly by fillMatrix, which
 * skips recording, so a test can start from any fill level. That level decides much of what is
 * allowed: arming on an empty matrix starts a review pass, a complete matrix needs a punch-in or a
 * retake, and existing cells fix the lead slot. Tests that need a review arm and disarm first and
 * add cells afterwards.
 */
#include "ProcessorTestAccess.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using vorel::test::ProcessorHarness;

namespace
{
// Builds the smallest useful cell: one mono channel of ten samples, silent except for sample 1.
// The stored peaks are set to that sample's value so that the cell agrees with its audio.
CellRecord cellInSlot0 (float peak, int fixedPosition = -1)
{
    CellRecord c;
    c.audio.setSize (1, 10);
    c.audio.clear();
    c.audio.setSample (0, 1, peak);
    // Marks each slot as absent first, then gives slot 0 the single channel.
    c.slotChannelStarts.fill (-1);
    c.slotChannelStarts[0] = 0;
    c.slotChannelCounts[0] = 1;
    c.peak = peak;
    c.slotPeaks[0] = peak;
    c.fixedPosition = fixedPosition;
    return c;
}

// Adds cells without arming or feeding audio. Peaks rise from 0.1 in steps of 0.01, and a second
// call starts at 0.1 again. Five cells fill one column of the default 5 by 5 matrix.
void fillMatrix (vorel::Session& p, int count)
{
    for (int i = 0; i < count; ++i)
        ProcessorTestAccess::addCell (p, cellInSlot0 (0.1f + 0.01f * i));
}

// The arguments are velocity start and end, then round robin start and end; the ends are
// exclusive.
bool sameRange (const RecordRange& r, int a, int b, int c, int d)
{
    return r.velocityStart == a && r.velocityEnd == b && r.roundRobinStart == c && r.roundRobinEnd == d;
}
} // namespace

TEST (CaptureSession, MatrixSizeAndRecordRange)
{
    ProcessorHarness h;
    auto& p = h.session();
    // Both sizes are clamped, columns to at least 1 and rows to at most 12.
    p.setMatrixSize (0, 20);
    EXPECT_EQ (p.getColumnCount(), 1);
    EXPECT_EQ (p.getRowCount(), 12);

    p.setMatrixSize (5, 5);
    p.setRecordRange (1, 3, 0, 5);
    p.setMatrixSize (5, 4);
    EXPECT_TRUE (sameRange (p.getRecordRange(), 1, 3, 0, 4)) << "a partial range shrinks, a full span stays full";
    p.setRecordRange (0, 5, 0, 4);
    // Both spans covered the full matrix, so both grow with it.
    p.setMatrixSize (7, 6);
    EXPECT_TRUE (sameRange (p.getRecordRange(), 0, 7, 0, 6));

    // Starts are clamped into the matrix and a range keeps at least one position. Columns -3 to 0
    // become 0 to 1; rows 9 to 2 become 5 to 6, the last of six rows.
    p.setRecordRange (-3, 0, 9, 2);
    EXPECT_TRUE (sameRange (p.getRecordRange(), 0, 1, 5, 6));

    const int counter = p.getChangeCounter();
    p.setMatrixSize (5, 5);
    EXPECT_EQ (p.getChangeCounter(), counter + 1);
}

TEST (CaptureSession, ResizeRules)
{
    ProcessorHarness h;
    auto& p = h.session();
    fillMatrix (p, 5); // column 0 only
    EXPECT_TRUE (p.resizeMatrix (5, 5)) << "the same size";

    auto cell = cellInSlot0 (0.9f);
    fillMatrix (p, 20); // columns 0..4 hold cells
    // Outside a review a resize may not cut off a position that holds a cell.
    EXPECT_FALSE (p.resizeMatrix (4, 5)) << "a cell in column 4";
    EXPECT_EQ (p.getColumnCount(), 5);
    EXPECT_TRUE (p.resizeMatrix (6, 5));
    EXPECT_TRUE (ProcessorTestAccess::preserveAssignments (p));
    EXPECT_TRUE (p.hasUnexportedChanges());

    // During review: fewer positions than cells is refused.
    ProcessorHarness h2;
    auto& q = h2.session();
    q.setManualNoiseFloorEnabled (true);
    // Arming starts the review and disarming does not end it, so cells can be added while it is
    // still open.
    q.setCaptureArmed (true); // a pass starts on the empty matrix
    q.setCaptureArmed (false);
    ASSERT_TRUE (q.isReviewing());
    fillMatrix (q, 6);
    // In a review the number of positions counts: 1 * 5 is too few for six cells, while 2 * 3 just
    // fits them, although the rows shrink from five to three.
    EXPECT_FALSE (q.resizeMatrix (1, 5));
    EXPECT_TRUE (q.resizeMatrix (2, 3));
    EXPECT_EQ (q.getColumnCount(), 2);
}

TEST (CaptureSession, ArmingRefusals)
{
    {
        // A punch-in would arm, but a dynamics edit is pending.
        ProcessorHarness h;
        auto& p = h.session();
        p.setManualNoiseFloorEnabled (true);
        fillMatrix (p, 25);
        // A punch-in needs the complete matrix of 25 cells. It would allow arming here, which
        // leaves the pending edit as the one obstacle.
        ASSERT_TRUE (p.startPunchIn (0, 0));
        auto edit = p.getDynamicsSettings (false);
        edit.low = -30.0f;
        edit.high = -6.0f;
        edit.amount = 0.5f;
        ASSERT_TRUE (p.setDynamicsSettings (edit));
        ASSERT_TRUE (p.isDynamicsEditPending());
        p.setCaptureArmed (true);
        EXPECT_FALSE (p.isCaptureArmed()) << "a pending dynamics edit";
        EXPECT_FALSE (p.isReviewing()) << "and nothing else changed";
        ASSERT_TRUE (p.cancelDynamicsEdit());
        // The same call succeeds once the edit is cancelled, which shows that the edit caused the
        // refusal.
        p.setCaptureArmed (true);
        EXPECT_TRUE (p.isCaptureArmed());
    }
    {
        ProcessorHarness h;
        auto& p = h.session();
        EXPECT_FALSE (p.isNoiseFloorReady());
        p.setCaptureArmed (true);
        EXPECT_FALSE (p.isCaptureArmed()) << "no learned noise floor";
        p.setManualNoiseFloorEnabled (true);
        p.setCaptureArmed (true);
        EXPECT_TRUE (p.isCaptureArmed());
        EXPECT_TRUE (p.isReviewing()) << "a recording pass starts on an empty matrix";
        p.setCaptureArmed (false);
        EXPECT_FALSE (p.isCaptureArmed());
        // Slot 0 was the one slot in use, so the routing is now empty and arming has nothing to
        // record.
        p.toggleSlotEnabled (0);
        p.setCaptureArmed (true);
        EXPECT_FALSE (p.isCaptureArmed()) << "no routed slot";
        EXPECT_EQ (p.retakeNext(), -1);
    }
    {
        ProcessorHarness h;
        auto& p = h.session();
        p.setManualNoiseFloorEnabled (true);
        p.setMatrixSize (1, 1);
        fillMatrix (p, 1);
        ASSERT_TRUE (p.hasCompleteMatrix());
        p.setCaptureArmed (true);
        EXPECT_FALSE (p.isCaptureArmed()) << "complete, no retake, no punch-in";
    }
}

TEST (CaptureSession, PunchInAndCaptureCell)
{
    ProcessorHarness h;
    auto& p = h.session();
    EXPECT_FALSE (p.startPunchIn (0, 0)) << "the matrix is not complete";
    fillMatrix (p, 25);
    ASSERT_TRUE (p.hasCompleteMatrix());
    // Leaves columns 2 and 3 and rows 1 and 2, four cells in all.
    p.setRecordRange (2, 4, 1, 3);
    EXPECT_TRUE (p.startPunchIn (0, 0));
    EXPECT_TRUE (p.isPunchInActive());
    // The requested cell (0, 0) lies outside the record range, so the punch-in begins at the first
    // cell of the range. The cursor index counts within the range, not within the matrix.
    EXPECT_EQ (ProcessorTestAccess::captureCursorColumn (p), 2);
    EXPECT_EQ (ProcessorTestAccess::captureCursorRow (p), 1);
    EXPECT_EQ (ProcessorTestAccess::captureCursorIndex (p), 0);
    EXPECT_FALSE (p.selectCaptureCell (3, 2)) << "refused while punching in";
    p.clearCaptureCursor();
    EXPECT_FALSE (p.isPunchInActive());
    EXPECT_TRUE (p.selectCaptureCell (3, 2));
    // Cell (3, 2) is the second column and second row of the range: 1 * 2 + 1 = 3.
    EXPECT_EQ (ProcessorTestAccess::captureCursorIndex (p), 3);
    EXPECT_FALSE (p.selectCaptureCell (0, 0)) << "outside the record range";
}

TEST (CaptureSession, LeadSlotNamesGainsAndModes)
{
    ProcessorHarness h;
    auto& p = h.session();
    p.setRetriggerMs (5);
    EXPECT_EQ (p.getRetriggerMs(), 20);
    p.setRetriggerMs (900);
    EXPECT_EQ (p.getRetriggerMs(), 500);

    // A slot number beyond the last one does not become the lead.
    p.setLeadSlot (12);
    EXPECT_EQ (p.getEffectiveLeadSlot(), 0);
    p.toggleSlotEnabled (0);
    p.setSlotInputChannel (2, 4, false);
    // Slot 0 is off, so the request falls to slot 2, the one usable slot.
    EXPECT_EQ (p.resolveLeadSlot (0), 2);
    p.setSlotInputChannel (2, -1, false);
    // With nothing to choose from, the requested number comes back unchanged.
    EXPECT_EQ (p.resolveLeadSlot (7), 7) << "no usable slot";

    // A blank name falls back to the default, which counts slots from 1.
    p.setSlotName (2, "   ");
    EXPECT_EQ (p.getSlotSettings (2).name, "SLOT3");
    p.setSlotName (2, "sl3");
    EXPECT_EQ (p.getSlotSettings (2).name, "SLOT3");
    p.setSlotName (0, "KICK");
    // Names are trimmed and compared without regard to case. Slot 4 clashes with "KICK", so it
    // keeps its own spelling and gets its number, 4 + 1, as a suffix.
    p.setSlotName (4, " Kick ");
    EXPECT_EQ (p.getSlotSettings (4).name, "Kick_5");

    p.setSlotOutputGain (0, 12.0f);
    EXPECT_EQ (p.getSlotSettings (0).outputGainDb, 6.0f);
    p.setSlotOutputGain (0, -90.0f);
    EXPECT_EQ (p.getSlotSettings (0).outputGainDb, -68.0f);
    const int counter = p.getChangeCounter();
    // The request is clamped to -68 dB, which is already stored, so nothing changes and the
    // counter stays.
    p.setSlotOutputGain (0, -90.0f);
    EXPECT_EQ (p.getChangeCounter(), counter);
    p.setSlotOutputGain (42, 0.0f);

    ProcessorHarness plugin; // outside the standalone wrapper, mode 2 is refused
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
    VorelAudioProcessor notStandalone;
    // The wrapper type is global, so it is put back at once for the code that follows. The refusal
    // below still holds, so the processor goes by the type that was set when it was constructed.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    EXPECT_FALSE (notStandalone.getSession().setSourceMode (vorel::SourceMode::virtualInstrument));

    // Slot 0 has to be on again, or arming would be refused and no review would start.
    p.toggleSlotEnabled (0);
    p.setManualNoiseFloorEnabled (true);
    p.setCaptureArmed (true); // a pass starts on the empty matrix
    p.setCaptureArmed (false);
    ASSERT_TRUE (p.isReviewing());
    fillMatrix (p, 1);
    EXPECT_FALSE (p.setSourceMode (vorel::SourceMode::fileImport)) << "review with recorded audio";
    EXPECT_TRUE (p.setSourceMode (vorel::SourceMode::liveInput));
    p.setLeadSlot (3);
    EXPECT_EQ (p.getEffectiveLeadSlot(), 0) << "the lead slot is fixed once cells exist";
}

TEST (CaptureSession, ClearSlotAudioAndClearMatrix)
{
    ProcessorHarness h;
    auto& p = h.session();
    fillMatrix (p, 3);
    auto twoSlots = cellInSlot0 (0.5f);
    // setSize does not keep or zero the old contents by default, so the buffer is cleared before
    // the new sample is written. Channel 0 is silent but still belongs to slot 0.
    twoSlots.audio.setSize (2, 10);
    twoSlots.audio.clear();
    twoSlots.audio.setSample (1, 2, 0.4f);
    twoSlots.slotChannelStarts[1] = 1;
    twoSlots.slotChannelCounts[1] = 1;
    ProcessorTestAccess::addCell (p, twoSlots);
    ASSERT_EQ (p.getCellCount(), 4);

    // The three cells that held slot 0 alone disappear; the fourth stays because slot 1 still has
    // a channel in it.
    p.clearSlotAudio (0);
    EXPECT_EQ (p.getCellCount(), 1) << "cells left without any slot are removed";
    EXPECT_TRUE (p.slotHasAudio (1));
    EXPECT_FALSE (p.slotHasAudio (0));
    p.clearSlotAudio (1);
    EXPECT_FALSE (p.hasRecordedAudio());
    // With the last cell gone there is nothing left to export.
    EXPECT_FALSE (p.hasUnexportedChanges());

    fillMatrix (p, 2);
    const int counter = p.getChangeCounter();
    p.clearMatrix();
    EXPECT_EQ (p.getCellCount(), 0);
    EXPECT_FALSE (p.hasCompleteMatrix());
    // Numbering starts over, so cells added after a clear count from 0 again.
    EXPECT_EQ (ProcessorTestAccess::nextSourceOrder (p), 0);
    EXPECT_EQ (p.getChangeCounter(), counter + 1);
}
