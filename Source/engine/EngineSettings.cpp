/*
 * Turns a settings snapshot into the channel layout of a capture and into the gains a level is
 * judged by. Both routing builders walk the slots in index order, pack the captured ones side by
 * side without gaps, then choose the lead. measureFrameSignalToNoise finds a slot's samples
 * through such a routing, so the frame must have been written with the same one. No state is kept
 * between calls.
 */
#include "engine/EngineSettings.h"

namespace vorel
{
namespace
{
constexpr float kMinimumNoiseGain = 0.000001f;

float noiseGainFromDb (float db, float lowest, float highest) noexcept
{
    // NaN would pass through jlimit, whose comparisons are false for it, and end up in the divisor
    // of the signal-to-noise ratio.
    if (std::isnan (db))
        return kMinimumNoiseGain;
    // A level of -80 dB gives 10^(-80/20) = 0.0001.
    return juce::jmax (std::pow (10.0f, juce::jlimit (lowest, highest, db) / 20.0f), kMinimumNoiseGain);
}

// Packs one slot into the routing; false when it would pass the channel limit.
bool packSlot (CaptureRouting& routing, int slot, int count) noexcept
{
    if (routing.totalChannels + count > kMaxCaptureChannels)
        return false;
    routing.slotChannelStarts[(size_t) slot] = routing.totalChannels;
    routing.slotChannelCounts[(size_t) slot] = count;
    routing.totalChannels += count;
    return true;
}

// The slot must be packed first, because its start and count are copied from the routing.
void takeLead (CaptureRouting& routing, int slot) noexcept
{
    routing.leadSlot = slot;
    routing.leadChannelStart = routing.slotChannelStarts[(size_t) slot];
    routing.leadChannelCount = routing.slotChannelCounts[(size_t) slot];
}

CaptureRouting emptyRouting() noexcept
{
    CaptureRouting routing;
    // Start -1 with count 0 marks a slot that is not captured.
    routing.slotChannelStarts.fill (-1);
    routing.slotChannelCounts.fill (0);
    return routing;
}
} // namespace

CaptureRouting buildLiveCaptureRouting (const EngineSettings& settings) noexcept
{
    auto routing = emptyRouting();
    int firstCaptured = -1;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto& audio = settings.slots[(size_t) slot];
        if (audio.inputChannel < 0 || ! audio.enabled)
            continue;
        // Mono slot 0, disabled slot 1 and stereo slot 2 get the starts 0, -1 and 1, three
        // channels in total. The first slot that does not fit ends the packing, even if a later
        // mono slot would fit.
        if (! packSlot (routing, slot, audio.stereo ? 2 : 1))
            break;
        if (firstCaptured < 0)
            firstCaptured = slot;
    }

    if (routing.isCaptured (settings.leadSlot))
        takeLead (routing, settings.leadSlot);
    else if (firstCaptured >= 0)
        takeLead (routing, firstCaptured);
    return routing;
}

CaptureRouting buildInstrumentCaptureRouting (const EngineSettings& settings) noexcept
{
    auto routing = emptyRouting();
    int firstCaptured = -1;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const int first = settings.slotInstrumentChannel[(size_t) slot];
        const int count = settings.slotInstrumentChannelCount[(size_t) slot];
        if (first < 0 || count <= 0)
            continue;
        // Wider outputs are cut to two channels. Unlike the live builder, a slot that does not fit
        // is skipped and later ones are still tried.
        if (! packSlot (routing, slot, juce::jmin (count, 2)))
            continue;
        if (firstCaptured < 0)
            firstCaptured = slot;
    }

    if (routing.isCaptured (settings.requestedLeadSlot))
        takeLead (routing, settings.requestedLeadSlot);
    else if (firstCaptured >= 0)
        takeLead (routing, firstCaptured);
    else
        routing.leadSlot = -1;
    return routing;
}

float slotCaptureGain (const EngineSettings& settings, int slot) noexcept
{
    if (slot < 0 || slot >= kNumSlots)
        return 1.0f;
    const auto& audio = settings.slots[(size_t) slot];
    const float gain = gainFromDb (audio.outputGainDb);
    // The sign carries the polarity, so one multiplication applies both.
    return audio.polarityInverted ? -gain : gain;
}

float slotNoiseReferenceGain (const EngineSettings& settings, int slot) noexcept
{
    if (slot < 0 || slot >= kNumSlots)
        return 0.0001f;
    // The applied floor wins and may reach -10 dB; the other two sources stop at -30 dB.
    if (settings.applied.manualNoiseFloorEnabled)
        return noiseGainFromDb (settings.applied.manualNoiseFloorDb, -96.0f, -10.0f);
    const float db = settings.requested.manualNoiseFloorEnabled ? settings.requested.manualNoiseFloorDb
                                                                : settings.noiseFloorDb[(size_t) slot];
    return noiseGainFromDb (db, -96.0f, -30.0f);
}
float measureFrameSignalToNoise (const float* frame, int frameChannels, const CaptureRouting& routing,
                                 const EngineSettings& settings, const ProcessingSettings& takeSettings) noexcept
{
    float best = 0.0f;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const int first = routing.slotChannelStarts[(size_t) slot];
        const int count = routing.slotChannelCounts[(size_t) slot];
        if (first < 0 || count <= 0)
            continue;
        double sum = 0.0;
        int counted = 0;
        // A frame narrower than the routing contributes just the channels it has.
        for (int c = first; c < first + count && c < frameChannels; ++c)
        {
            sum += (double) frame[c] * (double) frame[c];
            ++counted;
        }
        if (counted == 0)
            continue;

        float noise;
        if (takeSettings.manualNoiseFloorEnabled)
            noise = noiseGainFromDb (takeSettings.manualNoiseFloorDb, -96.0f, -10.0f);
        else
            noise = noiseGainFromDb (settings.requested.manualNoiseFloorEnabled ? settings.requested.manualNoiseFloorDb
                                                                                : settings.noiseFloorDb[(size_t) slot],
                                     -96.0f, -30.0f);
        // A linear ratio, not dB: samples 0.3 and 0.4 have an RMS of 0.354, which over a noise
        // gain of 0.0001 gives about 3536.
        best = juce::jmax (best, (float) std::sqrt (sum / counted) / noise);
    }
    return best;
}
} // namespace vorel
