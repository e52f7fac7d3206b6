/*
 * Feeds rendered drum hits through the processor and checks what the hit meter reports while no
 * capture is armed. The meter needs a valid target model, so each test fills the 25 cells and
 * starts a punch-in before the hits that count. Processing publishes numbered levels, which the
 * tests then pop as events or follow through the last hit number.
 */
#include "status_test_access.h"
#include "support/CountingAllocator.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using vorel::test::ProcessorHarness;

namespace
{
constexpr double kRate = 48000.0;

// Renders one mono buffer whose first hit starts at 0.3 s. With a spacing of 0.4 s, three hits
// start at samples 14400, 33600 and 52800 in 1.5 s of audio. A hit lasts 300 ms, so a shorter
// spacing lets tails run into the next hits. Consecutive seeds make the hits differ.
juce::AudioBuffer<float> hitsAt (const std::vector<float>& peaksDb, double spacingSeconds, std::uint32_t seed)
{
    vorel::test::Performance perf;
    perf.sampleRate = kRate;
    perf.channels = 1;
    perf.noiseFloorDb = -70.0f;
    perf.lengthSamples = (int) (kRate * (0.3 + spacingSeconds * (double) peaksDb.size()));
    for (size_t i = 0; i < peaksDb.size(); ++i)
    {
        vorel::test::DrumHit hit;
        hit.start = (int) (kRate * (0.3 + spacingSeconds * (double) i));
        hit.peak = std::pow (10.0f, peaksDb[i] / 20.0f);
        hit.decayMs = 40.0;
        hit.lengthMs = 300.0;
        hit.seed = seed + (std::uint32_t) i;
        perf.hits.push_back (hit);
    }
    return vorel::test::render (perf);
}

// Final level per hit number after draining the ring.
std::map<int, float> drain (vorel::Session& p)
{
    std::map<int, float> levels;
    HitEvent e;
    int last = 0;
    while (p.popHitEvent (e))
    {
        // Equal numbers are allowed: a hit whose level rises can come out again, and the later
        // level then replaces the earlier one in the map.
        EXPECT_GE (e.hitNumber, last);
        last = e.hitNumber;
        levels[e.hitNumber] = e.levelDb;
    }
    return levels;
}
} // namespace

TEST (HitMeter, ReportsEveryIdleHitWithItsPeak)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.session();
    p.setManualNoiseFloorEnabled (true);

    // Without a valid target model the meter stays silent.
    const auto quiet = hitsAt ({ -20.0f, -10.0f }, 0.5, 3);
    h.feed (quiet);
    EXPECT_TRUE (drain (p).empty());

    // A complete matrix and a punch cursor make the model valid; capture stays disarmed.
    for (int i = 0; i < 25; ++i)
        ModelsTestAccess::addCell (p, ModelsTestAccess::makeCell ({ -30.0f + (float) i }));
    ASSERT_TRUE (p.startPunchIn (0, 0));
    ASSERT_TRUE (p.isTargetModelValid());
    ASSERT_FALSE (p.isCaptureArmed());

    const std::vector<float> peaks { -24.0f, -12.0f, -6.0f };
    const auto input = hitsAt (peaks, 0.4, 40);
    h.feed (input);
    const auto levels = drain (p);
    // Three, not five: the two hits fed before the model was valid got no number, so counting
    // starts at 1 here.
    ASSERT_EQ (levels.size(), 3u);
    int expectedNumber = 1;
    for (const auto& [number, db] : levels)
    {
        EXPECT_EQ (number, expectedNumber);
        // The true peak of that hit in the input.
        const int start = (int) (kRate * (0.3 + 0.4 * (number - 1)));
        // Measured in the input rather than taken from the list, as the noise floor can shift the
        // rendered peak. The 0.3 s window ends before the next hit, which follows after 0.4 s.
        const float truePeak = vorel::test::peakOf (input.getReadPointer (0) + start, (int) (0.3 * kRate));
        EXPECT_NEAR (db, 20.0f * std::log10 (truePeak), 0.01f) << number;
        ++expectedNumber;
    }
    EXPECT_EQ (p.getLastHitNumber(), 3);
    const auto status = p.getPunchStatus();
    EXPECT_EQ (status.eventNumber, 3);
    EXPECT_NEAR (status.eventLevelDb, levels.at (3), 1e-4);
}

TEST (HitMeter, ThreeHundredHitsOverflowTheRingAndTheNewestSurvives)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.session();
    p.setManualNoiseFloorEnabled (true);
    for (int i = 0; i < 25; ++i)
        ModelsTestAccess::addCell (p, ModelsTestAccess::makeCell ({ -30.0f + (float) i }));
    ASSERT_TRUE (p.startPunchIn (0, 0)); // the meter runs while the target model is valid

    // 300 hits with nobody draining: the ring keeps the first 256, the last-hit word the newest.
    std::vector<float> peaks (300);
    // Levels climb by 0.05 dB per hit, from -30 to -15.05, so the newest hit also has the highest
    // nominal peak.
    for (size_t i = 0; i < peaks.size(); ++i)
        peaks[i] = -30.0f + 0.05f * (float) i;
    h.feed (hitsAt (peaks, 0.08, 900));
    ASSERT_EQ (p.getLastHitNumber(), 300);

    HitEvent e;
    int popped = 0, last = 0;
    while (p.popHitEvent (e))
    {
        EXPECT_GE (e.hitNumber, last) << "never an older event after a newer one";
        last = e.hitNumber;
        ++popped;
        // Ends the test if pop keeps returning events, which would otherwise loop forever.
        ASSERT_LE (popped, 257);
    }
    EXPECT_EQ (popped, 257) << "256 from the ring and the newest from the last-hit word";
    EXPECT_EQ (last, 300);
    // The wide tolerance allows for the tails: hits of 300 ms spaced 80 ms apart overlap, so
    // earlier ones can alter the last peak.
    EXPECT_NEAR (e.levelDb, peaks.back(), 1.5f);
    EXPECT_FALSE (p.popHitEvent (e));
}

TEST (HitMeter, RunsWithoutAllocating)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.session();
    p.setManualNoiseFloorEnabled (true);
    for (int i = 0; i < 25; ++i)
        ModelsTestAccess::addCell (p, ModelsTestAccess::makeCell ({ -30.0f + (float) i }));
    ASSERT_TRUE (p.startPunchIn (0, 0));

    const auto input = hitsAt ({ -20.0f, -12.0f, -6.0f, -18.0f }, 0.25, 70);
    auto& block = h.blockBuffer();
    juce::MidiBuffer midi;
    std::size_t allocations = 0;
    // Whole blocks only. The remainder that gets dropped is shorter than 512 samples and lies well
    // after the start of the fourth hit.
    for (int pos = 0; pos + 512 <= input.getNumSamples(); pos += 512)
    {
        block.clear();
        block.copyFrom (0, 0, input, 0, pos, 512);
        // Created after the block is filled and read right after the call, so it covers
        // processBlock alone and not the test's own copying.
        vorel::test::AllocationCounter counter;
        h.processor().processBlock (block, midi);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);
    // Shows that hits were really metered during the counted calls; an idle meter would pass the
    // allocation check too.
    EXPECT_EQ (p.getLastHitNumber(), 4);
}
