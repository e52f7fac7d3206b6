/*
 * Applies audio device setups and holds on to whatever could not be opened, so that it can be
 * applied later. Restoring a setup, a saved device that did not open and a device that stopped all
 * fill the same pending record of wanted names, rate, buffer size and output channels.
 * checkAudioRouting drives the recovery: it rescans at a limited rate, applies what is listed
 * again and compares a text signature of the routing with the last one. After a setup is applied,
 * the active inputs go to the processor before the device state is saved.
 */
#include "settings/AudioRouting.h"

#include "app/StandaloneHolderAccess.h"
#include "session/Session.h"
#include "settings/UiSettings.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace vorel::settings
{
// With no standalone holder, the result carries only the rate query and the clock. Otherwise the
// manager, settings and both callbacks point into the holder, so they must not be used once it is
// gone.
DeviceHost DeviceHost::standalone()
{
    DeviceHost host;
    host.rateQuery = [] (const juce::String& name, bool isInput) { return queryInterfaceSampleRate (name, isInput); };
    host.nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    auto* holder = app::standaloneHolder();
    if (holder == nullptr)
        return host;
    host.manager = &holder->deviceManager;
    host.holderSettings = holder->settings.get();
    host.saveDeviceState = [holder] { holder->saveAudioDeviceState(); };
    host.unmuteHolderInput = [holder] { holder->getMuteInputValue().setValue (false); };
    return host;
}

AudioRouting::AudioRouting (Session& s, DeviceHost h) : session (s), host (std::move (h))
{
    // rescan() and rescanAllowed() call the clock without checking it, so a host that brings none
    // gets the default here.
    if (! host.nowMs)
        host.nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    if (host.manager != nullptr)
        host.manager->addChangeListener (this);
}

// The manager is reached through a plain pointer and must still exist here, since the listener
// registered in the constructor has to be taken off it.
AudioRouting::~AudioRouting()
{
    if (host.manager != nullptr)
        host.manager->removeChangeListener (this);
}

// Dereferences the manager unchecked, so callers test host.available() first. They take an empty
// result as success and other text as the error.
juce::String AudioRouting::applyWithRatePolicy (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    return applyAudioDeviceSetup (*host.manager, host.holderSettings, setup, host.rateQuery);
}

void AudioRouting::handActiveInputsToProcessor()
{
    if (host.manager != nullptr)
        updateProcessorInputChannels (session, *host.manager);
}

void AudioRouting::saveDeviceState()
{
    // Only a working device is saved: a setup that opened nothing must not replace the user's saved choice.
    auto* device = host.manager != nullptr ? host.manager->getCurrentAudioDevice() : nullptr;
    if (host.saveDeviceState && device != nullptr && device->isOpen())
        host.saveDeviceState();
}

// Stamps the time and clears the change flag together, which makes rescanAllowed() refuse another
// scan until the interval has passed or the flag is raised again.
void AudioRouting::rescan (juce::AudioIODeviceType& type)
{
    type.scanForDevices();
    ++rescans;
    lastRescanMs = host.nowMs();
    deviceListMayHaveChanged = false;
}

// Returns false only when there is no host or no element to work from. Missing devices and a
// failed apply still return true and are reported through messages.
bool AudioRouting::restoreAudioSetup (const juce::XmlElement* element, juce::StringArray& messages)
{
    if (! host.available() || element == nullptr)
        return false;

    auto copy = host.manager->getAudioDeviceSetup();
    const auto request = readAudioSetupXml (*element);
    messages.addArray (request.problems);

    pending.wantedInputDevice = request.inputDevice;
    pending.wantedOutputDevice = request.outputDevice;
    // A rate or buffer size absent from the request falls back to the one in the current setup.
    pending.wantedSampleRate = request.sampleRate.value_or (copy.sampleRate);
    pending.wantedBufferSize = request.bufferSize.value_or (copy.bufferSize);
    pending.wantedUseDefaultOutputChannels = request.useDefaultOutputChannels;
    pending.wantedOutputChannels = request.outputChannels;
    // resolve() below only ever raises a flag, so flags left from an earlier setup must be gone
    // before it runs.
    pending.clearPending();

    if (auto* type = host.manager->getCurrentDeviceTypeObject())
    {
        rescan (*type);
        auto resolve = [&] (const juce::String& wanted, bool isInput, bool& flag, juce::String& device, const char* text)
        {
            // No wanted name means no pending route: the current device name stays in the setup.
            if (wanted.isEmpty())
                return;
            const auto names = type->getDeviceNames (isInput);
            if (names.contains (wanted))
            {
                device = wanted;
                return;
            }
            flag = true;
            messages.add (juce::String (text) + wanted);
            if (! names.contains (device) && ! names.isEmpty())
                device = names[0];
        };
        resolve (pending.wantedOutputDevice, false, pending.outputRoutePending, copy.outputDeviceName, "Output device unavailable: ");
        resolve (pending.wantedInputDevice, true, pending.inputRoutePending, copy.inputDeviceName, "Input device unavailable: ");
    }

    if (pending.outputRoutePending)
    {
        copy.useDefaultOutputChannels = true;
        copy.outputChannels.clear();
        pending.outputChannelsPending = true;
    }
    else
    {
        // Rate and buffer size were chosen for the wanted devices, so they are applied only when
        // neither route is missing. Zero leaves the current value in place.
        if (! pending.inputRoutePending)
        {
            if (pending.wantedSampleRate > 0.0)
                copy.sampleRate = pending.wantedSampleRate;
            if (pending.wantedBufferSize >= 1)
                copy.bufferSize = pending.wantedBufferSize;
        }
        copy.useDefaultOutputChannels = pending.wantedUseDefaultOutputChannels;
        copy.outputChannels = pending.wantedOutputChannels;
    }

    // An error does not end the restore: muting, export naming and the input unmute below still
    // take effect.
    const auto error = applyWithRatePolicy (copy);
    handActiveInputsToProcessor();
    if (error.isNotEmpty())
        messages.add ("Audio setup fallback: " + error);

    session.setOutputMuted (request.outputMuted);
    saveExportNaming (request.namingTemplate, request.namingLayout);

    if (host.unmuteHolderInput)
        host.unmuteHolderInput();
    saveDeviceState();
    return true;
}

// An empty result means either success or that there was nothing to apply, because no host is
// available or the setup names no device.
juce::String AudioRouting::applyFollowInterfaceSampleRate()
{
    if (! host.available())
        return {};
    auto copy = host.manager->getAudioDeviceSetup();
    if (copy.inputDeviceName.isEmpty() && copy.outputDeviceName.isEmpty())
        return {};
    applySlotInputChannelsToSetup (session, host.manager, copy);
    const auto error = applyWithRatePolicy (copy);
    handActiveInputsToProcessor();
    saveDeviceState();
    return error;
}

// Turns a saved setup into pending routes when nothing is open. A setup of another device type is
// ignored, since the retry scans only the current type.
void AudioRouting::rememberUnopenedDevice (const juce::XmlElement* saved)
{
    if (! host.available() || saved == nullptr || ! saved->hasTagName ("DEVICESETUP"))
        return;
    if (auto* device = host.manager->getCurrentAudioDevice(); device != nullptr && device->isOpen())
        return;
    auto* type = host.manager->getCurrentDeviceTypeObject();
    if (type == nullptr || saved->getStringAttribute ("deviceType") != type->getTypeName())
        return;
    // The single audioDeviceName attribute stands in for either side whose own attribute is
    // absent.
    const auto input = saved->getStringAttribute ("audioInputDeviceName", saved->getStringAttribute ("audioDeviceName"));
    const auto output = saved->getStringAttribute ("audioOutputDeviceName", saved->getStringAttribute ("audioDeviceName"));
    if (input.isEmpty() && output.isEmpty())
        return;
    pending.wantedInputDevice = input;
    pending.wantedOutputDevice = output;
    // An absent rate or buffer size reads as 0, which the retry takes as "keep the current value".
    pending.wantedSampleRate = saved->getDoubleAttribute ("audioDeviceRate");
    pending.wantedBufferSize = saved->getIntAttribute ("audioDeviceBufferSize");
    pending.wantedUseDefaultOutputChannels = true;
    pending.wantedOutputChannels.clear();
    pending.inputRoutePending = input.isNotEmpty();
    pending.outputRoutePending = output.isNotEmpty();
    pending.outputChannelsPending = pending.outputRoutePending;
}

bool AudioRouting::rescanAllowed()
{
    return deviceListMayHaveChanged || host.nowMs() - lastRescanMs >= rescanIntervalMs;
}

void AudioRouting::markLostDeviceAsPending()
{
    // A device that the setup names but that is no longer open (unplugged, or a JACK server that stopped)
    // becomes a pending route of itself, so that it comes back once it is listed again.
    if (pending.inputRoutePending || pending.outputRoutePending || pending.outputChannelsPending)
        return;
    const auto setup = host.manager->getAudioDeviceSetup();
    if (setup.inputDeviceName.isEmpty() && setup.outputDeviceName.isEmpty())
        return;
    auto* device = host.manager->getCurrentAudioDevice();
    if (device != nullptr && device->isOpen())
        return;
    pending.wantedInputDevice = setup.inputDeviceName;
    pending.wantedOutputDevice = setup.outputDeviceName;
    pending.wantedSampleRate = setup.sampleRate;
    pending.wantedBufferSize = setup.bufferSize;
    pending.wantedUseDefaultOutputChannels = setup.useDefaultOutputChannels;
    pending.wantedOutputChannels = setup.outputChannels;
    pending.inputRoutePending = setup.inputDeviceName.isNotEmpty();
    pending.outputRoutePending = setup.outputDeviceName.isNotEmpty();
    pending.outputChannelsPending = pending.outputRoutePending;
}

// Applies the pending routes whose devices are listed again, each side on its own. A device lost
// since the last call is marked first, so it can be retried in the same call.
void AudioRouting::retryPendingAudioRoutes()
{
    if (! host.available())
        return;
    markLostDeviceAsPending();
    if (! (pending.inputRoutePending || pending.outputRoutePending || pending.outputChannelsPending))
        return;
    auto* type = host.manager->getCurrentDeviceTypeObject();
    if (type == nullptr || ! rescanAllowed())
        return;

    rescan (*type);
    const auto inputs = type->getDeviceNames (true), outputs = type->getDeviceNames (false);
    const bool inputBack = pending.inputRoutePending && inputs.contains (pending.wantedInputDevice);
    const bool outputBack = pending.outputRoutePending && outputs.contains (pending.wantedOutputDevice);

    bool rateAllowed = false, applyOutputs = false;
    // While the output is still missing, its channels and the rate must wait. If only the input
    // has come back, just the input side of the setup changes.
    if (! pending.outputRoutePending || outputBack)
    {
        rateAllowed = true;
        applyOutputs = pending.outputRoutePending || pending.outputChannelsPending;
    }
    if (! inputBack && ! applyOutputs)
        return;

    auto copy = host.manager->getAudioDeviceSetup();
    if (inputBack)
        copy.inputDeviceName = pending.wantedInputDevice;
    if (outputBack)
        copy.outputDeviceName = pending.wantedOutputDevice;
    // With the output back but the input still missing, the rate and buffer size stay as they are;
    // they follow in the later call that finds the input.
    if (rateAllowed && (! pending.inputRoutePending || inputBack))
    {
        if (pending.wantedSampleRate > 0.0)
            copy.sampleRate = pending.wantedSampleRate;
        if (pending.wantedBufferSize >= 1)
            copy.bufferSize = pending.wantedBufferSize;
    }
    if (applyOutputs)
    {
        copy.useDefaultOutputChannels = pending.wantedUseDefaultOutputChannels;
        copy.outputChannels = pending.wantedOutputChannels;
    }
    if (inputBack)
    {
        // The manager uses this mask only if default input channels are switched off.
        copy.inputChannels = makeSlotInputChannelMask (session, 32);
        copy.useDefaultInputChannels = false;
    }
    else
    {
        applySlotInputChannelsToSetup (session, host.manager, copy);
    }

    // A device that stopped (its server went away) is still the current one: the manager would take the
    // unchanged setup as already applied.
    if (auto* device = host.manager->getCurrentAudioDevice(); device != nullptr && ! device->isOpen())
        host.manager->closeAudioDevice();

    // On failure the pending flags stay set, so a later permitted rescan tries again.
    if (applyAudioDeviceSetup (*host.manager, host.holderSettings, copy, host.rateQuery).isNotEmpty())
        return;
    // Only the side that was applied is cleared; the other keeps waiting.
    if (inputBack)
        pending.inputRoutePending = false;
    if (applyOutputs)
    {
        pending.outputRoutePending = false;
        pending.outputChannelsPending = false;
    }
    handActiveInputsToProcessor();
    saveDeviceState();
}

// Joins device names, rate, buffer size and 32 channel digits with bars. With only inputs 0 and 1
// active, the digits are "11" followed by thirty zeros. Empty when no host is available.
juce::String AudioRouting::buildAudioRoutingSignature() const
{
    if (! host.available())
        return {};
    const auto setup = host.manager->getAudioDeviceSetup();
    const auto active = getActiveInputChannels (*host.manager);
    juce::String channels;
    for (int i = 0; i < 32; ++i)
        channels << (active[i] ? "1" : "0");
    return setup.inputDeviceName + "|" + setup.outputDeviceName + "|" + formatRate (setup.sampleRate) + "|"
           + juce::String (setup.bufferSize) + "|" + channels;
}

// Retries before building the signature, so a route that has just come back counts as a change in
// this same call. The bars keep a real signature from being empty, so an empty stored one means
// there is nothing to compare with yet.
AudioRouting::Change AudioRouting::checkAudioRouting (bool resetOnChange)
{
    if (! host.available())
        return Change::none;
    retryPendingAudioRoutes();
    const auto signature = buildAudioRoutingSignature();
    handActiveInputsToProcessor();
    if (audioRoutingSignature.isEmpty())
    {
        audioRoutingSignature = signature;
        return Change::none;
    }
    if (audioRoutingSignature == signature)
        return Change::none;
    // Stored even when resetOnChange is false, so a change seen by such a call is not reported by
    // a later one.
    audioRoutingSignature = signature;
    if (! resetOnChange)
        return Change::none;
    session.resetNoiseFloors();
    return Change::changed;
}

// Also true with nothing pending, as long as no device is open.
bool AudioRouting::isWaitingForDevice() const
{
    if (! host.available())
        return false;
    if (pending.inputRoutePending || pending.outputRoutePending || pending.outputChannelsPending)
        return true;
    auto* device = host.manager->getCurrentAudioDevice();
    return device == nullptr || ! device->isOpen();
}

int AudioRouting::getDeviceInputChannelCount() const
{
    // The qualifier is needed because this member hides the free function of the same name.
    return settings::getDeviceInputChannelCount (host.manager);
}

void AudioRouting::collectUnavailableInputNotices (juce::StringArray& messages) const
{
    const int n = getDeviceInputChannelCount();
    for (int slot = 0; slot < 10; ++slot)
    {
        const auto status = session.getSlotStatus (slot);
        const int c = status.inputChannel;
        if (! status.hasSource || c < 0)
            continue;
        // Channels count from 0 and a stereo slot also needs the next one. With n = 2, a mono slot
        // on channel 1 passes, but a stereo slot there needs channel 2 and is reported.
        if (c >= n || (status.stereo && c + 1 >= n))
            messages.add (status.name + " input is temporarily unavailable; routing will be restored automatically");
    }
}

// Up to two messages are shown in full, one per line; three or more collapse into one general
// sentence. No messages give an empty string.
juce::String presetFallbackText (const juce::StringArray& messages)
{
    if (messages.size() > 2)
        return "Some preset audio routes are unavailable. Missing routes were set to None.";
    return messages.joinIntoString ("\n");
}
} // namespace vorel::settings
