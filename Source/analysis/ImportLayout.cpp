/*
 * Proposes how a list of recorded hits splits into velocity layers and round robins.
 * detectHitSchedule looks at timing first: it scores even splits into groups by the pauses between
 * them, with the levels as support. assignHitsToLayers starts from that result and cuts the sorted
 * levels into layers for each workable layer count. A strong schedule assigns the columns by time,
 * and the clustering can only confirm or replace that; otherwise the best clustering decides. When
 * levels are missing or unusable, the timing proposal is returned without columns.
 */
#include "analysis/ImportLayout.h"
#include "analysis/Orderings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int maximumLayers = 12;
constexpr int maximumRows = 12;

float clamp01 (float x) { return juce::jlimit (0.0f, 1.0f, x); }
double clamp01 (double x) { return juce::jlimit (0.0, 1.0, x); }

double toDbFloor100 (double level)
{
    return std::max (20.0 * std::log10 (level), -100.0);
}

struct ScheduleScore
{
    float score = 0.0f;
    bool loudFirst = false;
};

ScheduleScore scoreGroupCount (const std::vector<double>& intervals, const std::vector<float>& levels, int groups, int perGroup, bool haveLevels)
{
    std::vector<double> inner, boundary;
    // Interval j lies between hits j and j + 1. For 12 hits in groups of 4, intervals 3 and 7 are
    // the pauses between groups and the other nine lie inside them.
    for (size_t j = 0; j < intervals.size(); ++j)
        ((j + 1) % (size_t) perGroup == 0 ? boundary : inner).push_back (intervals[j]);

    float timing = 0.0f;
    if (! inner.empty() && ! boundary.empty())
    {
        const double medianInner = importMedian (inner);
        const double medianBoundary = importMedian (boundary);
        if (medianInner > 0.0)
        {
            // The gap counts fully once the median pause is 2.5 times the median inner interval;
            // at 1.75 times it gives 0.5. A relative spread of 0.25 already uses up the share for
            // regularity.
            const float gap = (float) clamp01 ((medianBoundary / medianInner - 1.0) / 1.5);
            const float spreadInner = (float) clamp01 (4.0 * importRelativeSpread (inner, medianInner));
            const float spreadBoundary = (float) clamp01 (4.0 * importRelativeSpread (boundary, medianBoundary));
            timing = 0.2f * (1.0f - spreadInner) + 0.65f * gap + 0.15f * (1.0f - spreadBoundary);
        }
    }

    ScheduleScore result;
    if (haveLevels && groups > 1)
    {
        std::vector<double> medians ((size_t) groups, 0.0);
        std::vector<double> deviations;
        for (int g = 0; g < groups; ++g)
        {
            std::vector<double> db;
            for (int h = g * perGroup; h < (g + 1) * perGroup; ++h)
                if (levels[(size_t) h] > 1e-9f)
                    db.push_back (toDbFloor100 ((double) levels[(size_t) h]));
            medians[(size_t) g] = importMedian (db);
            for (double d : db)
                deviations.push_back (std::abs (d - medians[(size_t) g]));
        }

        int up = 0, down = 0;
        std::vector<double> steps;
        for (int g = 1; g < groups; ++g)
        {
            const double step = medians[(size_t) g] - medians[(size_t) g - 1];
            steps.push_back (std::abs (step));
            if (step > 0.25)
                ++up;
            else if (step < -0.25)
                ++down;
        }

        result.loudFirst = down > up;
        const float monotony = (float) std::max (up, down) / (float) std::max (groups - 1, 1);
        // Contrast compares the step between groups with the scatter inside them: a median step of
        // 6 dB over a median deviation of 4 dB gives 6 / 12 = 0.5. The 1 dB floor keeps
        // near-identical levels from dividing by almost nothing.
        const double contrast = importMedian (steps) / std::max (3.0 * importMedian (deviations), 1.0);
        float levelScore = 0.45f * (float) clamp01 (contrast) + 0.55f * monotony;

        int loudDeviations = 0;
        for (double d : deviations)
            if (d > 8.0)
                ++loudDeviations;
        const double loudFraction = deviations.empty() ? 0.0 : (double) loudDeviations / (double) deviations.size();
        // Hits more than 8 dB from their group median count against the split; once they make up
        // half of the measured hits, the level score is zero.
        levelScore *= 1.0f - (float) clamp01 (2.0 * loudFraction);

        result.score = 0.75f * timing + 0.25f * levelScore;
        if (perGroup == 1)
            result.score *= 0.2f;
    }
    else
    {
        result.score = 0.75f * timing;
        // A single group has no pauses and groups of one have no inner intervals, so timing is
        // zero in both cases.
        if (groups == 1 || perGroup == 1)
            result.score *= 0.2f;
    }

    return result;
}
} // namespace

double importMedian (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double importRelativeSpread (const std::vector<double>& values, double centre)
{
    if (values.empty() || centre <= 0.0)
        return 1.0;
    std::vector<double> deviations;
    deviations.reserve (values.size());
    for (double x : values)
        deviations.push_back (std::abs (x - centre));
    return importMedian (std::move (deviations)) / centre;
}

// Starts from a layout based on the count alone and replaces it only when one grouping clearly
// wins on score. Without hits or a positive sample rate the result stays empty.
HitLayerAssignment detectHitSchedule (const std::vector<juce::int64>& positions, const std::vector<float>& levels, double sampleRate)
{
    HitLayerAssignment result;
    const int n = (int) positions.size();
    if (n < 1 || ! (sampleRate > 0.0))
        return result;

    int imbalance = std::numeric_limits<int>::max();
    result.columns = std::min (n, maximumLayers);
    result.rows = juce::jlimit (1, maximumRows, (n + result.columns - 1) / result.columns);
    if (n <= maximumLayers)
    {
        result.columns = 1;
        result.rows = n;
        imbalance = n - 1;
    }

    for (int k = 2; k <= maximumLayers; ++k)
    {
        if (n % k != 0)
            continue;
        const int q = n / k;
        // Prefers the factor pair nearest to a square, with fewer columns on a tie: 24 hits end as
        // 4 columns of 6. A count without a usable pair, such as 13, keeps 12 columns and 2 rows,
        // so some cells stay empty.
        if (q >= 1 && q <= maximumRows && std::abs (k - q) < imbalance)
        {
            result.columns = k;
            result.rows = q;
            imbalance = std::abs (k - q);
        }
    }

    if (n <= 3)
        return result;

    std::vector<double> intervals;
    intervals.reserve ((size_t) n - 1);
    for (int j = 0; j + 1 < n; ++j)
        intervals.push_back ((double) (positions[(size_t) j + 1] - positions[(size_t) j]) / sampleRate);

    const bool haveLevels = (int) levels.size() == n;
    float best = 0.0f, runnerUp = 0.0f;
    int bestGroups = 0, bestPerGroup = 0;
    bool bestLoudFirst = false;

    for (int groups = 1; groups <= maximumLayers; ++groups)
    {
        if (n % groups != 0)
            continue;
        const int perGroup = n / groups;
        if (perGroup < 1 || perGroup > maximumRows)
            continue;

        const auto s = scoreGroupCount (intervals, levels, groups, perGroup, haveLevels);
        // A tie falls through to the runner-up, so two equally good splits leave no margin and are
        // rejected below.
        if (s.score > best)
        {
            runnerUp = best;
            best = s.score;
            bestGroups = groups;
            bestPerGroup = perGroup;
            bestLoudFirst = s.loudFirst;
        }
        else
        {
            runnerUp = std::max (runnerUp, s.score);
        }
    }

    // Needs both a good score and a clear lead. With 0.7 against 0.3 the confidence is 0.75 * 0.7
    // + 0.75 * 0.4 = 0.825.
    if (bestGroups > 0 && best >= 0.45f && best - runnerUp >= 0.08f)
    {
        result.columns = bestGroups;
        result.rows = bestPerGroup;
        result.confidence = clamp01 (0.75f * best + 0.75f * (best - runnerUp));
        result.scheduleDetected = true;
        result.loudFirst = bestLoudFirst;
    }

    return result;
}

HitLayerAssignment assignHitsToLayers (const std::vector<juce::int64>& positions, const std::vector<float>& levels, double sampleRate)
{
    auto schedule = detectHitSchedule (positions, levels, sampleRate);
    const int count = (int) positions.size();

    if (count == 0 || (int) levels.size() != count)
        return schedule;
    // One silent or non-finite level rules out clustering in decibels for the whole set, so only
    // the timing proposal is returned.
    for (float level : levels)
        if (! std::isfinite (level) || level <= 1e-9f)
            return schedule;

    std::vector<LevelEntry> entries ((size_t) count);
    for (int k = 0; k < count; ++k)
        entries[(size_t) k] = { (double) juce::Decibels::gainToDecibels (levels[(size_t) k]), k };

    const bool authoritative = schedule.scheduleDetected && schedule.confidence >= 0.8f && schedule.columns >= 2
                               && schedule.rows >= 2 && schedule.columns * schedule.rows == count;

    // The cuts below take contiguous runs as layers, softest first, and so depend on ascending
    // levels.
    stableSortLevelEntries (entries);

    std::vector<double> prefix ((size_t) count + 1, 0.0), prefixSquares ((size_t) count + 1, 0.0);
    for (int k = 0; k < count; ++k)
    {
        const double x = entries[(size_t) k].levelDb;
        prefix[(size_t) k + 1] = prefix[(size_t) k] + x;
        prefixSquares[(size_t) k + 1] = prefixSquares[(size_t) k] + x * x;
    }
    const double mean = prefix[(size_t) count] / count;
    const double variance = std::max (0.0, prefixSquares[(size_t) count] / count - mean * mean);

    // Sum of squared distances from the mean for sorted hits i to j - 1, in constant time from the
    // prefix sums. For -10 and -6 dB: 136 - 16 * 16 / 2 = 8. The floor at zero absorbs rounding.
    auto squaredDeviations = [&] (int i, int j)
    {
        const double m = (double) (j - i);
        const double sum = prefix[(size_t) j] - prefix[(size_t) i];
        return std::max (0.0, (prefixSquares[(size_t) j] - prefixSquares[(size_t) i]) - sum * sum / m);
    };

    const float scheduleBonusBase = clamp01 (schedule.confidence + 0.25f);
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<LayerCandidate> candidates;

    // Starts at the fewest layers that can hold the hits with 12 in each, so 30 hits start at 3.
    // Above 144 hits the loop does not run and the timing proposal is returned.
    for (int layerCount = std::max (1, (count + maximumLayers - 1) / maximumLayers); layerCount <= std::min (count, maximumLayers); ++layerCount)
    {
        double penaltyFactor = 0.3;
        const bool matchesSchedule = schedule.scheduleDetected && layerCount == schedule.columns;
        if (matchesSchedule && count % layerCount == 0)
            penaltyFactor = 0.3 + 0.3 * (double) scheduleBonusBase;
        const double target = (double) count / (double) layerCount;
        const double weight = std::max (penaltyFactor * variance, 1.0);

        // Cost of one layer: its level scatter plus a penalty for straying from the even size.
        // With a target of 4, a layer of 6 adds a quarter of the weight.
        auto segmentCost = [&] (int i, int j)
        {
            const double size = (double) (j - i);
            const double r = (size - target) / std::max (target, 1.0);
            return weight * r * r + squaredDeviations (i, j);
        };

        std::vector<std::vector<double>> cost ((size_t) layerCount + 1, std::vector<double> ((size_t) count + 1, infinity));
        std::vector<std::vector<int>> from ((size_t) layerCount + 1, std::vector<int> ((size_t) count + 1, -1));
        cost[0][0] = 0.0;
        // cost[k][j] is the cheapest cut of the first j sorted hits into k layers, and i is where
        // the last one starts. The bounds on i leave a hit for each earlier layer and put at most
        // 12 in the last.
        for (int k = 1; k <= layerCount; ++k)
            for (int j = k; j <= count; ++j)
                for (int i = std::max (k - 1, j - maximumRows); i <= j - 1; ++i)
                {
                    if (cost[(size_t) k - 1][(size_t) i] == infinity)
                        continue;
                    const double c = cost[(size_t) k - 1][(size_t) i] + segmentCost (i, j);
                    if (c < cost[(size_t) k][(size_t) j])
                    {
                        cost[(size_t) k][(size_t) j] = c;
                        from[(size_t) k][(size_t) j] = i;
                    }
                }

        if (cost[(size_t) layerCount][(size_t) count] == infinity)
            continue;

        std::vector<int> bounds ((size_t) layerCount + 1);
        bounds[(size_t) layerCount] = count;
        for (int k = layerCount; k >= 1; --k)
            bounds[(size_t) k - 1] = from[(size_t) k][(size_t) bounds[(size_t) k]];

        LayerCandidate candidate;
        candidate.layerCount = layerCount;
        candidate.columnOfHit.assign ((size_t) count, 0);
        std::vector<double> means ((size_t) layerCount), deviations ((size_t) layerCount);
        std::vector<int> layerOfSorted ((size_t) count);
        int smallest = count;
        for (int k = 0; k < layerCount; ++k)
        {
            const int i = bounds[(size_t) k], j = bounds[(size_t) k + 1];
            const int size = j - i;
            means[(size_t) k] = (prefix[(size_t) j] - prefix[(size_t) i]) / size;
            deviations[(size_t) k] = std::sqrt (squaredDeviations (i, j) / size);
            candidate.layerSizes.push_back (size);
            candidate.largestLayer = std::max (candidate.largestLayer, size);
            smallest = std::min (smallest, size);
            for (int s = i; s < j; ++s)
            {
                layerOfSorted[(size_t) s] = k;
                candidate.columnOfHit[(size_t) entries[(size_t) s].hitIndex] = k;
            }
        }

        // One layer has no neighbour to be compared with, so it gets a fixed score to compete
        // with.
        if (layerCount == 1)
        {
            candidate.score = 0.3f;
            candidate.silhouette = 0.0f;
        }
        else
        {
            double silhouetteSum = 0.0;
            for (int s = 0; s < count; ++s)
            {
                const int own = layerOfSorted[(size_t) s];
                if (candidate.layerSizes[(size_t) own] < 2)
                    continue;
                const double x = entries[(size_t) s].levelDb;
                double a = 0.0;
                double b = infinity;
                for (int k = 0; k < layerCount; ++k)
                {
                    double sum = 0.0;
                    for (int o = bounds[(size_t) k]; o < bounds[(size_t) k + 1]; ++o)
                        if (o != s)
                            sum += std::abs (x - entries[(size_t) o].levelDb);
                    if (k == own)
                        a = sum / (candidate.layerSizes[(size_t) k] - 1);
                    else
                        b = std::min (b, sum / candidate.layerSizes[(size_t) k]);
                }
                if (std::isfinite (b) && std::max (a, b) > 0.0)
                    silhouetteSum += (b - a) / std::max (a, b);
            }
            candidate.silhouette = (float) (silhouetteSum / count);

            double overlap = 0.0;
            // Neighbouring layers overlap when their scatter is large against the distance of
            // their means: two deviations of 1 dB with means 8 dB apart give 0.25. The 0.25 dB
            // floor covers means that coincide.
            for (int k = 0; k + 1 < layerCount; ++k)
                overlap += (deviations[(size_t) k] + deviations[(size_t) k + 1])
                           / std::max (means[(size_t) k + 1] - means[(size_t) k], 0.25);
            overlap /= (layerCount - 1);
            const float separation = 1.0f - (float) clamp01 (overlap);

            candidate.score = 0.18f * separation + 0.72f * candidate.silhouette
                              + 0.1f * ((float) smallest / (float) candidate.largestLayer) - 0.025f * (float) (layerCount - 1);
        }

        if (matchesSchedule)
            candidate.score += 0.08f * scheduleBonusBase;

        candidates.push_back (std::move (candidate));
    }

    if (candidates.empty())
        return schedule;

    if (! authoritative)
    {
        size_t best = 0;
        for (size_t c = 1; c < candidates.size(); ++c)
            if (candidates[c].score > candidates[best].score)
                best = c;

        // Takes the fewest layers scoring within 0.05 of the best, as the candidates ascend in
        // layer count. Scores of 0.60 for 2 layers and 0.63 for 3 give 2.
        size_t chosen = best;
        for (size_t c = 0; c < candidates.size(); ++c)
            if (candidates[c].score >= candidates[best].score - 0.05f)
            {
                chosen = c;
                break;
            }

        float margin = candidates[chosen].score;
        if (chosen > 0)
        {
            float highestBelow = -std::numeric_limits<float>::infinity();
            for (size_t c = 0; c < chosen; ++c)
                highestBelow = std::max (highestBelow, candidates[c].score);
            margin = candidates[chosen].score - highestBelow;
        }

        const auto& pick = candidates[chosen];
        HitLayerAssignment result;
        result.columns = pick.layerCount;
        // The rows follow the largest layer, so smaller layers leave cells empty.
        result.rows = pick.largestLayer;
        result.confidence = clamp01 (0.2f * clamp01 (pick.silhouette) + 0.7f * clamp01 (pick.score) + 0.1f * clamp01 (margin / 0.15f));
        result.hasColumnAssignment = true;
        result.columnOfHit = pick.columnOfHit;
        return result;
    }

    schedule.hasColumnAssignment = true;
    schedule.columnOfHit.assign ((size_t) count, 0);
    for (int k = 0; k < count; ++k)
    {
        // Hits are dealt out in time order. With 3 columns and the loud group first, group 0 goes
        // to column 2, since column 0 is the softest.
        const int group = k / schedule.rows;
        schedule.columnOfHit[(size_t) k] = schedule.loudFirst ? schedule.columns - 1 - group : group;
    }

    for (const auto& candidate : candidates)
    {
        if (candidate.layerCount != schedule.columns || candidate.largestLayer != schedule.rows || candidate.silhouette < 0.65f)
            continue;
        if (! std::all_of (candidate.layerSizes.begin(), candidate.layerSizes.end(), [&] (int s) { return s == schedule.rows; }))
            continue;

        int agree = 0;
        for (int k = 0; k < count; ++k)
            if (candidate.columnOfHit[(size_t) k] == schedule.columnOfHit[(size_t) k])
                ++agree;
        // The level clustering takes over when it has the same shape, is well separated and agrees
        // on at least 75% of the hits. At 12 of 16 it replaces the columns, and the schedule no
        // longer counts as detected because the two did not match fully.
        if ((double) agree / count >= 0.75)
        {
            schedule.columnOfHit = candidate.columnOfHit;
            schedule.loudFirst = false;
            schedule.scheduleDetected = (agree == count);
        }
    }

    return schedule;
}
