#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// A background playback, owned by the audio thread: ready-made samples at the device rate and the
// next sample to play (-1 when idle). The message thread hands the samples over and gets them back
// through the preview rings; it sees only the published length and position.
struct PreviewVoice
{
    juce::AudioBuffer<float>* audio = nullptr;
    juce::int32 position = -1;
    std::atomic<juce::int32> publishedLength { 0 }, publishedPosition { -1 };

    bool isRunning() const noexcept { return audio != nullptr && position >= 0 && position < audio->getNumSamples(); }
};

// What the message thread asks of the preview mixer.
struct PreviewCommand
{
    enum class Kind
    {
        start,
        stopAll
    };
    Kind kind = Kind::stopAll;
    juce::AudioBuffer<float>* mix = nullptr;   // owned by the mixer from here on
    juce::AudioBuffer<float>* level = nullptr; // owned by the mixer from here on
    juce::int32 meterSlot = -1;
    double expectedRate = 0.0;
    bool keepRunningInVoice = false;
};

inline constexpr int kPreviewVoiceCount = 24;
inline constexpr float kPreviewOutputGain = 0.85f;
