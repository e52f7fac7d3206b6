#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorel
{
// The hosted-instrument component of the processor. For now it hosts nothing.
class VirtualInstrumentHost
{
public:
    VirtualInstrumentHost() = default;

    bool hasLoadedInstrument() const noexcept { return false; }
    void prepareToPlay (double sampleRate, int blockSize);
    void releaseResources() {}
    bool renderBlock (juce::AudioBuffer<float>& destination, int numSamples, juce::MidiBuffer& midi, bool offline);
    void shutdown() {}

    // Body of the isolated scan-worker process; the result is the process exit code.
    static int runIsolatedScanWorker();

private:
    double sampleRate = 44100.0;
    int blockSize = 512;
};
} // namespace vorel
