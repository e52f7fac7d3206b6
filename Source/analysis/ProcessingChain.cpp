/*
 * Turns a raw take into a trimmed and faded sample, and supplies the noise gains and envelope
 * measurements used on the way. Rendering first settles the start, either a known one or one
 * detected on the lead channels, and shifts it by the configured offset. A first pass over the
 * captured slots fixes each slot's end and fade, which gives the output length; a second pass
 * copies, fades and measures. Noise gains are linear and resolved before rendering, because both
 * start detection and the automatic ends compare levels against them.
 */
#include "analysis/ProcessingChain.h"

#include <algorithm>
#include <cmath>

namespace vorel::chain
{
namespace
{
// -120 dB. Gains are held at or above this so that they can be divided by.
constexpr float kMinimumGain = 0.000001f;

float dbToGainAtLeastMinimum (float db, float lowest, float highest) noexcept
{
    // std::clamp and std::max would both let a NaN through.
    if (std::isnan (db))
        return kMinimumGain;
    const float clamped = std::clamp (db, lowest, highest);
    return std::max (std::pow (10.0f, clamped / 20.0f), kMinimumGain);
}

float atLeastMinimum (float gain) noexcept
{
    return gain >= kMinimumGain ? gain : kMinimumGain; // also catches NaN
}

struct LeadChannels
{
    int first = 0;
    int end = 0;
};

// Half-open channel range, cut to the buffer: start 3 and count 2 on 4 channels give 3 to 4, one
// channel. Without channels it is empty.
LeadChannels leadChannels (const CaptureRouting& routing, int numChannels) noexcept
{
    LeadChannels lead;
    lead.first = std::clamp ((int) routing.leadChannelStart, 0, std::max (0, numChannels - 1));
    const int count = std::max (1, (int) routing.leadChannelCount);
    lead.end = std::min (lead.first + count, numChannels);
    return lead;
}

float leadLevel (const juce::AudioBuffer<float>& raw, const LeadChannels& lead, int sample) noexcept
{
    float level = 0.0f;
    for (int c = lead.first; c < lead.end; ++c)
        level = std::max (level, std::abs (raw.getSample (c, sample)));
    return level;
}
} // namespace

// The first source that applies wins: the manual floor, the caller's array, the instrument's gain,
// then the slot's stored dB value. The manual floor is tested before the slot range, so it holds
// for any slot number. A non-null slotNoiseGains must have kNumSlots entries.
float slotNoiseFloorGain (const ProcessingSettings& settings, const float* slotNoiseGains,
                          const NoiseFloorSources& sources, int slot) noexcept
{
    if (settings.manualNoiseFloorEnabled)
        return dbToGainAtLeastMinimum (settings.manualNoiseFloorDb, -96.0f, -10.0f);

    if (slot < 0 || slot >= kNumSlots)
        return kMinimumGain;

    if (slotNoiseGains != nullptr)
        return atLeastMinimum (slotNoiseGains[slot]);

    if (sources.sourceMode == SourceMode::virtualInstrument && sources.slotInstrumentChannelCount[(size_t) slot] > 0)
        return atLeastMinimum (sources.instrumentNoiseGain[(size_t) slot]);

    return dbToGainAtLeastMinimum (sources.noiseFloorDb[(size_t) slot], -96.0f, -30.0f);
}

float slotEnvelopeRatio (const CaptureRouting& routing, const juce::AudioBuffer<float>& raw, int slot,
                         int sample, float noiseGain) noexcept
{
    if (slot < 0 || slot >= kNumSlots)
        return 0.0f;
    const int first = routing.slotChannelStarts[(size_t) slot];
    const int count = routing.slotChannelCounts[(size_t) slot];
    if (first < 0 || count <= 0 || sample < 0 || sample >= raw.getNumSamples())
        return 0.0f;

    // Averages over channels at one instant, not over time; smoothing is left to the caller.
    // Channels of 0.3 and 0.4 give 0.354, which over a noise gain of 0.001 is a ratio of about
    // 354.
    double sum = 0.0;
    int counted = 0;
    for (int c = first; c < first + count && c < raw.getNumChannels(); ++c)
    {
        const double v = raw.getSample (c, sample);
        sum += v * v;
        ++counted;
    }
    // Happens when the slot's first channel lies beyond the buffer; the mean would divide by zero.
    if (counted == 0)
        return 0.0f;
    return (float) std::sqrt (sum / counted) / atLeastMinimum (noiseGain);
}

// Scans forward for the first clear crossing, then walks back to the quiet before it, so that a
// soft rise ahead of the crossing is kept.
int detectSampleStart (const juce::AudioBuffer<float>& raw, int length, int liveSourceStartSearchSample,
                       const CaptureRouting& routing, double sampleRate, float leadNoiseFloorGain,
                       bool noiselessSource) noexcept
{
    const int numChannels = raw.getNumChannels();
    const int n = length < 0 ? 0 : std::min (length, raw.getNumSamples());
    if (numChannels <= 0 || n <= 0)
        return -1;

    const auto lead = leadChannels (routing, numChannels);

    float peak = 0.0f;
    for (int c = lead.first; c < lead.end; ++c)
        peak = std::max (peak, raw.getMagnitude (c, 0, n));
    if (! (peak > 0.000001f))
        return -1;

    const float floorLevel = noiselessSource ? 0.000001f : 0.0018f;
    // A peak of 0.5 gives a threshold of 0.009. With a noise gain of 0.001, quiet is about 0.002,
    // 6 dB above the noise. Capping quiet at half the threshold keeps the two levels apart in
    // noisy takes. Unless the source is noiseless, a peak under 0.0018 cannot reach the threshold
    // and ends in -1.
    const float threshold = std::max (0.018f * peak, floorLevel);
    const float quiet = std::min (std::max (leadNoiseFloorGain * std::pow (10.0f, 0.3f), std::pow (10.0f, -4.8f)),
                                  threshold / 2.0f);

    // Limits the forward scan only; the walk back may pass this point and reach sample 0.
    const int searchStart = liveSourceStartSearchSample < 0 ? 0 : std::min (liveSourceStartSearchSample, n - 1);
    int crossing = -1;
    for (int i = searchStart; i < n; ++i)
        if (leadLevel (raw, lead, i) >= threshold)
        {
            crossing = i;
            break;
        }
    if (crossing < 0)
        return -1;

    const int quietRun = std::max (1, nearestSamples (std::max (sampleRate, 1.0) * 0.0005));
    int run = 0;
    for (int j = crossing - 1; j >= 0; --j)
    {
        if (leadLevel (raw, lead, j) < quiet)
        {
            // j is the earliest sample of the run, so the result is the first one after it. At 48
            // kHz the run is 24 samples: if 976 to 999 are quiet, the start is 1000.
            if (++run >= quietRun)
                return j + quietRun;
        }
        else
        {
            run = 0;
        }
    }
    return 0;
}

juce::AudioBuffer<float> renderProcessedSample (const juce::AudioBuffer<float>& raw, int length,
                                                int liveSourceStartSearchSample, const CaptureRouting& routing,
                                                double sampleRate, const ProcessingSettings& settings,
                                                const std::array<float, kNumSlots>& noiseGains,
                                                bool preserveAutomaticTailToBoundary, bool noiselessSource,
                                                int knownSourceZeroStartSample, RenderResult& result)
{
    // Reset first, so that early returns do not leave values from a previous render.
    result = RenderResult {};
    const int numChannels = raw.getNumChannels();
    const int n = length < 0 ? 0 : std::min (length, raw.getNumSamples());
    if (numChannels <= 0 || n <= 0)
        return {};

    // A known start inside the take skips detection; any other value, such as -1, triggers it.
    int start = knownSourceZeroStartSample;
    if (start < 0 || start >= n)
    {
        const int leadSlot = std::clamp ((int) routing.leadSlot, 0, kNumSlots - 1);
        start = detectSampleStart (raw, n, liveSourceStartSearchSample, routing, sampleRate,
                                   noiseGains[(size_t) leadSlot], noiselessSource);
        if (start < 0)
            return {};
    }
    result.sourceZeroStartSample = start;

    // The offset may be negative, and the clamp can shorten it: start 100 with -5 ms at 48 kHz
    // asks for -140, gets 0, and reports an applied offset of -100.
    const int processedStart = std::clamp (start + msToSamples (settings.sampleStartOffsetMs, sampleRate), 0, n - 1);
    const int appliedOffset = processedStart - start;

    const float thresholdGain = std::pow (10.0f, (float) std::clamp (settings.autoEndThresholdDb, 0, 36) / 20.0f);
    const int pad = msToSamples (std::clamp (settings.autoEndPadMs, 0, 1000), sampleRate);
    // One-pole coefficient with an 18 ms time constant, 864 samples at 48 kHz.
    const double smoothing = std::exp (-1.0 / (std::max (sampleRate, 1.0) * 0.018));

    std::array<int, kNumSlots> lengths {}, fades {}, detected {};
    bool anyRouted = false;
    int longest = 0;

    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (! routing.isCaptured (slot))
            continue;
        anyRouted = true;
        const auto& tail = settings.slots[(size_t) slot];

        long long rawEnd = 0, detectedEnd = 0;
        if (tail.tailManual)
        {
            // Counted from the detected start rather than the shifted one, so changing the start
            // offset does not move a manual end.
            rawEnd = detectedEnd = (long long) start + msToSamples (tail.tailEndMs, sampleRate);
        }
        else if (preserveAutomaticTailToBoundary)
        {
            rawEnd = detectedEnd = n;
        }
        else
        {
            const float noiseGain = noiseGains[(size_t) slot];
            // Runs backwards from the end of the take and stops where the smoothed ratio first
            // reaches the threshold. Squares are smoothed, so an isolated sample weighs little: at
            // 48 kHz, from a state of 0, it needs about 29 times the threshold. If nothing reaches
            // it, the end stays one sample after the start.
            double state = 0.0;
            detectedEnd = processedStart + 1;
            for (int i = n - 1; i > processedStart; --i)
            {
                const double r = slotEnvelopeRatio (routing, raw, slot, i, noiseGain);
                state = std::sqrt (r * r * (1.0 - smoothing) + state * state * smoothing);
                if (state >= thresholdGain)
                {
                    detectedEnd = i + 1;
                    break;
                }
            }
            rawEnd = detectedEnd + pad;
        }

        // Ends become lengths relative to processedStart. Each slot keeps at least one sample and
        // none reads past n; the detected length excludes the pad but never exceeds the applied
        // one.
        const int applied = (int) (std::clamp<long long> (rawEnd, processedStart + 1, n) - processedStart);
        const int detectedLength = (int) std::clamp<long long> (detectedEnd - processedStart, 1, applied);
        const int fadeSamples = msToSamples (tail.fadeOutMs, sampleRate);
        const int fade = fadeSamples < 1 ? 1 : std::min (fadeSamples, applied);

        lengths[(size_t) slot] = applied;
        detected[(size_t) slot] = detectedLength;
        fades[(size_t) slot] = fade;
        longest = std::max (longest, applied);
    }

    if (! anyRouted)
        return {};

    result.appliedOffsetSamples = appliedOffset;
    result.slotAppliedEndSamples = lengths;
    result.slotAppliedFadeOutSamples = fades;
    result.slotDetectedEndSamples = detected;

    juce::AudioBuffer<float> processed (numChannels, longest);
    // Slots shorter than the longest, and channels no slot fills, must be silent in the remainder.
    processed.clear();

    const auto lead = leadChannels (routing, numChannels);
    float peak = 0.0f;
    double sumSquares = 0.0;
    long long counted = 0;

    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (! routing.isCaptured (slot))
            continue;
        const int applied = lengths[(size_t) slot];
        const int fade = fades[(size_t) slot];
        const int curve = settings.slots[(size_t) slot].fadeCurve;
        const int first = routing.slotChannelStarts[(size_t) slot];
        const int end = std::min (first + (int) routing.slotChannelCounts[(size_t) slot], numChannels);

        for (int c = first; c < end; ++c)
        {
            float* dest = processed.getWritePointer (c);
            std::copy_n (raw.getReadPointer (c, processedStart), applied, dest);
            for (int k = applied - fade; k < applied; ++k)
            {
                // With 100 samples and a fade of 5, s runs from 4/4 at sample 95 to 0 at sample
                // 99. A one-sample fade would divide by zero, so it simply mutes the last sample.
                const float s = fade == 1 ? 0.0f : (float) (applied - k - 1) / (float) (fade - 1);
                dest[k] *= fadeCurveGain (s, curve);
            }

            // Measured after the fade, so peak and RMS describe the rendered sample rather than
            // the raw take.
            if (c >= lead.first && c < lead.end)
            {
                for (int k = 0; k < applied; ++k)
                {
                    const float v = dest[k];
                    peak = std::max (peak, std::abs (v));
                    sumSquares += (double) v * (double) v;
                }
                counted += applied;
            }
        }
    }

    result.peak = peak;
    // The mean is taken over the samples actually copied, not over the padded buffer length, so
    // silence after a short slot does not lower it.
    result.rms = counted > 0 ? (float) std::sqrt (sumSquares / (double) counted) : 0.0f;
    return processed;
}
} // namespace vorel::chain
