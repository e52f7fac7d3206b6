#pragma once

#include "matrix/CellRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The orderings by which cells and hits are sorted. Every sort is ascending; stable unless named otherwise.
// A level that is not a number sorts before every number, so the order is always defined.

// (0.72 x peak + 0.28 x rms) x the dynamics gain, in single precision.
float cellLevelKey (const CellRecord& cell) noexcept;

void stableSortCellsByLevel (std::vector<juce::int32>& indices, const std::vector<CellRecord>& cells);
void stableSortCellsBySourceOrder (std::vector<juce::int32>& indices, const std::vector<CellRecord>& cells);

struct LevelEntry
{
    double levelDb = -100.0;
    juce::int32 hitIndex = 0;
};

struct NoiseWindow
{
    float rms = 0.0f;
    float peak = 0.0f;
};

void stableSortPositionsByScore (std::vector<juce::int32>& positions, const std::vector<double>& scores);
void stableSortLevelEntries (std::vector<LevelEntry>& entries);
void sortNoiseWindowsByRms (std::vector<NoiseWindow>& windows);
void sortUniqueSamplePositions (std::vector<std::int64_t>& positions);
void sortFloats (std::vector<float>& values);

namespace vorel::ordering
{
// Strict "a before b" for floating keys: NaN first, then ascending; NaN ties with NaN.
template <typename T>
inline bool keyLess (T a, T b) noexcept
{
    const bool aNan = std::isnan (a), bNan = std::isnan (b);
    if (aNan || bNan)
        return aNan && ! bNan;
    return a < b;
}
} // namespace vorel::ordering

// Hit orderings work on any hit record with the named fields.
template <typename Hit>
void stableSortHitsBySourceSample (std::vector<std::uint64_t>& indices, const std::vector<Hit>& hits)
{
    std::stable_sort (indices.begin(), indices.end(), [&hits] (std::uint64_t a, std::uint64_t b)
                      { return (std::int64_t) hits[(size_t) a].sourceSample < (std::int64_t) hits[(size_t) b].sourceSample; });
}

template <typename Hit>
void stableSortHitsByAttackMass (std::vector<std::uint64_t>& indices, const std::vector<Hit>& hits)
{
    std::stable_sort (indices.begin(), indices.end(), [&hits] (std::uint64_t a, std::uint64_t b)
                      { return vorel::ordering::keyLess ((float) hits[(size_t) a].attackMass80Db,
                                                         (float) hits[(size_t) b].attackMass80Db); });
}
