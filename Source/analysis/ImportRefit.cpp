/*
 * Lays out detected hits as a grid of velocity columns and round robin rows. refitImportAnalysis
 * tries a range of grid sizes, each on its own copy of the analysis, and keeps the best scoring
 * one. For each size fitImportStructure clusters the hits by peak level with repeated minimum-cost
 * assignments, while scoreTimeGrouping rates how well plain recording order explains the levels.
 * When the winning grid uses all kept hits and that order fits very well, it replaces the
 * clustering. Normalization gains depend on the inclusion flags and columns, so they are
 * recomputed after each layout.
 */
#include "analysis/ImportRefit.h"

#include "analysis/Hungarian.h"
#include "analysis/ImportLayout.h"
#include "analysis/Orderings.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
constexpr int maximumLayers = OfflineImportAnalysis::maximumLayers;
constexpr double leaveOutCost = 9.0;
constexpr int maximumPasses = 12;

float clamp01 (float x) { return juce::jlimit (0.0f, 1.0f, x); }
double clamp01 (double x) { return juce::jlimit (0.0, 1.0, x); }

std::vector<size_t> keptHitIndices (const OfflineImportAnalysis& analysis)
{
    std::vector<size_t> indices;
    for (size_t h = 0; h < analysis.hits.size(); ++h)
        if (! analysis.hits[h].excludedByUser)
            indices.push_back (h);
    return indices;
}

void sortIndicesBySourceSample (std::vector<size_t>& indices, const std::vector<ImportHit>& hits)
{
    std::vector<std::uint64_t> order (indices.begin(), indices.end());
    stableSortHitsBySourceSample (order, hits);
    indices.assign (order.begin(), order.end());
}

// Empties the grid. The impact ranges start inverted at 100 and 0 so that the first hit taken into
// a column sets both ends. Hits left out by the following fit stay marked as automatic extras
// unless the user excluded them.
void resetLayout (OfflineImportAnalysis& analysis, int columns, int rows)
{
    analysis.velocityColumns = columns;
    analysis.roundRobinRows = rows;
    analysis.velocityImpactMinimum.fill (100.0f);
    analysis.velocityImpactMaximum.fill (0.0f);
    for (auto& hit : analysis.hits)
    {
        hit.included = false;
        hit.automaticExtra = ! hit.excludedByUser;
        hit.manualAssignment = false;
    }
}

void takeImpactIntoColumn (OfflineImportAnalysis& analysis, const ImportHit& hit)
{
    const auto c = (size_t) hit.velocityColumn;
    analysis.velocityImpactMinimum[c] = std::min (analysis.velocityImpactMinimum[c], hit.impactScore);
    analysis.velocityImpactMaximum[c] = std::max (analysis.velocityImpactMaximum[c], hit.impactScore);
}
} // namespace

void OfflineImportAnalysis::updateNormalizationGains()
{
    if (! std::isfinite (normalizationTargetDb))
        normalizationTargetDb = -1.0f;
    if (! std::isfinite (normalizationAmount))
        normalizationAmount = 1.0f;
    normalizationTargetDb = juce::jlimit (-12.0f, 0.0f, normalizationTargetDb);
    normalizationAmount = juce::jlimit (0.0f, 1.0f, normalizationAmount);
    velocityNormalizationGainDb.fill (0.0f);

    const int columns = juce::jlimit (0, maximumLayers, velocityColumns);
    std::array<float, maximumLayers> loudest;
    loudest.fill (-100.0f);
    bool seen[maximumLayers] = {};

    for (const auto& hit : hits)
    {
        if (! hit.included || hit.velocityColumn < 0 || hit.velocityColumn >= columns)
            continue;
        const float level = std::isfinite (hit.linkedPeakDb) ? hit.linkedPeakDb : hit.peakDb;
        const auto c = (size_t) hit.velocityColumn;
        loudest[c] = seen[c] ? std::max (loudest[c], level) : level;
        seen[c] = true;
    }

    // A target of -1 dB, a loudest hit at -7 dB and an amount of 0.5 give a gain of 3 dB. Columns
    // that are empty or no louder than -99 dB keep 0 dB.
    for (int c = 0; c < columns; ++c)
        if (loudest[(size_t) c] > -99.0f)
            velocityNormalizationGainDb[(size_t) c] = (normalizationTargetDb - loudest[(size_t) c]) * normalizationAmount;
}

// Clusters the kept hits into `columns` times `rows` cells, after clamping each to 1..12. Returns
// false before changing anything when there are too few hits; otherwise it overwrites the whole
// layout, including manual assignments.
bool fitImportStructure (OfflineImportAnalysis& analysis, int32_t requestedColumns, int32_t requestedRows)
{
    const int columns = juce::jlimit (1, maximumLayers, (int) requestedColumns);
    const int rows = juce::jlimit (1, maximumLayers, (int) requestedRows);
    const int cells = columns * rows;

    const auto kept = keptHitIndices (analysis);
    const int n = (int) kept.size();
    if (n < cells)
        return false;

    // Robust level scale of the peaks.
    std::vector<double> x ((size_t) n);
    for (int h = 0; h < n; ++h)
        x[(size_t) h] = (double) analysis.hits[kept[(size_t) h]].peakDb;
    const double median = importMedian (x);
    std::vector<double> absoluteDeviations ((size_t) n);
    for (int h = 0; h < n; ++h)
        absoluteDeviations[(size_t) h] = std::abs (x[(size_t) h] - median);
    const double mad = importMedian (absoluteDeviations);
    // The factor 1.4826 makes the median deviation comparable to a standard deviation for normal
    // data. A median deviation of 2 dB gives about 2.97, so a hit 6 dB above the median gets z
    // near 2.02. The floor avoids dividing by zero when the peaks are equal.
    const double scale = std::max (1.4826 * mad, 0.25);

    std::vector<double> z ((size_t) n);
    for (int h = 0; h < n; ++h)
        z[(size_t) h] = juce::jlimit (-4.0, 4.0, (x[(size_t) h] - median) / scale);
    const double zMin = *std::min_element (z.begin(), z.end());
    const double zMax = *std::max_element (z.begin(), z.end());
    for (int h = 0; h < n; ++h)
        analysis.hits[kept[(size_t) h]].impactScore = (float) ((z[(size_t) h] - zMin) * 100.0 / std::max (zMax - zMin, 1e-6));

    std::vector<juce::int32> byScore ((size_t) n);
    std::iota (byScore.begin(), byScore.end(), 0);
    stableSortPositionsByScore (byScore, z);

    std::vector<double> centres ((size_t) columns);
    for (int c = 0; c < columns; ++c)
    {
        // Starts each centre at the middle of its share of the sorted hits: 12 hits and 3 columns
        // use positions 2, 6 and 10.
        const int position = juce::jlimit (0, n - 1, (int) (((int64_t) n * (2 * c + 1)) / (2 * columns)));
        centres[(size_t) c] = z[(size_t) byScore[(size_t) position]];
    }

    std::vector<int32_t> slots, previous;
    // The matrix must be square, so slots from `cells` up stand for being left out, all at the
    // same cost. The assignment is one-to-one, so every cell is filled and exactly n - cells hits
    // are left out.
    std::vector<std::vector<double>> costs ((size_t) n, std::vector<double> ((size_t) n, leaveOutCost));
    for (int pass = 0; pass < maximumPasses; ++pass)
    {
        for (int h = 0; h < n; ++h)
            for (int j = 0; j < cells; ++j)
            {
                const double d = z[(size_t) h] - centres[(size_t) (j / rows)];
                costs[(size_t) h][(size_t) j] = d * d;
            }

        slots = solveAssignment (costs);
        // Unchanged slots mean the centres would not move either. Leaving here keeps the centres
        // that were computed from these same slots.
        if (slots == previous)
            break;
        previous = slots;

        for (int c = 0; c < columns; ++c)
        {
            std::vector<double> members;
            for (int h = 0; h < n; ++h)
                if (slots[(size_t) h] < cells && slots[(size_t) h] / rows == c)
                    members.push_back (z[(size_t) h]);
            centres[(size_t) c] = importMedian (std::move (members));
        }
    }

    resetLayout (analysis, columns, rows);

    double silhouetteSum = 0.0;
    std::vector<std::vector<size_t>> columnHits ((size_t) columns);
    for (int h = 0; h < n; ++h)
    {
        const int slot = slots[(size_t) h];
        if (slot >= cells)
            continue;
        auto& hit = analysis.hits[kept[(size_t) h]];
        const int column = slot / rows;
        hit.included = true;
        hit.automaticExtra = false;
        hit.velocityColumn = column;
        takeImpactIntoColumn (analysis, hit);
        columnHits[(size_t) column].push_back (kept[(size_t) h]);

        if (columns >= 2)
        {
            const double own = std::abs (z[(size_t) h] - centres[(size_t) column]);
            double other = std::numeric_limits<double>::infinity();
            for (int c = 0; c < columns; ++c)
                if (c != column)
                    other = std::min (other, std::abs (z[(size_t) h] - centres[(size_t) c]));
            silhouetteSum += (other - own) / std::max ({ other, own, 1e-6 });
        }
    }

    std::vector<size_t> columnOrder;
    for (auto& members : columnHits)
    {
        sortIndicesBySourceSample (members, analysis.hits);
        for (size_t r = 0; r < members.size(); ++r)
            analysis.hits[members[r]].roundRobinRow = (int) r;
        columnOrder.insert (columnOrder.end(), members.begin(), members.end());
    }

    // Cross-checks the columns against a second loudness measure: sorted by attack mass, position
    // k should fall in column k / rows.
    std::vector<std::uint64_t> byMass (columnOrder.begin(), columnOrder.end());
    stableSortHitsByAttackMass (byMass, analysis.hits);
    columnOrder.assign (byMass.begin(), byMass.end());
    int agree = 0;
    for (size_t k = 0; k < columnOrder.size(); ++k)
        if (analysis.hits[columnOrder[k]].velocityColumn == (int) k / rows)
            ++agree;

    // The three weights add up to 1, for the agreement, the silhouette moved from -1..1 to 0..1,
    // and the share of hits used. A single column leaves the silhouette sum at zero and so gets
    // half of that weight.
    analysis.layoutConfidence = clamp01 (0.28f * (float) agree / (float) cells
                                         + 0.62f * (float) clamp01 ((silhouetteSum / cells + 1.0) / 2.0)
                                         + 0.1f * (float) cells / (float) n);
    analysis.updateNormalizationGains();
    return true;
}

// Expects the hits in time order and reads them as `columns` consecutive groups of `rows`. Returns
// an empty score for a single column, a count that does not match or peaks that hardly differ.
TimeGroupingScore scoreTimeGrouping (int32_t columns, int32_t rows, const std::vector<const ImportHit*>& hits)
{
    const int n = (int) hits.size();
    if (columns <= 1 || rows <= 0 || n != columns * rows)
        return {};

    double mean = 0.0;
    for (auto* hit : hits)
        mean += (double) hit->peakDb;
    mean /= n;
    double total = 0.0;
    for (auto* hit : hits)
        total += ((double) hit->peakDb - mean) * ((double) hit->peakDb - mean);
    if (! (total > 1e-9))
        return {};

    std::vector<double> groupMeans ((size_t) columns, 0.0);
    double within = 0.0;
    for (int g = 0; g < columns; ++g)
    {
        for (int r = 0; r < rows; ++r)
            groupMeans[(size_t) g] += (double) hits[(size_t) (g * rows + r)]->peakDb;
        groupMeans[(size_t) g] /= rows;
        for (int r = 0; r < rows; ++r)
        {
            const double d = (double) hits[(size_t) (g * rows + r)]->peakDb - groupMeans[(size_t) g];
            within += d * d;
        }
    }

    double explained = clamp01 (1.0 - within / total);
    // Many small groups explain variance by chance, so the share is corrected for the group count:
    // 12 hits in 3 groups with 0.8 become 1 - 11 * 0.2 / 9, about 0.76. Groups of one would divide
    // by zero and skip this.
    if (columns < n)
        explained = clamp01 (1.0 - (double) (n - 1) * (1.0 - explained) / (double) (n - columns));

    double up = 0.0, down = 0.0;
    for (int g = 1; g < columns; ++g)
    {
        const double step = groupMeans[(size_t) g] - groupMeans[(size_t) g - 1];
        if (step > 0.0)
            up += step;
        else
            down -= step;
    }

    TimeGroupingScore result;
    result.loudFirst = down > up;
    const double direction = up + down > 1e-9 ? std::max (up, down) / (up + down) : 0.0;
    result.score = (float) clamp01 (0.2 * direction + 0.8 * explained);
    return result;
}

bool refitImportAnalysis (OfflineImportAnalysis& analysis)
{
    auto kept = keptHitIndices (analysis);
    const int n = (int) kept.size();
    if (n == 0)
        return false;

    sortIndicesBySourceSample (kept, analysis.hits);
    // These pointers serve the scoring only, before `analysis` is replaced. After that the hits
    // are reached through the indices in `kept`, which still match.
    std::vector<const ImportHit*> inTime;
    for (size_t index : kept)
        inTime.push_back (&analysis.hits[index]);

    bool exactPossible = false;
    for (int c = 1; c <= std::min (n, maximumLayers); ++c)
        if (n % c == 0 && n / c >= 1 && n / c <= maximumLayers)
            exactPossible = true;

    struct Best
    {
        OfflineImportAnalysis copy;
        float score = -std::numeric_limits<float>::infinity();
        TimeGroupingScore grouping;
        bool exact = false;
        bool found = false;
    } best;

    // Column counts start where 12 rows can hold the hits. Above 144 hits none remain, and the
    // function returns false with the analysis unchanged.
    for (int c = std::max (1, (n + maximumLayers - 1) / maximumLayers); c <= std::min (n, maximumLayers); ++c)
    {
        const int maxRows = std::min (n / c, maximumLayers);
        for (int r = std::max (1, maxRows - 2); r <= maxRows; ++r)
        {
            const bool exact = c * r == n;
            if (exactPossible && ! exact)
                continue;

            OfflineImportAnalysis copy (analysis);
            if (! fitImportStructure (copy, c, r))
                continue;

            const float fill = (float) (c * r) / (float) n;
            const auto grouping = scoreTimeGrouping (c, r, inTime);
            const float h = grouping.score;
            // Extra columns cost 0.018 each, and an exact grid pays less the better the time order
            // fits: 4 columns with h at 0.9 lose only 0.0054.
            const float score = 0.42f * fill + copy.layoutConfidence + 0.35f * h
                                - 0.018f * (float) (c - 1) * (exact ? 1.0f - h : 1.0f);
            if (score > best.score)
            {
                best.copy = std::move (copy);
                best.score = score;
                best.grouping = grouping;
                best.exact = exact;
                best.found = true;
            }
        }
    }

    if (! best.found)
        return false;

    analysis = std::move (best.copy);

    if (best.exact && best.grouping.score >= 0.9f)
    {
        const int columns = analysis.velocityColumns;
        const int rows = analysis.roundRobinRows;
        resetLayout (analysis, columns, rows);
        for (int m = 0; m < n; ++m)
        {
            auto& hit = analysis.hits[kept[(size_t) m]];
            hit.included = true;
            hit.automaticExtra = false;
            // Columns and rows now come from time alone. With 3 columns of 4 rows and the loud
            // group first, m = 5 goes to column 3 - 1 - 1 = 1, row 1.
            hit.velocityColumn = best.grouping.loudFirst ? columns - 1 - m / rows : m / rows;
            hit.roundRobinRow = m % rows;
            takeImpactIntoColumn (analysis, hit);
        }
        analysis.layoutConfidence = clamp01 (0.75f * analysis.layoutConfidence + 0.25f * best.grouping.score);
        analysis.updateNormalizationGains();
    }

    return true;
}
