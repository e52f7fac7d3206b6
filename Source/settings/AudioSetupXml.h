#pragma once

#include "support/TextNumbers.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <optional>

namespace vorel
{
class Session;
}

// The AUDIO_SETUP element: the audio routing carried by every user preset and by projects.
namespace vorel::settings
{
// Channel numbers read back from an element are limited to 0 .. maxAudioChannels - 1.
inline constexpr int maxAudioChannels = 256;
// Rates and buffer sizes outside these bounds read as absent.
inline constexpr double maxSampleRate = 1'000'000.0;
inline constexpr int maxBufferSize = 65'536;

// The route that a preset or project asked for while its device is missing (kept by the editor).
struct PendingAudioRoutes
{
    juce::String wantedInputDevice;
    juce::String wantedOutputDevice;
    juce::BigInteger wantedOutputChannels;
    double wantedSampleRate = 0.0;
    int wantedBufferSize = 0;
    bool wantedUseDefaultOutputChannels = true;
    bool inputRoutePending = false;
    bool outputRoutePending = false;
    bool outputChannelsPending = false;

    void clearPending() { inputRoutePending = outputRoutePending = outputChannelsPending = false; }
};

// Everything the element is written from.
struct AudioSetupSource
{
    bool hasDeviceManager = false;
    juce::AudioDeviceManager::AudioDeviceSetup current;
    PendingAudioRoutes pending;
    bool outputMuted = false;
    juce::String namingTemplate;
    juce::String namingLayout;
};

std::unique_ptr<juce::XmlElement> createAudioSetupXml (const AudioSetupSource& source);

// The element for the running program: the standalone holder's device setup (an empty element
// without a holder), the processor's output mute and the stored export naming.
AudioSetupSource currentAudioSetupSource (const vorel::Session& processor, const PendingAudioRoutes& pending);
AudioSetupSource currentAudioSetupSource (const vorel::Session& processor, const PendingAudioRoutes& pending,
                                          juce::AudioDeviceManager* deviceManager);
std::unique_ptr<juce::XmlElement> createAudioSetupXml (const vorel::Session& processor, const PendingAudioRoutes& pending);

// The standalone holder's device manager, null without one.
juce::AudioDeviceManager* standaloneDeviceManager();

// An element read back, every value checked. Absent values stay unset; values out of bounds are
// dropped and named in problems.
struct AudioSetupRequest
{
    juce::String inputDevice;
    juce::String outputDevice;
    std::optional<double> sampleRate;
    std::optional<int> bufferSize;
    bool useDefaultOutputChannels = true;
    juce::BigInteger outputChannels;
    bool outputMuted = false;
    juce::String namingTemplate;
    juce::String namingLayout;
    juce::StringArray problems;
};

AudioSetupRequest readAudioSetupXml (const juce::XmlElement& element);

// Text helpers of the element.
juce::String formatSampleRate (double rate);       // 44100 -> "44100.0"
bool readXmlFlag (const juce::String& text);         // JUCE's rule: first non-blank of 1 t T y Y
} // namespace vorel::settings
