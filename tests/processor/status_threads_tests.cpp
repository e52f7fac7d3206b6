/*
 * Reads a session's status from one thread while a second thread feeds it audio. The test renders
 * twelve drum hits into one buffer, gives that buffer to the audio thread, and polls the snapshot
 * getters until the thread sets an atomic flag. The session is the state both threads share, and
 * the final cell count is read only after the join.
 */
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using vorel::test::ProcessorHarness;

// The audio thread records and commits takes while the message thread keeps reading every snapshot.
TEST (StatusThreads, QueriesWhileTakesCommit)
{
    constexpr double rate = 48000.0;
    ProcessorHarness h (rate, 512, 2);
    auto& p = h.session();
    p.setManualNoiseFloorEnabled (true);
    h.feedSilence (4800);
    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());

    vorel::test::Performance perf;
    perf.sampleRate = rate;
    perf.channels = 1;
    perf.noiseFloorDb = -70.0f;
    perf.lengthSamples = (int) (rate * 12.5);
    for (int i = 0; i < 12; ++i)
    {
        vorel::test::DrumHit hit;
        // Starts run from 0.3 s to 11.3 s, so the last 400 ms hit ends at 11.7 s, inside the 12.5
        // s buffer.
        hit.start = (int) (rate * (0.3 + i));
        hit.peak = std::pow (10.0f, (-30.0f + 2.0f * (float) i) / 20.0f);
        hit.decayMs = 40.0;
        hit.lengthMs = 400.0;
        hit.seed = 9u + (std::uint32_t) i;
        perf.hits.push_back (hit);
    }
    const auto input = vorel::test::render (perf);

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        h.feed (input);
        done.store (true);
    });

    int reads = 0, lastCounter = 0;
    bool counterWentBack = false;
    while (! done.load())
    {
        const auto s = p.getSessionStatus();
        const auto punch = p.getPunchStatus();
        const auto slot = p.getSlotStatus (0);
        const auto info = p.getCellInfo (s.filledPositions > 0 ? 0 : 1, 0);
        const auto waves = p.getSlotWaveforms (0);
        const auto snap = p.getCellSnapshot (0, -1, -1);
        const auto dyn = p.getDynamicsEvaluation();
        const auto history = p.getLevelHistory();
        HitEvent e;
        while (p.popHitEvent (e)) {}
        const int counter = p.getChangeCounter();
        counterWentBack = counterWentBack || counter < lastCounter;
        lastCounter = counter;
        // A pass counts only when all four conditions hold together, so the check after the join
        // proves that at least one complete, plausible set of snapshots was seen.
        reads += (int) waves.size() > 0 && slot.enabled && punch.cellsInRange > 0 && history.count >= 0 ? 1 : 0;
        (void) info;
        (void) snap;
        (void) dyn;
    }
    audio.join();

    EXPECT_GT (reads, 0);
    EXPECT_FALSE (counterWentBack);
    EXPECT_EQ (p.getSessionStatus().cellCount, 12);
}
