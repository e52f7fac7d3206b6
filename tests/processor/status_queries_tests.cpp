/*
 * Checks the read-only queries that report slots, cells, meters and snapshots, plus the processing
 * edits made to recorded cells. Many tests place ready-made cells in the session through
 * ModelsTestAccess, so expected levels follow from the given decibel values; others feed audio
 * through the harness. Some reads have side effects: the peak meters, and the input peak within
 * the session status, are reset when read, so the order of those calls matters.
 */
#include "status_test_access.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include "support/Said.h"

using vorel::test::ProcessorHarness;

TEST (SessionStatusQueries, DefaultsForArgumentsOutOfRange)
{
    ProcessorHarness h;
    auto& p = h.session();
    // One below and one above the valid slots 0 to 9. Such a slot yields defaults, with -100 dB
    // standing for silence, and the waveform list keeps its full length so callers can still index
    // it by position.
    for (int slot : { -1, 10 })
    {
        const auto s = p.getSlotStatus (slot);
        EXPECT_FALSE (s.hasSource);
        EXPECT_FLOAT_EQ (s.levelDb, -100.0f);
        EXPECT_EQ (s.inputChannel, -1);
        EXPECT_TRUE (s.name.isEmpty());
        EXPECT_FLOAT_EQ (p.readSlotPeakDb (slot), -100.0f);
        EXPECT_FLOAT_EQ (p.readSlotHoldPeakDb (slot), -100.0f);
        const auto waves = p.getSlotWaveforms (slot);
        ASSERT_EQ (waves.size(), (size_t) kMatrixPositions);
        for (const auto& w : waves)
            EXPECT_FALSE (w.present);
    }

    // The default matrix has 5 columns, so column 5 is the first one outside. Position (1, 1) lies
    // inside but is empty, which is reported separately.
    EXPECT_FALSE (p.getCellInfo (5, 0).inMatrix);
    EXPECT_FALSE (p.getCellInfo (0, -1).inMatrix);
    const auto empty = p.getCellInfo (1, 1);
    EXPECT_TRUE (empty.inMatrix);
    EXPECT_FALSE (empty.hasSample);
    CellProcessingRequest request;
    EXPECT_FALSE (p.getCellProcessingRequest (1, 1, request));
    // Row and column of -1 ask for a search. With no cells it finds nothing and leaves the column
    // at -1.
    EXPECT_FALSE (p.getCellSnapshot (0, -1, -1).hasAudio);
    EXPECT_EQ (p.getCellSnapshot (0, -1, -1).column, -1);
}

TEST (SessionStatusQueries, SlotStatusFollowsTheSettings)
{
    ProcessorHarness h;
    auto& p = h.session();
    p.setSlotInputChannel (3, 6, true);
    p.setSlotOutputGain (3, -6.0f);
    p.toggleSlotMute (3);
    // Eight channels are enough for the stereo pair that starts at channel 6.
    juce::AudioBuffer<float> input (8, 512);
    input.clear();
    input.setSample (6, 100, 0.5f); // muted slots are metered all the same
    h.feed (input);

    const auto s = p.getSlotStatus (3);
    EXPECT_TRUE (s.hasSource);
    EXPECT_TRUE (s.enabled);
    EXPECT_TRUE (s.active);
    EXPECT_TRUE (s.stereo);
    EXPECT_TRUE (s.muted);
    EXPECT_FALSE (s.isLead);
    EXPECT_EQ (s.inputChannel, 6);
    EXPECT_FLOAT_EQ (s.outputGainDb, -6.0f);
    // A sample of 0.5 is 20 * log10(0.5) = -6.02 dB. The output gain of -6 dB is left out,
    // otherwise this would read about -12.
    EXPECT_NEAR (s.levelDb, -6.0206f, 1e-3);
    EXPECT_EQ (s.name, "SLOT4");
    EXPECT_TRUE (p.getSlotStatus (0).isLead);
    EXPECT_FALSE (p.getSlotStatus (5).hasSource);
    EXPECT_FALSE (p.getSlotStatus (5).active);

    // The status reads the meter without resetting it; the meter reads reset it.
    EXPECT_NEAR (p.getSlotStatus (3).levelDb, -6.0206f, 1e-3);
    EXPECT_NEAR (p.readSlotPeakDb (3), -6.0206f, 1e-3);
    // Nothing was fed since the previous read, so the reset meter shows silence.
    EXPECT_FLOAT_EQ (p.readSlotPeakDb (3), -100.0f);
    EXPECT_NEAR (p.readSlotHoldPeakDb (3), -6.0206f, 1e-3) << "the hold meter has its own reset";
    EXPECT_FLOAT_EQ (p.readSlotHoldPeakDb (3), -100.0f);

    // Audio in a cell is a source too.
    ModelsTestAccess::addCell (p, ModelsTestAccess::makeCell ({ -200.0f, -200.0f, -200.0f, -200.0f, -200.0f, -12.0f }));
    // Slot 5 still has no input channel. Its sixth level of -12 dB is what makes it a source,
    // while the levels of -200 stand for slots without audio.
    EXPECT_TRUE (p.getSlotStatus (5).hasSource);
}

TEST (SessionStatusQueries, NextTargetAndInputPeak)
{
    ProcessorHarness h;
    auto& p = h.session();

    auto s = p.getSessionStatus();
    EXPECT_FALSE (s.armed);
    EXPECT_FALSE (s.nextTargetKnown);
    EXPECT_EQ (s.nextColumn, -1);
    EXPECT_EQ (s.nextRow, -1);
    EXPECT_EQ (s.columns, 5);
    EXPECT_EQ (s.capacity, 25);
    EXPECT_FALSE (s.noiseFloorsReady);

    // No audio has been fed to learn a noise floor from, so the floor is set by hand before
    // arming.
    p.setManualNoiseFloorEnabled (true);
    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());
    s = p.getSessionStatus();
    EXPECT_TRUE (s.noiseFloorsReady);
    EXPECT_TRUE (s.nextTargetKnown);
    EXPECT_EQ (s.nextColumn, 0);
    EXPECT_EQ (s.nextRow, 0);

    for (int i = 0; i < 5; ++i)
        ModelsTestAccess::addCell (p, ModelsTestAccess::makeCell ({ -30.0f + (float) i }));
    s = p.getSessionStatus();
    EXPECT_EQ (s.cellCount, 5);
    EXPECT_EQ (s.filledPositions, 5);
    // The five takes fill the five rows of column 0, so the next one goes to the top of column 1.
    EXPECT_EQ (s.nextColumn, 1);
    EXPECT_EQ (s.nextRow, 0);

    juce::AudioBuffer<float> quiet (1, 512);
    quiet.clear();
    quiet.setSample (0, 100, 0.01f); // below the trigger level: no take starts
    h.feed (quiet);
    // A sample of 0.01 is -40 dB. Unlike a slot's level, the input peak is reset by reading the
    // status, so the second call returns -100.
    EXPECT_NEAR (p.getSessionStatus().inputPeakDb, -40.0f, 1e-4);
    EXPECT_FLOAT_EQ (p.getSessionStatus().inputPeakDb, -100.0f);

    p.setCaptureArmed (false);
    s = p.getSessionStatus();
    EXPECT_FALSE (s.nextTargetKnown);
    EXPECT_EQ (s.nextColumn, -1);
}

TEST (SessionStatusQueries, CellInfoAndSnapshots)
{
    ProcessorHarness h;
    auto& p = h.session();
    // Three levels with one take each, so two takes of different loudness land in different
    // columns.
    p.setMatrixSize (3, 1);
    auto quiet = ModelsTestAccess::makeCell ({ -30.0f, -36.0f });
    auto loud = ModelsTestAccess::makeCell ({ -10.0f, -200.0f }, 960);
    // Slot 0 ends at sample 600 within a cell of 960 samples, which lets the checks tell slot
    // length from cell length.
    loud.slotAppliedEndSamples[0] = 600;
    loud.requestedEndMs[0] = 321;
    loud.requestedManualEnd[0] = true;
    loud.requestedSlotFadeOutMs[0] = 77;
    loud.requestedSlotFadeCurve[0] = 2;
    loud.requestedOffsetMs = 4;
    loud.appliedOffsetSamples = 12;
    ModelsTestAccess::addCell (p, quiet);
    ModelsTestAccess::addCell (p, loud);

    // Level order: the quiet take in column 0.
    const auto info = p.getCellInfo (1, 0);
    ASSERT_TRUE (info.hasSample);
    EXPECT_EQ (info.takeNumber, 2);
    // A peak of -10 dB is 10^(-10/20), or 10^-0.5, about 0.316.
    EXPECT_NEAR (info.peak, std::pow (10.0f, -0.5f), 1e-5);
    EXPECT_DOUBLE_EQ (info.sampleRate, 48000.0);
    EXPECT_EQ (info.lengthSamples, 960);
    EXPECT_DOUBLE_EQ (info.lengthSeconds, 0.02);

    const auto slot0 = p.getCellSlotInfo (0, 1, 0);
    EXPECT_TRUE (slot0.hasSample);
    EXPECT_EQ (slot0.lengthSamples, 600);
    const auto slot1 = p.getCellSlotInfo (1, 1, 0);
    EXPECT_TRUE (slot1.inMatrix);
    // The loud take has nothing on slot 1. Position and take number are still reported, so a
    // caller can tell this from an empty cell.
    EXPECT_FALSE (slot1.hasSample);
    EXPECT_EQ (slot1.takeNumber, 2);
    EXPECT_TRUE (p.getCellSlotInfo (1, 0, 0).hasSample);
    // An invalid slot keeps the position's inMatrix but gets no take number.
    const auto badSlot = p.getCellSlotInfo (11, 1, 0);
    EXPECT_TRUE (badSlot.inMatrix);
    EXPECT_EQ (badSlot.takeNumber, 0);

    // Output gain and dynamics gain scale what a slot query reports.
    p.setSlotOutputGain (0, -6.0f);
    EXPECT_NEAR (p.getCellSlotInfo (0, 1, 0).peak, std::pow (10.0f, -0.5f) * std::pow (10.0f, -6.0f / 20.0f), 1e-5);
    ModelsTestAccess::setCellGainAt (p, 1, 0, -100.0f);
    // A gain of -100 dB counts as full silence, so exact zero is expected instead of a tiny
    // remainder.
    EXPECT_EQ (p.getCellInfo (1, 0).peak, 0.0f);
    EXPECT_EQ (p.getCellInfo (1, 0).rms, 0.0f);
    // Back to unity, so the snapshot checks below start from the plain level.
    ModelsTestAccess::setCellGainAt (p, 1, 0, 0.0f);

    CellProcessingRequest request;
    // The request returns the values asked for, not the applied ones: the tail is 321 ms although
    // the applied end is sample 600.
    ASSERT_TRUE (p.getCellProcessingRequest (1, 0, request));
    EXPECT_EQ (request.requestedOffsetMs, 4);
    EXPECT_TRUE (request.slots[0].tailManual);
    EXPECT_EQ (request.slots[0].tailEndMs, 321);
    EXPECT_EQ (request.slots[0].fadeOutMs, 77);
    EXPECT_EQ (request.slots[0].fadeCurve, 2);

    // Without a position: the highest column that holds the slot.
    auto snap = p.getCellSnapshot (0, -1, -1);
    EXPECT_EQ (snap.column, 1);
    EXPECT_EQ (snap.row, 0);
    EXPECT_TRUE (snap.hasAudio);
    EXPECT_FALSE (snap.hasRaw);
    // The snapshot holds the whole cell; slotEnd marks where the slot stops inside it.
    EXPECT_EQ (snap.audio.getNumSamples(), 960);
    EXPECT_EQ (snap.slotEnd, 600);
    EXPECT_EQ (snap.slotDetectedEnd, 600);
    // Without raw audio the offset is the applied 12 samples. RawTakeSnapshot covers the other
    // case.
    EXPECT_EQ (snap.rawStartOffset, 12);
    EXPECT_EQ (snap.requestedEndMs, 321);
    EXPECT_TRUE (snap.manualEnd);
    snap = p.getCellSnapshot (1, -1, -1); // slot 1 only in the quiet take
    EXPECT_EQ (snap.column, 0);
    EXPECT_EQ (snap.slotEnd, 480);
    // An explicit position is taken literally and doesn't fall back to the search, though the
    // quiet take has this slot.
    EXPECT_FALSE (p.getCellSnapshot (1, 1, 0).hasAudio); // that position has nothing on slot 1
    EXPECT_FALSE (p.getCellSnapshot (0, 2, 0).hasAudio);

    // The snapshot carries the dynamics gain.
    ModelsTestAccess::setCellGainAt (p, 1, 0, -6.0f);
    snap = p.getCellSnapshot (0, 1, 0);
    // The dynamics gain takes the peak from 0.316 to about 0.158. The output gain of -6 dB set
    // earlier is still active but isn't part of the snapshot.
    EXPECT_NEAR (snap.audio.getMagnitude (0, 0, snap.audio.getNumSamples()),
                 std::pow (10.0f, -0.5f) * std::pow (10.0f, -0.3f), 1e-5);

    const auto waves = p.getSlotWaveforms (1);
    int present = 0;
    for (const auto& w : waves)
        present += w.present ? 1 : 0;
    EXPECT_EQ (present, 1);
    EXPECT_TRUE (waves[(size_t) matrixPosition (0, 0)].present);
}

// When a cell keeps its raw take, the snapshot returns that audio, all 2000 samples, and reports
// the start as a negative offset of 640.
TEST (SessionStatusQueries, RawTakeSnapshot)
{
    ProcessorHarness h;
    auto& p = h.session();
    auto cell = ModelsTestAccess::makeCell ({ -12.0f });
    cell.rawAudio.setSize (1, 2000);
    cell.rawAudio.clear();
    cell.rawAudio.setSample (0, 700, 0.5f);
    cell.sourceZeroStartSample = 640;
    cell.layerNormalizationGain = 2.0f;
    ModelsTestAccess::addCell (p, cell);

    const auto snap = p.getCellSnapshot (0, 0, 0);
    EXPECT_TRUE (snap.hasRaw);
    EXPECT_EQ (snap.audio.getNumSamples(), 2000);
    EXPECT_EQ (snap.rawStartOffset, -640);
    // 0.5 times the layer gain of 2.0 gives 1.0.
    EXPECT_FLOAT_EQ (snap.audio.getSample (0, 700), 1.0f); // layer normalisation applied
}

TEST (SessionStatusQueries, CellProcessingFromTheCellPanel)
{
    constexpr double rate = 48000.0;
    ProcessorHarness h (rate, 512, 2);
    auto& p = h.session();
    p.setMatrixSize (2, 1);
    p.setManualNoiseFloorEnabled (true);
    h.feedSilence (4800);
    p.setCaptureArmed (true);
    vorel::test::Performance perf;
    perf.sampleRate = rate;
    perf.channels = 1;
    perf.noiseFloorDb = -70.0f;
    // The second hit starts at 1.3 s and lasts 0.4 s, so 2.3 s leaves silence after it for the
    // take to end.
    perf.lengthSamples = (int) (rate * 2.3);
    for (int i = 0; i < 2; ++i)
    {
        vorel::test::DrumHit hit;
        hit.start = (int) (rate * (0.3 + i));
        // The quieter hit belongs in column 0 and the louder one in column 1, which the edits
        // below rely on.
        hit.peak = i == 0 ? 0.1f : 0.4f;
        hit.decayMs = 40.0;
        hit.lengthMs = 400.0;
        perf.hits.push_back (hit);
    }
    h.feed (vorel::test::render (perf));
    ASSERT_EQ (p.getSessionStatus().cellCount, 2);
    ASSERT_TRUE (p.acceptReview());

    CellProcessingRequest before;
    ASSERT_TRUE (p.getCellProcessingRequest (1, 0, before));
    EXPECT_EQ (before.requestedOffsetMs, -5);

    CellProcessingEdit edit;
    // The edit carries a flag along with the value, and only the offset is marked for change here.
    edit.updateOffset = true;
    edit.editOffset = 3;
    juce::String error;
    // Row 3 lies outside the 2 by 1 matrix, so the edit fails and has to give a message.
    EXPECT_FALSE (vorel::test::succeeded (p.applyCellProcessingToCell (0, 3, edit), error));
    EXPECT_FALSE (error.isEmpty());
    ASSERT_TRUE (vorel::test::succeeded (p.applyCellProcessingToCell (1, 0, edit), error)) << error;
    CellProcessingRequest one, other;
    ASSERT_TRUE (p.getCellProcessingRequest (1, 0, one));
    ASSERT_TRUE (p.getCellProcessingRequest (0, 0, other));
    EXPECT_EQ (one.requestedOffsetMs, 3);
    // The neighbour still has its starting offset of -5, so the edit touched one cell only.
    EXPECT_EQ (other.requestedOffsetMs, -5);

    edit.editOffset = -8;
    ASSERT_TRUE (vorel::test::succeeded (p.applyCellProcessingToAll (edit), error)) << error;
    ASSERT_TRUE (p.getCellProcessingRequest (0, 0, other));
    // Checked on the cell that the single edit had left alone, which shows that applying to all
    // reaches it.
    EXPECT_EQ (other.requestedOffsetMs, -8);
}
