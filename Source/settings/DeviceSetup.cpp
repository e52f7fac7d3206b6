/*
 * Converts between device setups, their saved form and the inputs that the session's slots need,
 * and applies a setup under the interface rate policy. Slot inputs are read from the session,
 * reduced to one mask and put into a setup, which applyAudioDeviceSetup then opens. What the
 * device really opened goes back to the session through updateProcessorInputChannels, so that call
 * belongs after an apply.
 */
#include "settings/DeviceSetup.h"

#include "session/Session.h"

namespace vorel::settings
{
std::unique_ptr<juce::XmlElement> createDeviceSetupXml (const juce::String& deviceTypeName,
                                                        const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    auto e = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    e->setAttribute ("deviceType", deviceTypeName);
    e->setAttribute ("audioInputDeviceName", setup.inputDeviceName);
    e->setAttribute ("audioOutputDeviceName", setup.outputDeviceName);
    e->setAttribute ("audioDeviceRate", setup.sampleRate);
    e->setAttribute ("audioDeviceBufferSize", setup.bufferSize);
    // Base 2 text has the highest channel first: channels 0 and 2 give "101".
    if (! setup.useDefaultInputChannels)
        e->setAttribute ("audioDeviceInChans", setup.inputChannels.toString (2));
    if (! setup.useDefaultOutputChannels)
        e->setAttribute ("audioDeviceOutChans", setup.outputChannels.toString (2));
    return e;
}

juce::String applyAudioDeviceSetup (juce::AudioDeviceManager& manager, juce::PropertySet* holderSettings,
                                    juce::AudioDeviceManager::AudioDeviceSetup setup, const InterfaceRateQuery& rateQuery)
{
    if (holderSettings == nullptr || holderSettings->getBoolValue ("followInterfaceSampleRate", true))
    {
        const auto error = checkInterfaceSampleRate (manager.getCurrentDeviceTypeObject(), setup, rateQuery,
                                                     manager.getCurrentAudioDevice());
        // A refused rate returns here, before setAudioDeviceSetup is called.
        if (error.isNotEmpty())
            return error;
    }
    return manager.setAudioDeviceSetup (setup, true);
}

juce::Array<int> getSelectableBufferSizes (juce::AudioIODevice* device)
{
    juce::Array<int> sizes;
    if (device == nullptr)
        return sizes;
    for (int size : device->getAvailableBufferSizes())
        if (size >= 1)
            sizes.addIfNotAlreadyThere (size);
    // A device can run at a size missing from its list; adding it lets a selector show the current
    // size.
    const int current = device->getCurrentBufferSizeSamples();
    if (current > 0)
        sizes.addIfNotAlreadyThere (current);
    sizes.sort();
    return sizes;
}

juce::BigInteger getActiveInputChannels (juce::AudioDeviceManager& manager)
{
    if (auto* device = manager.getCurrentAudioDevice())
        return device->getActiveInputChannels();
    const auto setup = manager.getAudioDeviceSetup();
    return setup.useDefaultInputChannels ? juce::BigInteger() : setup.inputChannels;
}

void updateProcessorInputChannels (Session& session, juce::AudioDeviceManager& manager)
{
    session.setActiveInputChannels (getActiveInputChannels (manager));
}

std::array<SlotInputUse, 10> readSlotInputUses (const Session& session)
{
    std::array<SlotInputUse, 10> uses;
    for (int slot = 0; slot < 10; ++slot)
    {
        const auto status = session.getSlotStatus (slot);
        uses[(size_t) slot] = { status.hasSource, status.inputChannel, status.stereo };
    }
    return uses;
}

// Each slot counts as a whole or not at all. With limit 8, mono input 1 and a stereo pair from 4
// give highest 5 and the mask 0 to 5; with limit 5 the pair is skipped and the mask is 0 to 1.
juce::BigInteger makeSlotInputChannelMask (const std::array<SlotInputUse, 10>& slots, int channelLimit)
{
    int highest = -1;
    for (const auto& slot : slots)
    {
        if (! slot.hasSource || slot.inputChannel < 0)
            continue;
        const int last = slot.stereo ? slot.inputChannel + 1 : slot.inputChannel;
        if (last < channelLimit && last > highest)
            highest = last;
    }
    juce::BigInteger mask;
    // The range is filled without gaps, so an input's position among the open channels equals its
    // channel number.
    if (highest >= 0)
        mask.setRange (0, juce::jmin (highest + 1, 32), true);
    return mask;
}

juce::BigInteger makeSlotInputChannelMask (const Session& session, int channelLimit)
{
    return makeSlotInputChannelMask (readSlotInputUses (session), channelLimit);
}

int getDeviceInputChannelCount (juce::AudioDeviceManager* manager)
{
    if (manager == nullptr)
        return 0;
    if (auto* device = manager->getCurrentAudioDevice())
        return device->getInputChannelNames().size();
    return 0;
}

void applySlotInputChannelsToSetup (const Session& session, juce::AudioDeviceManager* manager,
                                    juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    const int open = getDeviceInputChannelCount (manager);
    // An open device without inputs gives limit 0 and thus an empty mask; 32 applies just when no
    // device is open.
    const int limit = (manager != nullptr && manager->getCurrentAudioDevice() != nullptr) ? open : 32;
    setup.inputChannels = makeSlotInputChannelMask (session, limit);
    setup.useDefaultInputChannels = false;
}
} // namespace vorel::settings
