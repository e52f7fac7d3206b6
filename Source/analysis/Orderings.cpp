/*
 * Sorts index lists, level records and plain values into ascending order for the analysis code.
 * The index sorts leave the records they refer to in place and look them up unchecked, so each
 * index must be valid for the vector passed with it. Floating-point keys are compared through
 * keyLess, because a bare < on NaN would break the strict weak ordering the standard sorts
 * require.
 */
#include "analysis/Orderings.h"

using vorel::ordering::keyLess;

float cellLevelKey (const CellRecord& cell) noexcept
{
    const float db = cell.dynamicsGainDb;
    // Peak 0.5 and RMS 0.25 give 0.43 at 0 dB and 0.043 at -20 dB. At -100 dB or lower the gain is
    // exactly 0, so cells with finite levels tie there.
    const float gain = (db > -100.0f) ? std::pow (10.0f, 0.05f * db) : 0.0f; // NaN gives 0 too
    return (0.72f * cell.peak + 0.28f * cell.rms) * gain;
}

void stableSortCellsByLevel (std::vector<juce::int32>& indices, const std::vector<CellRecord>& cells)
{
    std::stable_sort (indices.begin(), indices.end(), [&cells] (juce::int32 a, juce::int32 b)
    {
        const auto& ca = cells[(size_t) a];
        const auto& cb = cells[(size_t) b];
        const float ka = cellLevelKey (ca), kb = cellLevelKey (cb);
        if (keyLess (ka, kb))
            return true;
        if (keyLess (kb, ka))
            return false;
        // Equal levels, or two NaN levels, fall back to source order.
        return ca.sourceOrder < cb.sourceOrder;
    });
}

void stableSortCellsBySourceOrder (std::vector<juce::int32>& indices, const std::vector<CellRecord>& cells)
{
    std::stable_sort (indices.begin(), indices.end(), [&cells] (juce::int32 a, juce::int32 b)
                      { return cells[(size_t) a].sourceOrder < cells[(size_t) b].sourceOrder; });
}

void stableSortPositionsByScore (std::vector<juce::int32>& positions, const std::vector<double>& scores)
{
    std::stable_sort (positions.begin(), positions.end(), [&scores] (juce::int32 a, juce::int32 b)
                      { return keyLess (scores[(size_t) a], scores[(size_t) b]); });
}

void stableSortLevelEntries (std::vector<LevelEntry>& entries)
{
    std::stable_sort (entries.begin(), entries.end(), [] (const LevelEntry& a, const LevelEntry& b)
                      { return keyLess (a.levelDb, b.levelDb); });
}

void sortNoiseWindowsByRms (std::vector<NoiseWindow>& windows)
{
    // Not stable: windows of equal RMS may change places even when their peaks differ.
    std::sort (windows.begin(), windows.end(), [] (const NoiseWindow& a, const NoiseWindow& b)
               { return keyLess (a.rms, b.rms); });
}

void sortUniqueSamplePositions (std::vector<std::int64_t>& positions)
{
    std::sort (positions.begin(), positions.end());
    // std::unique drops only adjacent repeats, hence the sort first: 5, 3, 5 becomes 3, 5.
    positions.erase (std::unique (positions.begin(), positions.end()), positions.end());
}

void sortFloats (std::vector<float>& values)
{
    std::sort (values.begin(), values.end(), [] (float a, float b) { return keyLess (a, b); });
}
