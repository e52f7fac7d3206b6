/*
 * Tests the sort helpers used on cells, hits, scores, level entries and noise windows. Most of
 * them reorder a list of indices and leave the records alone, so each expected vector names
 * original positions in their new order. The sorts run upwards, and the cases concentrate on ties
 * and on values that are not numbers, where a careless comparison would make the order depend on
 * the input or the library.
 */
#include "analysis/Orderings.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
CellRecord cellWith (float peak, float rms, float dynamicsDb, int sourceOrder)
{
    CellRecord c;
    c.peak = peak;
    c.rms = rms;
    c.dynamicsGainDb = dynamicsDb;
    c.sourceOrder = sourceOrder;
    return c;
}

std::vector<juce::int32> sortedByLevel (const std::vector<CellRecord>& cells)
{
    std::vector<juce::int32> order (cells.size());
    std::iota (order.begin(), order.end(), 0);
    stableSortCellsByLevel (order, cells);
    return order;
}

// The hit sorts accept this local type, so they must be templates; it carries just the two fields
// their names refer to.
struct Hit
{
    std::int64_t sourceSample = 0;
    float attackMass80Db = 0.0f;
};
} // namespace

TEST (Orderings, CellLevelKey)
{
    EXPECT_FLOAT_EQ (cellLevelKey (cellWith (0.5f, 0.25f, 0.0f, 0)), 0.72f * 0.5f + 0.28f * 0.25f);
    // A gain of 6 dB multiplies the key by 10^(6/20) = 1.99526. At -100 dB and below the key is
    // exactly 0, which makes silenced cells tie.
    EXPECT_NEAR (cellLevelKey (cellWith (0.5f, 0.25f, 6.0f, 0)) / cellLevelKey (cellWith (0.5f, 0.25f, 0.0f, 0)),
                 1.99526f, 1e-4f);
    EXPECT_EQ (cellLevelKey (cellWith (0.5f, 0.25f, -100.0f, 0)), 0.0f);
    EXPECT_EQ (cellLevelKey (cellWith (0.5f, 0.25f, -120.0f, 0)), 0.0f);
    EXPECT_EQ (cellLevelKey (cellWith (0.5f, 0.25f, std::nanf (""), 0)), 0.0f);
}

TEST (Orderings, CellsByLevelTieBreaks)
{
    // Keys 0.5, 0.2, 0.5 with take numbers 7, 9, 3.
    const std::vector<CellRecord> cells { cellWith (0.5f, 0.5f, 0, 7), cellWith (0.2f, 0.2f, 0, 9), cellWith (0.5f, 0.5f, 0, 3) };
    EXPECT_EQ (sortedByLevel (cells), (std::vector<juce::int32> { 1, 2, 0 }));

    // Equal keys and equal take numbers keep the order of the list.
    const std::vector<CellRecord> same { cellWith (0.3f, 0.3f, 0, 4), cellWith (0.3f, 0.3f, 0, 4), cellWith (0.1f, 0.1f, 0, 4) };
    EXPECT_EQ (sortedByLevel (same), (std::vector<juce::int32> { 2, 0, 1 }));

    // Silenced cells (-100 dB) come first, ordered by take number.
    const std::vector<CellRecord> muted { cellWith (0.9f, 0.9f, 0, 0), cellWith (0.9f, 0.9f, -100.0f, 5),
                                          cellWith (0.1f, 0.1f, -150.0f, 2) };
    // Both silenced cells have key 0 despite peaks of 0.9 and 0.1, so take number 2 goes before 5.
    EXPECT_EQ (sortedByLevel (muted), (std::vector<juce::int32> { 2, 1, 0 }));

    // A level that is not a number sorts first, consistently.
    const std::vector<CellRecord> odd { cellWith (0.4f, 0.4f, 0, 0), cellWith (std::nanf (""), 0.1f, 0, 1),
                                        cellWith (0.2f, 0.2f, 0, 2), cellWith (std::nanf (""), 0.1f, 0, 0) };
    // NaN is unordered under plain <, which breaks the ordering std::stable_sort requires. The two
    // NaN cells therefore count as equal and fall back to take numbers 0 and 1.
    EXPECT_EQ (sortedByLevel (odd), (std::vector<juce::int32> { 3, 1, 2, 0 }));
}

TEST (Orderings, CellsBySourceOrderAndHits)
{
    const std::vector<CellRecord> cells { cellWith (0, 0, 0, 5), cellWith (0, 0, 0, -1), cellWith (0, 0, 0, 5), cellWith (0, 0, 0, 2) };
    std::vector<juce::int32> order { 0, 1, 2, 3 };
    stableSortCellsBySourceOrder (order, cells);
    EXPECT_EQ (order, (std::vector<juce::int32> { 1, 3, 0, 2 }));

    const std::vector<Hit> hits { { 300, 1.0f }, { 100, 2.0f }, { 300, 1.0f }, { -5, 0.5f } };
    std::vector<std::uint64_t> bySample { 0, 1, 2, 3 };
    stableSortHitsBySourceSample (bySample, hits);
    EXPECT_EQ (bySample, (std::vector<std::uint64_t> { 3, 1, 0, 2 }));
    // Hits 0 and 2 tie on mass and keep their order in this starting list, while hit 1 must move
    // from first to last.
    std::vector<std::uint64_t> byMass { 1, 0, 2, 3 };
    stableSortHitsByAttackMass (byMass, hits);
    EXPECT_EQ (byMass, (std::vector<std::uint64_t> { 3, 0, 2, 1 }));
}

TEST (Orderings, ScoresLevelsWindowsAndPositions)
{
    const std::vector<double> scores { 4.0, -4.0, 4.0, 0.5, -4.0 };
    std::vector<juce::int32> positions { 0, 1, 2, 3, 4 };
    stableSortPositionsByScore (positions, scores);
    EXPECT_EQ (positions, (std::vector<juce::int32> { 1, 4, 3, 0, 2 }));

    std::vector<LevelEntry> entries { { -10.0, 0 }, { -20.0, 1 }, { -10.0, 2 }, { -30.0, 3 } };
    stableSortLevelEntries (entries);
    EXPECT_EQ (entries[0].hitIndex, 3);
    EXPECT_EQ (entries[1].hitIndex, 1);
    EXPECT_EQ (entries[2].hitIndex, 0);
    EXPECT_EQ (entries[3].hitIndex, 2);

    // The second values follow a different order from the rms values, so sorting on the wrong
    // field would fail.
    std::vector<NoiseWindow> windows { { 0.3f, 0.1f }, { 0.1f, 0.9f }, { 0.2f, 0.0f } };
    sortNoiseWindowsByRms (windows);
    EXPECT_EQ (windows[0].rms, 0.1f);
    EXPECT_EQ (windows[2].rms, 0.3f);

    std::vector<std::int64_t> samples { 5, 3, 5, 1 };
    sortUniqueSamplePositions (samples);
    EXPECT_EQ (samples, (std::vector<std::int64_t> { 1, 3, 5 }));

    std::vector<float> values { 3.0f, std::nanf (""), -1.0f, 2.0f };
    sortFloats (values);
    EXPECT_TRUE (std::isnan (values[0]));
    EXPECT_EQ (values[1], -1.0f);
    EXPECT_EQ (values[3], 3.0f);
}
