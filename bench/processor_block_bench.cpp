// Cost of one processBlock at 48 kHz / 512 with 32 inputs and 10 stereo slots monitored, idle and armed,
// as a share of the block's real-time budget (512 / 48000 s = 10.67 ms); and the block in which a
// take of 5 s x 20 channels ends (render and commit included).
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr int kBlock = 512;

void setUpSlots (vorel::Session& p)
{
    for (int s = 0; s < kNumSlots; ++s)
        p.setSlotInputChannel (s, 2 * s, true);
    p.setLiveMonitorEnabled (true);
    p.setManualNoiseFloorEnabled (true);
    p.setManualNoiseFloorDb (-70.0f);
}

void reportBudget (benchmark::State& state, double rate, double secondsPerBlock)
{
    const double budget = kBlock / rate;
    state.counters["budget_fraction"] = secondsPerBlock / budget;
}

void steadyBlock (benchmark::State& state)
{
    const bool armed = state.range (0) != 0;
    juce::ScopedJuceInitialiser_GUI juce;
    vorel::test::ProcessorHarness h (48000.0, kBlock, 32);
    auto& p = h.session();
    setUpSlots (p);
    if (armed)
        p.setCaptureArmed (true);

    juce::AudioBuffer<float> noise (32, kBlock * 16);
    noise.clear();
    for (int c = 0; c < 32; ++c)
        vorel::test::addNoiseFloor (noise, c, -70.0f, 1u + (std::uint32_t) c);
    auto& block = h.blockBuffer();
    juce::MidiBuffer midi;
    int index = 0;
    double total = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int c = 0; c < 32; ++c)
            block.copyFrom (c, 0, noise, c, (index++ % 16) * kBlock, kBlock);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        h.processor().processBlock (block, midi);
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    reportBudget (state, 48000.0, total / (double) state.iterations());
    state.SetLabel (armed ? "armed, 10 stereo slots, monitoring" : "idle, 10 stereo slots, monitoring");
}

// Records a take that reaches the 5 s cap on 20 channels; the block in which it closes (render and
// commit included) is the one timed.
void takeEndBlock (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    vorel::test::ProcessorHarness h (rate, kBlock, 32);
    auto& p = h.session();
    setUpSlots (p);
    p.setMatrixSize (12, 12);
    auto& block = h.blockBuffer();
    juce::MidiBuffer midi;
    double phase = 0.0;
    double total = 0.0;

    for (auto _ : state)
    {
        if (p.getCellCount() >= 140 || ! p.isCaptureArmed())
        {
            p.clearMatrix();
            p.setCaptureArmed (true);
        }
        block.clear();
        h.processor().processBlock (block, midi); // quiet: the detector re-arms
        double seconds = 0.0;
        for (bool wasRecording = false;;)
        {
            for (int c = 0; c < 32; ++c)
                for (int i = 0; i < kBlock; ++i)
                    block.setSample (c, i, 0.5f * (float) std::sin (phase + 0.05 * i));
            phase += 0.05 * kBlock;
            const auto start = std::chrono::steady_clock::now();
            h.processor().processBlock (block, midi);
            seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            const bool recording = p.isTakeInProgress();
            if (wasRecording && ! recording)
                break;
            wasRecording = recording;
        }
        state.SetIterationTime (seconds);
        total += seconds;
    }
    reportBudget (state, rate, total / (double) state.iterations());
    state.SetLabel ("block closing a 5 s x 20 channel take");
}
} // namespace

BENCHMARK (steadyBlock)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (takeEndBlock)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (6);

BENCHMARK_MAIN();
