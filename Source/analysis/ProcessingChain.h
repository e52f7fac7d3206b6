#pragma once

#include "processor/CaptureRouting.h"
#include "processor/ProcessingSettings.h"
#include "session/SessionModes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace vorel::chain
{
// Nearest integer, halves to even.
inline int nearestSamples (double value) noexcept { return (int) std::nearbyint (value); }
inline int msToSamples (double ms, double sampleRate) noexcept { return nearestSamples (ms * sampleRate / 1000.0); }

// The processor values the noise-floor fallbacks read.
struct NoiseFloorSources
{
    SourceMode sourceMode = SourceMode::liveInput;
    std::array<float, kNumSlots> noiseFloorDb {};
    std::array<int, kNumSlots> slotInstrumentChannelCount {};
    std::array<float, kNumSlots> instrumentNoiseGain {};
};

// Linear noise-floor gain of one slot, at least 0.000001.
float slotNoiseFloorGain (const ProcessingSettings& settings, const float* slotNoiseGains,
                          const NoiseFloorSources& sources, int slot) noexcept;

// One slot's RMS across its channels at one sample, relative to the given noise gain.
float slotEnvelopeRatio (const CaptureRouting& routing, const juce::AudioBuffer<float>& raw, int slot,
                         int sample, float noiseGain) noexcept;

// First sample of the hit in the raw take, or -1.
int detectSampleStart (const juce::AudioBuffer<float>& raw, int length, int liveSourceStartSearchSample,
                       const CaptureRouting& routing, double sampleRate, float leadNoiseFloorGain,
                       bool noiselessSource) noexcept;

// Everything the chain reports besides the processed sample.
struct RenderResult
{
    float peak = 0.0f;
    float rms = 0.0f;
    int appliedOffsetSamples = 0;
    int sourceZeroStartSample = -1;
    std::array<int, kNumSlots> slotAppliedEndSamples {};
    std::array<int, kNumSlots> slotAppliedFadeOutSamples {};
    std::array<int, kNumSlots> slotDetectedEndSamples {};
};

// Renders a raw take: start detection, start offset, per-slot end and fade-out, lead peak and RMS.
// noiseGains holds the resolved noise-floor gain of every slot.
juce::AudioBuffer<float> renderProcessedSample (const juce::AudioBuffer<float>& raw, int length,
                                                int liveSourceStartSearchSample, const CaptureRouting& routing,
                                                double sampleRate, const ProcessingSettings& settings,
                                                const std::array<float, kNumSlots>& noiseGains,
                                                bool preserveAutomaticTailToBoundary, bool noiselessSource,
                                                int knownSourceZeroStartSample, RenderResult& result);

// Gain of the fade-out at position s (1 at the first faded sample, 0 at the last) for a curve.
inline float fadeCurveGain (float s, int curve) noexcept
{
    if (curve == 1)
    {
        const float u = 1.0f - s;
        return 1.0f - (3.0f - 2.0f * u) * u * u;
    }
    if (curve == 2)
        return s * s;
    return s;
}
} // namespace vorel::chain
