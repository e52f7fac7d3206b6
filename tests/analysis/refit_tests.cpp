/*
 * Tests the path from a set of analysed hits to a filled grid, starting with the assignment
 * solver, which is compared with a brute-force search. fitImportStructure fills a grid of a given
 * size, and refitImportAnalysis chooses the size itself; both write columns, rows and confidence
 * into the analysis they receive, or return false and leave it as it was. Peak levels decide the
 * column, with 0 the quietest, and time decides the row within it. Normalization gains are then
 * derived per column from the hits included there.
 */
#include "analysis/Hungarian.h"
#include "analysis/ImportRefit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>


namespace
{
ImportHit makeHit (int64_t sample, float peakDb, float attackMass = -20.0f)
{
    ImportHit hit;
    hit.sourceSample = sample;
    hit.timeSeconds = (double) sample / 48000.0;
    hit.peakDb = peakDb;
    hit.dynamicsDb = peakDb;
    hit.linkedPeakDb = peakDb;
    hit.attackMass80Db = attackMass;
    hit.included = true;
    return hit;
}

// Twelve hits in three groups of four, each group 6 dB below the one before.
OfflineImportAnalysis threeGroupsOfFour()
{
    OfflineImportAnalysis analysis;
    const float groupDb[] = { -6.0f, -12.0f, -18.0f };
    // Hits within a group are 24000 samples apart, or 0.5 s at 48 kHz. Between groups the extra
    // 96000 makes it 120000, or 2.5 s, so both timing and level mark the same three groups.
    for (int k = 0; k < 12; ++k)
        analysis.hits.push_back (makeHit (10000 + 24000 * k + (k / 4) * 96000, groupDb[k / 4]));
    return analysis;
}

void expectSameLayout (const OfflineImportAnalysis& a, const OfflineImportAnalysis& b)
{
    EXPECT_EQ (a.velocityColumns, b.velocityColumns);
    EXPECT_EQ (a.roundRobinRows, b.roundRobinRows);
    EXPECT_EQ (a.layoutConfidence, b.layoutConfidence);
    EXPECT_EQ (a.velocityImpactMinimum, b.velocityImpactMinimum);
    EXPECT_EQ (a.velocityImpactMaximum, b.velocityImpactMaximum);
    EXPECT_EQ (a.velocityNormalizationGainDb, b.velocityNormalizationGainDb);
    // Sizes are asserted before the loop because it indexes both lists. Floats are compared
    // exactly on purpose: a repeated or refused call must reproduce the same values, not close
    // ones.
    ASSERT_EQ (a.hits.size(), b.hits.size());
    for (size_t h = 0; h < a.hits.size(); ++h)
    {
        SCOPED_TRACE (h);
        EXPECT_EQ (a.hits[h].impactScore, b.hits[h].impactScore);
        EXPECT_EQ (a.hits[h].velocityColumn, b.hits[h].velocityColumn);
        EXPECT_EQ (a.hits[h].roundRobinRow, b.hits[h].roundRobinRow);
        EXPECT_EQ (a.hits[h].included, b.hits[h].included);
        EXPECT_EQ (a.hits[h].automaticExtra, b.hits[h].automaticExtra);
        EXPECT_EQ (a.hits[h].manualAssignment, b.hits[h].manualAssignment);
        EXPECT_EQ (a.hits[h].excludedByUser, b.hits[h].excludedByUser);
    }
}

// Entry r of columns is the column chosen for row r, the same form solveAssignment returns.
double assignmentCost (const std::vector<std::vector<double>>& costs, const std::vector<int32_t>& columns)
{
    double total = 0.0;
    for (size_t r = 0; r < columns.size(); ++r)
        total += costs[r][(size_t) columns[r]];
    return total;
}
} // namespace

TEST (Hungarian, MatchesBruteForceOnRandomMatrices)
{
    std::mt19937 random (1234);
    std::uniform_real_distribution<double> value (0.0, 10.0);
    std::uniform_int_distribution<int> small (0, 3);

    for (int trial = 0; trial < 300; ++trial)
    {
        const int n = 1 + trial % 7;
        const bool withTies = trial % 3 == 0; // small integer costs produce many ties
        std::vector<std::vector<double>> costs ((size_t) n, std::vector<double> ((size_t) n));
        for (auto& row : costs)
            for (auto& c : row)
                c = withTies ? (double) small (random) : value (random);

        const auto solved = solveAssignment (costs);
        ASSERT_EQ ((int) solved.size(), n);
        std::vector<int32_t> sorted (solved);
        std::sort (sorted.begin(), sorted.end());
        for (int j = 0; j < n; ++j)
            ASSERT_EQ (sorted[(size_t) j], j) << "not a permutation";

        std::vector<int32_t> permutation ((size_t) n);
        // next_permutation visits the full set only when it starts from ascending order. Sizes run
        // from 1 to 7, so the worst case is 7! = 5040 permutations per trial.
        std::iota (permutation.begin(), permutation.end(), 0);
        double best = std::numeric_limits<double>::infinity();
        std::vector<int32_t> bestPermutation;
        do
        {
            const double c = assignmentCost (costs, permutation);
            // The small margin keeps the first of several permutations whose sums differ just by
            // rounding.
            if (c < best - 1e-12)
            {
                best = c;
                bestPermutation = permutation;
            }
        } while (std::next_permutation (permutation.begin(), permutation.end()));

        EXPECT_NEAR (assignmentCost (costs, solved), best, 1e-9) << "trial " << trial;
        // With small integer costs several permutations can share the lowest total, so only the
        // cost is compared there. With real-valued costs the optimum is taken as unique and the
        // permutation itself must match.
        if (! withTies)
        {
            EXPECT_EQ (solved, bestPermutation) << "trial " << trial;
        }
    }

    EXPECT_TRUE (solveAssignment ({}).empty());
}

TEST (ImportRefit, ThreeGroupsAreFiledByTheirSchedule)
{
    auto analysis = threeGroupsOfFour();
    ASSERT_TRUE (refitImportAnalysis (analysis));

    EXPECT_EQ (analysis.velocityColumns, 3);
    EXPECT_EQ (analysis.roundRobinRows, 4);
    EXPECT_FLOAT_EQ (analysis.layoutConfidence, 1.0f);
    for (int k = 0; k < 12; ++k)
    {
        SCOPED_TRACE (k);
        const auto& hit = analysis.hits[(size_t) k];
        EXPECT_TRUE (hit.included);
        EXPECT_FALSE (hit.automaticExtra);
        EXPECT_EQ (hit.velocityColumn, 2 - k / 4);
        EXPECT_EQ (hit.roundRobinRow, k % 4);
    }
    // The gain lifts a column's peak to -1 dB, so -18 dB needs +17, -12 dB needs +11 and -6 dB
    // needs +5. Columns without hits get 0.
    EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[0], 17.0f);
    EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[1], 11.0f);
    EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[2], 5.0f);
    EXPECT_EQ (analysis.velocityNormalizationGainDb[3], 0.0f);
    EXPECT_FLOAT_EQ (analysis.velocityImpactMinimum[2], 100.0f);
    EXPECT_FLOAT_EQ (analysis.velocityImpactMaximum[0], 0.0f);
    EXPECT_FLOAT_EQ (analysis.velocityImpactMinimum[3], 100.0f); // unused column
}

TEST (ImportRefit, FitScoresMatchTheWorkedExample)
{
    // 3 x 4 fits perfectly; 2 x 6 scores lower, as does its time grouping.
    auto threeByFour = threeGroupsOfFour();
    ASSERT_TRUE (fitImportStructure (threeByFour, 3, 4));
    EXPECT_FLOAT_EQ (threeByFour.layoutConfidence, 1.0f);

    auto twoBySix = threeGroupsOfFour();
    ASSERT_TRUE (fitImportStructure (twoBySix, 2, 6));
    std::vector<const ImportHit*> inTime;
    // These pointers stay valid only while the hits vector isn't resized. The hits were created in
    // time order, so no sort is needed before scoring.
    for (const auto& hit : twoBySix.hits)
        inTime.push_back (&hit);
    const auto grouping = scoreTimeGrouping (2, 6, inTime);
    EXPECT_TRUE (grouping.loudFirst);
    // The terms are added by hand because the fit stores just the confidence. With the same sum, 3
    // x 4 reaches 0.42 + 1 + 0.35 = 1.77, well above the 1.559 expected for 2 x 6.
    const float score = 0.42f + twoBySix.layoutConfidence + 0.35f * grouping.score - 0.018f * (1.0f - grouping.score);
    EXPECT_NEAR (score, 1.559f, 0.001f);

    const auto perfect = scoreTimeGrouping (3, 4, inTime);
    EXPECT_FLOAT_EQ (perfect.score, 1.0f);
    EXPECT_FALSE (scoreTimeGrouping (1, 12, inTime).score > 0.0f); // one column has no grouping
    EXPECT_EQ (scoreTimeGrouping (3, 3, inTime).score, 0.0f);      // not an exact fill
}

TEST (ImportRefit, RefitIsIdempotent)
{
    std::mt19937 random (77);
    std::uniform_real_distribution<float> db (-40.0f, -2.0f);
    for (int count : { 12, 13, 20, 31 })
    {
        SCOPED_TRACE (count);
        OfflineImportAnalysis analysis;
        for (int k = 0; k < count; ++k)
            analysis.hits.push_back (makeHit (1000 + 30000 * k, db (random), db (random)));
        // One exclusion leaves 11, 12, 19 and 30 hits, so the counts include primes as well as
        // numbers with exact grids.
        analysis.hits[3].excludedByUser = true;

        ASSERT_TRUE (refitImportAnalysis (analysis));
        // The copy already carries columns, rows and scores from the first run. If the refit let
        // them influence its choice, the second result could drift from the first.
        auto again = analysis;
        ASSERT_TRUE (refitImportAnalysis (again));
        expectSameLayout (analysis, again);
    }
}

TEST (ImportRefit, SurplusHitsBecomeExtrasAndExclusionsStay)
{
    OfflineImportAnalysis analysis;
    std::mt19937 random (5);
    std::uniform_real_distribution<float> db (-30.0f, -3.0f);
    for (int k = 0; k < 14; ++k)
        analysis.hits.push_back (makeHit (500 + 20000 * k, db (random)));
    analysis.hits[0].excludedByUser = true; // 13 kept: prime, no exact fill
    analysis.hits[5].manualAssignment = true;

    ASSERT_TRUE (refitImportAnalysis (analysis));
    const int cells = analysis.velocityColumns * analysis.roundRobinRows;
    // A full grid of 13 would need a single row or column of 13. The refit instead picks a smaller
    // grid of at least two columns and sets the remainder aside, so a 12-cell grid would leave one
    // extra.
    EXPECT_LT (cells, 13);
    EXPECT_GE (analysis.velocityColumns, 2);

    int included = 0, extras = 0;
    std::vector<int> taken ((size_t) cells, 0);
    for (const auto& hit : analysis.hits)
    {
        EXPECT_FALSE (hit.manualAssignment);
        EXPECT_FALSE (hit.included && hit.automaticExtra);
        if (hit.included)
        {
            ++included;
            // These range checks are assertions because the values index the taken list next, as
            // column * rows + row.
            ASSERT_GE (hit.velocityColumn, 0);
            ASSERT_LT (hit.velocityColumn, analysis.velocityColumns);
            ASSERT_GE (hit.roundRobinRow, 0);
            ASSERT_LT (hit.roundRobinRow, analysis.roundRobinRows);
            ++taken[(size_t) (hit.velocityColumn * analysis.roundRobinRows + hit.roundRobinRow)];
        }
        if (hit.automaticExtra)
            ++extras;
    }
    EXPECT_EQ (included, cells);
    EXPECT_EQ (extras, 13 - cells);
    // Each cell must be used exactly once; matching totals alone would miss one cell filled twice
    // and another left empty.
    EXPECT_EQ (std::count (taken.begin(), taken.end(), 1), cells);
    EXPECT_TRUE (analysis.hits[0].excludedByUser);
    EXPECT_FALSE (analysis.hits[0].included);
    EXPECT_FALSE (analysis.hits[0].automaticExtra);
}

TEST (ImportRefit, RoundRobinsFollowTimeWithinAColumn)
{
    OfflineImportAnalysis analysis;
    // Stored out of time order; two clear dynamics.
    const int64_t samples[] = { 9000, 1000, 5000, 3000, 7000, 11000 };
    const float peaks[] = { -6.0f, -30.0f, -6.0f, -30.0f, -30.0f, -6.0f };
    for (int k = 0; k < 6; ++k)
        analysis.hits.push_back (makeHit (samples[k], peaks[k]));

    // Hits stay where they are in the vector and only their column and row change. The loud hits
    // at 9000, 5000 and 11000 sit at indices 0, 2 and 5, so their rows are 1, 0 and 2.
    ASSERT_TRUE (fitImportStructure (analysis, 2, 3));
    // Quiet column: samples 1000, 3000, 7000; loud: 5000, 9000, 11000.
    const int expectedColumn[] = { 1, 0, 1, 0, 0, 1 };
    const int expectedRow[] = { 1, 0, 0, 1, 2, 2 };
    for (int k = 0; k < 6; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (analysis.hits[(size_t) k].velocityColumn, expectedColumn[k]);
        EXPECT_EQ (analysis.hits[(size_t) k].roundRobinRow, expectedRow[k]);
    }
}

TEST (ImportRefit, RefusalsLeaveTheAnalysisUntouched)
{
    OfflineImportAnalysis five;
    for (int k = 0; k < 5; ++k)
        five.hits.push_back (makeHit (100 * k, -10.0f - (float) k));
    // These two odd values act as markers: a call that reset or partly filled the analysis before
    // refusing would overwrite them. Five hits can't fill 2 x 3 = 6 cells, so the fit must refuse.
    five.hits[2].velocityColumn = 7;
    five.layoutConfidence = 0.42f;
    const auto before = five;
    EXPECT_FALSE (fitImportStructure (five, 2, 3));
    expectSameLayout (five, before);

    OfflineImportAnalysis allExcluded = five;
    for (auto& hit : allExcluded.hits)
        hit.excludedByUser = true;
    const auto excludedBefore = allExcluded;
    EXPECT_FALSE (refitImportAnalysis (allExcluded));
    expectSameLayout (allExcluded, excludedBefore);

    OfflineImportAnalysis tooMany;
    // One more hit than the largest grid, 12 x 12 = 144, can hold.
    for (int k = 0; k < 145; ++k)
        tooMany.hits.push_back (makeHit (100 * k, -10.0f));
    const auto manyBefore = tooMany;
    EXPECT_FALSE (refitImportAnalysis (tooMany));
    expectSameLayout (tooMany, manyBefore);

    OfflineImportAnalysis empty;
    EXPECT_FALSE (refitImportAnalysis (empty));
}

TEST (ImportRefit, EqualPeaksScoreZeroImpact)
{
    OfflineImportAnalysis analysis;
    for (int k = 0; k < 6; ++k)
        analysis.hits.push_back (makeHit (1000 * k, -12.0f));
    // With equal peaks the range from quietest to loudest is zero. Scaling by it would divide by
    // zero, so the impact has to come out as 0, not NaN.
    ASSERT_TRUE (fitImportStructure (analysis, 1, 6));
    for (const auto& hit : analysis.hits)
        EXPECT_EQ (hit.impactScore, 0.0f);
    // One column: the silhouette term contributes 0.62 x 0.5.
    EXPECT_NEAR (analysis.layoutConfidence, 0.28f + 0.31f + 0.1f, 1e-6f);
}

TEST (ImportNormalization, GainsBringEachColumnToTheTarget)
{
    OfflineImportAnalysis analysis;
    analysis.velocityColumns = 3;
    analysis.normalizationTargetDb = -20.0f;
    analysis.normalizationAmount = 1.5f;
    auto hit = makeHit (0, -30.0f);
    hit.velocityColumn = 0;
    hit.linkedPeakDb = std::numeric_limits<float>::quiet_NaN(); // falls back to the peak
    analysis.hits.push_back (hit);
    hit = makeHit (1, -25.0f);
    hit.velocityColumn = 0;
    hit.linkedPeakDb = -24.0f;
    analysis.hits.push_back (hit);
    hit = makeHit (2, -99.5f);
    hit.velocityColumn = 1; // at -99 dB or below: no gain
    analysis.hits.push_back (hit);
    hit = makeHit (3, -3.0f);
    hit.velocityColumn = 2;
    hit.included = false; // not counted
    analysis.hits.push_back (hit);
    // Filling with 4 shows that old gains are overwritten, including those of columns without a
    // usable hit.
    analysis.velocityNormalizationGainDb.fill (4.0f);

    // The target is limited to -12 and the amount to 1, and both are written back. Column 0 holds
    // -30 dB, taken from the peak, and a linked peak of -24 dB; the louder one counts, so the gain
    // is -12 + 24 = 12 dB. An average would have given 15.
    analysis.updateNormalizationGains();
    EXPECT_EQ (analysis.normalizationTargetDb, -12.0f);
    EXPECT_EQ (analysis.normalizationAmount, 1.0f);
    EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[0], 12.0f);
    EXPECT_EQ (analysis.velocityNormalizationGainDb[1], 0.0f);
    EXPECT_EQ (analysis.velocityNormalizationGainDb[2], 0.0f);
    for (int c = 3; c < 12; ++c)
        EXPECT_EQ (analysis.velocityNormalizationGainDb[(size_t) c], 0.0f);

    // Half of the full correction from -24 to 0 dB is again 12 dB, this time reached through the
    // amount.
    analysis.normalizationAmount = 0.5f;
    analysis.normalizationTargetDb = 0.0f;
    analysis.updateNormalizationGains();
    EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[0], 12.0f);
}
