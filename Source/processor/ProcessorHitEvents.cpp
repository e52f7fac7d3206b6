// The hit meter that runs while live capture is idle, and the ring that carries its hits to the editor.
#include "processor/VorelAudioProcessor.h"

#include <cmath>

namespace
{
int nearestSamples (double seconds, double rate) noexcept { return (int) std::nearbyint (seconds * rate); }
} // namespace

// Starts sinceTrigger at one second of samples, far past the 50 ms hold, so the first loud window
// can trigger at once. lastHitNumber is left alone, so numbering continues across resets.
void VorelAudioProcessor::resetHitMeter (int slot) noexcept
{
    hitMeter = HitMeterState {};
    hitMeter.sinceTrigger = (int) captureSampleRate.load (std::memory_order_relaxed);
    hitMeter.meterSlot = slot;
}

// Publishing the current number again reports a higher peak for the same hit. A level of 0.5 gives
// about -6 dB, while zero or less gives -100.
void VorelAudioProcessor::publishHitEvent (int hitNumber, float level) noexcept
{
    const float db = level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -100.0f;
    lastHitNumber.store (hitNumber);
    hitEvents.publish (hitNumber, db);
}

bool VorelAudioProcessor::popHitEvent (HitEvent& out) noexcept
{
    return hitEvents.pop (out);
}

void VorelAudioProcessor::detectIdleHits (const juce::AudioBuffer<float>& buffer, int inputs)
{
    if (! targetModelValid.load() || sourceMode.load() != 0)
    {
        // Slot -1 differs from a valid lead slot, so the next active call starts with a fresh
        // meter.
        resetHitMeter (-1);
        return;
    }

    const auto routing = buildLiveCaptureRouting();
    const double rate = captureSampleRate.load (std::memory_order_relaxed);
    const int lead = routing.leadSlot;
    if (lead < 0 || lead >= kNumSlots || ! (rate > 0.0))
        return;
    if (lead != hitMeter.meterSlot)
        resetHitMeter (lead);

    // At 48000 Hz the window W is 48 samples, the hold H 2400 and the quiet time Q 3840.
    const int W = juce::jmax (1, nearestSamples (0.001, rate));
    const int H = juce::jmax (1, nearestSamples (0.05, rate));
    const int Q = juce::jmax (1, nearestSamples (0.08, rate));
    const float T = juce::jmax (4.0f * getSlotNoiseReferenceGain (lead), 0.00003f);
    // The envelope falls with a 40 ms time constant, by a factor of about 0.975 per window at
    // 48000 Hz.
    const float D = (float) std::exp (-(double) W / (0.04 * rate));

    const auto audio = slotAudioState (lead);
    const int ch0 = audio.inputChannel >= 0 ? deviceChannelFor (audio.inputChannel, inputs) : -1;
    const int ch1 = audio.inputChannel >= 0 && audio.stereo ? deviceChannelFor (audio.inputChannel + 1, inputs) : -1;
    const float* in0 = ch0 >= 0 && ch0 < buffer.getNumChannels() ? buffer.getReadPointer (ch0) : nullptr;
    const float* in1 = ch1 >= 0 && ch1 < buffer.getNumChannels() ? buffer.getReadPointer (ch1) : nullptr;

    auto& m = hitMeter;
    const int numSamples = buffer.getNumSamples();
    for (int s = 0; s < numSamples; ++s)
    {
        float x = 0.0f;
        if (in0 != nullptr)
            x = std::abs (in0[s]);
        if (in1 != nullptr)
            x = juce::jmax (x, std::abs (in1[s]));

        m.windowSumSquares += (double) x * (double) x;
        m.windowPeak = juce::jmax (m.windowPeak, x);
        // An unfinished window stays in hitMeter and continues in the next block, so the block
        // size does not move the window borders.
        if (++m.windowCount < W)
            continue;

        const float r = (float) std::sqrt (m.windowSumSquares / (double) W);
        m.sinceTrigger = juce::jmin (m.sinceTrigger + W, H);
        m.quietCount = r < T ? juce::jmin (m.quietCount + W, Q) : 0;
        // Lets a new hit start inside a running one. With hitMaxRms at 0.4 the envelope must first
        // fall below 0.3; at 0.2, r must then exceed 0.25.
        const bool rise = r > 1.25f * m.envelope && 0.75f * m.hitMaxRms > m.envelope && m.windowPeak > 0.03f * m.hitPeak;
        const bool trigger = r >= T && m.sinceTrigger >= H && (! m.inHit || rise);
        if (m.quietCount >= Q)
            m.inHit = false;

        if (trigger)
        {
            // Sends the old hit's raised peak before the number moves on, since afterwards it
            // would be credited to the new hit.
            if (m.updatePending)
                publishHitEvent (lastHitNumber.load(), m.hitPeak);
            m.hitPeak = m.windowPeak;
            m.hitMaxRms = r;
            m.sinceTrigger = 0;
            m.inHit = true;
            publishHitEvent (lastHitNumber.load() + 1, m.hitPeak);
            m.updatePending = false;
        }
        else if (m.inHit && m.windowPeak > m.hitPeak)
        {
            m.hitPeak = m.windowPeak;
            m.updatePending = true;
        }

        if (m.inHit)
            m.hitMaxRms = juce::jmax (m.hitMaxRms, r);
        m.envelope = juce::jmax (D * m.envelope, r);
        m.windowSumSquares = 0.0;
        m.windowPeak = 0.0f;
        m.windowCount = 0;
    }

    // A peak in the unfinished window goes out now rather than a block later, and the one event
    // also covers a rise still pending.
    if (m.inHit && m.windowPeak > m.hitPeak)
    {
        m.hitPeak = m.windowPeak;
        publishHitEvent (lastHitNumber.load(), m.hitPeak);
        m.updatePending = false;
    }
    else if (m.updatePending)
    {
        publishHitEvent (lastHitNumber.load(), m.hitPeak);
        m.updatePending = false;
    }
}
