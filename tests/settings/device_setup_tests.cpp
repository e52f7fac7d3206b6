// The device-setup helpers: the saved DEVICESETUP form, buffer sizes and the inputs the slots need.
#include "settings/DeviceSetup.h"
#include "support/FakeAudioDeviceType.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace vorel::settings;

TEST (DeviceSetupXml, WritesTheManagersOwnFormWithChannelsOnlyWhenChosen)
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = "In";
    setup.outputDeviceName = "Out";
    setup.sampleRate = 48000.0;
    setup.bufferSize = 256;
    // With both default flags set the form carries no channel attributes. The exact string below
    // fixes that, along with the attribute order and the rate printed as 48000.0.
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    EXPECT_EQ (createDeviceSetupXml ("JACK", setup)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               R"(<DEVICESETUP deviceType="JACK" audioInputDeviceName="In" audioOutputDeviceName="Out" audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>)");

    setup.useDefaultInputChannels = false;
    // Bits 0 to 5 print as "111111" and bit 1 alone as "10", because base 2 text puts the highest
    // channel first and drops leading zeros.
    setup.inputChannels.setRange (0, 6, true);
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.setBit (1);
    const auto xml = createDeviceSetupXml ("ALSA", setup);
    EXPECT_EQ (xml->getStringAttribute ("audioDeviceInChans"), "111111");
    EXPECT_EQ (xml->getStringAttribute ("audioDeviceOutChans"), "10");
    EXPECT_EQ (xml->getStringAttribute ("audioDeviceRate"), "48000.0");
}

TEST (SlotInputMask, OpensInputsUpToTheHighestChannelASlotUses)
{
    struct Case
    {
        const char* what;
        // Each use holds whether the slot has a source, its zero-based input (-1 for none), and
        // whether it also takes the next input.
        std::array<SlotInputUse, 10> slots;
        // A use counts only if all its channels lie below this number. With limit 4 a stereo slot
        // on index 3 would need index 4, so it is dropped whole and the slot on index 1 alone
        // gives "11".
        int limit;
        const char* mask; // most significant channel first, empty for none
    };
    std::array<SlotInputUse, 10> none {};
    auto with = [] (std::initializer_list<std::pair<int, SlotInputUse>> uses) {
        std::array<SlotInputUse, 10> a {};
        for (auto& [slot, use] : uses)
            a[(size_t) slot] = use;
        return a;
    };
    const Case cases[] = {
        { "no slot", none, 32, "" },
        { "one slot on input 5 opens inputs 1 to 6", with ({ { 0, { true, 5, false } } }), 32, "111111" },
        { "a stereo slot uses the next input", with ({ { 3, { true, 2, true } } }), 32, "1111" },
        { "a slot without a source does not count", with ({ { 0, { false, 9, false } }, { 1, { true, 1, false } } }), 32, "11" },
        { "channels at the limit do not count", with ({ { 0, { true, 3, true } }, { 1, { true, 1, false } } }), 4, "11" },
        { "instrument routing has no input", with ({ { 0, { true, -1, false } } }), 32, "" },
        { "at most 32 channels", with ({ { 0, { true, 40, false } } }), 64, "11111111111111111111111111111111" },
    };
    for (const auto& c : cases)
    {
        const auto mask = makeSlotInputChannelMask (c.slots, c.limit);
        // A zero BigInteger prints as "0", so an empty mask is turned into an empty string before
        // the comparison.
        EXPECT_EQ (mask.isZero() ? juce::String() : mask.toString (2), juce::String (c.mask)) << c.what;
    }
}

TEST (SlotInputMask, TheProcessorsSlotsAndTheSetupTheyGive)
{
    vorel::test::ProcessorHarness h;
    auto& session = h.session();
    // Slot index 2 takes inputs 6 and 7 counted from zero, so the highest bit is 7 and the mask
    // has eight ones.
    session.setSlotInputChannel (2, 6, true);
    const auto mask = makeSlotInputChannelMask (session, 32);
    EXPECT_EQ (mask.toString (2), "11111111") << "slot 1 sits on input 1 after a new session; slot 3 on inputs 7 and 8";

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    // Set to true first, so that the check below proves the call clears it; otherwise the explicit
    // mask would be ignored.
    setup.useDefaultInputChannels = true;
    applySlotInputChannelsToSetup (session, nullptr, setup);
    EXPECT_FALSE (setup.useDefaultInputChannels);
    EXPECT_EQ (setup.inputChannels, mask);
}

TEST (SelectableBufferSizes, AvailableSizesAndTheCurrentOneInOrder)
{
    vorel::test::FakeDeviceConfig config;
    config.inputNames = { "In" };
    config.outputNames = { "Out" };
    // An odd size on purpose: the expected list has 300 sorted between 256 and 512, not added at
    // the end.
    config.blockSize = 300;
    vorel::test::FakeAudioDeviceType type (config);
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("Out", "In"));
    ASSERT_NE (device, nullptr);
    // The masks are bit patterns: 1 opens the first input, 3 opens outputs 1 and 2.
    device->open (juce::BigInteger (1), juce::BigInteger (3), 48000.0, 300);
    EXPECT_EQ (getSelectableBufferSizes (device.get()), (juce::Array<int> { 256, 300, 512, 1024 }));
    EXPECT_TRUE (getSelectableBufferSizes (nullptr).isEmpty());
}
