/*
 * Runs evaluateDynamicsModel on hand-built matrices and checks gains, levels, flags and the exact
 * status text, with no session or audio behind it. A test fills a Matrix with levels in dB, may
 * alter its cells or view, and evaluates; the view points into the matrix's own store, so an
 * evaluation sees the changes made before it. Amount moves column medians towards a target curve
 * and tightness draws round robins to their column's centre, so a test can set one of them to 0 to
 * isolate the other. The last test clamps and compares settings, which needs no matrix.
 */
#include "processor/DynamicsModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace
{
// Turns dB into the linear peak a cell stores, so -20 becomes 0.1. The model reports levels in dB
// again, which is why the checks allow a small rounding error.
float gainOf (float db) { return std::pow (10.0f, db / 20.0f); }

// A matrix of cells given by their lead-slot (slot 0) levels in dB, column by column.
struct Matrix
{
    // A deque, because emplace_back leaves existing elements where they are: the view keeps raw
    // pointers to them, which a growing vector would invalidate. A copied Matrix would still point
    // into the original's store.
    std::deque<CellRecord> store;
    DynamicsMatrixView view;

    explicit Matrix (std::vector<std::vector<float>> columns)
    {
        view.columns = (int) columns.size();
        // The first column sets the row count, so the columns are expected to be equally long.
        // Without columns the view still has one row.
        view.rows = columns.empty() ? 1 : (int) columns[0].size();
        for (int i = 0; i < kNumSlots; ++i)
            view.slotNames[(size_t) i] = defaultSlotName (i);
        for (int c = 0; c < view.columns; ++c)
            for (int r = 0; r < (int) columns[(size_t) c].size(); ++r)
                put (c, r, columns[(size_t) c][(size_t) r]);
    }

    // Appends a cell and points the view at it. Slot 0 alone gets a start channel, a count and a
    // peak; the other slots hold -1 as their start. A second cell put at the same position
    // redirects the view and leaves the first one in the store.
    CellRecord& put (int column, int row, float levelDb)
    {
        auto& cell = store.emplace_back();
        cell.slotChannelStarts.fill (-1);
        cell.slotChannelStarts[0] = 0;
        cell.slotChannelCounts[0] = 1;
        cell.slotPeaks[0] = gainOf (levelDb);
        view.cellAt[(size_t) matrixPosition (column, row)] = &cell;
        return cell;
    }

    // The view exposes its cells as const, but they live in the non-const store, so casting const
    // away is legal. The position must hold a cell.
    CellRecord& at (int column, int row) { return *const_cast<CellRecord*> (view.cellAt[(size_t) matrixPosition (column, row)]); }

    DynamicsEvaluation evaluate (const DynamicsSettings& s) const { return evaluateDynamicsModel (s, view); }
};

DynamicsSettings settings (float low, float high, float amount, float tightness, int curve = 0, bool adaptive = false)
{
    DynamicsSettings s;
    // Marks low and high as given. Without this flag the model derives both from the matrix and
    // the values set below would not count.
    s.initialised = true;
    s.adaptiveRr = adaptive;
    s.curve = curve;
    s.low = low;
    s.high = high;
    s.amount = amount;
    s.tightness = tightness;
    return s;
}

const juce::String incomplete = "COMPLETE MATRIX REQUIRED / SAME LEAD SLOT";
} // namespace

TEST (DynamicsModel, CompletenessIsRequired)
{
    {
        SCOPED_TRACE ("one column is never complete");
        Matrix m ({ { -20, -21 } });
        const auto e = m.evaluate ({});
        EXPECT_FALSE (e.complete);
        EXPECT_EQ (e.statusText, incomplete);
        EXPECT_FALSE (e.canApply);
    }
    {
        SCOPED_TRACE ("an empty position");
        Matrix m ({ { -30, -31 }, { -20, -21 } });
        // Column 1 keeps just its -20 cell, so its median is exactly that level.
        m.view.cellAt[(size_t) matrixPosition (1, 1)] = nullptr;
        const auto e = m.evaluate ({});
        EXPECT_FALSE (e.complete);
        EXPECT_EQ (e.statusText, incomplete);
        EXPECT_NEAR (e.medianLevel[1], -20.0f, 1e-4); // counted cells still fill their column
    }
    {
        SCOPED_TRACE ("a cell without audio on the lead slot");
        Matrix m ({ { -30, -31 }, { -20, -21 } });
        // The cell still has audio, but on slot 1 while the lead slot is 0. Audio on another slot
        // does not count towards completeness.
        m.at (0, 1).slotChannelCounts[0] = 0;
        m.at (0, 1).slotChannelCounts[1] = 1;
        m.at (0, 1).slotPeaks[1] = 0.5f;
        EXPECT_EQ (m.evaluate ({}).statusText, incomplete);
    }
    {
        SCOPED_TRACE ("a silent lead slot");
        Matrix m ({ { -30, -31 }, { -20, -21 } });
        // A peak of 0 has no finite level in dB, so the position counts as missing even though it
        // has a channel.
        m.at (1, 0).slotPeaks[0] = 0.0f;
        EXPECT_EQ (m.evaluate ({}).statusText, incomplete);
    }
    {
        SCOPED_TRACE ("another lead slot than the cells hold");
        Matrix m ({ { -30, -31 }, { -20, -21 } });
        // The four cells are filled on slot 0 only, so with slot 3 as lead none of them counts.
        m.view.leadSlot = 3;
        EXPECT_EQ (m.evaluate ({}).statusText, incomplete);
    }
}

TEST (DynamicsModel, DefaultSettingsChangeNothing)
{
    // A linear curve from -40 to -10 would put column 1 at -25, while its median is -30. Its zero
    // gain therefore shows that the default amount leaves levels alone, not that they already fit
    // the curve.
    Matrix m ({ { -42, -40, -38 }, { -31, -30, -27 }, { -12, -10, -9 } });
    const auto e = m.evaluate ({});
    ASSERT_TRUE (e.complete);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR (e.gains[(size_t) matrixPosition (c, r)], 0.0f, 1e-5);
    EXPECT_FALSE (e.changed);
    EXPECT_FALSE (e.canApply);
    EXPECT_EQ (e.statusText, "APPLIED / NO GAIN CHANGE");
    // Not initialised: low and high come from the outer columns' medians.
    EXPECT_NEAR (e.settings.low, -40.0f, 1e-4);
    EXPECT_NEAR (e.settings.high, -10.0f, 1e-4);
    EXPECT_NEAR (e.medianLevel[1], -30.0f, 1e-4);
    EXPECT_NEAR (e.minLevel[1], -31.0f, 1e-4);
    EXPECT_NEAR (e.maxLevel[1], -27.0f, 1e-4);
}

TEST (DynamicsModel, TargetCurves)
{
    // With a single round robin the median is the cell's own level and there is no spread, so the
    // curve alone decides the gains.
    Matrix m ({ { -50 }, { -40 }, { -30 }, { -20 }, { -10 } });
    // About 6.389. Dividing by it scales the exponential curve so that it reaches exactly 1 at t =
    // 1.
    const float expm2 = (float) std::expm1 (2.0);
    struct Case
    {
        int curve;
        std::array<float, 5> targets;
    };
    std::vector<Case> cases;
    // Linear: the 32 dB between -40 and -8 are split into four steps of 8 dB.
    cases.push_back ({ 0, { -40, -32, -24, -16, -8 } });
    Case exponential { 1, {} }, logarithmic { 2, {} };
    for (int c = 0; c < 5; ++c)
    {
        // Position of the column within the range, from 0 for the first to 1 for the fifth,
        // whatever its measured level.
        const double t = c / 4.0;
        exponential.targets[(size_t) c] = (float) (-40.0 + 32.0 * std::expm1 (2.0 * t) / expm2);
        // The inverse of the exponential shape: t = 0.5 gives about 0.717 of the range, so -17.06
        // dB, where the exponential gives -31.39 dB.
        logarithmic.targets[(size_t) c] = (float) (-40.0 + 32.0 * std::log1p (expm2 * t) / 2.0);
    }
    cases.push_back (exponential);
    cases.push_back (logarithmic);
    // Spot values of the exponential curve: t = 0.5 gives (e - 1) / (e^2 - 1) of the range.
    EXPECT_NEAR (exponential.targets[2], -40.0f + 32.0f * 0.268941f, 1e-3);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.curve);
        const auto e = m.evaluate (settings (-40, -8, 1.0f, 0.0f, c.curve));
        for (int col = 0; col < 5; ++col)
        {
            EXPECT_NEAR (e.targetLevel[(size_t) col], c.targets[(size_t) col], 1e-3);
            EXPECT_NEAR (e.newMedian[(size_t) col], c.targets[(size_t) col], 1e-3); // amount 1
            // The gain is the target minus the original level, so on the linear curve column 0
            // rises by 10 dB and column 4 by 2 dB.
            EXPECT_NEAR (e.gains[(size_t) matrixPosition (col, 0)], c.targets[(size_t) col] - (-50.0f + 10.0f * col), 1e-3);
        }
    }
}

TEST (DynamicsModel, AmountAndRoundRobinTightening)
{
    // Column 1 spreads twice as wide as the others.
    Matrix m ({ { -41, -40, -39 }, { -32, -30, -28 }, { -11, -10, -9 } });
    {
        SCOPED_TRACE ("half the way, uniform tightening by 0.5");
        // The linear targets are -40, -23 and -6, so column 1 has 7 dB to go and column 2 has 4
        // dB; amount 0.5 covers half of each.
        const auto e = m.evaluate (settings (-40, -6, 0.5f, 0.5f));
        EXPECT_NEAR (e.newMedian[2], -10.0f + (-6.0f + 10.0f) * 0.5f, 1e-4);
        // The loudest round robin of column 1 keeps half its distance from the centre.
        EXPECT_NEAR (e.gains[(size_t) matrixPosition (1, 2)], (-30.0f + 1.0f) - (-28.0f) + (-23.0f + 30.0f) * 0.5f, 1e-4);
        // Column 1's outer cells go from 2 dB to 1 dB either side of the centre. The 3.5 dB shift
        // is common to the whole column and cancels out here, while the loudest cell gets both
        // parts: -1 + 3.5 = 2.5 dB.
        EXPECT_NEAR (e.newMax[1] - e.newMin[1], 2.0f, 1e-4);
        EXPECT_TRUE (e.changed);
        EXPECT_TRUE (e.canApply);
    }
    {
        SCOPED_TRACE ("adaptive tightening pulls the wide column harder");
        // Amount 0 keeps the medians in place, so a change of spread comes from the tightening
        // alone.
        const auto e = m.evaluate (settings (-40, -6, 0.0f, 0.5f, 0, true));
        // spreads 2, 4, 2: S = 2; q = 1 for column 1, a = 0.5 / 1.5; q = 0 elsewhere, a = 0.5.
        EXPECT_NEAR (e.newMax[0] - e.newMin[0], 1.0f, 1e-4);
        // Column 1 keeps a third of its 4 dB; uniform tightening at the same setting would keep
        // half, 2 dB.
        EXPECT_NEAR (e.newMax[1] - e.newMin[1], 4.0f / 3.0f, 1e-4);
    }
    {
        SCOPED_TRACE ("full tightness collapses every column");
        const auto e = m.evaluate (settings (-40, -6, 0.0f, 1.0f, 0, true));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR (e.newMax[(size_t) c], e.newMin[(size_t) c], 1e-5);
        EXPECT_FLOAT_EQ (e.rrSpread, 1.0f); // measured 0, clamped up to 1
    }
    {
        SCOPED_TRACE ("the round-robin spread after the gains");
        // The factor 1.4826 scales a median absolute deviation to a standard deviation for
        // normally distributed data. Column 1's median deviation of 2 dB gives 2.97, the value
        // expected here.
        const auto e = m.evaluate (settings (-40, -6, 0.0f, 0.0f));
        // Deviations per column: {1,0,1}, {2,0,2}, {1,0,1}: robust spreads 1.48, 2.97, 1.48.
        EXPECT_NEAR (e.rrSpread, 2.0f * 1.4826f, 1e-4);
    }
}

TEST (DynamicsModel, OverlapTexts)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> columns;
        // Affects the advice as well as the levels: at 0.5 the text also suggests tightening the
        // round robins, at 1 there is nothing left to tighten.
        float tightness;
        const char* text;
    };
    // The gap is the next column's quietest level minus this column's loudest. From -20 to -20.35
    // it is -0.35, an overlap; from -20 to -19.95 it is 0.05, positive but short of 0.1, so the
    // missing 0.05 is reported. In the last case two pairs overlap, by 0.2 and 1.0 dB, and the
    // text names the larger and counts both. Layers are numbered from 1.
    const Case cases[] = {
        { "intrusion of 0.35 dB between the second and third layer", { { -40 }, { -20 }, { -20.35f }, { -5 } }, 1.0f,
          "V2 / V3: OVERLAP 0.35 dB - WIDEN CURVE" },
        { "layers closer than the 0.1 dB gap", { { -40 }, { -20 }, { -19.95f }, { -5 } }, 1.0f,
          "V2 / V3: GAP NEEDED 0.05 dB - WIDEN CURVE" },
        { "round robins could still be tightened", { { -40, -40 }, { -20, -20 }, { -20.35f, -20.35f }, { -5, -5 } }, 0.5f,
          "V2 / V3: OVERLAP 0.35 dB - INCREASE RR OR WIDEN CURVE" },
        { "two pairs, the larger is named", { { -30 }, { -30.2f }, { -20 }, { -21.0f } }, 1.0f,
          "V3 / V4: OVERLAP 1.00 dB (2 PAIRS) - WIDEN CURVE" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Matrix m (c.columns);
        // Amount 0 keeps the columns at the levels listed above; the repeated round robins have no
        // spread, so tightness does not move them either.
        const auto e = m.evaluate (settings (-40, -6, 0.0f, c.tightness));
        EXPECT_TRUE (e.overlap);
        EXPECT_FALSE (e.canApply);
        EXPECT_EQ (e.statusText, juce::String (c.text));
    }
}

TEST (DynamicsModel, OverlapFlagsPerPosition)
{
    // Column 0's loudest is -30 and column 1's quietest is -32, so the ranges cross by 2 dB. The
    // cells at -40 and -20 lie outside the crossing and stay unflagged although their columns
    // overlap.
    Matrix m ({ { -40, -30 }, { -32, -20 } });
    const auto e = m.evaluate (settings (-40, -6, 0.0f, 0.0f));
    EXPECT_TRUE (e.overlap);
    EXPECT_FALSE (e.overlapsNeighbour[(size_t) matrixPosition (0, 0)]);
    EXPECT_TRUE (e.overlapsNeighbour[(size_t) matrixPosition (0, 1)]); // above column 1's quietest
    EXPECT_TRUE (e.overlapsNeighbour[(size_t) matrixPosition (1, 0)]); // below column 0's loudest
    EXPECT_FALSE (e.overlapsNeighbour[(size_t) matrixPosition (1, 1)]);
}

TEST (DynamicsModel, ClippingTexts)
{
    {
        SCOPED_TRACE ("a second slot lifted above full scale");
        Matrix m ({ { -40, -38 }, { -20, -18 } });
        auto& cell = m.at (1, 1);
        // The second slot uses the channel after the lead's. Its peak of -3 dB plus 3.5 dB of
        // output gain ends at +0.5, while the lead peak is at -18, so the clipping check has to
        // look beyond the lead slot.
        cell.slotChannelStarts[1] = 1;
        cell.slotChannelCounts[1] = 1;
        cell.slotPeaks[1] = gainOf (-3.0f);
        m.view.slotOutputGainDb[1] = 3.5f;
        m.view.slotNames[1] = "OVERHEAD LEFT CONDENSER";
        const auto e = m.evaluate (settings (-40, -6, 0.0f, 0.0f));
        EXPECT_TRUE (e.clipping);
        EXPECT_FALSE (e.canApply);
        // Slot, layer and round robin are numbered from 1, and the slot name is cut to 20
        // characters.
        EXPECT_EQ (e.statusText, "CLIPPING: SL2 / OVERHEAD LEFT CONDEN - V2 / RR2 - +0.50 dBFS");
    }
    {
        SCOPED_TRACE ("clipping and an overlap");
        Matrix m2 ({ { -40 }, { -20 }, { -20.35f }, { -1 } });
        // Lifts the loudest peak from -1 to +1 dBFS. Output gain shifts the four layers alike, so
        // the 0.35 dB overlap remains and is appended in a short form.
        m2.view.slotOutputGainDb[0] = 2.0f;
        const auto e2 = m2.evaluate (settings (-40, -6, 0.0f, 1.0f));
        EXPECT_TRUE (e2.overlap);
        EXPECT_TRUE (e2.clipping);
        EXPECT_EQ (e2.statusText, "CLIPPING: SL1 / SLOT1 - V4 / RR1 - +1.00 dBFS | VV OVERLAP");
    }
    {
        SCOPED_TRACE ("a gain beyond 120 dB without any slot above full scale");
        // The median of column 0 is -100, so full tightness pulls the 25 dB cell down by 125 dB.
        // The size of the gain alone raises the clipping flag, even though it is a cut.
        Matrix m ({ { 25, -100, -100 }, { -50, -50, -50 } });
        const auto e = m.evaluate (settings (-40, -6, 0.0f, 1.0f));
        EXPECT_TRUE (e.clipping);
        EXPECT_EQ (e.statusText, "DYNAMICS GAIN EXCEEDS 120 dB");
    }
}

TEST (DynamicsModel, StatusPrecedence)
{
    Matrix m ({ { -40 }, { -20 }, { -20.35f }, { -5 } }); // overlaps under full tightness
    {
        SCOPED_TRACE ("blocked wins over an overlap and keeps the short text");
        m.view.blocked = true;
        const auto e = m.evaluate (settings (-40, -6, 0.0f, 1.0f));
        EXPECT_EQ (e.statusText, "PAUSE RECORDING TO EDIT");
        EXPECT_FALSE (e.canApply);
        m.view.blocked = false;
    }
    Matrix clean ({ { -40 }, { -30 }, { -20 }, { -10 } });
    {
        SCOPED_TRACE ("a pending edit");
        clean.view.editPending = true;
        // Amount and tightness 0 change no gain, so the pending edit alone makes applying
        // possible.
        const auto e = clean.evaluate (settings (-40, -10, 0.0f, 0.0f));
        EXPECT_EQ (e.statusText, "APPLY OR CANCEL DYNAMICS CHANGES");
        EXPECT_TRUE (e.canApply);
        EXPECT_TRUE (e.editPending);
    }
    {
        SCOPED_TRACE ("armed for a punch-in: not blocked, but nothing can be applied");
        // editPending is still true from the block above, so arming is what turns canApply off.
        clean.view.armed = true;
        const auto e = clean.evaluate (settings (-40, -10, 0.0f, 0.0f));
        EXPECT_FALSE (e.blocked);
        EXPECT_FALSE (e.canApply);
    }
}

TEST (DynamicsModel, ClampingAnEdit)
{
    struct Case
    {
        DynamicsSettings in;
        float low, high, amount, tightness;
        int curve;
    };
    // Low stops at 23.9 to leave room for high, which lies at least 0.1 above it and at most at
    // 24: a low of -20 lifts a high of -30 to -19.9. Amount and tightness are held to 0..1 and the
    // curve to 0..2.
    const Case cases[] = {
        { settings (30, 40, 0.5f, 0.5f), 23.9f, 24.0f, 0.5f, 0.5f, 0 },
        { settings (-20, -30, 2.0f, -1.0f, 7), -20.0f, -19.9f, 1.0f, 0.0f, 2 },
        { settings (-80, 50, 0.2f, 0.3f, -1), -60.0f, 24.0f, 0.2f, 0.3f, 0 },
    };
    for (const auto& c : cases)
    {
        auto in = c.in;
        // Starts unset, so that the first check below proves that clamping sets the flag.
        in.initialised = false;
        const auto s = clampDynamicsSettings (in);
        EXPECT_TRUE (s.initialised);
        EXPECT_FLOAT_EQ (s.low, c.low);
        EXPECT_NEAR (s.high, c.high, 1e-5);
        EXPECT_FLOAT_EQ (s.amount, c.amount);
        EXPECT_FLOAT_EQ (s.tightness, c.tightness);
        EXPECT_EQ (s.curve, c.curve);
    }
    // Tiny differences count as equal: 0.00005 dB passes, 0.001 dB does not. The curve is a choice
    // rather than a measure, so another number is a difference.
    EXPECT_FALSE (dynamicsSettingsDiffer (settings (-40, -6, 0.5f, 0.5f), settings (-40.00005f, -6, 0.500005f, 0.5f)));
    EXPECT_TRUE (dynamicsSettingsDiffer (settings (-40, -6, 0.5f, 0.5f), settings (-40.001f, -6, 0.5f, 0.5f)));
    EXPECT_TRUE (dynamicsSettingsDiffer (settings (-40, -6, 0.5f, 0.5f), settings (-40, -6, 0.5f, 0.5f, 1)));
}
