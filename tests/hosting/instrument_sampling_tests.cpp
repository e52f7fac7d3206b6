/*
 * Samples the test synth through a whole session in real time: output routes send instrument buses
 * to slots, a pre-run measures latency and length, and the run then fills a matrix of cells by
 * velocity layer and repetition. The fixture loads the synth with a known latency, so onset and
 * cell positions can be checked to the sample. Audio blocks come from the test itself or from an
 * AudioThread, whose scope must end before the recorded cells are read. The tests also cover runs
 * that stop or are refused because of a silent output, a missing route or a missing instrument.
 */
#include "InstrumentTestSupport.h"

#include <cmath>
#include "support/Said.h"

using namespace vorel;
using namespace vorel::test;

namespace
{
// 240 samples at 48 kHz are 5 ms, the latency the status must report after the pre-run.
constexpr int latencySamples = 240;

class InstrumentSampling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& p = harness.session();
        ASSERT_NO_FATAL_FAILURE (loadTestSynth (p, synth));
        juce::String error;
        // Latency is passed as a normalised value, 240 / 48000 = 0.005. It is set by restoring a
        // state made in a second instance, so the load must have finished first.
        ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().getVirtualInstrumentHost().restoreInstrumentState (synthStateWith (synth, { { "Latency", latencySamples / 48000.0f } })), error))
            << error;
    }

    static vorel::MidiSamplingSettings realtime (int layers, int robins) { return samplingSettings (layers, robins, vorel::InstrumentRenderMode::realTime); }

    // The rate has to stay at 48000, because the latency and the expected sample positions are
    // worked out from it.
    ProcessorHarness harness { 48000.0, 512, 2 };
    juce::PluginDescription synth;
};
} // namespace

TEST_F (InstrumentSampling, LoadRoutesTheFirstOutputToSlotOneOnly)
{
    auto& p = harness.session();
    // Routes hold the bus index, and -1 means that the slot gets no instrument output. After a
    // load only slot index 0 has a route, to bus 0.
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (0), 0);
    for (int slot = 1; slot < kNumSlots; ++slot)
        EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (slot), -1);
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (12), -1);

    p.getInstrumentControl().setSlotInstrumentOutput (2, 2); // the unnamed mono bus
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (2), 2);
    p.getInstrumentControl().setSlotInstrumentOutput (3, 7); // no such bus: the route is cleared
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (3), -1);
    p.getInstrumentControl().setSlotInstrumentOutput (2, -1);
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (2), -1);
    EXPECT_EQ (p.getInstrumentControl().getInstrumentOutputs().size(), 3u);
    EXPECT_EQ (p.getInstrumentControl().getInstrumentName(), "Vorel Test Synth");

    // A failed load changes no route.
    p.getInstrumentControl().setSlotInstrumentOutput (4, 2);
    // The callback's result is not looked at; the wait just makes sure that the load has answered
    // before the routes are compared.
    bool called = false;
    p.getInstrumentControl().loadInstrument (describeBundle (testNoMidiBundle()), [&] (bool, juce::String) { called = true; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return called; }, 20000));
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (4), 2);
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (0), 0);
}

TEST_F (InstrumentSampling, RealtimeRunFillsTheMatrixAtTheMeasuredLatency)
{
    auto& p = harness.session();
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0); // Main, stereo
    p.getInstrumentControl().setSlotInstrumentOutput (2, 2); // the mono bus
    juce::String error;
    // Two layers by two repetitions make the four cells expected at the end. The calls below find
    // the pre-run active at once, before a single block has been processed.
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (realtime (2, 2)), error)) << error;
    EXPECT_TRUE (p.getInstrumentControl().getVirtualSamplingStatus().preRunActive);
    EXPECT_TRUE (p.getInstrumentControl().getVirtualSamplingStatus().running);

    // The clock ends its pre-run while the engine cannot yet read the run's settings: the sampling
    // starts a block later, and until then the run is still in its pre-run, not finished.
    {
        auto& link = harness.processor().getInstrumentLink();
        // Blocks are processed on this same thread while it holds the lock, and a SpinLock is not
        // re-entrant, so a processing path that waited for it would hang here. The loop is
        // bounded: 2000 blocks of 512 samples are about 21 s of audio.
        const juce::SpinLock::ScopedLockType held (link.settingsLock);
        for (int block = 0; block < 2000 && link.clock.getProgress().preRun; ++block)
            harness.processOneBlock();
        ASSERT_FALSE (link.clock.getProgress().preRun);
        const auto between = p.getInstrumentControl().getVirtualSamplingStatus();
        EXPECT_TRUE (between.preRunActive);
        EXPECT_FALSE (between.finished);
    }

    {
        // Drives the blocks while this thread polls the status. Leaving the scope joins the
        // thread, so no block is running when the results are read below.
        AudioThread audio (harness);
        ASSERT_TRUE (waitFor ([&] { return p.getInstrumentControl().getVirtualSamplingStatus().finished; }, 120000))
            << p.getInstrumentControl().getVirtualSamplingStatus().silentSlotsText;
    }

    const auto status = p.getInstrumentControl().getVirtualSamplingStatus();
    EXPECT_EQ (status.silentSlotMask, 0);
    EXPECT_EQ (p.getInstrumentControl().getInstrumentOnsetSamples(), latencySamples);
    EXPECT_EQ (status.latencyMs, 5);
    EXPECT_GT (status.measuredLengthMs, 300);
    // The next note waits for the measured sound plus 100 ms, but at least the 300 ms that were
    // asked for. As the length is above 300, the first part decides here: a length of 350 would
    // give 450.
    EXPECT_EQ (status.intervalMs, juce::jmax (300, status.measuredLengthMs + 100));
    // Bit n stands for slot index n, so the routed slots 0 and 2 give binary 101.
    EXPECT_EQ (p.getInstrumentControl().getInstrumentAudibleMask(), 0b101);
    EXPECT_FALSE (p.isArmed());
    EXPECT_EQ (p.getCaptureMode(), vorel::CaptureMode::live); // the run no longer captures once it has finished

    const auto cells = p.copyCellRecords();
    const auto table = p.copyPositionTable();
    ASSERT_EQ (cells.size(), 4u);
    float peaks[2][2] {};
    for (int column = 0; column < 2; ++column)
        for (int row = 0; row < 2; ++row)
        {
            SCOPED_TRACE ("column " + std::to_string (column) + " row " + std::to_string (row));
            // The table maps a matrix position to an index into the cells. It is negative for an
            // empty position, so it is checked before it is used as an index.
            const int index = table[(size_t) matrixPosition (column, row)];
            ASSERT_GE (index, 0);
            const auto& cell = cells[(size_t) index];
            EXPECT_TRUE (cell.virtualInstrumentSource);
            EXPECT_EQ (cell.slotChannelCounts[0], 2);
            EXPECT_EQ (cell.slotChannelCounts[2], 1);
            // The hit starts exactly at the instrument's latency after the pre-roll.
            EXPECT_EQ (cell.sourceZeroStartSample, 2400 + latencySamples); // 50 ms of pre-roll at 48 kHz
            // The search for the start begins 5 ms, or 240 samples, before the hit: at 2640 - 240
            // = 2400. Rounding keeps a product slightly below 240 from being cut to 239.
            EXPECT_EQ (cell.sourceZeroStartSample - cell.liveSourceStartSearchSample, (int) std::nearbyint (0.005 * 48000));
            EXPECT_GT (cell.slotPeaks[0], 0.0f);
            EXPECT_FLOAT_EQ (cell.slotPeaks[0], cell.slotPeaks[2]); // both outputs carry the tone
            peaks[column][row] = cell.peak;
        }
    // Rows are repetitions at the same velocity, so their levels must agree to within 0.1 dB;
    // columns are velocity layers and must differ.
    for (int column = 0; column < 2; ++column)
        EXPECT_NEAR (db (peaks[column][0]), db (peaks[column][1]), 0.1f);
    EXPECT_GT (db (peaks[1][0]), db (peaks[0][0]) + 20.0f); // the top layer plays velocity 127, the bottom 1
}

TEST_F (InstrumentSampling, ASilentRoutedOutputStopsThePreRunAndIsNamed)
{
    auto& p = harness.session();
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
    p.getInstrumentControl().setSlotInstrumentOutput (1, 1); // Aux: the synth never plays on it
    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (realtime (2, 2)), error)) << error;
    {
        AudioThread audio (harness);
        // Waits for the end of the pre-run, not for a finished run, because this one stops before
        // any sampling. The extra 100 ms of audio give a run that wrongly went on time to show
        // itself.
        ASSERT_TRUE (waitFor ([&] { return ! p.getInstrumentControl().getVirtualSamplingStatus().preRunActive; }, 60000));
        juce::Thread::sleep (100);
    }
    const auto status = p.getInstrumentControl().getVirtualSamplingStatus();
    // Slot index 1 is bit 1 of the mask. The text counts slots from one and adds the bus name,
    // hence SL2 Aux.
    EXPECT_EQ (status.silentSlotMask, 0b10);
    EXPECT_EQ (status.silentSlotsText, "SL2 Aux");
    EXPECT_FALSE (status.running);
    EXPECT_FALSE (p.isArmed());
    EXPECT_EQ (p.copyCellRecords().size(), 0u);
}

TEST_F (InstrumentSampling, RefusalsNameWhatIsMissing)
{
    auto& p = harness.session();
    juce::String error;
    // The load gave slot index 0 a route, so every slot is cleared to reach the case of an
    // instrument with no route.
    for (int slot = 0; slot < kNumSlots; ++slot)
        p.getInstrumentControl().setSlotInstrumentOutput (slot, -1);
    EXPECT_FALSE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (realtime (2, 2)), error));
    EXPECT_EQ (error, "Route at least one instrument output to a Vorel slot");

    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);

    // Auditioning plays the top layer on the note; stopping silences it.
    EXPECT_TRUE (vorel::test::succeeded (p.getInstrumentControl().auditionInstrumentNote (realtime (2, 2)), error)) << error;
    EXPECT_TRUE (p.getInstrumentControl().getVirtualSamplingStatus().testNoteActive);
    p.getInstrumentControl().stopVirtualInstrument();
    EXPECT_FALSE (p.getInstrumentControl().getVirtualSamplingStatus().testNoteActive);

    // Unloading also clears the route just set, so both the instrument and the route are missing
    // here. The message names the instrument, which shows that it is checked first.
    p.getInstrumentControl().unloadInstrument();
    EXPECT_FALSE (vorel::test::succeeded (p.getInstrumentControl().auditionInstrumentNote (realtime (2, 2)), error));
    EXPECT_EQ (error, "Load a VST3 instrument first");
    EXPECT_FALSE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (realtime (2, 2)), error));
    EXPECT_EQ (error, "Load a VST3 instrument first");
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (0), -1);
}
