// Minimal versions of operations whose full behaviour is built with the concern that owns them.
// Each is replaced by that concern's own file.
#include "processor/VorelAudioProcessor.h"

std::unique_ptr<juce::XmlElement> VorelAudioProcessor::createStateElement() const
{
    return std::make_unique<juce::XmlElement> ("VOREL_STATE");
}

void VorelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = createStateElement())
        copyXmlToBinary (*xml, destData);
}

void VorelAudioProcessor::setStateInformation (const void*, int) {}

void VorelAudioProcessor::shutdownVirtualInstrument()
{
    virtualInstrumentHost.shutdown();
}

// Preview playback
void VorelAudioProcessor::preparePreviewRate (double) {}
void VorelAudioProcessor::stopAllPreviews() {}
void VorelAudioProcessor::mixPreviewVoices (juce::AudioBuffer<float>&, int) {}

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
