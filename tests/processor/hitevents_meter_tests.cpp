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
std::map<int, float> drain (VorelAudioProcessor& p)
{
    std::map<int, float> levels;
    HitEvent e;
    int last = 0;
    while (p.popHitEvent (e))
    {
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
    auto& p = h.processor();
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
    ASSERT_EQ (levels.size(), 3u);
    int expectedNumber = 1;
    for (const auto& [number, db] : levels)
    {
        EXPECT_EQ (number, expectedNumber);
        // The true peak of that hit in the input.
        const int start = (int) (kRate * (0.3 + 0.4 * (number - 1)));
        const float truePeak = vorel::test::peakOf (input.getReadPointer (0) + start, (int) (0.3 * kRate));
        EXPECT_NEAR (db, 20.0f * std::log10 (truePeak), 0.01f) << number;
        ++expectedNumber;
    }
    EXPECT_EQ (p.getLastHitNumber(), 3);
    const auto status = p.getPunchStatus();
    EXPECT_EQ (status.eventNumber, 3);
    EXPECT_NEAR (status.eventLevelDb, levels.at (3), 1e-4);
}

TEST (HitMeter, ThreeHundredEventsThroughTheProcessor)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.processor();
    for (int n = 1; n <= 300; ++n)
        ModelsTestAccess::publish (p, n, 0.001f * (float) n);
    HitEvent e;
    for (int n = 1; n <= 256; ++n)
    {
        ASSERT_TRUE (p.popHitEvent (e));
        EXPECT_EQ (e.hitNumber, n);
    }
    ASSERT_TRUE (p.popHitEvent (e));
    EXPECT_EQ (e.hitNumber, 300);
    EXPECT_NEAR (e.levelDb, 20.0f * std::log10 (0.3f), 1e-4);
    EXPECT_FALSE (p.popHitEvent (e));
    ModelsTestAccess::publish (p, 301, 0.0f);
    ASSERT_TRUE (p.popHitEvent (e));
    EXPECT_EQ (e.levelDb, -100.0f);
}

TEST (HitMeter, RunsWithoutAllocating)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.processor();
    p.setManualNoiseFloorEnabled (true);
    for (int i = 0; i < 25; ++i)
        ModelsTestAccess::addCell (p, ModelsTestAccess::makeCell ({ -30.0f + (float) i }));
    ASSERT_TRUE (p.startPunchIn (0, 0));

    const auto input = hitsAt ({ -20.0f, -12.0f, -6.0f, -18.0f }, 0.25, 70);
    auto& block = h.blockBuffer();
    juce::MidiBuffer midi;
    std::size_t allocations = 0;
    for (int pos = 0; pos + 512 <= input.getNumSamples(); pos += 512)
    {
        block.clear();
        block.copyFrom (0, 0, input, 0, pos, 512);
        vorel::test::AllocationCounter counter;
        p.processBlock (block, midi);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (p.getLastHitNumber(), 4);
}
