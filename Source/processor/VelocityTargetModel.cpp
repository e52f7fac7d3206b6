/*
 * Derives a target level window for each velocity column from the recorded cells. Cell levels are
 * reduced to a median and a spread per column, the neighbouring columns' hits set the bounds, and
 * a curve through the other columns, or the dynamics evaluation, supplies a suggestion. Columns
 * still open for recording take the suggestion as their target, while the rest keep their present
 * level, moved inside the bounds if needed. The fitting helpers report failure through a valid
 * flag, which must be checked before their coefficients are used.
 */
#include "processor/VelocityTargetModel.h"
#include "processor/DynamicsModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Sorts the vector it is given. The medianOf overloads take theirs by value, so callers keep their
// order; fitLevelCurve relies on that to match residuals with points. For 1, 2, 4, 9 the result is
// 3.
template <typename T>
T medianOfSorted (std::vector<T>& values, T empty)
{
    if (values.empty())
        return empty;
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    if ((n % 2) == 1)
        return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / T (2);
}

// Solves the (degree + 1) square system in place; false when a pivot is below 1e-9.
bool solveGaussJordan (double a[3][4], int n)
{
    // Column n holds the right-hand side, and holds the solution once the rest has been reduced to
    // the identity.
    for (int col = 0; col < n; ++col)
    {
        // Taking the largest remaining entry as pivot limits rounding error.
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::abs (a[r][col]) > std::abs (a[pivot][col]))
                pivot = r;

        // Written as a negated comparison so that a NaN pivot is rejected too.
        if (! (std::abs (a[pivot][col]) >= 1.0e-9))
            return false;

        if (pivot != col)
            for (int k = 0; k <= n; ++k)
                std::swap (a[col][k], a[pivot][k]);

        const double p = a[col][col];
        for (int k = col; k <= n; ++k)
            a[col][k] /= p;

        for (int r = 0; r < n; ++r)
        {
            if (r == col)
                continue;
            const double f = a[r][col];
            if (f == 0.0)
                continue;
            for (int k = col; k <= n; ++k)
                a[r][k] -= f * a[col][k];
        }
    }
    return true;
}

// Refits with one point left out, so the caller can test how well the others predict it.
LevelCurveFit fitWithout (const std::vector<LevelPoint>& points, size_t skip, int degree, int lastColumn)
{
    std::vector<LevelPoint> rest;
    rest.reserve (points.size());
    for (size_t i = 0; i < points.size(); ++i)
        if (i != skip)
            rest.push_back (points[i]);
    return fitLevelCurve (rest, degree, lastColumn);
}

float clampDb (float v) noexcept { return std::clamp (v, -100.0f, 24.0f); }
} // namespace

float medianOf (std::vector<float> values) { return medianOfSorted (values, -24.0f); }
double medianOf (std::vector<double> values) { return medianOfSorted (values, -24.0); }

LevelCurveFit fitLevelCurve (const std::vector<LevelPoint>& points, int degree, int lastColumn)
{
    LevelCurveFit fit;
    degree = std::clamp (degree, 1, 2);
    const size_t n = points.size();
    // A line needs 3 points and a quadratic 4, one more than their coefficients, so a fit is never
    // merely an exact pass through its points.
    if (n < (size_t) degree + 2)
        return fit;

    const int terms = degree + 1;
    std::vector<double> weights (n, 1.0), residuals (n, 0.0);
    double c[3] = { 0.0, 0.0, 0.0 };

    // Each pass solves the weighted normal equations, then lowers the weight of points far from
    // the curve for the next pass. The first pass starts with equal weights.
    for (int iteration = 0; iteration < 5; ++iteration)
    {
        double a[3][4] = {};
        for (size_t i = 0; i < n; ++i)
        {
            const auto& p = points[i];
            // A spread below 1 dB counts as 1, so a column with a single hit and spread 0 does not
            // dominate. A spread of 2 gives a quarter of the weight.
            const double w = weights[i] / std::max (p.z * p.z, 1.0);
            double powers[5] = { 1.0, p.x, p.x * p.x, p.x * p.x * p.x, p.x * p.x * p.x * p.x };
            for (int r = 0; r < terms; ++r)
            {
                for (int k = 0; k < terms; ++k)
                    a[r][k] += w * powers[r + k];
                a[r][terms] += w * p.y * powers[r];
            }
        }

        if (! solveGaussJordan (a, terms))
            return {};

        c[0] = a[0][terms];
        c[1] = a[1][terms];
        c[2] = degree == 2 ? a[2][terms] : 0.0;

        for (size_t i = 0; i < n; ++i)
        {
            const double x = points[i].x;
            residuals[i] = std::abs (points[i].y - (c[0] + c[1] * x + c[2] * x * x));
        }
        // The factor 1.4826 turns a median absolute deviation into a standard deviation for
        // normally distributed errors. The 0.75 floor keeps a nearly perfect fit from treating
        // tiny residuals as outliers. At the floor, residuals up to 1.125 keep full weight and one
        // of 2.25 gets half.
        const double sigma = std::max (1.4826 * medianOf (residuals), 0.75);
        for (size_t i = 0; i < n; ++i)
            weights[i] = std::min (1.5 * sigma / std::max (residuals[i], 1.0e-9), 1.0);
    }

    fit.c0 = c[0];
    fit.c1 = c[1];
    fit.c2 = c[2];
    // The slope changes linearly with x, so testing it at column 0 and at lastColumn covers every
    // column between them.
    fit.valid = std::isfinite (c[0]) && std::isfinite (c[1]) && std::isfinite (c[2])
             && c[1] >= -0.05 && c[1] + 2.0 * c[2] * (double) lastColumn >= -0.05;
    return fit;
}

LevelCurveFit fitLevelModel (const std::vector<LevelPoint>& points, int lastColumn)
{
    LevelCurveFit best;
    double bestScore = std::numeric_limits<double>::infinity();

    for (int degree = 1; degree <= 2; ++degree)
    {
        // Leaving one point out must still leave enough for fitLevelCurve, hence at least 4 points
        // for the line; the quadratic asks for 6.
        if (points.size() < (degree == 1 ? 4u : 6u))
            continue;

        const auto fit = fitLevelCurve (points, degree, lastColumn);
        if (! fit.valid)
            continue;

        std::vector<double> errors;
        errors.reserve (points.size());
        for (size_t i = 0; i < points.size(); ++i)
        {
            const auto loo = fitWithout (points, i, degree, lastColumn);
            // A refit that fails counts as a 100 dB miss, which penalises curves that depend on a
            // single point.
            errors.push_back (loo.valid ? std::abs (loo (points[i].x) - points[i].y) : 100.0);
        }

        // The quadratic pays 0.35 more than the line. Against a line with a median error of 1.0,
        // it has to get below 0.65 to win.
        const double score = medianOf (errors) + 0.35 * degree;
        if (score < bestScore)
        {
            bestScore = score;
            best = fit;
        }
    }

    if (best.valid)
    {
        std::vector<double> spreads;
        for (const auto& p : points)
            spreads.push_back (p.z);
        // The winner must also predict well in absolute terms: its score may reach twice the
        // typical spread, or 3 if that is larger.
        if (bestScore <= std::max (2.0 * medianOf (spreads), 3.0))
            return best;
    }

    // The fallback takes the median slope over all pairs, then the median intercept, and two
    // points are enough. Levels -30, -24 and -20 at columns 0 to 2 give slopes 6, 5 and 4, so the
    // line is -30 + 5x.
    std::vector<double> slopes;
    for (size_t a = 0; a < points.size(); ++a)
        for (size_t b = a + 1; b < points.size(); ++b)
        {
            const double dx = points[b].x - points[a].x;
            if (dx != 0.0)
                slopes.push_back ((points[b].y - points[a].y) / dx);
        }

    if (slopes.empty())
        return {};

    const double m = medianOf (slopes);
    // Louder layers must rise, so a flat or falling line is refused, and so is NaN.
    if (! (m > 0.0))
        return {};

    std::vector<double> intercepts;
    for (const auto& p : points)
        intercepts.push_back (p.y - m * p.x);

    LevelCurveFit line;
    line.c0 = medianOf (intercepts);
    line.c1 = m;
    line.c2 = 0.0;
    line.valid = true;
    return line;
}

bool cellLeadLevelDb (const CellRecord& cell, int preferredSlot, float& levelDb)
{
    int slot = -1;
    const int s = std::clamp (preferredSlot, 0, kNumSlots - 1);
    // A preferred slot with channels is used even if it turns out silent; the search for the
    // lowest occupied slot runs only when it has none.
    if (cell.slotChannelCounts[(size_t) s] > 0)
        slot = s;
    else
        for (int i = 0; i < kNumSlots; ++i)
            if (cell.slotChannelCounts[(size_t) i] > 0)
            {
                slot = i;
                break;
            }

    if (slot < 0)
        return false;

    const float p = cell.slotPeaks[(size_t) slot];
    // Rejects silence and NaN before the logarithm. levelDb is left untouched when the function
    // returns false.
    if (! (p > 1.0e-9f))
        return false;

    levelDb = std::max (20.0f * std::log10 (p), -100.0f) + cell.dynamicsGainDb;
    return true;
}

namespace
{
// Limits a target so that its whole window, target plus or minus the half width, stays inside the
// bounds. Bounds and half width must be set first, and the half width may be at most half the
// distance between the bounds.
float clampIntoWindow (const VelocityTargetModel& m, int j, float v) noexcept
{
    const float lo = m.lowerBound[(size_t) j] + m.halfWidth[(size_t) j];
    if (v < lo)
        return lo;
    return std::min (m.upperBound[(size_t) j] - m.halfWidth[(size_t) j], v);
}
} // namespace

void placeColumnTarget (VelocityTargetModel& model, int column, float v)
{
    if (column < 0 || column >= kMaxColumns)
        return;
    const auto j = (size_t) column;
    model.target[j] = clampIntoWindow (model, column, v);
    model.minimum[j] = model.target[j] - model.halfWidth[j];
    model.maximum[j] = model.target[j] + model.halfWidth[j];
}

void computeVelocityTargets (VelocityTargetModel& model, const TargetModelInput& in)
{
    const int C = std::clamp (in.columns, 1, kMaxColumns);
    const int R = std::clamp (in.rows, 1, kMaxRows);

    // Cleared for all columns, so those beyond the present column count do not keep old flags.
    // Numeric fields of skipped columns keep their old values and mean something only where valid
    // is set.
    model.valid.fill (false);
    model.editable.fill (false);
    model.suggested.fill (false);
    model.uncertain.fill (false);

    std::array<std::vector<float>, kMaxColumns> all, fixed;
    for (int j = 0; j < C; ++j)
        for (int k = 0; k < R; ++k)
        {
            const auto* cell = in.cellAt[(size_t) matrixPosition (j, k)];
            float level = 0.0f;
            if (cell == nullptr || ! cellLeadLevelDb (*cell, in.leadSlot, level))
                continue;

            all[(size_t) j].push_back (level);
            const bool insideRange = j >= in.velocityStart && j < in.velocityEnd
                                  && k >= in.roundRobinStart && k < in.roundRobinEnd;
            // Recording runs down the rows of a column before moving to the next. With the cursor
            // at column 2, row 1, cells in columns 0 and 1 and the cell at column 2, row 0 come
            // before it. Cells before the cursor or outside the range count as fixed.
            const bool beforeCursor = j < in.cursorColumn || (j == in.cursorColumn && k < in.cursorRow);
            if (! insideRange || beforeCursor)
                fixed[(size_t) j].push_back (level);
        }

    std::array<float, kMaxColumns> spread {};
    std::vector<float> spreads;
    for (int j = 0; j < C; ++j)
    {
        const auto& levels = all[(size_t) j];
        if (levels.empty())
            continue;
        const float centre = medianOf (levels);
        model.current[(size_t) j] = centre;
        std::vector<float> deviations;
        for (float l : levels)
            deviations.push_back (std::abs (l - centre));
        spread[(size_t) j] = 1.4826f * medianOf (deviations);
        // A single hit always has spread 0, so it is kept out of the typical spread.
        if (levels.size() >= 2)
            spreads.push_back (spread[(size_t) j]);
    }

    const bool useDynamics = in.dynamics != nullptr;
    float tolerance = 3.0f;
    if (useDynamics)
        tolerance = in.dynamics->rrSpread;
    else if (! spreads.empty())
        tolerance = std::min (6.0f, std::max (1.0f, 2.0f * medianOf (spreads)));

    const bool wholeRows = in.roundRobinStart == 0 && in.roundRobinEnd == R;

    for (int j = 0; j < C; ++j)
    {
        const auto col = (size_t) j;
        const auto& levels = all[col];
        const auto& fixedLevels = fixed[col];
        if (levels.empty())
            continue;

        // A column is open only when the range covers all rows and the cursor has not passed its
        // first cell; otherwise some of its hits will stay and the target must match them.
        bool editable = wholeRows && j >= in.velocityStart && j < in.velocityEnd
                     && (j > in.cursorColumn || (j == in.cursorColumn && in.cursorRow == 0));

        const float base = (editable || fixedLevels.empty()) ? model.current[col] : medianOf (fixedLevels);
        model.target[col] = base;
        model.valid[col] = true;

        bool uncertain = false;
        if (! editable)
        {
            if (fixedLevels.size() < 2)
                uncertain = true;
            else
            {
                const auto [lo, hi] = std::minmax_element (fixedLevels.begin(), fixedLevels.end());
                uncertain = (*hi - *lo) > 2.0f * tolerance;
            }
        }

        // The column itself is left out, so its suggestion rests on the other columns alone.
        // Points are added in column order, which keeps the step slopes below free of zero
        // divisors.
        std::vector<LevelPoint> points;
        for (int l = 0; l < C; ++l)
            if (l != j && ! all[(size_t) l].empty())
                points.push_back ({ (double) l, (double) model.current[(size_t) l], (double) spread[(size_t) l] });

        LevelCurveFit fit;
        double suggestionLevel = 0.0;
        if (useDynamics)
            suggestionLevel = (double) in.dynamics->newMedian[col] - (double) in.dynamicsLeadOutputGainDb;
        else
        {
            fit = fitLevelModel (points, C - 1);
            suggestionLevel = fit (j);
        }
        const float J = (float) suggestionLevel;

        std::vector<float> steps;
        for (size_t i = 1; i < points.size(); ++i)
        {
            const double slope = (points[i].y - points[i - 1].y) / (points[i].x - points[i - 1].x);
            if (slope > 0.0)
                steps.push_back ((float) slope);
        }
        const float step = steps.empty() ? 2.0f * tolerance : medianOf (steps);

        const bool curveUsable = useDynamics || fit.valid;
        const float neighbourBase = curveUsable ? J : base;
        const bool hasLower = j >= 1 && ! all[col - 1].empty();
        const bool hasUpper = j + 1 < C && ! all[col + 1].empty();
        // The bounds sit 0.1 dB clear of the neighbours' nearest hits. A lower neighbour peaking
        // at -24 and an upper one starting at -12 give -23.9 to -12.1; with a tolerance of 3, the
        // target may then lie from -20.9 to -15.1. Without a neighbour, the bound is one typical
        // step away.
        const float lower = hasLower ? *std::max_element (all[col - 1].begin(), all[col - 1].end()) + 0.1f
                                     : neighbourBase - step;
        const float upper = hasUpper ? *std::min_element (all[col + 1].begin(), all[col + 1].end()) - 0.1f
                                     : neighbourBase + step;
        model.lowerBound[col] = clampDb (lower);
        model.upperBound[col] = clampDb (upper);

        // Overlapping neighbours leave no room, so the column loses its valid flag and its half
        // width becomes zero.
        const bool windowValid = model.upperBound[col] > model.lowerBound[col] + 0.01f;
        model.valid[col] = windowValid;
        model.halfWidth[col] = windowValid ? std::min ((model.upperBound[col] - model.lowerBound[col]) * 0.5f, tolerance)
                                           : 0.0f;
        editable = editable && windowValid;
        const bool neighbourMissing = (j >= 1 && all[col - 1].empty()) || (j + 1 < C && all[col + 1].empty());
        uncertain = uncertain || ! windowValid || neighbourMissing;
        model.editable[col] = editable;
        model.uncertain[col] = uncertain;

        model.target[col] = windowValid ? clampIntoWindow (model, j, base) : base;
        model.minimum[col] = model.target[col] - model.halfWidth[col];
        model.maximum[col] = model.target[col] + model.halfWidth[col];

        model.suggested[col] = windowValid && curveUsable && J >= -100.0f && J <= 24.0f;
        // Also filled when no curve is usable, so read it only where suggested is set.
        model.suggestion[col] = windowValid ? clampIntoWindow (model, j, J) : base;

        // Moves minimum and maximum along with the target. Other columns are unaffected, since
        // their bounds come from recorded levels and not from targets.
        if (editable && model.suggested[col])
            placeColumnTarget (model, j, model.suggestion[col]);
    }
}
