// Key detection of the project's test synth: one full run (two passes over the 128 keys and the
// velocity floors of its sounding keys) at 48 kHz with 512-sample blocks.
#include "BenchSupport.h"
#include "BenchSynth.h"
#include "processor/VorelAudioProcessor.h"

#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"

#include <benchmark/benchmark.h>
#include "support/Said.h"

namespace
{
void BM_KeyDetectionRun (benchmark::State& state)
{
    vorel::test::ProcessorHarness harness (48000.0, 512, 2);
    auto& p = harness.session();
    if (! loadBenchSynth (p.getInstrumentControl(), state))
        return;
    int audible = 0;
    for (auto _ : state)
    {
        juce::String error;
        if (! vorel::test::succeeded (p.getInstrumentControl().startKeyDetection (1), error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        vorel::test::pumpMessagesUntil ([&] {
            p.getInstrumentControl().pollVirtualInstrumentTask();
            return ! p.getInstrumentControl().getKeyDetectionSnapshot().running;
        }, 600000);
        audible = p.getInstrumentControl().getKeyDetectionSnapshot().audibleCount;
    }
    state.counters["audible_keys"] = audible;
}
BENCHMARK (BM_KeyDetectionRun)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    ::unsetenv ("DISPLAY");
    runBenchmarksWithJuce (argc, argv);
    return 0;
}
