// Minimal versions of operations whose full behaviour is built with the concern that owns them.
// Each is replaced by that concern's own file.
#include "processor/VorelAudioProcessor.h"

void VorelAudioProcessor::shutdownVirtualInstrument()
{
    virtualInstrumentHost.shutdown();
}

// Hosted instrument and its render clock
void VorelAudioProcessor::prepareInstrumentClock (double) {}
VorelAudioProcessor::InstrumentClockReport VorelAudioProcessor::renderInstrumentClock (int, juce::MidiBuffer&)
{
    return {};
}
void VorelAudioProcessor::trackInstrumentRenderBlock (juce::AudioBuffer<float>&, int, const InstrumentClockReport&) {}
void VorelAudioProcessor::captureInstrumentBlock (juce::AudioBuffer<float>&, int, const InstrumentClockReport&) {}
void VorelAudioProcessor::stopVirtualInstrument() {}
void VorelAudioProcessor::waitForVirtualInstrumentTask() {}
void VorelAudioProcessor::hideInstrumentEditor() {}

// Stem import analysis
void VorelAudioProcessor::resetImportAnalysis() {}
