#pragma once

#include "app/AudioDevicePolicy.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <functional>
#include <memory>

namespace vorel
{
class Session;
}

// Helpers that turn an audio-device setup into its saved form and apply one; shared by the editor, the
// settings panel and the routing restore.
namespace vorel::settings
{
// The saved DEVICESETUP form of a setup (the device manager's own state format); the channel sets are
// written only when the setup does not use the default channels.
std::unique_ptr<juce::XmlElement> createDeviceSetupXml (const juce::String& deviceTypeName,
                                                        const juce::AudioDeviceManager::AudioDeviceSetup& setup);

// Applies a setup as the user's choice. With no settings, or "followInterfaceSampleRate" on, the interface
// rate check runs first and its error is returned without applying. Empty text on success.
juce::String applyAudioDeviceSetup (juce::AudioDeviceManager& manager, juce::PropertySet* holderSettings,
                                    juce::AudioDeviceManager::AudioDeviceSetup setup, const InterfaceRateQuery& rateQuery);

// The device's buffer sizes above 0, plus its current size when missing, ascending.
juce::Array<int> getSelectableBufferSizes (juce::AudioIODevice* device);

// The open device's active inputs; without one, the setup's input set (empty when it uses the defaults).
juce::BigInteger getActiveInputChannels (juce::AudioDeviceManager& manager);
void updateProcessorInputChannels (Session& session, juce::AudioDeviceManager& manager);

// What the input mask needs of a slot.
struct SlotInputUse
{
    bool hasSource = false;
    int inputChannel = -1;
    bool stereo = false;
};
std::array<SlotInputUse, 10> readSlotInputUses (const Session& session);

// Inputs 0 up to the highest channel that a slot with a source uses (a stereo slot uses the next one too),
// counting only slots whose channels lie below the limit; at most 32 channels; empty when none counts.
juce::BigInteger makeSlotInputChannelMask (const std::array<SlotInputUse, 10>& slots, int channelLimit);
juce::BigInteger makeSlotInputChannelMask (const Session& session, int channelLimit);

// The input channel names of the open device (0 without one).
int getDeviceInputChannelCount (juce::AudioDeviceManager* manager);

// The setup opens exactly the inputs the slots use: the limit is the open device's input count, 32 without one.
void applySlotInputChannelsToSetup (const Session& session, juce::AudioDeviceManager* manager,
                                    juce::AudioDeviceManager::AudioDeviceSetup& setup);
} // namespace vorel::settings
