/*
 * Works out the gain in dB that moves each matrix cell's lead-slot level towards a target curve
 * across the columns, and decides whether those gains can be applied. evaluateDynamicsModel()
 * first measures levels and column statistics, and stops there if the matrix is incomplete. It
 * then computes new levels and gains column by column, noting clipping and overlap between
 * neighbouring columns. A last pass marks the overlapping cells before the status text is chosen.
 * The cells are only read; all results go into the returned evaluation.
 */
#include "processor/DynamicsModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Sorts the caller's list in place. An even count gives the mean of the middle two: 1, 2, 4, 9
// gives 3.
float medianOfList (std::vector<float>& values)
{
    if (values.empty())
        return 0.0f;
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return (n % 2) == 1 ? values[n / 2] : 0.5f * (values[n / 2 - 1] + values[n / 2]);
}

// Two decimals, halves away from zero.
juce::String twoDecimals (double v)
{
    const double rounded = std::round (v * 100.0) / 100.0;
    char text[64];
    // Comparing with 0.0 also catches negative zero, which would otherwise print as "-0.00".
    std::snprintf (text, sizeof (text), "%.2f", rounded == 0.0 ? 0.0 : rounded);
    return juce::String (text);
}

// Maps 0 to 0 and 1 to 1 for each curve. At t = 0.5 curve 1 gives about 0.27 and curve 2, its
// inverse, about 0.72; other values are linear.
float curvePosition (int curve, float t) noexcept
{
    if (curve == 1)
        return (float) (std::expm1 (2.0 * t) / std::expm1 (2.0));
    if (curve == 2)
        return (float) (std::log1p (std::expm1 (2.0) * t) / 2.0);
    return t;
}
} // namespace

float dynamicsLevelDb (float linear) noexcept
{
    // The negated test sends NaN to the -100 dB floor along with zero and negative input.
    if (! (linear > 0.0f))
        return -100.0f;
    return std::max (20.0f * std::log10 (linear), -100.0f);
}

DynamicsSettings clampDynamicsSettings (DynamicsSettings s)
{
    s.curve = std::clamp (s.curve, 0, 2);
    // Low stops at 23.9 so that high, at least 0.1 dB above it, still fits under 24. A low of 10
    // with a high of 5 gives a high of 10.1.
    s.low = std::clamp (s.low, -60.0f, 23.9f);
    s.high = s.high < s.low + 0.1f ? s.low + 0.1f : std::min (s.high, 24.0f);
    s.amount = std::clamp (s.amount, 0.0f, 1.0f);
    s.tightness = std::clamp (s.tightness, 0.0f, 1.0f);
    s.initialised = true;
    return s;
}

// Small tolerances keep rounding from counting as an edit. The initialised flag is not compared.
bool dynamicsSettingsDiffer (const DynamicsSettings& a, const DynamicsSettings& b) noexcept
{
    return a.adaptiveRr != b.adaptiveRr || a.curve != b.curve
        || std::abs (a.low - b.low) > 0.0001f || std::abs (a.high - b.high) > 0.0001f
        || std::abs (a.amount - b.amount) > 0.00001f || std::abs (a.tightness - b.tightness) > 0.00001f;
}

DynamicsEvaluation evaluateDynamicsModel (const DynamicsSettings& settings, const DynamicsMatrixView& view)
{
    DynamicsEvaluation e;
    // The sizes are limited to what the fixed arrays can hold, and the lead slot to a valid index.
    e.columns = std::clamp (view.columns, 1, kMaxColumns);
    e.rows = std::clamp (view.rows, 1, kMaxRows);
    e.settings = settings;
    e.editPending = view.editPending;
    e.leadSlot = std::clamp (view.leadSlot, 0, kNumSlots - 1);
    e.blocked = view.blocked;
    e.undoAvailable = view.undoAvailable;

    const int C = e.columns, R = e.rows;
    const auto lead = (size_t) e.leadSlot;
    const float leadGain = view.slotOutputGainDb[lead];

    std::array<float, kMatrixPositions> level {};
    std::array<bool, kMatrixPositions> counted {};

    // Two columns are the minimum, because the curve position is later divided by C - 1.
    e.complete = C >= 2;
    std::vector<float> levels, withGain;
    levels.reserve ((size_t) R);
    withGain.reserve ((size_t) R);
    for (int c = 0; c < C; ++c)
    {
        levels.clear();
        withGain.clear();
        for (int r = 0; r < R; ++r)
        {
            const auto p = (size_t) matrixPosition (c, r);
            const auto* cell = view.cellAt[p];
            // A cell counts only with a lead-slot peak above 1e-9; the negated test also rejects
            // NaN. One such cell makes the whole matrix incomplete.
            if (cell == nullptr || cell->slotChannelCounts[lead] <= 0 || ! (cell->slotPeaks[lead] > 1.0e-9f))
            {
                e.complete = false;
                continue;
            }
            // The level includes the slot's output gain but not the cell's stored dynamics gain,
            // so new gains are computed from scratch and do not build up. The stored gain enters
            // only the current statistics.
            const float L = dynamicsLevelDb (cell->slotPeaks[lead]) + leadGain;
            level[p] = L;
            counted[p] = true;
            levels.push_back (L);
            withGain.push_back (L + cell->dynamicsGainDb);
        }
        // An empty column has no smallest element to dereference, so its statistics stay at their
        // defaults.
        if (levels.empty())
            continue;

        const auto col = (size_t) c;
        e.minLevel[col] = *std::min_element (levels.begin(), levels.end());
        e.maxLevel[col] = *std::max_element (levels.begin(), levels.end());
        e.medianLevel[col] = medianOfList (levels);
        e.currentMin[col] = *std::min_element (withGain.begin(), withGain.end());
        e.currentMax[col] = *std::max_element (withGain.begin(), withGain.end());
        e.currentMedian[col] = medianOfList (withGain);
    }

    // The column statistics gathered so far are still returned, but no gains.
    if (! e.complete)
    {
        e.statusText = "COMPLETE MATRIX REQUIRED / SAME LEAD SLOT";
        return e;
    }

    auto& s = e.settings;
    // Settings not yet initialised start from the measured medians of the first and last columns,
    // so the range begins where the matrix already lies.
    if (! s.initialised)
    {
        s.low = e.medianLevel[0];
        s.high = std::max (e.medianLevel[(size_t) C - 1], s.low + 0.1f);
    }
    s.low = std::max (s.low, -60.0f);
    s.high = std::max (s.high, s.low + 0.1f);

    std::array<float, kMaxColumns> spread {};
    std::vector<float> spreads;
    for (int c = 0; c < C; ++c)
    {
        spread[(size_t) c] = e.maxLevel[(size_t) c] - e.minLevel[(size_t) c];
        spreads.push_back (spread[(size_t) c]);
    }
    // The median spread of all columns is the yardstick for columns that scatter unusually widely.
    const float S = medianOfList (spreads);

    std::vector<float> robustSpreads, deviations;
    int overlapPairs = 0;
    float largestOverlap = 0.0f;
    int overlapColumn = -1;
    float largestClip = 0.0f;
    int clipSlot = -1, clipColumn = -1, clipRow = -1;

    for (int c = 0; c < C; ++c)
    {
        const auto col = (size_t) c;
        const float t = (float) c / (float) (C - 1);
        const float tc = curvePosition (s.curve, t);
        e.targetLevel[col] = s.low + (s.high - s.low) * tc;
        // Amount blends from the measured median to the target: median -20, target -12 and amount
        // 0.5 give -16.
        e.newMedian[col] = e.medianLevel[col] + (e.targetLevel[col] - e.medianLevel[col]) * s.amount;
        // The start values lie far outside normal levels, so the first counted cell replaces both.
        e.newMin[col] = 1000.0f;
        e.newMax[col] = -1000.0f;

        // q tells how far the column's spread exceeds the typical one, and a is the share of each
        // deviation that is kept. With spread 6, S 3 and tightness 0.5, q is 1 and a is 0.5 / 1.5,
        // about 0.33, where the plain rule keeps 0.5. S of 0 would divide by zero, so q is then 0.
        const float q = S > 0.0f ? std::max (spread[col] / S - 1.0f, 0.0f) : 0.0f;
        const float a = s.tightness >= 1.0f ? 0.0f : (1.0f - s.tightness) / (q * s.tightness + 1.0f);

        deviations.clear();
        for (int r = 0; r < R; ++r)
        {
            const auto p = (size_t) matrixPosition (c, r);
            if (! counted[p])
                continue;
            const auto& cell = *view.cellAt[p];
            const float L = level[p];
            float d = L - e.medianLevel[col];
            d *= s.adaptiveRr ? a : (1.0f - s.tightness);
            const float N = e.newMedian[col] + d;
            // The gain is new level minus measured level. With medians -20 and -16, a level of -18
            // deviates by 2; keeping half gives N = -15 and a gain of +3 dB.
            e.gains[p] = N - L;
            deviations.push_back (std::abs (N - e.newMedian[col]));
            e.newMin[col] = std::min (e.newMin[col], N);
            e.newMax[col] = std::max (e.newMax[col], N);

            if (std::abs (e.gains[p] - cell.dynamicsGainDb) > 0.001f)
                e.changed = true;

            for (int slot = 0; slot < kNumSlots; ++slot)
            {
                if (cell.slotChannelCounts[(size_t) slot] <= 0)
                    continue;
                // One gain applies to the whole cell, so each captured slot is checked, not just
                // the lead.
                const float v = dynamicsLevelDb (cell.slotPeaks[(size_t) slot]) + view.slotOutputGainDb[(size_t) slot] + e.gains[p];
                if (v > 0.001f)
                {
                    e.clipping = true;
                    if (clipSlot < 0 || v > largestClip)
                    {
                        largestClip = v;
                        clipSlot = slot;
                        clipColumn = c;
                        clipRow = r;
                    }
                }
            }

            // This sets the clipping flag without naming a slot; clipSlot still at -1 later
            // selects the separate message.
            if (std::abs (e.gains[p]) > 120.0f)
                e.clipping = true;
        }

        // 1.4826 scales a median absolute deviation to the standard deviation of normally
        // distributed values. A single cell says nothing about scatter.
        if (deviations.size() >= 2)
            robustSpreads.push_back (1.4826f * medianOfList (deviations));

        if (c > 0)
        {
            // Neighbouring columns must stay 0.1 dB apart. A previous maximum of -20 and a minimum
            // here of -20.05 give g = 0.15, an overlap.
            const float g = e.newMax[col - 1] + 0.1f - e.newMin[col];
            if (g > 0.0001f)
            {
                e.overlap = true;
                ++overlapPairs;
                if (overlapColumn < 0 || g > largestOverlap)
                {
                    largestOverlap = g;
                    overlapColumn = c;
                }
            }
        }
    }

    // This needs its own pass, because a cell is also compared with the next column's minimum,
    // which is known only once that column is done.
    for (int c = 0; c < C; ++c)
        for (int r = 0; r < R; ++r)
        {
            const auto p = (size_t) matrixPosition (c, r);
            if (! counted[p])
                continue;
            const float N = level[p] + e.gains[p];
            e.overlapsNeighbour[p] = (c > 0 && N < e.newMax[(size_t) c - 1] + 0.1f - 0.0001f)
                                  || (c + 1 < C && N > e.newMin[(size_t) c + 1] - 0.1f + 0.0001f);
        }

    // Twice the typical scatter, kept within 1 to 6 dB; 3 dB when no column has two cells.
    e.rrSpread = robustSpreads.empty() ? 3.0f : std::clamp (2.0f * medianOfList (robustSpreads), 1.0f, 6.0f);

    // A pending edit may be applied even if no gain changes, but overlap, clipping, arming or
    // blocking prevents it.
    e.canApply = e.complete && ! e.blocked && ! view.armed && ! e.overlap && ! e.clipping && (e.changed || e.editPending);

    if (e.blocked)
        e.statusText = "PAUSE RECORDING TO EDIT";
    else if (e.overlap)
        e.statusText = "VV OVERLAP: WIDEN RANGE OR TIGHTEN RR";
    else if (e.clipping)
        e.statusText = "ABOVE 0 dBFS: LOWER RANGE OR SLOT GAIN";
    else if (e.editPending)
        e.statusText = "APPLY OR CANCEL DYNAMICS CHANGES";
    else
        e.statusText = "APPLIED / NO GAIN CHANGE";

    if (e.overlap && ! e.blocked)
    {
        const double g = largestOverlap;
        // overlapColumn is the zero-based index of the right-hand column, which equals the left
        // one's number counted from 1: index 3 gives "V3 / V4".
        juce::String text = "V" + juce::String (overlapColumn) + " / V" + juce::String (overlapColumn + 1);
        // g includes the required 0.1 dB gap. So 0.15 reads as an overlap of 0.05, while 0.06
        // means the columns do not cross but need 0.06 more room.
        if (g - 0.1 > 0.0)
            text << ": OVERLAP " << twoDecimals (g - 0.1);
        else
            text << ": GAP NEEDED " << twoDecimals (g);
        text << " dB";
        if (overlapPairs > 1)
            text << " (" << overlapPairs << " PAIRS)";
        text << (s.tightness < 1.0f ? " - INCREASE RR OR WIDEN CURVE" : " - WIDEN CURVE");
        e.statusText = text;
    }

    // Runs after the overlap text and replaces it, so clipping takes precedence and overlap is
    // only appended as a short note.
    if (e.clipping && ! e.blocked)
    {
        juce::String text;
        if (clipSlot < 0)
            text = "DYNAMICS GAIN EXCEEDS 120 dB";
        else
            text << "CLIPPING: SL" << (clipSlot + 1) << " / " << view.slotNames[(size_t) clipSlot].substring (0, 20)
                 << " - V" << (clipColumn + 1) << " / RR" << (clipRow + 1) << " - +" << twoDecimals (largestClip) << " dBFS";
        if (e.overlap)
            text << " | VV OVERLAP";
        e.statusText = text;
    }

    return e;
}
