/*
 * Checks the level curve fitting and the velocity target calculation directly, with no session or
 * audio. The tests lay out cells in a small matrix whose input struct points at them, run the
 * calculation, and read the per-column arrays and flags it leaves in the model. The pure math
 * comes first (median, curve, choice of curve), then the rules for bounds, tolerance, editability
 * and suggestions that build on it.
 */
#include "processor/DynamicsModel.h"
#include "processor/VelocityTargetModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace
{
// Converts decibels to linear gain, because cells store linear peaks: -20 dB becomes 0.1.
float gainOf (float db) { return std::pow (10.0f, db / 20.0f); }

// Cells at given lead-slot levels (slot 0, mono), laid out column by column.
struct Matrix
{
    // The input keeps raw pointers to these records. A deque leaves existing elements in place
    // when emplace_back adds another, while a vector could reallocate and leave the pointers
    // dangling. The pointers also mean that a copied Matrix would still refer to the cells of its
    // source.
    std::deque<CellRecord> store;
    TargetModelInput input;

    Matrix (int columns, int rows)
    {
        input.columns = columns;
        input.rows = rows;
        // By default the record range covers the whole matrix. Range ends are exclusive, so the
        // column count itself is the end value.
        input.velocityEnd = columns;
        input.roundRobinEnd = rows;
    }

    // Only slot 0 gets a channel; the other slots keep the start index -1. A second call for the
    // same position redirects the pointer to a new record, and the old one stays unused in the
    // store.
    void put (int column, int row, float levelDb)
    {
        auto& c = store.emplace_back();
        c.slotChannelStarts.fill (-1);
        c.slotChannelStarts[0] = 0;
        c.slotChannelCounts[0] = 1;
        c.slotPeaks[0] = gainOf (levelDb);
        input.cellAt[(size_t) matrixPosition (column, row)] = &c;
    }

    void column (int c, std::initializer_list<float> levels)
    {
        int r = 0;
        for (float l : levels)
            put (c, r++, l);
    }
};

// Builds fit points from pairs of column (x) and level in dB (y), with one shared z for all of
// them.
std::vector<LevelPoint> pointsOf (std::initializer_list<std::pair<double, double>> xy, double z = 0.0)
{
    std::vector<LevelPoint> p;
    for (auto [x, y] : xy)
        p.push_back ({ x, y, z });
    return p;
}
} // namespace

TEST (TargetModelMath, MedianOf)
{
    // An empty list yields the fallback of -24 instead of failing, in the float and the double
    // version alike. An even count averages the two middle values: 1, 2, 3, 4 gives 2.5.
    EXPECT_FLOAT_EQ (medianOf (std::vector<float> {}), -24.0f);
    EXPECT_FLOAT_EQ (medianOf (std::vector<float> { 3.0f }), 3.0f);
    EXPECT_FLOAT_EQ (medianOf (std::vector<float> { 5.0f, -1.0f, 2.0f }), 2.0f);
    EXPECT_FLOAT_EQ (medianOf (std::vector<float> { 4.0f, 1.0f, 3.0f, 2.0f }), 2.5f);
    EXPECT_DOUBLE_EQ (medianOf (std::vector<double> {}), -24.0);
}

TEST (TargetModelMath, FitLevelCurveCases)
{
    // One fit with its expected outcome, where the curve is c0 + c1 x + c2 x². The exact
    // quadratic, for example, gives -40 + 2 * 3 + 0.5 * 9 = -29.5 at column 3.
    struct Case
    {
        const char* name;
        std::vector<LevelPoint> points;
        int degree;
        // A curve must still rise at this column. The rejected quadratic is -40 + 10x - x², whose
        // slope 10 - 2x is -2 at column 6, although it rises over the first columns.
        int lastColumn;
        bool valid;
        double c0, c1, c2;
    };
    const Case cases[] = {
        { "line needs three points", pointsOf ({ { 0, -40 }, { 1, -30 } }), 1, 4, false, 0, 0, 0 },
        { "quadratic needs four points", pointsOf ({ { 0, -40 }, { 1, -30 }, { 2, -25 } }), 2, 4, false, 0, 0, 0 },
        { "exact line", pointsOf ({ { 0, -40 }, { 1, -34 }, { 2, -28 }, { 4, -16 } }), 1, 4, true, -40, 6, 0 },
        { "exact quadratic", pointsOf ({ { 0, -40 }, { 1, -37.5 }, { 2, -34 }, { 3, -29.5 }, { 5, -17.5 } }), 2, 5, true, -40, 2, 0.5 },
        { "falling line", pointsOf ({ { 0, -20 }, { 1, -21 }, { 2, -22 } }), 1, 2, false, 0, 0, 0 },
        { "quadratic falling at the last column", pointsOf ({ { 0, -40 }, { 1, -31 }, { 2, -24 }, { 3, -19 }, { 4, -16 }, { 6, -16 } }),
          2, 6, false, 0, 0, 0 },
        { "singular: one column only", pointsOf ({ { 2, -40 }, { 2, -30 }, { 2, -35 } }), 1, 4, false, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto fit = fitLevelCurve (c.points, c.degree, c.lastColumn);
        EXPECT_EQ (fit.valid, c.valid);
        // Coefficients are compared only for valid fits; the zeros in the rejected cases are
        // fillers, not expectations.
        if (c.valid)
        {
            EXPECT_NEAR (fit.c0, c.c0, 1e-6);
            EXPECT_NEAR (fit.c1, c.c1, 1e-6);
            EXPECT_NEAR (fit.c2, c.c2, 1e-6);
        }
    }
}

TEST (TargetModelMath, HuberWeightsIgnoreAnOutlier)
{
    // y = -40 + 5x with one wild value at x = 3.
    auto points = pointsOf ({ { 0, -40 }, { 1, -35 }, { 2, -30 }, { 3, -10 }, { 4, -20 }, { 5, -15 }, { 6, -10 } });
    const auto fit = fitLevelCurve (points, 1, 6);
    ASSERT_TRUE (fit.valid);
    // The outlier sits at the mean x of 3, so even a plain fit keeps the slope 5. Only the height
    // of the line tells the two fits apart, which is why the value at x = 3 is checked too.
    EXPECT_NEAR (fit.c1, 5.0, 0.25);
    EXPECT_NEAR (fit (3.0), -25.0, 1.0);

    // An unweighted fit would be pulled far towards the outlier.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& p : points)
    {
        sx += p.x; sy += p.y; sxx += p.x * p.x; sxy += p.x * p.y;
    }
    const double n = (double) points.size();
    // Ordinary least squares from the sums. The outlier is 15 dB too high and one of seven points,
    // so the plain line passes x = 3 at -25 + 15 / 7 = -22.86, about 2.1 dB above the true line.
    const double plainSlope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double plainAt3 = (sy - plainSlope * sx) / n + plainSlope * 3.0;
    EXPECT_GT (plainAt3 - fit (3.0), 1.5);
}

TEST (TargetModelMath, FitLevelModelChoosesTheCurve)
{
    {
        SCOPED_TRACE ("three points: robust line through the median slope");
        const auto fit = fitLevelModel (pointsOf ({ { 0, -40 }, { 1, -30 }, { 3, -20 } }), 4);
        ASSERT_TRUE (fit.valid);
        EXPECT_NEAR (fit.c1, 20.0 / 3.0, 1e-9); // slopes 10, 6.67, 5
        EXPECT_NEAR (fit.c0, -40.0, 1e-9);      // intercepts -40, -36.67, -40
        EXPECT_EQ (fit.c2, 0.0);
    }
    {
        SCOPED_TRACE ("two points: a falling robust line gives nothing");
        // The only pair has the slope (-25 + 20) / 2 = -2.5 dB per column, and a falling line is
        // not accepted.
        EXPECT_FALSE (fitLevelModel (pointsOf ({ { 0, -20 }, { 2, -25 } }), 4).valid);
    }
    {
        SCOPED_TRACE ("one point: no pair, no line");
        EXPECT_FALSE (fitLevelModel (pointsOf ({ { 1, -20 } }), 4).valid);
    }
    {
        SCOPED_TRACE ("clean rising quadratic over seven columns is kept as a quadratic");
        std::vector<LevelPoint> p;
        for (int x = 0; x < 7; ++x)
            p.push_back ({ (double) x, -50.0 + 1.0 * x + 0.8 * x * x, 0.0 });
        const auto fit = fitLevelModel (p, 6);
        ASSERT_TRUE (fit.valid);
        EXPECT_NEAR (fit.c2, 0.8, 1e-6);
    }
    {
        SCOPED_TRACE ("a quadratic that falls at the end is rejected: a line is used");
        std::vector<LevelPoint> p;
        for (int x = 0; x < 7; ++x)
            p.push_back ({ (double) x, -40.0 + 12.0 * x - 1.2 * x * x, 0.0 });
        // The slope 12 - 2.4x reaches zero at column 5 and is -2.4 at column 6. Calling the curve
        // fit first shows that the quadratic itself is refused, so the line found below is the
        // fallback.
        EXPECT_FALSE (fitLevelCurve (p, 2, 6).valid);
        const auto fit = fitLevelModel (p, 6);
        ASSERT_TRUE (fit.valid);
        EXPECT_EQ (fit.c2, 0.0);
        EXPECT_GT (fit.c1, 0.0);
    }
}

TEST (TargetModel, ColumnWithoutCellsKeepsItsOldLevel)
{
    Matrix m (3, 2);
    m.column (0, { -40, -39 });
    m.column (1, { -30, -29 });
    VelocityTargetModel model;
    // Seeding both fields shows what the calculation does with an empty column: it clears the
    // valid flag but leaves the earlier level in place.
    model.current[2] = -17.0f;
    model.valid[2] = true;
    computeVelocityTargets (model, m.input);
    EXPECT_FALSE (model.valid[2]);
    EXPECT_FLOAT_EQ (model.current[2], -17.0f);
    EXPECT_TRUE (model.valid[0]);
    // The column level is the median over its rows: -40 and -39 give -39.5.
    EXPECT_FLOAT_EQ (model.current[0], -39.5f);
    // Column 1's upper neighbour is missing: its target is uncertain.
    EXPECT_TRUE (model.uncertain[1]);
}

TEST (TargetModel, NeighboursLeavingNoRoomGiveNoWindow)
{
    Matrix m (3, 1);
    m.put (0, 0, -20.0f);
    m.put (1, 0, -19.9f);
    m.put (2, 0, -19.82f);
    VelocityTargetModel model;
    computeVelocityTargets (model, m.input);
    // Each bound keeps 0.1 dB away from the neighbouring column: -20 + 0.1 = -19.9 below and
    // -19.82 - 0.1 = -19.92 above. The lower bound exceeds the upper one, so no window exists and
    // the half width collapses to zero. Neighbours need more than 0.2 dB between them.
    EXPECT_NEAR (model.lowerBound[1], -19.9f, 1e-4);
    EXPECT_NEAR (model.upperBound[1], -19.92f, 1e-4);
    EXPECT_FALSE (model.valid[1]);
    EXPECT_TRUE (model.uncertain[1]);
    EXPECT_FALSE (model.editable[1]);
    EXPECT_FLOAT_EQ (model.halfWidth[1], 0.0f);
    EXPECT_FLOAT_EQ (model.minimum[1], model.target[1]);
}

TEST (TargetModel, ToleranceRange)
{
    // Column 1 sits between wide neighbours, so its half width shows the tolerance K.
    struct Case
    {
        const char* name;
        float halfSpread; // each column holds its centre +- this (0: one cell per column)
        float expectedK;
    };
    const Case cases[] = {
        { "no column with two levels", 0.0f, 3.0f },
        { "tiny spread raises K to 1 dB", 0.05f, 1.0f },
        { "moderate spread", 1.0f, 2.0f * 1.4826f },
        { "large spread caps K at 6 dB", 5.0f, 6.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Matrix m (3, c.halfSpread > 0 ? 2 : 1);
        // The outer columns lie 60 dB apart, so the bounds cannot narrow the window and the half
        // width equals K.
        const float centres[] = { -70.0f, -35.0f, -10.0f };
        for (int col = 0; col < 3; ++col)
        {
            if (c.halfSpread > 0)
                m.column (col, { centres[col] - c.halfSpread, centres[col] + c.halfSpread });
            else
                m.put (col, 0, centres[col]);
        }
        VelocityTargetModel model;
        computeVelocityTargets (model, m.input);
        ASSERT_TRUE (model.valid[1]);
        EXPECT_NEAR (model.halfWidth[1], c.expectedK, 1e-3);
    }
}

TEST (TargetModel, EditableColumnFollowsTheFittedCurve)
{
    Matrix m (5, 1);
    m.put (0, 0, -40.0f);
    m.put (1, 0, -32.0f);
    m.put (2, 0, -20.0f); // recorded too loud
    m.put (3, 0, -16.0f);
    m.put (4, 0, -8.0f);
    // The cursor splits the record range: columns before it count as fixed, while the one it
    // stands on, at its first row, can still be moved.
    m.input.cursorColumn = 2;
    m.input.cursorRow = 0;

    VelocityTargetModel model;
    computeVelocityTargets (model, m.input);

    EXPECT_FLOAT_EQ (model.current[2], -20.0f);
    EXPECT_TRUE (model.editable[2]);
    EXPECT_TRUE (model.suggested[2]);
    EXPECT_NEAR (model.suggestion[2], -24.0f, 1e-3); // the line -40 + 8x through the others
    // The target follows the suggestion instead of the recorded -20 dB. The window is then -24 +-
    // 3, using the default tolerance because each column holds one level, and it fits between the
    // neighbours' bounds.
    EXPECT_NEAR (model.target[2], -24.0f, 1e-3);
    EXPECT_NEAR (model.lowerBound[2], -31.9f, 1e-3);
    EXPECT_NEAR (model.upperBound[2], -16.1f, 1e-3);
    EXPECT_NEAR (model.halfWidth[2], 3.0f, 1e-6);
    EXPECT_NEAR (model.minimum[2], -27.0f, 1e-3);
    EXPECT_NEAR (model.maximum[2], -21.0f, 1e-3);

    // Columns before the cursor are fixed: not editable.
    EXPECT_FALSE (model.editable[1]);
    EXPECT_TRUE (model.editable[3]);
}

// Any two of the three levels fall by 10 dB per column, so leaving one column out still gives no
// rising line to take a suggestion from.
TEST (TargetModel, FallingLevelsGiveNoSuggestion)
{
    Matrix m (3, 1);
    m.put (0, 0, -10.0f);
    m.put (1, 0, -20.0f);
    m.put (2, 0, -30.0f);
    VelocityTargetModel model;
    computeVelocityTargets (model, m.input);
    for (int c = 0; c < 3; ++c)
        EXPECT_FALSE (model.suggested[c]) << c;
}

TEST (TargetModel, FixedCellsSetTheTargetOutsideTheRange)
{
    // Record range: column 1 only, rows 0..1 of 3; row 2 of column 1 is fixed.
    Matrix m (3, 3);
    m.column (0, { -40, -40, -40 });
    m.column (1, { -30, -29, -26 });
    m.column (2, { -10, -10, -10 });
    // Half-open ranges: columns 1 to below 2 and rows 0 to below 2. Row 2 of column 1 and the
    // whole of columns 0 and 2 therefore count as fixed.
    m.input.velocityStart = 1;
    m.input.velocityEnd = 2;
    m.input.roundRobinStart = 0;
    m.input.roundRobinEnd = 2;
    VelocityTargetModel model;
    computeVelocityTargets (model, m.input);
    EXPECT_FALSE (model.editable[1]);              // rows do not cover the column
    EXPECT_FLOAT_EQ (model.current[1], -29.0f);    // all levels
    EXPECT_NEAR (model.target[1], -26.0f, 1e-4);   // the one fixed level
    EXPECT_TRUE (model.uncertain[1]);              // fewer than two fixed levels
    EXPECT_FALSE (model.uncertain[0]);             // three equal fixed levels
}

TEST (TargetModel, DynamicsModelSuggestsTheTarget)
{
    Matrix m (3, 2);
    m.column (0, { -40, -38 });
    m.column (1, { -20, -18 });
    m.column (2, { -6, -4 });
    DynamicsEvaluation e;
    e.complete = true;
    // Differs on purpose from the tolerance the cells would give, 2 * 1.4826 * 1 = 2.97, so a half
    // width of 2.5 shows where K came from.
    e.rrSpread = 2.5f;
    e.newMedian = { -45.0f, -27.0f, -3.0f };
    // The input only points at the evaluation, so it has to outlive the calculation.
    m.input.dynamics = &e;
    m.input.dynamicsLeadOutputGainDb = -3.0f;
    VelocityTargetModel model;
    computeVelocityTargets (model, m.input);
    ASSERT_TRUE (model.valid[1]);
    EXPECT_TRUE (model.suggested[1]);
    // The evaluation's medians include the output gain, so that is taken off: -27 - (-3) = -24. A
    // line through the medians of columns 0 and 2, -39 and -5, would give -22 instead.
    EXPECT_NEAR (model.suggestion[1], -24.0f, 1e-4); // newMedian - output gain
    EXPECT_NEAR (model.target[1], -24.0f, 1e-4);     // editable: the target follows it
    EXPECT_NEAR (model.halfWidth[1], 2.5f, 1e-6);    // K from the dynamics model
}

// The target is clamped so that the whole window fits, not just its centre. With bounds of -30 and
// -20 and a half width of 2, targets can lie from -28 to -22.
TEST (TargetModel, PlaceColumnTargetStaysInsideTheBounds)
{
    VelocityTargetModel model;
    model.lowerBound[4] = -30.0f;
    model.upperBound[4] = -20.0f;
    model.halfWidth[4] = 2.0f;
    placeColumnTarget (model, 4, -40.0f);
    EXPECT_FLOAT_EQ (model.target[4], -28.0f);
    EXPECT_FLOAT_EQ (model.minimum[4], -30.0f);
    placeColumnTarget (model, 4, 0.0f);
    EXPECT_FLOAT_EQ (model.target[4], -22.0f);
    EXPECT_FLOAT_EQ (model.maximum[4], -20.0f);
    placeColumnTarget (model, 4, -25.0f);
    EXPECT_FLOAT_EQ (model.target[4], -25.0f);
}
