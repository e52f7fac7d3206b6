// Small VST3 plug-ins the tests host. One source, several variants chosen by
// VOREL_TEST_PLUGIN_KIND: 1 synth, 2 effect, 3 instrument without MIDI input,
// 4 instrument that aborts when created, 5 instrument that never finishes creation.
#include <JuceHeader.h> // generated for each test plug-in

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "TestPluginKeys.h"

#ifndef VOREL_TEST_PLUGIN_KIND
 #error "VOREL_TEST_PLUGIN_KIND must be defined"
#endif

namespace
{
using namespace vorel::testplugins;

// These values must match the numbers the build passes in VOREL_TEST_PLUGIN_KIND. An unlisted
// number would not stop the build: it would give an instrument with MIDI input and just the Main
// output.
constexpr int kindSynth = 1;
constexpr int kindEffect = 2;
constexpr int kindNoMidi = 3;
constexpr int kindAbort = 4;
constexpr int kindHang = 5;

// One decaying tone. processBlock fills it as an aggregate, so the order of the fields is part of
// how it is used.
struct Voice
{
    bool active = false;
    int key = 0;
    int delay = 0;      // samples before the tone starts
    float peak = 0.0f;
    double phase = 0.0;
    double gain = 0.0;  // current envelope (relative to peak)
};

class TestPluginEditor;

// The instrument path runs from a note-on to a free-running voice, from the voices to a sum in
// channel 0, and from there to the other enabled channels. The effect path just applies the level.
// The parameters let a test set latency, delays and failures from the host side, and they travel
// with the saved state.
class TestPlugin final : public juce::AudioProcessor
{
public:
    TestPlugin() : juce::AudioProcessor (makeBuses())
    {
        // Ends the whole process that hosts the plug-in, before any parameter exists. No exception
        // reaches the host, so it cannot catch this.
        if constexpr (VOREL_TEST_PLUGIN_KIND == kindAbort)
            std::abort();
        // The constructor never returns. It sleeps between rounds so that the hang does not keep a
        // processor core busy.
        if constexpr (VOREL_TEST_PLUGIN_KIND == kindHang)
            for (;;)
                std::this_thread::sleep_for (std::chrono::seconds (1));

        latency = new juce::AudioParameterInt ({ "latency", 1 }, "Latency", 0, 48000, 0);
        level = new juce::AudioParameterFloat ({ "level", 1 }, "Level", 0.0f, 1.0f, 1.0f);
        ticks = new juce::AudioParameterFloat ({ "ticks", 1 }, "Ticks", 0.0f, 1.0f, 0.0f);
        slowness = new juce::AudioParameterFloat ({ "slowness", 1 }, "Slowness", 0.0f, 1.0f, 0.0f);
        // addParameter hands ownership to the base class, so the raw pointers stay valid as long
        // as the processor and must not be deleted. The order of these calls sets the parameter
        // indices that a host sees.
        addParameter (latency);
        addParameter (level);
        addParameter (ticks);
        addParameter (slowness);
        refuseOffline = new juce::AudioParameterBool ({ "refuseOffline", 1 }, "Refuse offline", false);
        addParameter (refuseOffline);
        // Offline, a note-on makes processBlock throw: 1 a standard exception, 2 anything else.
        throws = new juce::AudioParameterInt ({ "throws", 1 }, "Throws", 0, 2, 0);
        addParameter (throws);
    }

    const juce::String getName() const override { return JucePlugin_Name; }
    bool acceptsMidi() const override { return VOREL_TEST_PLUGIN_KIND != kindEffect && VOREL_TEST_PLUGIN_KIND != kindNoMidi; }
    bool producesMidi() const override { return false; }
    // Long enough for a full tone: from 0.8 down to the cutoff of 1e-6 takes ln(800000), about
    // 13.6 time constants of 0.05 s, or 0.68 s. A start delay from the latency parameter comes on
    // top.
    double getTailLengthSeconds() const override { return 1.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        // The effect works in place, so input and output must have the same channel set.
        if (VOREL_TEST_PLUGIN_KIND == kindEffect)
            return layout.getMainInputChannelSet() == layout.getMainOutputChannelSet()
                && ! layout.getMainOutputChannelSet().isDisabled();
        // Main must be stereo, while the second and third outputs may be switched off. The size
        // checks let variants with fewer buses pass. The positions matter, as processBlock knows
        // the second bus by its index.
        const auto& outs = layout.outputBuses;
        if (outs.isEmpty() || outs[0] != juce::AudioChannelSet::stereo())
            return false;
        if (outs.size() > 1 && ! (outs[1].isDisabled() || outs[1] == juce::AudioChannelSet::stereo()))
            return false;
        if (outs.size() > 2 && ! (outs[2].isDisabled() || outs[2] == juce::AudioChannelSet::mono()))
            return false;
        return true;
    }

    void prepareToPlay (double newRate, int) override
    {
        // Throws before the rate or the voices are touched, so a refused call leaves the earlier
        // setup in place.
        if (refuseOffline->get() && isNonRealtime())
            throw std::runtime_error ("offline processing is not supported");
        // processBlock divides by the rate, so zero or a negative value falls back to 44100.
        rate = newRate > 0.0 ? newRate : 44100.0;
        reset();
    }

    void releaseResources() override {}

    void reset() override
    {
        // Clears the voices and both counters, so that renders after a reset start alike: the
        // first note takes voice 0 and the first tick falls on the first sample.
        for (auto& v : voices)
            v = Voice {};
        nextVoice = 0;
        tickCounter = 0;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const int n = buffer.getNumSamples();
        // Offline, each block may take a while (0..10 ms), as a heavy instrument would.
        if (const float slow = slowness->get(); slow > 0.0f && isNonRealtime())
            std::this_thread::sleep_for (std::chrono::microseconds ((int) (slow * 10000.0f)));
        // The effect scales its input and leaves; MIDI and the voices play no part.
        if (VOREL_TEST_PLUGIN_KIND == kindEffect)
        {
            buffer.applyGain (level->get());
            return;
        }
        // The buffer may still hold old samples. This clear is also what keeps Aux silent, since
        // nothing writes to that bus later.
        buffer.clear();

        auto it = midi.cbegin();
        const auto end = midi.cend();
        // Factor per sample. At 48000 Hz the time constant is 2400 samples, so the factor is
        // exp(-1/2400), about 0.99958, and the envelope is down to 1/e after 2400 samples.
        const double decay = std::exp (-1.0 / (toneDecaySeconds * rate));
        const double step = juce::MathConstants<double>::twoPi * toneFrequencyHz / rate;
        // The parameters are read once per block, so a change during a block is heard from the
        // next one. The delay is copied into the voice at note-on, and later changes leave
        // sounding voices alone.
        const float outLevel = level->get();
        const int delay = latency->get();
        const float tickLevel = ticks->get();

        auto* main = buffer.getWritePointer (0);
        for (int s = 0; s < n; ++s)
        {
            // MidiBuffer keeps its events in time order, so one iterator can run alongside the
            // samples. Events at position s are handled before sample s is computed, which makes
            // note starts exact to the sample.
            for (; it != end && (*it).samplePosition <= s; ++it)
            {
                const auto msg = (*it).getMessage();
                // This comes before the velocity check, so even a note too soft to sound makes the
                // block throw.
                if (msg.isNoteOn() && isNonRealtime())
                {
                    if (throws->get() == 1)
                        throw std::runtime_error ("the test synth failed");
                    // An int slips past handlers for std::exception, so the host needs a catch-all
                    // handler to survive it.
                    if (throws->get() == 2)
                        throw 42;
                }
                // Key 38 sounds from velocity 10, so 9 is ignored. A key outside the table gets
                // the limit 128, which no MIDI velocity reaches.
                if (msg.isNoteOn() && msg.getVelocity() >= minimumVelocityForKey (msg.getNoteNumber()))
                {
                    // Voices are taken in turn whether or not they still sound: the 17th note
                    // after a reset takes over voice 0.
                    auto& v = voices[(size_t) nextVoice];
                    nextVoice = (nextVoice + 1) % (int) voices.size();
                    // Phase 0 and gain 1 make the first sounding sample the loudest, since cos(0)
                    // is 1. Velocity 127 therefore starts at 0.8 before the level is applied.
                    v = Voice { true, msg.getNoteNumber(), delay, peakForVelocity (msg.getVelocity()), 0.0, 1.0 };
                }
                else if (msg.isAllNotesOff() || msg.isAllSoundOff())
                {
                    // All-notes-off and plain note-offs let the tone ring out. All-sound-off cuts
                    // it and also restarts the tick count.
                    if (msg.isAllSoundOff())
                        reset();
                }
            }

            float sum = 0.0f;
            for (auto& v : voices)
            {
                if (! v.active)
                    continue;
                // With a delay of 3 and a note at sample 10, samples 10 to 12 stay silent and the
                // tone starts at 13. The envelope stands still meanwhile, so the delay costs no
                // level.
                if (v.delay > 0)
                {
                    --v.delay;
                    continue;
                }
                sum += (float) (v.peak * v.gain * std::cos (v.phase));
                v.phase += step;
                v.gain *= decay;
                // Frees the voice and makes the end of the tone exact silence. At 48000 Hz a tone
                // with peak 0.8 ends after about 32600 samples.
                if (v.peak * v.gain < toneCutoff)
                    v.active = false;
            }
            // An output that never falls quiet: a tick every tickPeriod samples.
            if (tickLevel > 0.0f && tickCounter == 0)
                sum += tickLevel;
            // Counts on even while ticks are off and across block borders, so the spacing does not
            // depend on the block size.
            tickCounter = (tickCounter + 1) % tickPeriod;
            main[s] = sum * outLevel;
        }

        // Main carries the tone on both channels, the unnamed mono bus too; Aux stays silent.
        for (int bus = 0; bus < getBusCount (false); ++bus)
        {
            auto* b = getBus (false, bus);
            if (b == nullptr || ! b->isEnabled() || bus == 1)
                continue;
            // The position depends on which buses are enabled: the mono bus is channel 2 while Aux
            // is off and channel 4 while it is on. Channel 0 is skipped below because it is the
            // source of the copy.
            const int first = getChannelIndexInProcessBlockBuffer (false, bus, 0);
            for (int c = 0; c < b->getNumberOfChannels(); ++c)
                if (first + c != 0 && first + c < buffer.getNumChannels())
                    buffer.copyFrom (first + c, 0, buffer, 0, 0, n);
        }
    }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& dest) override
    {
        // The tag and attribute names must match those in setStateInformation, or a saved value
        // silently turns into its default.
        juce::XmlElement xml ("VORELTESTPLUGIN");
        xml.setAttribute ("latency", latency->get());
        xml.setAttribute ("level", (double) level->get());
        xml.setAttribute ("ticks", (double) ticks->get());
        xml.setAttribute ("slowness", (double) slowness->get());
        xml.setAttribute ("refuseOffline", refuseOffline->get());
        xml.setAttribute ("throws", throws->get());
        copyXmlToBinary (xml, dest);
    }

    void setStateInformation (const void* data, int size) override
    {
        // Data that does not parse or carries another tag leaves the parameters as they are. A
        // missing attribute gets the same default as in the constructor, so a state without it
        // still loads.
        if (auto xml = getXmlFromBinary (data, size); xml != nullptr && xml->hasTagName ("VORELTESTPLUGIN"))
        {
            *latency = xml->getIntAttribute ("latency", 0);
            *level = (float) xml->getDoubleAttribute ("level", 1.0);
            *ticks = (float) xml->getDoubleAttribute ("ticks", 0.0);
            *slowness = (float) xml->getDoubleAttribute ("slowness", 0.0);
            *refuseOffline = xml->getBoolAttribute ("refuseOffline", false);
            *throws = xml->getIntAttribute ("throws", 0);
        }
    }

    juce::AudioParameterInt* latency = nullptr;
    juce::AudioParameterFloat* level = nullptr;
    juce::AudioParameterFloat* ticks = nullptr;
    juce::AudioParameterFloat* slowness = nullptr;
    juce::AudioParameterBool* refuseOffline = nullptr;
    juce::AudioParameterInt* throws = nullptr;

private:
    // Static because it runs while the base class is being constructed, before the members exist.
    // Aux starts switched off and the unnamed mono bus switched on.
    static BusesProperties makeBuses()
    {
        using juce::AudioChannelSet;
        BusesProperties buses;
        if (VOREL_TEST_PLUGIN_KIND == kindEffect)
            return buses.withInput ("Input", AudioChannelSet::stereo(), true).withOutput ("Output", AudioChannelSet::stereo(), true);
        buses = buses.withOutput ("Main", AudioChannelSet::stereo(), true);
        if (VOREL_TEST_PLUGIN_KIND == kindSynth)
            buses = buses.withOutput ("Aux", AudioChannelSet::stereo(), false).withOutput ("", AudioChannelSet::mono(), true);
        return buses;
    }

    double rate = 44100.0;
    std::array<Voice, 16> voices {};
    int nextVoice = 0;
    static constexpr int tickPeriod = 256;
    int tickCounter = 0;
};

class TestPluginEditor final : public juce::AudioProcessorEditor
{
public:
    explicit TestPluginEditor (TestPlugin& p) : juce::AudioProcessorEditor (p)
    {
        title.setText (JucePlugin_Name, juce::dontSendNotification);
        title.setJustificationType (juce::Justification::centred);
        title.setColour (juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible (title);
        // Read once when the editor opens; a later change of the parameter does not reach this
        // text.
        latencyText.setText ("Latency " + juce::String (p.latency->get()) + " samples", juce::dontSendNotification);
        latencyText.setJustificationType (juce::Justification::centred);
        latencyText.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
        addAndMakeVisible (latencyText);
        // Comes last because it triggers resized(), which lays out both labels.
        setSize (360, 180);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff1d3b5a));
        g.setColour (juce::Colour (0xffe0a030));
        g.drawRect (getLocalBounds(), 3);
    }

    void resized() override
    {
        // At 360 by 180 the margin leaves 336 by 156, so each label gets a height of 78.
        auto r = getLocalBounds().reduced (12);
        title.setBounds (r.removeFromTop (r.getHeight() / 2));
        latencyText.setBounds (r);
    }

private:
    juce::Label title, latencyText;
};

// The caller owns the new editor.
juce::AudioProcessorEditor* TestPlugin::createEditor() { return new TestPluginEditor (*this); }
} // namespace

// The JUCE plug-in wrapper looks for this function by name, so it has to stay outside the unnamed
// namespace. The caller takes ownership.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TestPlugin(); }
