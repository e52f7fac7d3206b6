#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// A background playback: ready-made samples at the device rate and the next sample to play
// (-1 when idle). Guarded by the processor's preview mutex; the position is atomic so that the
// message thread may glance at it without the lock.
struct PreviewVoice
{
    juce::AudioBuffer<float> audio;
    std::atomic<juce::int32> position { -1 };

    bool isRunning() const noexcept
    {
        const int p = position.load (std::memory_order_relaxed);
        return p >= 0 && p < audio.getNumSamples();
    }
};

inline constexpr int kPreviewVoiceCount = 24;
inline constexpr float kPreviewOutputGain = 0.85f;
