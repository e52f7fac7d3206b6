#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

namespace vorel::test
{
// A device type with configurable names, rates and default indices. Opened devices run their
// callback on a thread of their own, paced like a real card.
struct FakeDeviceConfig
{
    juce::String typeName { "Fake" };
    juce::StringArray inputNames, outputNames;
    int defaultInput = 0, defaultOutput = 0;
    bool separateInputsAndOutputs = true;
    double currentRate = 48000.0;                // what an unopened device reports
    juce::Array<double> rates { 44100.0, 48000.0 };
    int inputChannels = 8, outputChannels = 2;
    int blockSize = 512;
    std::atomic<int>* devicesCreated = nullptr;  // counts createDevice calls when set
    juce::Array<double> refusedRates;            // listed, but opening at one of them fails
    bool controlPanel = false;                   // the device has a driver control panel
    std::atomic<int>* controlPanelShows = nullptr;
};

class FakeDevice;

class FakeAudioDeviceType : public juce::AudioIODeviceType
{
public:
    explicit FakeAudioDeviceType (FakeDeviceConfig config);
    ~FakeAudioDeviceType() override;

    // Devices come and go like hardware: the next scan lists these names.
    void setAvailableDevices (juce::StringArray inputs, juce::StringArray outputs);
    // Every open device of this type stops as if its interface was pulled out (it stays the manager's device).
    void disconnectOpenDevices();
    int scanCount() const noexcept { return scans.load(); }
    // From now on opening a device of this type at one of these rates fails.
    void refuseRates (juce::Array<double> rates) { laterRefusedRates = std::move (rates); }

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return config.separateInputsAndOutputs; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    const FakeDeviceConfig config;

private:
    juce::StringArray listedInputs, listedOutputs, availableInputs, availableOutputs;
    juce::Array<double> laterRefusedRates;
    std::atomic<int> scans { 0 };
    juce::Array<juce::AudioIODevice*> liveDevices;
    friend class FakeDevice;
};
} // namespace vorel::test
