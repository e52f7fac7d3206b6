// Restoring an AUDIO_SETUP, pending routes and the routing check, against a device manager with a fake device type.
#include "settings/AudioRouting.h"
#include "settings/DeviceSetup.h"
#include "support/FakeAudioDeviceType.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace vorel::settings;
using namespace vorel::test;

namespace
{
// Owns a device manager that knows one fake device type, and plays the part of the application
// around AudioRouting. The callbacks given out by host() write to the counters here, so a test can
// tell how often AudioRouting saved or unmuted. Those callbacks point back into this object, so it
// must outlive the AudioRouting made from it; the tests declare it first for that reason.
struct Devices
{
    Devices (juce::StringArray inputs = { "Interface A", "Interface B" }, juce::StringArray outputs = { "Interface A", "Interface B" })
    {
        FakeDeviceConfig config;
        config.typeName = "Fake";
        config.inputNames = inputs;
        config.outputNames = outputs;
        config.inputChannels = 4;
        config.rates = { 44100.0, 48000.0, 96000.0 };
        auto owned = std::make_unique<FakeAudioDeviceType> (config);
        // The manager takes ownership in the next step, so the plain pointer is taken before the
        // move. It lets a test change the device list and count scans later, and is valid only as
        // long as the manager lives.
        type = owned.get();
        manager.addAudioDeviceType (std::move (owned));
        manager.setCurrentAudioDeviceType ("Fake", true);
        // With this off, a restored sample rate can reach the device. The rate policy test turns
        // it on again before it makes its AudioRouting.
        settings.setValue ("followInterfaceSampleRate", false);
    }

    // Returns void because ASSERT_EQ needs that. A failed assertion leaves only this function, and
    // the calling test goes on.
    void open (const juce::String& input, const juce::String& output, double rate = 48000.0, int buffer = 512)
    {
        auto setup = manager.getAudioDeviceSetup();
        setup.inputDeviceName = input;
        setup.outputDeviceName = output;
        setup.sampleRate = rate;
        setup.bufferSize = buffer;
        // Left at true, the manager would pick the input channels itself and the range set below
        // would be lost.
        setup.useDefaultInputChannels = false;
        setup.inputChannels.setRange (0, 2, true);
        ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());
    }

    // The host holds pointers to this object's manager and settings, and lambdas that capture
    // this, so a copy of the returned value still reports to the same counters and clock.
    DeviceHost host()
    {
        DeviceHost h;
        h.manager = &manager;
        h.holderSettings = &settings;
        h.saveDeviceState = [this] { ++saves; };
        h.unmuteHolderInput = [this] { ++unmutes; };
        h.nowMs = [this] { return now; };
        return h;
    }

    juce::AudioDeviceManager manager;
    FakeAudioDeviceType* type = nullptr;
    juce::PropertySet settings;
    // Time in milliseconds as AudioRouting sees it. It moves only when a test adds to it, so the
    // rescan interval is tested without waiting.
    double now = 1000.0;
    int saves = 0, unmutes = 0;
};

// Uses EXPECT_NE since a function that returns a value cannot use the ASSERT macros. Text that
// does not parse fails the test but still returns null to the caller.
std::unique_ptr<juce::XmlElement> element (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    EXPECT_NE (xml, nullptr);
    return xml;
}

// Asks for learning first and then feeds the audio to learn from: five seconds and 4096 samples
// more, which is 244096 samples at 48 kHz. The constant 0.001 is about -60 dB and fills all four
// channels, so the slot gets it whichever of these inputs it listens to.
void learnNoiseFloor (ProcessorHarness& h, int slot)
{
    h.session().requestNoiseFloorLearning (slot);
    juce::AudioBuffer<float> quiet (4, (int) h.sampleRate() * 5 + 4096);
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill (quiet.getWritePointer (c), 0.001f, quiet.getNumSamples());
    h.feed (quiet);
}
} // namespace

TEST (AudioRouting, AMissingOutputKeepsTheCurrentOneAndComesBackWithItsChannelsRateAndBuffer)
{
    ProcessorHarness h (48000.0, 512, 4);
    Devices d;
    d.open ("Interface A", "Interface A");
    AudioRouting routing (h.session(), d.host());

    juce::StringArray messages;
    const auto xml = element (R"(<AUDIO_SETUP inputDevice="Interface A" outputDevice="Interface X" sampleRate="96000.0" bufferSize="1024">
                                   <OUTPUT_CHANNELS useDefault="0"><CHANNEL index="1"/></OUTPUT_CHANNELS></AUDIO_SETUP>)");
    // A missing device is not a failure: the call returns true, reports the device in the messages
    // and keeps its route as pending.
    ASSERT_TRUE (routing.restoreAudioSetup (xml.get(), messages));
    EXPECT_EQ (messages, juce::StringArray { "Output device unavailable: Interface X" });
    auto setup = d.manager.getAudioDeviceSetup();
    EXPECT_EQ (setup.outputDeviceName, "Interface A");
    // The channel list was meant for the missing output, so it is not put on the fallback device.
    // It waits as outputChannelsPending, and the fallback runs with its default channels.
    EXPECT_TRUE (setup.useDefaultOutputChannels);
    EXPECT_EQ (setup.sampleRate, 48000.0) << "the rate waits for the output";
    EXPECT_EQ (setup.bufferSize, 512);
    EXPECT_TRUE (routing.pendingRoutes().outputRoutePending);
    EXPECT_TRUE (routing.pendingRoutes().outputChannelsPending);
    EXPECT_FALSE (routing.pendingRoutes().inputRoutePending);
    EXPECT_EQ (d.unmutes, 1);
    EXPECT_GE (d.saves, 1);

    // Plugged in: the next allowed rescan finds it.
    d.type->setAvailableDevices ({ "Interface A", "Interface B" }, { "Interface A", "Interface B", "Interface X" });
    // Moving the clock by exactly one interval is enough for the next check to look for devices
    // again.
    d.now += AudioRouting::rescanIntervalMs;
    routing.checkAudioRouting (true);
    setup = d.manager.getAudioDeviceSetup();
    EXPECT_EQ (setup.outputDeviceName, "Interface X");
    EXPECT_FALSE (setup.useDefaultOutputChannels);
    // toString (2) writes the lowest bit at the right, so channel index 1 alone reads as "10".
    EXPECT_EQ (setup.outputChannels.toString (2), "10");
    EXPECT_EQ (setup.sampleRate, 96000.0);
    EXPECT_EQ (setup.bufferSize, 1024);
    EXPECT_FALSE (routing.pendingRoutes().outputRoutePending);
    EXPECT_FALSE (routing.pendingRoutes().outputChannelsPending);
}

TEST (AudioRouting, AMissingInputKeepsRateAndBufferUntilItIsBack)
{
    ProcessorHarness h (48000.0, 512, 4);
    Devices d;
    d.open ("Interface A", "Interface A");
    AudioRouting routing (h.session(), d.host());
    juce::StringArray messages;
    const auto xml = element (R"(<AUDIO_SETUP inputDevice="Interface Y" outputDevice="Interface B" sampleRate="44100" bufferSize="256"/>)");
    ASSERT_TRUE (routing.restoreAudioSetup (xml.get(), messages));
    EXPECT_EQ (messages, juce::StringArray { "Input device unavailable: Interface Y" });
    auto setup = d.manager.getAudioDeviceSetup();
    EXPECT_EQ (setup.inputDeviceName, "Interface A");
    EXPECT_EQ (setup.outputDeviceName, "Interface B");
    // The output is available and was switched, yet one missing side is enough to hold back the
    // rate: 44100 waits together with the input.
    EXPECT_EQ (setup.sampleRate, 48000.0);
    EXPECT_TRUE (setup.useDefaultOutputChannels) << "no OUTPUT_CHANNELS: the default channels";

    d.type->setAvailableDevices ({ "Interface A", "Interface B", "Interface Y" }, { "Interface A", "Interface B" });
    // The device is listed again by now, but the clock has not moved since the restore.
    routing.checkAudioRouting (true);
    EXPECT_EQ (d.manager.getAudioDeviceSetup().inputDeviceName, "Interface A") << "no rescan before the interval";
    d.now += AudioRouting::rescanIntervalMs;
    routing.checkAudioRouting (true);
    setup = d.manager.getAudioDeviceSetup();
    EXPECT_EQ (setup.inputDeviceName, "Interface Y");
    EXPECT_EQ (setup.sampleRate, 44100.0);
    EXPECT_EQ (setup.bufferSize, 256);
    EXPECT_FALSE (routing.pendingRoutes().inputRoutePending);
}

TEST (AudioRouting, MessagesFlagsAndTheFallbackText)
{
    ProcessorHarness h (48000.0, 512, 4);
    Devices d;
    d.open ("Interface A", "Interface A");
    AudioRouting routing (h.session(), d.host());
    h.session().setSlotInputChannel (1, 3, true); // a stereo slot on the last input of a four-input device

    juce::StringArray messages;
    const auto xml = element (R"(<AUDIO_SETUP inputDevice="Gone In" outputDevice="Gone Out" muteInput="1">
                                   <OUTPUT_CHANNELS useDefault="0"><CHANNEL index="-1"/><CHANNEL/><CHANNEL index="0"/></OUTPUT_CHANNELS></AUDIO_SETUP>)");
    ASSERT_TRUE (routing.restoreAudioSetup (xml.get(), messages));
    // Adds the notice for the slot whose input the device cannot serve, after the two device
    // messages from the restore. The order is checked below: output, input, then slot.
    routing.collectUnavailableInputNotices (messages);
    ASSERT_EQ (messages.size(), 3) << messages.joinIntoString (" | ");
    EXPECT_EQ (messages[0], "Output device unavailable: Gone Out");
    EXPECT_EQ (messages[1], "Input device unavailable: Gone In");
    EXPECT_TRUE (messages[2].endsWith (" input is temporarily unavailable; routing will be restored automatically"));
    // The three notices collected here are replaced by one general sentence, while the two plain
    // texts below are kept, one on each line.
    EXPECT_EQ (presetFallbackText (messages), "Some preset audio routes are unavailable. Missing routes were set to None.");
    EXPECT_EQ (presetFallbackText ({ "one", "two" }), "one\ntwo");
    EXPECT_TRUE (h.session().isOutputMuted()) << "\"muteInput\" stands in for \"outputMuted\"";
    EXPECT_EQ (routing.pendingRoutes().wantedOutputChannels.toString (2), "1") << "index -1 and a missing index are ignored";

    const auto plain = element (R"(<AUDIO_SETUP inputDevice="Interface A" outputDevice="Interface A"/>)");
    // The array still holds the three notices from above, which would make the empty check below
    // fail.
    messages.clear();
    // A later restore that finds both devices replaces the earlier one: the pending routes are
    // dropped. Without a mute attribute the output is unmuted again.
    ASSERT_TRUE (routing.restoreAudioSetup (plain.get(), messages));
    EXPECT_TRUE (messages.isEmpty());
    EXPECT_FALSE (h.session().isOutputMuted());
    EXPECT_FALSE (routing.pendingRoutes().inputRoutePending || routing.pendingRoutes().outputRoutePending);

    // A default DeviceHost has no manager. The restore then reports failure, and the signature is
    // an empty string.
    AudioRouting withoutHost (h.session(), DeviceHost {});
    EXPECT_FALSE (withoutHost.restoreAudioSetup (plain.get(), messages));
    EXPECT_EQ (withoutHost.buildAudioRoutingSignature(), juce::String());
}

TEST (AudioRouting, TheFirstCheckStoresTheSignatureAndAChangeResetsTheNoiseFloorsOnce)
{
    ProcessorHarness h (48000.0, 512, 4);
    auto& p = h.session();
    Devices d;
    d.open ("Interface A", "Interface A", 48000.0, 512);
    AudioRouting routing (h.session(), d.host());
    // The signature joins the device names, rate, buffer size and channels. Its channel digits
    // start with channel 0 at the left, the reverse of toString (2), so channels 0 and 1 give the
    // leading "11".
    EXPECT_EQ (routing.buildAudioRoutingSignature(), "Interface A|Interface A|48000|512|11000000000000000000000000000000");

    // The first check hands the device's inputs to the processor (a changed input map is the processor's own
    // reason to forget its floors) and only stores the signature.
    EXPECT_EQ (routing.checkAudioRouting (true), AudioRouting::Change::none);
    // Learned only after the first check, since that check may itself make the processor forget
    // its floors.
    learnNoiseFloor (h, 0);
    ASSERT_TRUE (p.isSlotNoiseFloorLearned (0));
    EXPECT_EQ (routing.checkAudioRouting (true), AudioRouting::Change::none);
    EXPECT_TRUE (p.isSlotNoiseFloorLearned (0)) << "an unchanged routing keeps the floors";

    d.open ("Interface A", "Interface A", 48000.0, 1024);
    // The floor is learned again after the device was reopened and before the check, so that its
    // loss can only come from the check.
    learnNoiseFloor (h, 0);
    EXPECT_EQ (routing.checkAudioRouting (true), AudioRouting::Change::changed);
    EXPECT_FALSE (p.isSlotNoiseFloorLearned (0));
    learnNoiseFloor (h, 0);
    // The check before this one stored the new signature, so the same change is not reported again
    // and the floor just learned stays.
    EXPECT_EQ (routing.checkAudioRouting (true), AudioRouting::Change::none);
    EXPECT_TRUE (p.isSlotNoiseFloorLearned (0));

    d.open ("Interface A", "Interface A", 44100.0, 1024);
    // The rate differs from the stored signature, so only the false argument keeps this check from
    // resetting the floors.
    EXPECT_EQ (routing.checkAudioRouting (false), AudioRouting::Change::none) << "no reset when not asked";
    EXPECT_TRUE (p.isSlotNoiseFloorLearned (0));
}

TEST (AudioRouting, ALostDeviceIsRescannedAtMostEveryTwoSecondsAndReopensWhenItIsBack)
{
    ProcessorHarness h (48000.0, 512, 4);
    Devices d;
    d.open ("Interface A", "Interface A");
    AudioRouting routing (h.session(), d.host());
    routing.checkAudioRouting (true);
    // Taken after the first check, so that the scans made while setting up are not counted.
    const int scansBefore = d.type->scanCount();

    // The interface goes away: its device stops and it is no longer listed.
    d.type->disconnectOpenDevices();
    d.type->setAvailableDevices ({ "Interface B" }, { "Interface B" });
    for (int block = 0; block < 21; ++block) // ten seconds of checks, one every 480 ms
    {
        routing.checkAudioRouting (true);
        d.now += 480.0;
    }
    EXPECT_TRUE (routing.pendingRoutes().inputRoutePending);
    EXPECT_TRUE (routing.pendingRoutes().outputRoutePending);
    // No restore asked for this device: the check itself remembers the interface that was running
    // when it was lost.
    EXPECT_EQ (routing.pendingRoutes().wantedInputDevice, "Interface A");
    // With an interval of two seconds, a check 1920 ms after a scan is too early and the one at
    // 2400 ms is the next to scan. That gives scans at 0, 2400, 4800, 7200 and 9600 ms, five in
    // all, and the bounds leave room for one more or less.
    EXPECT_LE (d.type->scanCount() - scansBefore, 6) << "the device list is not rescanned at every check";
    EXPECT_GE (d.type->scanCount() - scansBefore, 4);

    d.type->setAvailableDevices ({ "Interface A", "Interface B" }, { "Interface A", "Interface B" });
    // Five more checks span 2400 ms, longer than the interval, so one of them may rescan wherever
    // the last scan fell. The loop ends as soon as the input is no longer pending.
    for (int block = 0; block < 5 && routing.pendingRoutes().inputRoutePending; ++block)
    {
        d.now += 480.0;
        routing.checkAudioRouting (true);
    }
    auto* device = d.manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    // A device object can exist and be closed, so finding one is not enough to show that it was
    // reopened.
    EXPECT_TRUE (device->isOpen());
    EXPECT_EQ (device->getName(), "Interface A");
    EXPECT_FALSE (routing.pendingRoutes().inputRoutePending || routing.pendingRoutes().outputRoutePending);
}

TEST (AudioRouting, TheRatePolicyRefusesWhatTheInterfaceCannotRun)
{
    ProcessorHarness h (48000.0, 512, 4);
    Devices d;
    d.open ("Interface A", "Interface A");
    d.settings.setValue ("followInterfaceSampleRate", true);
    AudioRouting routing (h.session(), d.host());
    juce::StringArray messages;
    // The fake interface runs at its own rate (48 kHz); the policy keeps it whatever the element asks.
    const auto xml = element (R"(<AUDIO_SETUP inputDevice="Interface A" outputDevice="Interface B" sampleRate="96000"/>)");
    ASSERT_TRUE (routing.restoreAudioSetup (xml.get(), messages));
    EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString (" | ");
    // 96000 is among the rates the fake device offers, so it is the policy that holds the rate at
    // 48000. Only the rate is refused: the output still changes, and no message is shown.
    EXPECT_EQ (d.manager.getAudioDeviceSetup().sampleRate, 48000.0);
    EXPECT_EQ (d.manager.getAudioDeviceSetup().outputDeviceName, "Interface B");
}

TEST (AudioRouting, ADeviceMissingAtStartIsWaitedForAndNothingOverwritesTheSavedChoice)
{
    ProcessorHarness h (48000.0, 512, 4);
    Devices d ({ "Interface B" }, { "Interface B" });
    // As the application starts when its saved interface is missing: no device at all.
    auto none = d.manager.getAudioDeviceSetup();
    // Empty names on both sides make the manager close its device. Passing false below keeps this
    // from counting as the user's choice.
    none.inputDeviceName = none.outputDeviceName = {};
    ASSERT_EQ (d.manager.setAudioDeviceSetup (none, false), juce::String());
    ASSERT_EQ (d.manager.getCurrentAudioDevice(), nullptr);
    AudioRouting routing (h.session(), d.host());
    // The form in which the JUCE device manager stores its own state, which differs from the
    // AUDIO_SETUP element used in the other tests.
    const auto saved = element (R"(<DEVICESETUP deviceType="Fake" audioInputDeviceName="Interface A" audioOutputDeviceName="Interface A" audioDeviceRate="96000.0" audioDeviceBufferSize="256"/>)");
    routing.rememberUnopenedDevice (saved.get());
    EXPECT_TRUE (routing.pendingRoutes().inputRoutePending);
    EXPECT_EQ (routing.applyFollowInterfaceSampleRate(), juce::String()) << "no device: nothing to re-apply";
    routing.checkAudioRouting (true);
    // Interface B is available the whole time but is not opened in place of the missing one.
    EXPECT_EQ (d.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (d.saves, 0) << "a setup that opened nothing is never saved over the user's choice";

    const auto otherType = element (R"(<DEVICESETUP deviceType="ALSA" audioInputDeviceName="hw:1"/>)");
    // A second AudioRouting, so that the route pending in the first one is left as it is for the
    // steps below.
    AudioRouting other (h.session(), d.host());
    other.rememberUnopenedDevice (otherType.get());
    EXPECT_FALSE (other.pendingRoutes().inputRoutePending) << "a device of another type is not waited for";

    d.type->setAvailableDevices ({ "Interface A", "Interface B" }, { "Interface A", "Interface B" });
    d.now += AudioRouting::rescanIntervalMs;
    routing.checkAudioRouting (true);
    auto* device = d.manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->isOpen());
    // The rate and buffer size come from the remembered element, so the device returns with its
    // saved settings and not just by name.
    EXPECT_EQ (d.manager.getAudioDeviceSetup().sampleRate, 96000.0);
    EXPECT_EQ (d.manager.getAudioDeviceSetup().bufferSize, 256);
    EXPECT_EQ (d.saves, 1) << "the working device is saved";
}
