/*
 * Checks how the audio setup is written to an AUDIO_SETUP element and read back from it. Several
 * tests fill an AudioSetupSource by hand, turn it into XML with createAudioSetupXml and compare
 * attributes and channel lists; another takes the source from a running fake device and a session.
 * The way back goes through readAudioSetupXml, which returns a request with optional values and a
 * list of problems instead of failing. The saved export naming outlives a single call, so the test
 * that changes it clears it again at its end.
 */
#include "settings/AudioSetupXml.h"
#include "settings/UiSettings.h"
#include "support/FakeAudioDeviceType.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace vorel::settings;

namespace
{
// A setup with both channel sets chosen explicitly; no device is opened for it. The outputs are 2
// and 3, not 0 and 1, so code that wrote a channel count or a position in place of the channel
// index would be noticed.
juce::AudioDeviceManager::AudioDeviceSetup deviceSetup()
{
    juce::AudioDeviceManager::AudioDeviceSetup s;
    s.inputDeviceName = "Scarlett In";
    s.outputDeviceName = "Scarlett Out";
    s.sampleRate = 44100.0;
    s.bufferSize = 256;
    s.inputChannels.setRange (0, 4, true);
    s.useDefaultInputChannels = false;
    s.outputChannels.setBit (2);
    s.outputChannels.setBit (3);
    s.useDefaultOutputChannels = false;
    return s;
}

// Returns the index attributes as text, in document order, without turning them into numbers. A
// null parent gives an empty list, so a missing element shows up as a failed comparison and not as
// a crash.
juce::StringArray channelIndices (const juce::XmlElement* parent)
{
    juce::StringArray out;
    if (parent != nullptr)
        for (auto* c : parent->getChildWithTagNameIterator ("CHANNEL"))
            out.add (c->getStringAttribute ("index"));
    return out;
}
} // namespace

TEST (AudioSetupXml, WritesTheCurrentSetupWhileNothingIsPending)
{
    AudioSetupSource source;
    source.hasDeviceManager = true;
    source.current = deviceSetup();
    source.outputMuted = true;
    source.namingTemplate = "{instrument}_{rr}";
    // A preset asked for other values, but no route is pending: the device's values are written.
    source.pending.wantedSampleRate = 96000.0;
    source.pending.wantedBufferSize = 64;
    source.pending.wantedOutputDevice = "Other";

    const auto xml = createAudioSetupXml (source);
    EXPECT_EQ (xml->getTagName(), "AUDIO_SETUP");
    EXPECT_EQ (xml->getStringAttribute ("inputDevice"), "Scarlett In");
    EXPECT_EQ (xml->getStringAttribute ("outputDevice"), "Scarlett Out");
    EXPECT_EQ (xml->getStringAttribute ("sampleRate"), "44100.0");
    EXPECT_EQ (xml->getStringAttribute ("bufferSize"), "256");
    // Stays "0" although the output is muted: the mute state is written to outputMuted, which the
    // reader prefers when both are there.
    EXPECT_EQ (xml->getStringAttribute ("muteInput"), "0");
    EXPECT_EQ (xml->getStringAttribute ("outputMuted"), "1");
    EXPECT_EQ (xml->getStringAttribute ("namingTemplate"), "{instrument}_{rr}");
    // The layout is empty at this point, and an empty layout is left out altogether. It appears
    // once the source has one, further down.
    EXPECT_FALSE (xml->hasAttribute ("namingLayoutV1"));
    // Attribute order as written: inputDevice first, namingTemplate last.
    EXPECT_EQ (xml->getAttributeName (0), "inputDevice");
    EXPECT_EQ (xml->getAttributeName (xml->getNumAttributes() - 1), "namingTemplate");

    EXPECT_EQ (channelIndices (xml->getChildByName ("INPUT_CHANNELS")), juce::StringArray ({ "0", "1", "2", "3" }));
    auto* outputs = xml->getChildByName ("OUTPUT_CHANNELS");
    ASSERT_NE (outputs, nullptr);
    EXPECT_EQ (outputs->getStringAttribute ("useDefault"), "0");
    EXPECT_EQ (channelIndices (outputs), juce::StringArray ({ "2", "3" }));
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "INPUT_CHANNELS");
    EXPECT_EQ (xml->getChildElement (1)->getTagName(), "OUTPUT_CHANNELS");

    source.namingLayout = "<NAMING_LAYOUT version=\"1\"/>";
    // A rate with a fraction must keep it, while a whole rate is written with ".0".
    source.current.sampleRate = 44100.5;
    const auto withLayout = createAudioSetupXml (source);
    EXPECT_EQ (withLayout->getStringAttribute ("namingLayoutV1"), "<NAMING_LAYOUT version=\"1\"/>");
    EXPECT_EQ (withLayout->getStringAttribute ("sampleRate"), "44100.5");
}

TEST (AudioSetupXml, WritesTheWantedRouteWhileItIsPending)
{
    AudioSetupSource source;
    source.hasDeviceManager = true;
    source.current = deviceSetup();
    // The usual state while a device is missing: the manager runs a fallback with default
    // channels, and the pending part remembers what was asked for. Writing the fallback would lose
    // the user's choice at the next save.
    source.current.outputDeviceName = "Fallback Out";
    source.current.useDefaultOutputChannels = true;
    source.pending.wantedOutputDevice = "Missing Out";
    source.pending.wantedInputDevice = "Missing In";
    source.pending.wantedSampleRate = 96000.0;
    source.pending.wantedBufferSize = 128;
    source.pending.wantedUseDefaultOutputChannels = false;
    source.pending.wantedOutputChannels.setBit (5);
    source.pending.outputRoutePending = true;
    source.pending.outputChannelsPending = true;

    auto xml = createAudioSetupXml (source);
    EXPECT_EQ (xml->getStringAttribute ("outputDevice"), "Missing Out");
    EXPECT_EQ (xml->getStringAttribute ("inputDevice"), "Scarlett In") << "the input route is not pending";
    // A single pending side is enough for the wanted rate and buffer size to replace those of the
    // running device.
    EXPECT_EQ (xml->getStringAttribute ("sampleRate"), "96000.0");
    EXPECT_EQ (xml->getStringAttribute ("bufferSize"), "128");
    auto* outputs = xml->getChildByName ("OUTPUT_CHANNELS");
    EXPECT_EQ (outputs->getStringAttribute ("useDefault"), "0");
    EXPECT_EQ (channelIndices (outputs), juce::StringArray ({ "5" }));

    // Now only the input waits. The wanted output name and channels are still filled in, but
    // without their flags the running device's values must be written.
    source.pending.outputRoutePending = false;
    source.pending.outputChannelsPending = false;
    source.pending.inputRoutePending = true;
    // Zero stands for no wish, so the size falls back to the 256 of the current setup even while a
    // route is pending.
    source.pending.wantedBufferSize = 0;
    xml = createAudioSetupXml (source);
    EXPECT_EQ (xml->getStringAttribute ("inputDevice"), "Missing In");
    EXPECT_EQ (xml->getStringAttribute ("outputDevice"), "Fallback Out");
    EXPECT_EQ (xml->getStringAttribute ("bufferSize"), "256") << "a wanted size below 1 means none";
    EXPECT_EQ (xml->getChildByName ("OUTPUT_CHANNELS")->getStringAttribute ("useDefault"), "1");
}

TEST (AudioSetupXml, EmptyWithoutADeviceManager)
{
    vorel::test::ProcessorHarness h;
    // The harness supplies no device manager here. The result is still an element, not null, but a
    // bare one without attributes or children.
    const auto xml = createAudioSetupXml (h.session(), PendingAudioRoutes {});
    EXPECT_EQ (xml->getTagName(), "AUDIO_SETUP");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    EXPECT_EQ (xml->getNumChildElements(), 0);
}

TEST (AudioSetupXml, ReadsTheRunningDeviceMuteAndNaming)
{
    vorel::test::FakeDeviceConfig config;
    config.inputNames = { "Fake In" };
    config.outputNames = { "Fake Out" };
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::make_unique<vorel::test::FakeAudioDeviceType> (config));
    manager.setCurrentAudioDeviceType ("Fake", true);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = "Fake In";
    setup.outputDeviceName = "Fake Out";
    setup.sampleRate = 48000.0;
    setup.bufferSize = 512;
    // The range below only counts with the default turned off; it is what the "0" and "1" in the
    // channel list come from.
    setup.useDefaultInputChannels = false;
    setup.inputChannels.setRange (0, 2, true);
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");

    vorel::test::ProcessorHarness h;
    h.session().setOutputMuted (true);
    vorel::saveExportNaming ("{instrument}_{velocity}", "");
    // The empty second argument means that no route is pending, so the names, rate and size must
    // come from the manager.
    const auto xml = createAudioSetupXml (currentAudioSetupSource (h.session(), {}, &manager));
    EXPECT_EQ (xml->getStringAttribute ("inputDevice"), "Fake In");
    EXPECT_EQ (xml->getStringAttribute ("outputDevice"), "Fake Out");
    EXPECT_EQ (xml->getStringAttribute ("sampleRate"), "48000.0");
    EXPECT_EQ (xml->getStringAttribute ("bufferSize"), "512");
    EXPECT_EQ (xml->getStringAttribute ("outputMuted"), "1");
    EXPECT_EQ (xml->getStringAttribute ("namingTemplate"), "{instrument}_{velocity}");
    EXPECT_EQ (channelIndices (xml->getChildByName ("INPUT_CHANNELS")), juce::StringArray ({ "0", "1" }));
    manager.closeAudioDevice();
    // Clears the stored naming for the tests that follow. Only EXPECT checks stand between the
    // save and this line, so a failed one does not skip it.
    vorel::saveExportNaming ({}, {});
}

TEST (AudioSetupXml, ReadBackRoundTripsAndBoundsHostileValues)
{
    AudioSetupSource source;
    source.hasDeviceManager = true;
    source.current = deviceSetup();
    source.namingTemplate = "{rr}";
    source.namingLayout = "<L/>";
    // The element is a temporary that is destroyed at the end of this statement, so the request
    // must hold its own values to be used afterwards.
    const auto request = readAudioSetupXml (*createAudioSetupXml (source));
    EXPECT_TRUE (request.problems.isEmpty());
    EXPECT_EQ (request.inputDevice, "Scarlett In");
    EXPECT_EQ (request.outputDevice, "Scarlett Out");
    EXPECT_EQ (request.sampleRate, 44100.0);
    EXPECT_EQ (request.bufferSize, 256);
    EXPECT_FALSE (request.useDefaultOutputChannels);
    // Bits 2 and 3, with the lowest bit at the right.
    EXPECT_EQ (request.outputChannels.toString (2), "1100");
    EXPECT_FALSE (request.outputMuted);
    EXPECT_EQ (request.namingTemplate, "{rr}");
    EXPECT_EQ (request.namingLayout, "<L/>");

    // Missing values take the reader's defaults.
    const auto empty = readAudioSetupXml (juce::XmlElement ("AUDIO_SETUP"));
    // An absent value stays apart from a zero, so the caller can tell that no rate or size was
    // asked for.
    EXPECT_FALSE (empty.sampleRate.has_value());
    EXPECT_FALSE (empty.bufferSize.has_value());
    EXPECT_TRUE (empty.useDefaultOutputChannels);
    EXPECT_TRUE (empty.outputChannels.isZero());
    EXPECT_FALSE (empty.outputMuted);
    EXPECT_EQ (empty.namingTemplate, vorel::defaultNamingTemplate);

    // A null channels text means that only the highest bit is compared; problems is the number of
    // messages expected from the reader.
    struct Case { const char* xml; bool muted; const char* channels; int problems; };
    // The first three rows show that outputMuted decides when both attributes are there, even when
    // it says no, and that a leading space is accepted. In the fourth row, indices 7 and 0 remain,
    // which gives "10000001". In the fifth, 255 is the highest index that gets through.
    const Case cases[] = {
        { "<AUDIO_SETUP muteInput=\"1\"/>", true, "0", 0 },
        { "<AUDIO_SETUP muteInput=\"1\" outputMuted=\"no\"/>", false, "0", 0 },
        { "<AUDIO_SETUP outputMuted=\" yes\"/>", true, "0", 0 },
        // "-1" and a missing index are skipped; "7abc" reads as 7, "abc" as 0.
        { "<AUDIO_SETUP><OUTPUT_CHANNELS useDefault=\"0\"><CHANNEL index=\"-1\"/><CHANNEL/>"
          "<CHANNEL index=\"7abc\"/><CHANNEL index=\"abc\"/></OUTPUT_CHANNELS></AUDIO_SETUP>", false, "10000001", 0 },
        // Huge indices never reach a channel set.
        { "<AUDIO_SETUP><OUTPUT_CHANNELS><CHANNEL index=\"2147483647\"/><CHANNEL index=\"99999999999999999999\"/>"
          "<CHANNEL index=\"256\"/><CHANNEL index=\"255\"/></OUTPUT_CHANNELS></AUDIO_SETUP>", false, nullptr, 1 },
        { "<AUDIO_SETUP sampleRate=\"nan\"/>", false, "0", 1 },
        { "<AUDIO_SETUP sampleRate=\"1e999\"/>", false, "0", 1 },
        { "<AUDIO_SETUP sampleRate=\"inf\" bufferSize=\"99999999999\"/>", false, "0", 2 },
    };
    for (const auto& c : cases)
    {
        const auto e = juce::parseXML (c.xml);
        ASSERT_NE (e, nullptr) << c.xml;
        const auto r = readAudioSetupXml (*e);
        EXPECT_EQ (r.outputMuted, c.muted) << c.xml;
        // Problems are not counted for each bad index: the fifth row has three that are too large
        // and yields one message. An unusable rate and an unusable buffer size count separately,
        // hence the two in the last row.
        EXPECT_EQ (r.problems.size(), c.problems) << c.xml << ": " << r.problems.joinIntoString ("|");
        // With bit 255 set, the binary text would be 256 digits long, so that row checks the
        // highest bit instead.
        if (c.channels != nullptr)
            EXPECT_EQ (r.outputChannels.toString (2), c.channels) << c.xml;
        else
            EXPECT_EQ (r.outputChannels.getHighestBit(), 255) << c.xml;
        // Holds for each row: a rate may be absent, but one that is present must be finite before
        // it gets near a device.
        EXPECT_FALSE (r.sampleRate.has_value() && ! std::isfinite (*r.sampleRate));
    }
}

TEST (AudioSetupXml, TextHelpers)
{
    EXPECT_EQ (formatSampleRate (48000.0), "48000.0");
    EXPECT_EQ (formatSampleRate (44100.25), "44100.25");
    // Writing "nan" would produce text that the reader reports as a problem, so a number that is
    // not finite here becomes "0.0".
    EXPECT_EQ (formatSampleRate (std::nan ("")), "0.0");
    // Leading spaces are skipped and reading stops at the first character that is not a digit.
    // Without any digit at the start the result is 0, as for "x9" below.
    EXPECT_EQ (readLeadingInteger ("  42x"), 42);
    EXPECT_EQ (readLeadingInteger ("-3"), -3);
    EXPECT_EQ (readLeadingInteger ("x9"), 0);
    // The number does not fit in 64 bits. It must come out large and not wrap to a small or
    // negative value, or a range check on the result could let it through.
    EXPECT_GT (readLeadingInteger ("123456789012345678901234567890"), 1'000'000'000'000ll);
    for (const char* yes : { "1", "true", "T", "yes", " Y" })
        EXPECT_TRUE (readXmlFlag (yes)) << yes;
    // Anything outside the accepted words is false, including the empty text and "2": a number
    // other than 1 does not count as true.
    for (const char* no : { "0", "false", "", "no", "2" })
        EXPECT_FALSE (readXmlFlag (no)) << no;
}
