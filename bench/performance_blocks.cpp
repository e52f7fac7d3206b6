// The worst single processBlock over a performance of 5 s takes (each ends at the take cap), as a
// fraction of the block's real-time budget (block size / rate, the anchor), at 48 and 96 kHz with 1
// and 10 stereo slots; and the time from the block that holds a take's last sample to the moment
// its cell is in the matrix. Blocks are fed back to back (faster than real time) from a thread of
// real-time priority, as a device's audio thread is; the commit job runs beside them.
#include "BenchSupport.h"
#include "support/ProcessorHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <pthread.h>
#include <thread>
#include <vector>

namespace
{
constexpr int kBlock = 512;
constexpr int kTakes = 4;

using Clock = std::chrono::steady_clock;

// SCHED_FIFO for the calling thread when the system allows it; returns whether it does.
bool raiseToRealtimePriority()
{
    sched_param param {};
    param.sched_priority = 70;
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
}

void performance (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int slots = (int) state.range (1);
    const int channels = 2 * slots;
    const int preRoll = (int) std::nearbyint (rate * 0.05);
    const int cap = (int) std::nearbyint (rate * 5.0);

    std::vector<double> blockSeconds, latencies;
    bool realtime = false;
    for (auto _ : state)
    {
        vorel::test::ProcessorHarness h (rate, kBlock, channels);
        auto& p = h.session();
        for (int s = 0; s < slots; ++s)
            p.setSlotInputChannel (s, 2 * s, true);
        p.setLiveMonitorEnabled (true);
        p.setManualNoiseFloorEnabled (true);
        p.setManualNoiseFloorDb (-70.0f);
        p.setMatrixSize (12, 12);
        p.setCaptureArmed (true);
        realtime = raiseToRealtimePriority();

        juce::AudioBuffer<float> block (channels, kBlock);
        juce::MidiBuffer midi;
        double phase = 0.0;
        long long frame = 0;
        const auto play = [&] (long long frames, bool sound, long long lastFrameOfTake, Clock::time_point* endBlockStart)
        {
            for (long long done = 0; done < frames; done += kBlock)
            {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < kBlock; ++i)
                        block.setSample (c, i, sound ? 0.5f * (float) std::sin (phase + 0.05 * i + 0.3 * c) : 0.0f);
                phase += 0.05 * kBlock;
                const auto start = Clock::now();
                h.processor().processBlock (block, midi);
                blockSeconds.push_back (std::chrono::duration<double> (Clock::now() - start).count());
                if (endBlockStart != nullptr && lastFrameOfTake >= frame && lastFrameOfTake < frame + kBlock)
                    *endBlockStart = start;
                frame += kBlock;
            }
        };

        for (int take = 0; take < kTakes; ++take)
        {
            const int committed = p.getTakeCommitCounter();
            play ((long long) (rate * 0.2), false, -1, nullptr);
            // The trigger is the first sounding frame; the take holds the pre-roll and reaches the cap
            // on the frame cap - preRoll - 1 after it.
            const long long trigger = frame;
            const long long last = trigger + (cap - preRoll) - 1;
            Clock::time_point endStart {};
            play ((long long) (rate * 5.3), true, last, &endStart);
            while (p.getTakeCommitCounter() == committed)
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            latencies.push_back (std::chrono::duration<double> (Clock::now() - endStart).count());
            play ((long long) (rate * 0.3), false, -1, nullptr);
        }
        sched_param normal {};
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &normal);
    }

    const double budget = kBlock / rate;
    std::sort (blockSeconds.begin(), blockSeconds.end());
    state.counters["worst_block_fraction"] = blockSeconds.back() / budget;
    state.counters["median_block_fraction"] = blockSeconds[blockSeconds.size() / 2] / budget;
    state.counters["p999_block_fraction"] = blockSeconds[(size_t) ((double) blockSeconds.size() * 0.999)] / budget;
    state.counters["take_end_to_cell_ms"] = 1000.0 * *std::max_element (latencies.begin(), latencies.end());
    state.counters["take_end_to_cell_median_ms"] = [&]
    {
        auto sorted = latencies;
        std::sort (sorted.begin(), sorted.end());
        return 1000.0 * sorted[sorted.size() / 2];
    }();
    state.SetLabel (std::to_string (slots) + " stereo slots, 5 s takes, budget " + juce::String (1000.0 * budget, 2).toStdString()
                    + " ms" + (realtime ? ", SCHED_FIFO" : ", normal priority"));
}
} // namespace

BENCHMARK (performance)
    ->Args ({ 48000, 1 })
    ->Args ({ 48000, 10 })
    ->Args ({ 96000, 1 })
    ->Args ({ 96000, 10 })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    runBenchmarksWithJuce (argc, argv);
    return 0;
}
