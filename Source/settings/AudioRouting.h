#pragma once

#include "settings/AudioSetupXml.h"
#include "settings/DeviceSetup.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace vorel
{
class Session;
}

namespace vorel::settings
{
// The device side the routing works on: the standalone holder's device manager and settings (or a test's).
struct DeviceHost
{
    juce::AudioDeviceManager* manager = nullptr;
    juce::PropertySet* holderSettings = nullptr;
    std::function<void()> saveDeviceState;   // the holder writes "audioSetup" and "shouldMuteInput"
    std::function<void()> unmuteHolderInput; // the holder passes live input to the processor
    InterfaceRateQuery rateQuery;
    std::function<double()> nowMs;           // clock of the rescan throttle

    bool available() const noexcept { return manager != nullptr; }
    // The application's standalone holder; an empty host without one.
    static DeviceHost standalone();
};

// Brings the audio device in line with an AUDIO_SETUP element and keeps it there: devices that cannot be
// opened now are remembered as pending routes and applied once they are listed again. The periodic check also
// watches the whole routing (devices, rate, buffer, active inputs) and resets the learned noise floors when it
// changes. Message thread only.
class AudioRouting : private juce::ChangeListener
{
public:
    AudioRouting (Session& session, DeviceHost host);
    ~AudioRouting() override;

    // false without a device host or element; missing devices become messages and pending routes.
    bool restoreAudioSetup (const juce::XmlElement* audioSetup, juce::StringArray& messages);
    // Re-applies the current device with the inputs the slots use; returns the error (empty on success).
    // Without a device there is nothing to re-apply.
    juce::String applyFollowInterfaceSampleRate();
    // A saved DEVICESETUP whose device could not be opened at start-up becomes a pending route, so that the
    // device opens once it is listed (an interface plugged in later, a JACK server started later).
    void rememberUnopenedDevice (const juce::XmlElement* savedDeviceSetup);
    void retryPendingAudioRoutes();
    juce::String buildAudioRoutingSignature() const;

    enum class Change
    {
        none,
        changed // the signature changed after the first check
    };
    // Retries pending routes, hands the active inputs to the processor and compares the routing signature;
    // a change resets the noise floors when asked to.
    Change checkAudioRouting (bool resetOnChange);

    // A device the setup names is missing or a route waits for its device: the next check may change the
    // routing by itself.
    bool isWaitingForDevice() const;
    int getDeviceInputChannelCount() const;
    void collectUnavailableInputNotices (juce::StringArray& messages) const;

    PendingAudioRoutes& pendingRoutes() noexcept { return pending; }
    const PendingAudioRoutes& pendingRoutes() const noexcept { return pending; }
    const DeviceHost& deviceHost() const noexcept { return host; }

    // Device lists are rescanned for a pending route only after a device-change message or when this much
    // time has passed since the last rescan (a JACK rescan opens a client of the server).
    static constexpr double rescanIntervalMs = 2000.0;
    int rescanCount() const noexcept { return rescans; }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { deviceListMayHaveChanged = true; }
    bool rescanAllowed();
    void rescan (juce::AudioIODeviceType& type);
    void markLostDeviceAsPending();
    juce::String applyWithRatePolicy (const juce::AudioDeviceManager::AudioDeviceSetup& setup);
    void handActiveInputsToProcessor();
    void saveDeviceState();

    Session& session;
    DeviceHost host;
    PendingAudioRoutes pending;
    juce::String audioRoutingSignature;
    bool deviceListMayHaveChanged = true;
    double lastRescanMs = -1.0e12;
    int rescans = 0;
};

// The PRESET FALLBACK dialog's text: more than two messages say so in one sentence, else one per line.
juce::String presetFallbackText (const juce::StringArray& messages);
} // namespace vorel::settings
