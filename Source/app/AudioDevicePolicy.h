#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

// How Vorel picks and opens its audio interface. Errors come back as text (empty = success).
namespace vorel
{
// (device name, is input) -> the interface's own sample rate, 0 when unknown.
using InterfaceRateQuery = std::function<double (const juce::String& deviceName, bool isInput)>;

inline constexpr int kDeviceInputChannels = 32;
inline constexpr int kDeviceOutputChannels = 2;

// The platform's query (see platform/InterfaceRate.h).
double queryInterfaceSampleRate (const juce::String& deviceName, bool isInput);

juce::String checkInterfaceSampleRate (juce::AudioIODeviceType* type,
                                       juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                       const InterfaceRateQuery& query,
                                       juce::AudioIODevice* currentDevice);

juce::String chooseAudioDeviceSetup (juce::AudioDeviceManager& manager, juce::XmlElement& setup, bool savedSetupExists,
                                     bool followInterfaceRate, const InterfaceRateQuery& query);

juce::String openAudioDevice (juce::AudioDeviceManager& manager, juce::XmlElement& setup, bool savedSetupExists,
                              bool followInterfaceRate, const InterfaceRateQuery& query);

// A rate as the shortest decimal text: 48000, 44100.5.
juce::String formatRate (double rate);
} // namespace vorel
