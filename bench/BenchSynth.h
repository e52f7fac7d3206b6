#pragma once

#include "support/MessagePump.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

// The test synth the hosting benchmarks load (VOREL_TEST_SYNTH_VST3 names its bundle).
inline juce::PluginDescription describeBenchSynth()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, VOREL_TEST_SYNTH_VST3);
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

// Loads the test synth into `target` (anything with loadInstrument (description, completion)) and
// waits for it; false, with the benchmark marked as failed, when it did not load.
template <typename Loader>
bool loadBenchSynth (Loader& target, benchmark::State& state)
{
    bool loaded = false;
    target.loadInstrument (describeBenchSynth(), [&loaded] (bool ok, juce::String) { loaded = ok; });
    vorel::test::pumpMessagesUntil ([&] { return loaded; }, 20000);
    if (! loaded)
        state.SkipWithError ("the test synth did not load");
    return loaded;
}
