/*
 * Connects the plugin host to the engine, the job runner and the session. Audio blocks go straight
 * to the engine, while saved state goes through the session as XML. The order of calls matters
 * when starting and stopping, because jobs and the instrument task work on the same objects.
 */
#include "processor/VorelAudioProcessor.h"

#include "editor/VorelAudioProcessorEditor.h"

VorelAudioProcessor::VorelAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      session (std::make_unique<vorel::Session> (matrixStore, engine, jobs, instrument,
                                                 wrapperType == juce::AudioProcessor::wrapperType_Standalone))
{
    // Installed only after the session exists, since the handler dereferences it.
    jobs.setTakeCommitHandler ([this] { session->drainTakeCommits(); });
}

VorelAudioProcessor::~VorelAudioProcessor()
{
    // Jobs and take commits use the session and the engine: they end before anything goes.
    jobs.shutdown();
    session.reset();
}

bool VorelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const int outputs = layouts.getMainOutputChannels();
    const int inputs = layouts.getMainInputChannels();
    // Accepts no output, mono or stereo, but requires at least one input.
    return outputs >= 0 && outputs <= 2 && inputs >= 1 && inputs <= kMaxInputChannels;
}

void VorelAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Every finished take is committed before the take pool is prepared again.
    session->settleTakeCommits();
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

void VorelAudioProcessor::releaseResources()
{
    // The instrument task is stopped and waited for before the engine is released, so it cannot
    // run on into the teardown.
    session->getInstrumentControl().stopVirtualInstrument();
    session->getInstrumentControl().waitForVirtualInstrumentTask();
    engine.release();
    session->resetCaptureState();
}

void VorelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    engine.process (buffer, midi, getTotalNumInputChannels(), getTotalNumOutputChannels());
}

juce::AudioProcessorEditor* VorelAudioProcessor::createEditor()
{
    return new VorelAudioProcessorEditor (*this);
}

void VorelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    copyXmlToBinary (*session->writeStateXml(), destData);
}

void VorelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The binary form starts with an eight-byte header, so anything shorter than nine bytes holds
    // no XML.
    if (data == nullptr || sizeInBytes < 9)
        return;
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        session->readStateXml (*xml);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VorelAudioProcessor();
}
