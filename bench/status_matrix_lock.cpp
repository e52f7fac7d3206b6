// How long the message-thread snapshots hold the matrix mutex on a full 12 x 12 matrix of 10 stereo slots
// while the audio thread may be waiting for it to commit a take. The cell that getCellSnapshot copies holds
// 2 s at 48 kHz (20 channels, processed and raw); the others hold short takes, which do not change either query.
#include "../tests/processor/status_test_access.h"
#include "support/ProcessorHarness.h"

#include <benchmark/benchmark.h>

namespace
{
vorel::test::ProcessorHarness& fullMatrix()
{
    static vorel::test::ProcessorHarness harness;
    static bool filled = false;
    if (! filled)
    {
        auto& p = harness.session();
        p.setMatrixSize (12, 12);
        for (int i = 0; i < kMatrixPositions; ++i)
            ModelsTestAccess::addCell (p, ModelsTestAccess::stereoCell (10, i == 143 ? 2.0 : 0.01, 48000.0,
                                                                        -40.0f + 0.25f * (float) i));
        filled = true;
    }
    return harness;
}

template <typename Call>
void reportLockWait (benchmark::State& state, Call&& call)
{
    auto& p = fullMatrix().session();
    double longest = 0.0;
    for (auto _ : state)
        longest = std::max (longest, ModelsTestAccess::longestMatrixLockWait (p, 20, call));
    state.counters["longest_lock_wait_us"] = longest * 1.0e6;
}
} // namespace

// The loudest cell lies at (11, 11).
static void BM_CellSnapshot (benchmark::State& state)
{
    auto& p = fullMatrix().session();
    for (auto _ : state)
        benchmark::DoNotOptimize (p.getCellSnapshot (3, 11, 11));
}
BENCHMARK (BM_CellSnapshot)->Unit (benchmark::kMicrosecond);

static void BM_CellSnapshotLockWait (benchmark::State& state)
{
    auto& p = fullMatrix().session();
    reportLockWait (state, [&p] { benchmark::DoNotOptimize (p.getCellSnapshot (3, 11, 11)); });
}
BENCHMARK (BM_CellSnapshotLockWait)->Iterations (20)->Unit (benchmark::kMillisecond);

static void BM_SlotWaveforms (benchmark::State& state)
{
    auto& p = fullMatrix().session();
    for (auto _ : state)
        benchmark::DoNotOptimize (p.getSlotWaveforms (3));
}
BENCHMARK (BM_SlotWaveforms)->Unit (benchmark::kMicrosecond);

static void BM_SlotWaveformsLockWait (benchmark::State& state)
{
    auto& p = fullMatrix().session();
    reportLockWait (state, [&p] { benchmark::DoNotOptimize (p.getSlotWaveforms (3)); });
}
BENCHMARK (BM_SlotWaveformsLockWait)->Iterations (20)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
