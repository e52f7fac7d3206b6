/*
 * Tests how a list of hit positions and peak levels becomes a grid of velocity columns and rows.
 * Two generators build most of the input: one gives regular groups split by longer pauses, the
 * other seeded hits with random gaps and levels. detectHitSchedule proposes a grid and reports
 * whether the timing shows a schedule, while assignHitsToLayers also files hits under columns,
 * column 0 being the quietest. When the levels can't be used, the second call must still return a
 * grid but no column assignment.
 */
#include "analysis/ImportLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>


namespace
{
constexpr double rate = 48000.0;

struct HitSeries
{
    std::vector<juce::int64> positions;
    std::vector<float> levels;
};

// Groups of equal hits separated by longer pauses; each group's level in dB.
HitSeries groupedHits (const std::vector<float>& groupDb, int perGroup, double innerGapSeconds = 0.5, double pauseSeconds = 2.0)
{
    HitSeries s;
    juce::int64 t = (int64_t) (0.2 * rate);
    for (size_t g = 0; g < groupDb.size(); ++g)
    {
        for (int h = 0; h < perGroup; ++h)
        {
            s.positions.push_back (t);
            s.levels.push_back (std::pow (10.0f, groupDb[g] / 20.0f));
            // The last hit of a group advances by the pause instead of the inner gap, so the pause
            // runs from onset to onset. With the defaults and four hits per group, onsets fall at
            // 9600, 33600, 57600 and 81600, and the next group starts at 177600.
            t += (int64_t) ((h + 1 < perGroup ? innerGapSeconds : pauseSeconds) * rate);
        }
    }
    return s;
}

// Level and gap are drawn in turn from one generator, so with the same seed a shorter series is
// the start of a longer one. The distributions may give other values under another standard
// library, so expectations should not rest on particular draws.
HitSeries irregularHits (int count, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> gap (0.3, 0.9);
    std::uniform_real_distribution<float> db (-30.0f, -3.0f);
    HitSeries s;
    juce::int64 t = 1000;
    for (int k = 0; k < count; ++k)
    {
        s.positions.push_back (t);
        s.levels.push_back (std::pow (10.0f, db (random) / 20.0f));
        t += (int64_t) (gap (random) * rate);
    }
    return s;
}
} // namespace

// A prime above 12 gets a grid with spare room: 13 hits go into 12 x 2 = 24 cells. With 145 hits
// the proposal stops at 12 x 12 = 144 cells, although one hit no longer fits.
TEST (ImportLayoutSchedule, FallbackLayoutsForPlainCounts)
{
    struct Case
    {
        int hits;
        int columns, rows;
    };
    // Most nearly square exact factorisation; primes up to 12 become one column.
    const Case cases[] = { { 1, 1, 1 }, { 3, 1, 3 }, { 7, 1, 7 }, { 12, 3, 4 }, { 16, 4, 4 }, { 13, 12, 2 }, { 145, 12, 12 }, { 144, 12, 12 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hits);
        const auto series = irregularHits (c.hits, 5);
        const auto result = detectHitSchedule (series.positions, series.levels, rate);
        EXPECT_EQ (result.columns, c.columns);
        EXPECT_EQ (result.rows, c.rows);
        EXPECT_FALSE (result.scheduleDetected);
        EXPECT_EQ (result.confidence, 0.0f);
        EXPECT_FALSE (result.hasColumnAssignment);
    }

    const auto none = detectHitSchedule ({}, {}, rate);
    EXPECT_EQ (none.columns, 0);
    EXPECT_EQ (none.rows, 0);
    const auto noRate = detectHitSchedule ({ 1, 2, 3 }, { 0.5f, 0.5f, 0.5f }, 0.0);
    EXPECT_EQ (noRate.columns, 0);
}

TEST (ImportLayoutSchedule, GroupsPlayedSofterEachTimeAreAuthoritative)
{
    const auto series = groupedHits ({ -6.0f, -12.0f, -18.0f }, 4);
    const auto schedule = detectHitSchedule (series.positions, series.levels, rate);
    EXPECT_TRUE (schedule.scheduleDetected);
    EXPECT_TRUE (schedule.loudFirst);
    EXPECT_EQ (schedule.columns, 3);
    EXPECT_EQ (schedule.rows, 4);
    EXPECT_FLOAT_EQ (schedule.confidence, 1.0f);

    const auto result = assignHitsToLayers (series.positions, series.levels, rate);
    EXPECT_EQ (result.columns, 3);
    EXPECT_EQ (result.rows, 4);
    EXPECT_FLOAT_EQ (result.confidence, 1.0f);
    EXPECT_TRUE (result.scheduleDetected);
    // Columns already run from quiet to loud here, so the flag set in the raw schedule is cleared.
    // The first four hits, at -6 dB, land in column 2 and the last four, at -18 dB, in column 0.
    EXPECT_FALSE (result.loudFirst);
    ASSERT_TRUE (result.hasColumnAssignment);
    const std::vector<int32_t> expected { 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0 };
    EXPECT_EQ (result.columnOfHit, expected);
    EXPECT_TRUE (result.rowOfHit.empty());
}

TEST (ImportLayoutFit, OneHitIsOneLayer)
{
    const auto result = assignHitsToLayers ({ 100 }, { 0.5f }, rate);
    EXPECT_EQ (result.columns, 1);
    EXPECT_EQ (result.rows, 1);
    EXPECT_NEAR (result.confidence, 0.31f, 1e-6f);
    ASSERT_TRUE (result.hasColumnAssignment);
    EXPECT_EQ (result.columnOfHit, std::vector<int32_t> { 0 });
}

// One bad level among twelve is enough to drop the whole column assignment, leaving the 3 x 4 grid
// that twelve irregular hits get from detectHitSchedule. The value 1e-9 is -180 dB, so a positive
// level can still be too small to use.
TEST (ImportLayoutFit, UnusableLevelsLeaveTheTimingProposal)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : { 0.0f, 1e-9f, nan, std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        auto series = irregularHits (12, 9);
        series.levels[4] = bad;
        const auto result = assignHitsToLayers (series.positions, series.levels, rate);
        EXPECT_EQ (result.columns, 3);
        EXPECT_EQ (result.rows, 4);
        EXPECT_FALSE (result.hasColumnAssignment);
    }

    // One level per hit is required.
    const auto series = irregularHits (12, 9);
    auto fewer = series.levels;
    fewer.pop_back();
    EXPECT_FALSE (assignHitsToLayers (series.positions, fewer, rate).hasColumnAssignment);

    // More than 144 hits: no layer count fits.
    const auto many = irregularHits (145, 4);
    const auto result = assignHitsToLayers (many.positions, many.levels, rate);
    EXPECT_EQ (result.columns, 12);
    EXPECT_EQ (result.rows, 12);
    EXPECT_EQ (result.confidence, 0.0f);
    EXPECT_FALSE (result.hasColumnAssignment);
}

TEST (ImportLayoutFit, LevelClusteringSeparatesDistinctDynamics)
{
    // Three dynamics, irregular timing, levels interleaved in time; no sample rate (no timing at all).
    std::vector<juce::int64> positions;
    std::vector<float> levels;
    const float groupDb[] = { -30.0f, -18.0f, -6.0f };
    for (int k = 0; k < 15; ++k)
    {
        positions.push_back (1000 + 7919 * k);
        // The five hits of a group get five different remainders, so each group spreads from -0.6
        // to +0.6 dB. Neighbouring groups stay 12 - 1.2 = 10.8 dB apart.
        const float jitter = (float) ((k * 37) % 5 - 2) * 0.3f;
        levels.push_back (std::pow (10.0f, (groupDb[k % 3] + jitter) / 20.0f));
    }

    // Rate 0 rules out any timing evidence, and the levels alone must then give the same layers as
    // at 48 kHz.
    for (double r : { 0.0, rate })
    {
        const auto result = assignHitsToLayers (positions, levels, r);
        EXPECT_EQ (result.columns, 3);
        EXPECT_EQ (result.rows, 5);
        EXPECT_FALSE (result.scheduleDetected);
        ASSERT_TRUE (result.hasColumnAssignment);
        for (int k = 0; k < 15; ++k)
            EXPECT_EQ (result.columnOfHit[(size_t) k], k % 3) << "hit " << k;
        EXPECT_GT (result.confidence, 0.7f);
    }
}

TEST (ImportLayoutFit, UnequalLayersTakeTheLargestAsRows)
{
    // 6 soft hits and 3 loud ones.
    std::vector<juce::int64> positions;
    std::vector<float> levels;
    for (int k = 0; k < 9; ++k)
    {
        positions.push_back (500 + 10007 * k);
        levels.push_back (k < 6 ? 0.05f * (1.0f + 0.01f * (float) k) : 0.8f * (1.0f + 0.01f * (float) k));
    }
    // Soft levels stay below 0.053 and loud ones start near 0.848, about 24 dB higher. The rows
    // must hold the fuller layer, so nine hits get 2 x 6 = 12 cells and three loud cells stay
    // empty.
    const auto result = assignHitsToLayers (positions, levels, 0.0);
    EXPECT_EQ (result.columns, 2);
    EXPECT_EQ (result.rows, 6);
    const std::vector<int32_t> expected { 0, 0, 0, 0, 0, 0, 1, 1, 1 };
    EXPECT_EQ (result.columnOfHit, expected);
}

TEST (ImportLayoutFit, IdenticalLevelsAreCutBySizeAlone)
{
    std::vector<juce::int64> positions;
    for (int k = 0; k < 8; ++k)
        positions.push_back (100 + 5003 * k);
    const std::vector<float> levels (8, 0.25f);
    const auto result = assignHitsToLayers (positions, levels, 0.0);
    // No variance: the single layer scores 0.3 and every split scores less.
    ASSERT_TRUE (result.hasColumnAssignment);
    EXPECT_EQ (result.columns, 1);
    EXPECT_EQ (result.rows, 8);
    EXPECT_EQ (result.columnOfHit, std::vector<int32_t> (8, 0));
}
