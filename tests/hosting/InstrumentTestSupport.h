#pragma once

#include "HostingTestSupport.h"

#include "support/ProcessorHarness.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

namespace vorel::test
{
// The test synth's state with some parameters set (normalised values by parameter name), made
// by a second instance of the plug-in.
inline juce::MemoryBlock synthStateWith (const juce::PluginDescription& synth, const std::map<juce::String, float>& values)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (synth, 48000.0, 512, error);
    juce::MemoryBlock state;
    if (instance == nullptr)
        return state;
    for (auto* p : instance->getParameters())
        if (auto it = values.find (p->getName (32)); it != values.end())
            p->setValueNotifyingHost (it->second);
    instance->getStateInformation (state);
    return state;
}

// Runs processBlock on its own thread, as an audio device would, for as long as it lives.
class AudioThread
{
public:
    explicit AudioThread (ProcessorHarness& h) : harness (h), thread ([this] { run(); }) {}
    ~AudioThread()
    {
        stop = true;
        thread.join();
    }
    int blocks() const noexcept { return count.load(); }
    // The largest output sample of any block so far.
    float loudestOutput() const noexcept { return loudest.load(); }

private:
    void run()
    {
        while (! stop.load())
        {
            harness.processOneBlock();
            const auto& out = harness.lastOutput();
            loudest.store (std::max (loudest.load(), out.getMagnitude (0, out.getNumSamples())));
            count.fetch_add (1);
            std::this_thread::yield();
        }
    }

    ProcessorHarness& harness;
    std::atomic<bool> stop { false };
    std::atomic<int> count { 0 };
    std::atomic<float> loudest { 0.0f };
    std::thread thread;
};

inline bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        juce::Thread::sleep (5);
    }
    return true;
}
// Loads an instrument into the processor and pumps messages until the load has answered.
inline bool loadInstrumentAndWait (vorel::Session& p, const juce::PluginDescription& description,
                                   juce::String* message = nullptr)
{
    bool called = false, ok = false;
    p.getInstrumentControl().loadInstrument (description, [&] (bool success, juce::String text) {
        called = true;
        ok = success;
        if (message != nullptr)
            *message = text;
    });
    return pumpMessagesUntil ([&] { return called; }, 20000) && ok;
}

// Loads the test synth and waits until the load has answered, with no display for any window it could open
// (JUCE takes an unset DISPLAY for ":0.0", which may be another test's own Xvfb).
inline void loadTestSynth (vorel::Session& p, juce::PluginDescription& synth)
{
    ::setenv ("DISPLAY", ":-1", 1);
    synth = describeBundle (testSynthBundle());
    ASSERT_TRUE (synth.isInstrument);
    juce::String message;
    ASSERT_TRUE (loadInstrumentAndWait (p, synth, &message)) << message;
}

// Sampling of `layers` velocity layers x `robins` round robins: 50 ms notes 300 ms apart.
inline vorel::MidiSamplingSettings samplingSettings (int layers, int robins, vorel::InstrumentRenderMode renderMode)
{
    vorel::MidiSamplingSettings s;
    s.velocityLayers = layers;
    s.repetitions = robins;
    s.noteLengthMs = 50;
    s.triggerIntervalMs = 300;
    s.renderMode = renderMode;
    return s;
}

inline float db (float gain) { return 20.0f * std::log10 (juce::jmax (gain, 1.0e-9f)); }
} // namespace vorel::test
