// The processing chain's render of a 5 s take of 10 stereo slots (20 channels), automatic and manual
// tails, and the matrix-mutex hold time of a commit into a store of many cells.
#include "analysis/ProcessingChain.h"
#include "processor/VorelAudioProcessor.h"
#include "support/SignalGenerators.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
// Packs the slots back to back, slot s on channels 2s and 2s + 1, so slot 9 ends on channel 19.
// The fixed total of 20 fits only while kNumSlots is 10.
CaptureRouting tenStereoSlots()
{
    CaptureRouting r;
    for (int s = 0; s < kNumSlots; ++s)
    {
        r.slotChannelStarts[(size_t) s] = 2 * s;
        r.slotChannelCounts[(size_t) s] = 2;
    }
    r.totalChannels = 20;
    r.leadSlot = 0;
    r.leadChannelStart = 0;
    r.leadChannelCount = 2;
    return r;
}

// At 48000 Hz this gives 240000 frames with the hit at frame 2400. The hit spans 50 ms to 4950 ms,
// so it ends inside the take.
juce::AudioBuffer<float> fiveSecondTake (double rate)
{
    const int n = (int) std::nearbyint (rate * 5.0);
    juce::AudioBuffer<float> take (20, n);
    take.clear();
    vorel::test::DrumHit hit;
    hit.start = (int) (rate * 0.05);
    hit.decayMs = 400.0;
    hit.lengthMs = 4900.0;
    for (int c = 0; c < 20; ++c)
    {
        vorel::test::addNoiseFloor (take, c, -70.0f, 7u + (std::uint32_t) c);
        vorel::test::addDrumHit (take, c, rate, hit, c * 3);
    }
    return take;
}

void chainRender (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const bool manual = state.range (1) != 0;
    const auto take = fiveSecondTake (rate);
    const auto routing = tenStereoSlots();
    ProcessingSettings settings;
    // The 4000 ms end is written in both modes, so tailManual is the only setting that differs
    // between the two runs.
    for (auto& t : settings.slots)
    {
        t.tailManual = manual;
        t.tailEndMs = 4000;
    }
    // About 0.000316 in every slot, the same -70 dB that fiveSecondTake passes to addNoiseFloor;
    // change the two together.
    std::array<float, kNumSlots> gains {};
    gains.fill (std::pow (10.0f, -70.0f / 20.0f));
    for (auto _ : state)
    {
        vorel::chain::RenderResult result;
        // The frame rate * 0.05 repeats the hit start set in fiveSecondTake and has to move with
        // it.
        auto out = vorel::chain::renderProcessedSample (take, take.getNumSamples(), (int) (rate * 0.05), routing, rate,
                                                        settings, gains, false, false, -1, result);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    state.SetLabel (manual ? "5 s, 10 stereo slots, manual tails" : "5 s, 10 stereo slots, automatic ends");
}

// A second thread keeps asking for the matrix mutex while takes are committed; the longest wait it
// sees is the commit's hold time (placement and table rebuild only: the cell is built before).
void commitMutexHold (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    VorelAudioProcessor p;
    p.getSession().setMatrixSize (12, 12);
    const double rate = 48000.0;
    const int n = (int) (rate * 2.0);
    const auto routing = tenStereoSlots();
    std::array<int, kNumSlots> ends {}, fades {};
    ends.fill (n);
    juce::AudioBuffer<float> audio (20, n);
    audio.clear();
    for (int c = 0; c < 20; ++c)
        vorel::test::addNoiseFloor (audio, c, -20.0f, 3u + (std::uint32_t) c);

    std::atomic<bool> stop { false };
    std::atomic<double> longestWait { 0.0 };
    std::thread reader ([&]
    {
        // Only this thread stores longestWait, so the separate load and store lose no update. Each
        // sample times the whole call, including any time the thread was scheduled out, so it is
        // an upper bound on the wait for the mutex.
        while (! stop.load())
        {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (p.getSession().hasRecordedAudio());
            const double waited = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            if (waited > longestWait.load())
                longestWait.store (waited);
        }
    });

    for (auto _ : state)
    {
        state.PauseTiming();
        // Empties the 144-cell matrix before it is full. PauseTiming halts the benchmark's clock
        // but not the reader, which keeps sampling through this block.
        if (p.getSession().getCellCount() >= 143)
            p.getSession().clearMatrix();
        // The commit is handed its audio by move, so each iteration needs a fresh copy, made here
        // outside the timed part.
        juce::AudioBuffer<float> copy (audio), raw (audio);
        state.ResumeTiming();
        p.getSession().commitTakeToCell (std::move (copy), 0.3f, 0.1f, rate, routing, 0, ends, ends, fades, ProcessingSettings {}, &raw,
                            2400, 2400, false);
    }
    // The reader uses p and the atomics by reference, so it has to be joined before they go out of
    // scope; after the join longestWait is final.
    stop.store (true);
    reader.join();
    state.counters["longest_mutex_wait_us"] = longestWait.load() * 1e6;
    state.SetLabel ("commit of a 2 s 10-stereo-slot cell; full store sort by level");
}
} // namespace

// The arguments are the sample rate and the manual-tail flag, read back through state.range (0)
// and state.range (1).
BENCHMARK (chainRender)->Args ({ 48000, 0 })->Args ({ 48000, 1 })->Args ({ 96000, 0 })->Unit (benchmark::kMillisecond);
BENCHMARK (commitMutexHold)->Unit (benchmark::kMillisecond)->Iterations (140);

BENCHMARK_MAIN();
