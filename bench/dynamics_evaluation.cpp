// One evaluation of the dynamics model over a full 12 x 12 matrix of 10 slots, against the editor's
// 16 ms refresh.
#include "processor/DynamicsModel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>

static void BM_DynamicsEvaluation12x12x10 (benchmark::State& state)
{
    // The view keeps raw pointers to these cells. A deque's emplace_back leaves the addresses of
    // earlier elements valid, where a growing vector would move them.
    std::deque<CellRecord> cells;
    DynamicsMatrixView view;
    view.columns = 12;
    view.rows = 12;
    for (int s = 0; s < kNumSlots; ++s)
        view.slotNames[(size_t) s] = defaultSlotName (s);
    for (int c = 0; c < 12; ++c)
        for (int r = 0; r < 12; ++r)
        {
            auto& cell = cells.emplace_back();
            for (int s = 0; s < kNumSlots; ++s)
            {
                cell.slotChannelStarts[(size_t) s] = 2 * s;
                cell.slotChannelCounts[(size_t) s] = 2;
                // Levels rise 4 dB per column and 0.3 dB per row and fall 1 dB per slot: from -59
                // dB (column 0, row 0, slot 9) to -2.7 dB (column 11, row 11, slot 0), past both
                // low and high below.
                cell.slotPeaks[(size_t) s] = std::pow (10.0f, (-50.0f + 4.0f * c + 0.3f * r - s) / 20.0f);
            }
            view.cellAt[(size_t) matrixPosition (c, r)] = &cell;
        }

    DynamicsSettings settings;
    settings.initialised = true;
    settings.low = -48.0f;
    settings.high = -6.0f;
    settings.amount = 0.7f;
    settings.tightness = 0.4f;
    for (auto _ : state)
    {
        const auto e = evaluateDynamicsModel (settings, view);
        benchmark::DoNotOptimize (e.gains.data());
    }
}
BENCHMARK (BM_DynamicsEvaluation12x12x10)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
