#include "hosting/VirtualInstrumentHost.h"

#include "platform/Paths.h"

namespace vorel
{
void VirtualInstrumentHost::prepareToPlay (double rate, int block)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    blockSize = juce::jmax (1, block);
}

bool VirtualInstrumentHost::renderBlock (juce::AudioBuffer<float>& destination, int numSamples, juce::MidiBuffer&, bool)
{
    const int n = juce::jmin (numSamples, destination.getNumSamples());
    for (int c = 0; c < destination.getNumChannels() && n > 0; ++c)
        destination.clear (c, 0, n);
    return false;
}

int VirtualInstrumentHost::runIsolatedScanWorker()
{
    const auto request = platform::scanRequestFile();
    juce::StringArray lines;
    lines.addLines (request.loadFileAsString());
    lines.removeEmptyStrings (true);
    if (! request.existsAsFile() || lines.size() != 1)
        return 3;
    request.deleteFile();
    return 0;
}
} // namespace vorel
