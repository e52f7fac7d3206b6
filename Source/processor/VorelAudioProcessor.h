/*
 * Presents the program to a plug-in holder as an audio processor with an editor, no MIDI and one
 * fixed program, and wires up the parts behind it. The instrument link is built on the host, and
 * the engine on that link and the jobs. The getters lend references into this object, so nothing
 * that keeps one may outlive the processor.
 */
#pragma once

#include "engine/AudioEngine.h"
#include "engine/InstrumentLink.h"
#include "jobs/Jobs.h"
#include "matrix/MatrixStore.h"
#include "session/Session.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The JUCE shell: what the plug-in holder calls, and the components it owns and hands out. The
// audio callback goes to the engine; everything the user does goes to the session.
class VorelAudioProcessor : public juce::AudioProcessor
{
public:
    VorelAudioProcessor();
    ~VorelAudioProcessor() override;

    vorel::Session& getSession() noexcept { return *session; }
    vorel::MatrixStore& getMatrixStore() noexcept { return matrixStore; }
    vorel::Jobs& getJobs() noexcept { return jobs; }
    vorel::AudioEngine& getEngine() noexcept { return engine; }
    vorel::VirtualInstrumentHost& getVirtualInstrumentHost() noexcept { return host; }
    vorel::InstrumentLink& getInstrumentLink() noexcept { return instrument; }

    //==============================================================================
    const juce::String getName() const override { return "Vorel"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    // An override hides the base class's other processBlock overloads by name; the using line
    // after it brings the double-precision one back into view.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    // One nameless program that cannot be changed: JUCE asks for at least one, because some
    // holders cope badly with zero.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

private:
    vorel::MatrixStore matrixStore;
    vorel::Jobs jobs;
    vorel::VirtualInstrumentHost host;
    // Members are built in the order they stand here and destroyed in reverse, so host must stay
    // above instrument, and instrument and jobs above engine.
    vorel::InstrumentLink instrument { host };
    vorel::AudioEngine engine { instrument, jobs };
    std::unique_ptr<vorel::Session> session;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorelAudioProcessor)
};
