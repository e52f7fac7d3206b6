// Capture routing: which capture channels belong to which slot, the slot gains and noise references.
#include "processor/VorelAudioProcessor.h"

#include <cmath>

namespace
{
// Equal to -120 dB. It keeps noise references above zero, since signal levels are divided by them.
constexpr float kMinimumNoiseGain = 0.000001f;

// Converts dB to linear gain after limiting it to the given range, so -60 dB gives 0.001. NaN is
// caught first because jlimit would pass it through.
float noiseGainFromDb (float db, float lowest, float highest) noexcept
{
    if (std::isnan (db))
        return kMinimumNoiseGain;
    return juce::jmax (std::pow (10.0f, juce::jlimit (lowest, highest, db) / 20.0f), kMinimumNoiseGain);
}

// Packs one slot into the routing; false when it would pass the channel limit.
bool packSlot (CaptureRouting& routing, int slot, int count) noexcept
{
    // The limit is tested before anything is written, so a refused slot leaves the routing
    // unchanged. Accepted slots lie back to back: a mono slot followed by a stereo one get starts
    // 0 and 1, and the total becomes 3.
    if (routing.totalChannels + count > kMaxCaptureChannels)
        return false;
    routing.slotChannelStarts[(size_t) slot] = routing.totalChannels;
    routing.slotChannelCounts[(size_t) slot] = count;
    routing.totalChannels += count;
    return true;
}

// Copies the slot's range into the lead fields, so the slot must have been packed first.
void takeLead (CaptureRouting& routing, int slot) noexcept
{
    routing.leadSlot = slot;
    routing.leadChannelStart = routing.slotChannelStarts[(size_t) slot];
    routing.leadChannelCount = routing.slotChannelCounts[(size_t) slot];
}

CaptureRouting emptyRouting() noexcept
{
    CaptureRouting routing;
    // A start of -1 marks a slot as not captured; the struct's own default of 0 would be a valid
    // channel.
    routing.slotChannelStarts.fill (-1);
    routing.slotChannelCounts.fill (0);
    return routing;
}
} // namespace

CaptureRouting VorelAudioProcessor::buildLiveCaptureRouting() const
{
    auto routing = emptyRouting();
    int firstCaptured = -1;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto audio = slotAudioState (slot);
        if (audio.inputChannel < 0 || ! audio.enabled)
            continue;
        // The first slot that does not fit ends the packing, so slots after it are left out even
        // if they are narrower.
        if (! packSlot (routing, slot, audio.stereo ? 2 : 1))
            break;
        if (firstCaptured < 0)
            firstCaptured = slot;
    }

    const int lead = leadSlot.load (std::memory_order_relaxed);
    // The chosen lead counts only if it was packed; otherwise the first captured slot leads. With
    // no captured slot the lead fields keep their defaults, slot 0 with one channel.
    if (routing.isCaptured (lead))
        takeLead (routing, lead);
    else if (firstCaptured >= 0)
        takeLead (routing, firstCaptured);
    return routing;
}

CaptureRouting VorelAudioProcessor::buildInstrumentCaptureRouting() const
{
    auto routing = emptyRouting();
    int firstCaptured = -1;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const int first = slotInstrumentChannel[(size_t) slot].load (std::memory_order_relaxed);
        const int count = slotInstrumentChannelCount[(size_t) slot].load (std::memory_order_relaxed);
        if (first < 0 || count <= 0)
            continue;
        // At most two channels are taken per slot. A slot that does not fit is passed over and
        // later ones are still tried: with 19 channels used, a stereo slot is refused but a mono
        // slot after it fits.
        if (! packSlot (routing, slot, juce::jmin (count, 2)))
            continue;
        if (firstCaptured < 0)
            firstCaptured = slot;
    }

    // Here a lead of -1 tells the caller that no slot was captured.
    const int requested = requestedLeadSlot.load (std::memory_order_relaxed);
    if (routing.isCaptured (requested))
        takeLead (routing, requested);
    else if (firstCaptured >= 0)
        takeLead (routing, firstCaptured);
    else
        routing.leadSlot = -1;
    return routing;
}

// Linear output gain of the slot, negative when its polarity is inverted, so one multiplication
// does both. An invalid slot gets unity gain.
float VorelAudioProcessor::getSlotCaptureGain (int slot) const
{
    if (slot < 0 || slot >= kNumSlots)
        return 1.0f;
    const auto audio = slotAudioState (slot);
    const float gain = gainFromDb (audio.outputGainDb);
    return audio.polarityInverted ? -gain : gain;
}

float VorelAudioProcessor::getSlotNoiseReferenceGain (int slot) const
{
    if (slot < 0 || slot >= kNumSlots)
        return 0.0001f;
    if (sourceMode.load (std::memory_order_relaxed) == 2
        && slotInstrumentChannelCount[(size_t) slot].load (std::memory_order_relaxed) > 0)
    {
        const float g = instrumentNoiseGain[(size_t) slot].load (std::memory_order_relaxed);
        // Written so that NaN fails the comparison and also becomes the minimum.
        return g >= kMinimumNoiseGain ? g : kMinimumNoiseGain;
    }
    // The applied manual floor comes first, then the requested one, then the slot's own noise
    // floor. The applied floor may reach -10 dB, while the other two are limited to -30 dB.
    const auto applied = processingNoiseFloor (true);
    if (applied.enabled)
        return noiseGainFromDb (applied.db, -96.0f, -10.0f);
    const auto requested = processingNoiseFloor (false);
    const float db = requested.enabled ? requested.db : noiseFloorDb[(size_t) slot].load (std::memory_order_relaxed);
    return noiseGainFromDb (db, -96.0f, -30.0f);
}

// Returns the highest signal-to-noise ratio of the captured slots, as a linear factor and not in
// dB. Each slot's level is the RMS over its channels in this one frame: samples 0.3 and 0.4 give
// about 0.354, which against a -60 dB floor (0.001) is a ratio of about 354. With no usable slot
// the result is 0.
float VorelAudioProcessor::measureFrameSignalToNoise (const float* frame, int frameChannels,
                                                     const CaptureRouting& routing) const
{
    const auto requested = processingNoiseFloor (false);
    float best = 0.0f;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const int first = routing.slotChannelStarts[(size_t) slot];
        const int count = routing.slotChannelCounts[(size_t) slot];
        if (first < 0 || count <= 0)
            continue;
        double sum = 0.0;
        int counted = 0;
        // The routing may name more channels than the frame holds, so the loop stops at the
        // frame's end. A slot lying wholly beyond it is skipped below, which also avoids dividing
        // by zero.
        for (int c = first; c < first + count && c < frameChannels; ++c)
        {
            sum += (double) frame[c] * (double) frame[c];
            ++counted;
        }
        if (counted == 0)
            continue;

        float noise;
        // The take's own manual floor overrides the requested floor and the slot's noise floor.
        if (takeSettings.manualNoiseFloorEnabled)
            noise = noiseGainFromDb (takeSettings.manualNoiseFloorDb, -96.0f, -10.0f);
        else
            noise = noiseGainFromDb (requested.enabled ? requested.db
                                                       : noiseFloorDb[(size_t) slot].load (std::memory_order_relaxed),
                                     -96.0f, -30.0f);
        best = juce::jmax (best, (float) std::sqrt (sum / counted) / noise);
    }
    return best;
}

// Copies a slot's shared fields one by one, not in one atomic step. An invalid slot gives a
// default state.
VorelAudioProcessor::SlotAudioState VorelAudioProcessor::slotAudioState (int slot) const noexcept
{
    SlotAudioState state;
    if (slot < 0 || slot >= kNumSlots)
        return state;
    const auto& s = slots[(size_t) slot];
    state.enabled = loadShared (s.enabled);
    state.solo = loadShared (s.solo);
    state.muted = loadShared (s.muted);
    state.stereo = loadShared (s.stereo);
    state.polarityInverted = loadShared (s.polarityInverted);
    state.inputChannel = loadShared (s.inputChannel);
    state.outputGainDb = loadShared (s.outputGainDb);
    return state;
}

// Reads the manual floor from the applied settings or from the requested ones, as the flag
// selects.
VorelAudioProcessor::ManualNoiseFloor VorelAudioProcessor::processingNoiseFloor (bool applied) const noexcept
{
    const auto& settings = applied ? appliedProcessing : requestedProcessing;
    return { loadShared (settings.manualNoiseFloorEnabled), loadShared (settings.manualNoiseFloorDb) };
}
