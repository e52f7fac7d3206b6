// Real-time render path of a hosted instrument: the render clock's MIDI plus the host's
// renderBlock, per 512-sample block at 48 kHz, with the project's test synth.
#include "BenchSupport.h"
#include "BenchSynth.h"
#include "hosting/VirtualInstrumentHost.h"
#include "processor/MidiRenderClock.h"

#include "support/CountingAllocator.h"
#include "support/MessagePump.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

void BM_RealtimeInstrumentBlock (benchmark::State& state)
{
    vorel::VirtualInstrumentHost host;
    // The host learns the rate and block size before the synth is loaded into it.
    host.prepareToPlay (rate, block);
    if (! loadBenchSynth (host, state))
        return;

    MidiRenderClock clock;
    clock.setSampleRate (rate);
    vorel::MidiSamplingSettings settings;
    settings.velocityLayers = 12;
    settings.repetitions = 12;
    settings.noteLengthMs = 50;
    // 60 ms is 2880 samples at 48 kHz, or about 5.6 blocks, so most blocks carry no new note and
    // the mean covers both kinds.
    settings.triggerIntervalMs = 60; // a note every few blocks
    clock.startSampling (settings);

    juce::AudioBuffer<float> render (64, block);
    juce::MidiBuffer midi;
    // Reserves the event storage up front, so that adding notes inside the counted section need
    // not grow it.
    midi.ensureSize (4096);

    // Warm-up: the first blocks size the host's and the plug-in's own event lists.
    for (int i = 0; i < 256; ++i)
    {
        // The clock adds to the buffer, so it is emptied before each block; otherwise old notes
        // would be played again.
        midi.clear();
        clock.processBlock (block, true, midi);
        host.renderBlock (render, block, midi, false);
        if (clock.getMode() == MidiRenderClock::idle)
            clock.startSampling (settings);
    }

    std::size_t allocations = 0;
    juce::int64 blocks = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        {
            // Counts from here to the end of this scope: clearing the MIDI, the clock and the
            // host's render. The restart of the clock further down stays outside.
            vorel::test::AllocationCounter counter;
            midi.clear();
            auto report = clock.processBlock (block, true, midi);
            benchmark::DoNotOptimize (report);
            benchmark::DoNotOptimize (host.renderBlock (render, block, midi, false));
            allocations += counter.count();
        }
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        ++blocks;
        // A finished run is restarted at once, so the loop never measures an idle clock. This
        // comes after the time is added and does not enter budget_fraction.
        if (clock.getMode() == MidiRenderClock::idle)
            clock.startSampling (settings);
    }
    // 512 / 48000 s is 10.67 ms, so a mean block time of 0.5 ms gives a fraction of about 0.047.
    const double budget = (double) block / rate;
    state.counters["budget_fraction"] = blocks > 0 ? seconds / (double) blocks / budget : 0.0;
    // A total over all measured blocks, not a mean: a single allocation in a long run still shows.
    state.counters["audio_thread_allocations"] = (double) allocations;
    host.shutdown();
}
BENCHMARK (BM_RealtimeInstrumentBlock)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    runBenchmarksWithJuce (argc, argv);
    return 0;
}
