/*
 * Tests how an audio device type, its devices and its rate are chosen, checked and opened, using
 * fake device types in place of hardware. A test typically registers fakes with a Manager and
 * passes in a DEVICESETUP element, which the policy rewrites in place. The test then reads the
 * element, the manager or the returned text. An empty text means no error, which is not the same
 * as an open device.
 */
#include "app/AudioDevicePolicy.h"
#include "support/FakeAudioDeviceType.h"

#include <gtest/gtest.h>

using vorel::test::FakeAudioDeviceType;
using vorel::test::FakeDeviceConfig;

namespace
{
// The base interface that tests copy and alter. "Studio" is entry 2 of the inputs but entry 1 of
// the outputs, so an index found in one list is wrong for the other. The defaults are entry 0 of
// each list: "Built-in" and "Speakers".
FakeDeviceConfig interfaceConfig (const juce::String& typeName)
{
    FakeDeviceConfig c;
    c.typeName = typeName;
    c.inputNames = { "Built-in", "Studio (2)", "Studio" };
    c.outputNames = { "Speakers", "Studio" };
    c.defaultInput = 0;
    c.defaultOutput = 0;
    // This rate is also in the list below, so an unaltered interface can run at the rate it
    // reports.
    c.currentRate = 96000.0;
    c.rates = { 44100.0, 48000.0, 96000.0 };
    return c;
}

// Registers one fake type per config, in the order given, and hands their ownership to the
// manager. JUCE creates the platform's own types only while none is registered, so adding fakes
// first keeps real hardware out.
struct Manager
{
    explicit Manager (std::initializer_list<FakeDeviceConfig> configs)
    {
        for (const auto& c : configs)
            manager.addAudioDeviceType (std::make_unique<FakeAudioDeviceType> (c));
    }
    // Runs before the member is destroyed, so an open fake device is closed while the manager and
    // its types still exist.
    ~Manager() { manager.closeAudioDevice(); }
    juce::AudioDeviceManager manager;
};

// Builds a saved setup from just the attributes listed. One left out is truly absent, though
// getStringAttribute returns an empty string for it as well.
juce::XmlElement setupElement (std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    juce::XmlElement e ("DEVICESETUP");
    for (const auto& [k, v] : attributes)
        e.setAttribute (k, v);
    return e;
}

// A platform query that has no answer: 0 means no rate is known, so the policy must find one
// another way or leave it at 0.
double noQuery (const juce::String&, bool) { return 0.0; }
} // namespace

TEST (AudioDevicePolicy, ChoosesTypeAndDevices)
{
    // The element is both input and result; type, input and output are the values expected in it
    // afterwards.
    struct Case
    {
        const char* what;
        juce::XmlElement element;
        bool saved;
        const char* type;
        const char* input;
        const char* output;
    };
    // Not const, because the policy writes into each element. "Gone" is in neither list, so it
    // becomes entry 0 of each: "Built-in" and "Speakers". A name that is absent or empty in a
    // saved setup counts as a choice of no device and stays empty.
    Case cases[] = {
        { "no saved setup picks ALSA and its defaults", setupElement ({}), false, "ALSA", "Built-in", "Speakers" },
        { "saved type is kept", setupElement ({ { "deviceType", "Fake" } }), true, "Fake", "", "" },
        { "saved empty input stays empty", setupElement ({ { "deviceType", "ALSA" }, { "audioOutputDeviceName", "Studio" } }), true,
          "ALSA", "", "Studio" },
        { "missing device falls back to the default",
          setupElement ({ { "deviceType", "ALSA" }, { "audioInputDeviceName", "Gone" }, { "audioOutputDeviceName", "Gone" } }), true,
          "ALSA", "Built-in", "Speakers" },
        { "older single name serves both directions", setupElement ({ { "deviceType", "ALSA" }, { "audioDeviceName", "Studio" } }),
          true, "ALSA", "Studio", "Studio" },
        { "de-duplicated name found exactly",
          setupElement ({ { "deviceType", "ALSA" }, { "audioInputDeviceName", "Studio (2)" }, { "audioOutputDeviceName", "" } }),
          true, "ALSA", "Studio (2)", "" },
    };

    for (auto& c : cases)
    {
        // A fresh manager for each case, so no state carries over. "Fake" is registered before
        // "ALSA", so the first case cannot pass by simply taking the first type.
        Manager m { interfaceConfig ("Fake"), interfaceConfig ("ALSA") };
        const auto error = vorel::chooseAudioDeviceSetup (m.manager, c.element, c.saved, false, noQuery);
        EXPECT_TRUE (error.isEmpty()) << c.what << ": " << error;
        EXPECT_EQ (c.element.getStringAttribute ("deviceType"), c.type) << c.what;
        EXPECT_EQ (c.element.getStringAttribute ("audioInputDeviceName"), c.input) << c.what;
        EXPECT_EQ (c.element.getStringAttribute ("audioOutputDeviceName"), c.output) << c.what;
        // The older attribute must be gone even where it supplied both names, which leaves one
        // name per direction.
        EXPECT_FALSE (c.element.hasAttribute ("audioDeviceName")) << c.what;
    }
}

TEST (AudioDevicePolicy, CombinedDevicesShareOneName)
{
    auto config = interfaceConfig ("JACK");
    config.separateInputsAndOutputs = false;
    config.inputNames = { "system", "other" };
    config.outputNames = { "system", "other" };
    Manager m { config };
    // Both names exist, but a combined device can hold only one: the requested input "other" gives
    // way to "system", the name asked for as output.
    auto e = setupElement ({ { "deviceType", "JACK" }, { "audioInputDeviceName", "other" }, { "audioOutputDeviceName", "system" } });
    EXPECT_TRUE (vorel::chooseAudioDeviceSetup (m.manager, e, true, false, noQuery).isEmpty());
    EXPECT_EQ (e.getStringAttribute ("audioInputDeviceName"), "system");
    EXPECT_EQ (e.getStringAttribute ("audioOutputDeviceName"), "system");
}

TEST (AudioDevicePolicy, FollowsTheInterfaceRate)
{
    // ALSA: the platform query, then the open device, else 0 and the manager chooses; never an error.
    {
        Manager m { interfaceConfig ("ALSA") };
        auto e = setupElement ({});
        juce::String asked;
        bool askedInput = false;
        // Records which device is asked about. The answer, 44100, differs from the fake's own
        // 96000, so finding it in the element shows that the platform's answer was used.
        const auto error = vorel::chooseAudioDeviceSetup (m.manager, e, false, true, [&] (const juce::String& n, bool in) {
            asked = n;
            askedInput = in;
            return 44100.0;
        });
        EXPECT_TRUE (error.isEmpty());
        EXPECT_EQ (asked, "Built-in");
        EXPECT_TRUE (askedInput);
        EXPECT_EQ (e.getDoubleAttribute ("audioDeviceRate"), 44100.0);
    }
    {
        Manager m { interfaceConfig ("ALSA") };
        auto e = setupElement ({ { "deviceType", "ALSA" }, { "audioOutputDeviceName", "Studio" } });
        EXPECT_TRUE (vorel::chooseAudioDeviceSetup (m.manager, e, true, true, noQuery).isEmpty());
        // The fallback of -1 tells a rate written as 0 from an attribute that was never written.
        EXPECT_EQ (e.getDoubleAttribute ("audioDeviceRate", -1.0), 0.0);
    }
    // Any other type is probed: the unopened device reports its rate, and both directions must run at it.
    {
        Manager m { interfaceConfig ("JACK") };
        auto e = setupElement ({ { "deviceType", "JACK" } });
        EXPECT_TRUE (vorel::chooseAudioDeviceSetup (m.manager, e, false, true, noQuery).isEmpty());
        // The query gave 0, so this is the rate the fake itself reports.
        EXPECT_EQ (e.getDoubleAttribute ("audioDeviceRate"), 96000.0);
    }
}

TEST (AudioDevicePolicy, RateCheckErrors)
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = "Built-in";
    EXPECT_EQ (vorel::checkInterfaceSampleRate (nullptr, setup, noQuery, nullptr), "Audio device type is unavailable.");

    // With no device named there is nothing to check, so even a null type gives no error.
    juce::AudioDeviceManager::AudioDeviceSetup nothing;
    EXPECT_TRUE (vorel::checkInterfaceSampleRate (nullptr, nothing, noQuery, nullptr).isEmpty());

    auto config = interfaceConfig ("JACK");
    {
        FakeAudioDeviceType type (config);
        juce::AudioDeviceManager::AudioDeviceSetup s;
        s.inputDeviceName = "Missing";
        EXPECT_EQ (vorel::checkInterfaceSampleRate (&type, s, noQuery, nullptr),
                   "Cannot read the interface sample rate. Check that the audio interface is available.");
    }
    {
        auto c = config;
        // Altered in a copy, so the shared config stays intact for the next block.
        c.currentRate = 0.0;
        FakeAudioDeviceType type (c);
        juce::AudioDeviceManager::AudioDeviceSetup s;
        s.inputDeviceName = "Built-in";
        EXPECT_EQ (vorel::checkInterfaceSampleRate (&type, s, noQuery, nullptr),
                   "The interface did not report a valid sample rate. Check the selected audio device.");
    }
    {
        auto c = config;
        // A valid rate, but not among the fake's 44100, 48000 and 96000, so the check gets past
        // the reported rate and fails on compatibility.
        c.currentRate = 88200.0;
        FakeAudioDeviceType type (c);
        juce::AudioDeviceManager::AudioDeviceSetup s;
        s.inputDeviceName = "Built-in";
        s.outputDeviceName = "Speakers";
        EXPECT_EQ (vorel::checkInterfaceSampleRate (&type, s, noQuery, nullptr),
                   "The selected input and output cannot run at the interface rate (88200 Hz). Choose a compatible output device.");
    }
    // Whole rates print without decimals; a fractional rate keeps its fraction.
    EXPECT_EQ (vorel::formatRate (48000.0), "48000");
    EXPECT_EQ (vorel::formatRate (44100.5), "44100.5");
}

TEST (AudioDevicePolicy, OpensOrExplainsWhy)
{
    {
        auto c = interfaceConfig ("ALSA");
        c.inputNames.clear();
        c.outputNames.clear();
        Manager m { c };
        auto e = setupElement ({});
        EXPECT_EQ (vorel::openAudioDevice (m.manager, e, false, true, noQuery),
                   "No audio devices are available for ALSA. Connect an audio device and check its ALSA or JACK configuration.");
        // A saved setup that names no device is no error: nothing opens.
        auto saved = setupElement ({ { "deviceType", "ALSA" } });
        EXPECT_TRUE (vorel::openAudioDevice (m.manager, saved, true, true, noQuery).isEmpty());
        // The empty text above came with no device open, so a caller has to check the device as
        // well as the error.
        EXPECT_EQ (m.manager.getCurrentAudioDevice(), nullptr);
    }
    {
        Manager m { interfaceConfig ("ALSA") };
        auto e = setupElement ({});
        const auto error = vorel::openAudioDevice (m.manager, e, false, false, noQuery);
        // Stops here on failure, since the lines below depend on an open device.
        ASSERT_TRUE (error.isEmpty()) << error;
        auto* device = m.manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getTypeName(), "ALSA");
        EXPECT_EQ (m.manager.getAudioDeviceSetup().inputDeviceName, "Built-in");
        EXPECT_EQ (m.manager.getAudioDeviceSetup().outputDeviceName, "Speakers");
        // JUCE returns null here until a setup has been stored as an explicit choice, so the
        // defaults picked by the policy must count as one.
        ASSERT_NE (m.manager.createStateXml(), nullptr);
    }
}
