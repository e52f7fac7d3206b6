// Noise-floor learning and the level history.
#include "processor/VorelAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
bool validSlotIndex (int slot) noexcept { return slot >= 0 && slot < kNumSlots; }
} // namespace

// The three conditions are read separately, so the answer holds only for the moment of the call.
// beginRequestedLearning reads the routing mask again before it starts a run.
bool VorelAudioProcessor::canLearnNoiseFloor() const
{
    return sourceMode.load() == 0 && ! processingNoiseFloor (false).enabled && getRoutedSlotMask() != 0;
}

// Leaves the slot number for the next learnNoiseFloorBlock call to pick up. An out-of-range slot
// is clamped instead of refused, and nothing is posted when learning is not possible at present.
void VorelAudioProcessor::requestNoiseFloorLearning (int slot)
{
    if (canLearnNoiseFloor())
        noiseLearnRequest.store (juce::jlimit (0, kNumSlots - 1, slot));
}

NoiseFloorLearningStatus VorelAudioProcessor::getNoiseFloorLearningStatus (int slot) const
{
    NoiseFloorLearningStatus status;
    const int s = juce::jlimit (0, kNumSlots - 1, slot);
    const int request = noiseLearnRequest.load();
    const int remaining = noiseLearnRemaining.load();
    const int mask = noiseLearnMask.load();
    const int learningSlot = noiseLearnSlot.load();

    // A run covers every slot in the mask, not just the one that was asked for. With mask 0b0101
    // and samples remaining, slots 0 and 2 both report learning. A pending request counts too, but
    // only for its own slot.
    status.learning = (remaining > 0 && (((mask >> s) & 1) != 0 || s == learningSlot)) || s == request;
    status.slot = request >= 0 ? request : learningSlot;
    const auto manual = processingNoiseFloor (false);
    status.noiseFloorDb = manual.enabled ? manual.db : noiseFloorDb[(size_t) s].load();
    status.learned = manual.enabled || noiseFloorLearned[(size_t) s].load();

    const double rate = captureSampleRate.load();
    // A pending request has not set the sample counter yet, so fixed starting values are shown
    // instead of what an earlier run left behind.
    if (s == request)
    {
        status.secondsRemaining = 5;
        status.progress = 0.0f;
    }
    else if (status.learning && rate > 0.0)
    {
        // Rounding up keeps the display from reaching zero early. With 96000 samples left at 48000
        // Hz it shows 2 seconds, and for a run of 240000 samples the progress is 1 - 0.4 = 0.6.
        status.secondsRemaining = juce::jlimit (1, 5, (int) std::ceil (remaining / rate));
        status.progress = juce::jlimit (0.0f, 1.0f,
                                        1.0f - (float) remaining / (float) juce::jmax (1, noiseLearnLengthSamples.load()));
    }
    return status;
}

float VorelAudioProcessor::getSlotNoiseFloorDb (int slot) const
{
    if (! validSlotIndex (slot))
        return -80.0f;
    // An enabled manual floor replaces the learned value of every slot. The learned values stay
    // stored and apply again once the manual floor is switched off.
    const auto manual = processingNoiseFloor (false);
    return manual.enabled ? manual.db : noiseFloorDb[(size_t) slot].load();
}

bool VorelAudioProcessor::isSlotNoiseFloorLearned (int slot) const
{
    if (! validSlotIndex (slot))
        return false;
    return processingNoiseFloor (false).enabled || noiseFloorLearned[(size_t) slot].load();
}

float VorelAudioProcessor::getImportedNoiseFloorDb (int slot) const
{
    if (! validSlotIndex (slot))
        return -80.0f;
    const auto manual = processingNoiseFloor (false);
    return manual.enabled ? manual.db : importNoiseFloorDb[(size_t) slot].load();
}

bool VorelAudioProcessor::hasImportedNoiseFloor (int slot) const
{
    return validSlotIndex (slot) && ((importNoiseMask >> slot) & 1) != 0;
}

float VorelAudioProcessor::getInstrumentNoiseFloorDb (int slot) const
{
    if (! validSlotIndex (slot))
        return -80.0f;
    // The lower bound keeps log10 away from zero. A gain of 0 becomes 0.000001, which is -120 dB,
    // and the clamp then reports -96 dB.
    const float gain = juce::jmax (instrumentNoiseGain[(size_t) slot].load(), 0.000001f);
    return juce::jlimit (-96.0f, 0.0f, 20.0f * std::log10 (gain));
}

bool VorelAudioProcessor::hasInstrumentNoiseFloor (int slot) const
{
    return validSlotIndex (slot) && sourceMode.load() == 2 && ((instrumentAudibleMask.load() >> slot) & 1) != 0;
}

// Ready means that at least one slot is enabled with an input, and that each such slot has a
// learned floor unless a manual one is in force. With no usable slot the answer is false, even
// with a manual floor.
bool VorelAudioProcessor::isNoiseFloorReady() const
{
    const bool manual = processingNoiseFloor (false).enabled;
    bool any = false;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto audio = slotAudioState (slot);
        if (! audio.enabled || audio.inputChannel < 0)
            continue;
        any = true;
        if (! manual && ! noiseFloorLearned[(size_t) slot].load())
            return false;
    }
    return any;
}

void VorelAudioProcessor::resetNoiseFloors()
{
    // The pending request is withdrawn first, so the next audio block does not start a run from
    // it. The stored floors go back to -80 dB and count as not learned.
    noiseLearnRequest.store (-1);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        noiseFloorDb[(size_t) slot].store (-80.0f);
        noiseFloorLearned[(size_t) slot].store (false);
    }
    armed.store (false);
    requestAudioReset (kResetNoiseLearning);
    resetCaptureState();
}

void VorelAudioProcessor::performNoiseLearningReset() noexcept
{
    noiseLearnRequest.store (-1);
    noiseLearnSlot.store (-1);
    noiseLearnMask.store (0);
    noiseLearnRemaining.store (0);
    clearLearningAccumulators();
}

void VorelAudioProcessor::clearLearningAccumulators() noexcept
{
    noiseLearnSumSquares.fill (0.0);
    noiseLearnWindowSamples.fill (0);
    noiseLearnWindowCount.fill (0);
    for (auto& levels : noiseLearnWindowLevels)
        levels.fill (0.0f);
}

// Taking the request with exchange makes it start one run at most. A valid request during a run
// restarts learning from the beginning, while one that finds no routed slot is used up without
// touching the current run.
void VorelAudioProcessor::beginRequestedLearning() noexcept
{
    const int request = noiseLearnRequest.exchange (-1);
    if (! validSlotIndex (request))
        return;
    const int mask = getRoutedSlotMask();
    if (mask == 0)
        return;
    // The counter goes to zero before the slot, mask and sums change and gets its length last. A
    // status reader therefore does not see samples remaining from the old run combined with the
    // new mask.
    noiseLearnRemaining.store (0);
    noiseLearnSlot.store (request);
    noiseLearnMask.store (mask);
    clearLearningAccumulators();
    noiseLearnRemaining.store (noiseLearnLengthSamples.load());
}

// Adds one sample to the slot's current window. Each slot has its own sum and count, so the
// windows of different slots fill independently. Levels above 1.0 are clamped and so cannot
// dominate the sum.
void VorelAudioProcessor::accumulateLearningSample (int slot, float level) noexcept
{
    if (noiseLearnRemaining.load (std::memory_order_relaxed) <= 0 || ! validSlotIndex (slot))
        return;
    const auto s = (size_t) slot;
    const double v = juce::jlimit (0.0f, 1.0f, level);
    noiseLearnSumSquares[s] += v * v;
    if (++noiseLearnWindowSamples[s] >= noiseLearnWindowLength.load (std::memory_order_relaxed))
    {
        // The window must be stored before its sum and count are cleared, because
        // storeLearningWindow computes the RMS from both.
        storeLearningWindow (slot);
        noiseLearnSumSquares[s] = 0.0;
        noiseLearnWindowSamples[s] = 0;
    }
}

void VorelAudioProcessor::storeLearningWindow (int slot) noexcept
{
    const auto s = (size_t) slot;
    if (noiseLearnWindowCount[s] < kNoiseLearnMaxWindows && noiseLearnWindowSamples[s] > 0)
        noiseLearnWindowLevels[s][(size_t) noiseLearnWindowCount[s]++]
            = (float) std::sqrt (noiseLearnSumSquares[s] / noiseLearnWindowSamples[s]);
}

void VorelAudioProcessor::finishNoiseFloorLearning() noexcept
{
    const int mask = noiseLearnMask.load();
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (((mask >> slot) & 1) == 0)
            continue;
        const auto s = (size_t) slot;
        // A window that was still filling when the run ended is stored as well and weighs as much
        // as a full one. This lets a run shorter than one window still give a result, so the count
        // is read only afterwards.
        if (noiseLearnWindowSamples[s] > 0)
            storeLearningWindow (slot);

        const int n = noiseLearnWindowCount[s];
        float floorDb = -80.0f;
        if (n > 0)
        {
            auto& levels = noiseLearnWindowLevels[s];
            std::sort (levels.begin(), levels.begin() + n);
            // Picks the level about 80 percent of the way up the sorted windows, so a few loud
            // ones do not set the floor. With 10 windows, 9 * 0.8 = 7.2 rounds to index 7, and the
            // two loudest windows are left out.
            const int k = juce::jlimit (0, n - 1, (int) std::nearbyint ((float) (n - 1) * 0.8f));
            const float level = levels[(size_t) k];
            // A level of 0.001 gives -60 dB. Near-silence takes the -80 dB default instead of a
            // logarithm close to minus infinity, and the clamp below limits the stored value, so a
            // level of 0.1 (-20 dB) is kept as -30 dB.
            floorDb = level > 1e-9f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -80.0f;
        }
        noiseFloorDb[s].store (juce::jlimit (-96.0f, -30.0f, floorDb));
        // A slot in the mask that received no samples, for example because it was disabled during
        // the run, ends up as not learned, even if it had a floor before.
        noiseFloorLearned[s].store (n > 0);
    }
    noiseLearnRemaining.store (0);
    noiseLearnMask.store (0);
    clearLearningAccumulators();
}

void VorelAudioProcessor::learnNoiseFloorBlock (const juce::AudioBuffer<float>& buffer, int inputs) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (inputs <= 0 || numSamples <= 0)
        return;
    beginRequestedLearning();
    const int mask = noiseLearnMask.load();
    if (noiseLearnRemaining.load() <= 0 || mask == 0)
        return;

    // Device channels of every slot being learned, fixed for the block.
    std::array<std::array<int, 2>, kNumSlots> channels {};
    // Both entries stay at -1 for a slot that is not learning, is disabled or has no input. The
    // sample loop skips such slots, and a mono slot fills just the first entry.
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        channels[(size_t) slot] = { -1, -1 };
        const auto audio = slotAudioState (slot);
        if (((mask >> slot) & 1) == 0 || ! audio.enabled || audio.inputChannel < 0)
            continue;
        channels[(size_t) slot][0] = deviceChannelFor (audio.inputChannel, inputs);
        if (audio.stereo)
            channels[(size_t) slot][1] = deviceChannelFor (audio.inputChannel + 1, inputs);
    }

    // The counter runs in sample frames, not per slot. With 100 left and a block of 256, the first
    // 100 frames are used and the rest of the block is ignored.
    for (int i = 0; i < numSamples && noiseLearnRemaining.load (std::memory_order_relaxed) > 0; ++i)
    {
        for (int slot = 0; slot < kNumSlots; ++slot)
        {
            const auto& ch = channels[(size_t) slot];
            if (ch[0] < 0 && ch[1] < 0)
                continue;
            float level = 0.0f;
            for (int d : ch)
                if (d >= 0)
                    level = juce::jmax (level, std::abs (buffer.getSample (d, i)));
            accumulateLearningSample (slot, level);
        }
        // fetch_sub returns the value before the subtraction, so 1 marks the last frame. Finishing
        // also stores zero, which ends the loop.
        if (noiseLearnRemaining.fetch_sub (1) <= 1)
            finishNoiseFloorLearning();
    }
}

void VorelAudioProcessor::updateLevelHistory (float level, int slot, bool fromPlayback) noexcept
{
    const bool playbackMetered = playbackMeterCountdown.load (std::memory_order_relaxed) > 0;
    // Input and playback share one history. While the playback meter countdown runs only playback
    // samples are accepted, and otherwise only input samples, so the two do not mix within the
    // graph.
    if (fromPlayback != playbackMetered)
        return;

    const float v = juce::jlimit (0.0f, 1.0f, level);
    levelHistoryActive.store (true, std::memory_order_relaxed);
    levelHistoryFromPlayback.store (fromPlayback, std::memory_order_relaxed);
    levelHistorySlot.store (juce::jlimit (0, kNumSlots - 1, slot), std::memory_order_relaxed);

    const float runningMax = juce::jmax (levelHistoryRunningMax.load (std::memory_order_relaxed), v);
    levelHistoryRunningMax.store (runningMax, std::memory_order_relaxed);
    // Each call is one sample, and the loudest of a whole step becomes one history point. With a
    // step of 480, a point is written on every 480th call and a short peak within the step is
    // kept.
    const int countdown = levelHistoryCountdown.load (std::memory_order_relaxed) - 1;
    levelHistoryCountdown.store (countdown, std::memory_order_relaxed);
    if (countdown > 0)
        return;

    // The history is a ring. The write index wraps to 0 after the last entry, while the count
    // stops at kLevelHistorySize, so from then on the oldest point is overwritten.
    const int write = levelHistoryWriteIndex.load (std::memory_order_relaxed);
    levelHistory[(size_t) write].store (runningMax, std::memory_order_relaxed);
    levelHistoryLastIndex.store (write, std::memory_order_relaxed);
    levelHistoryCount.store (juce::jmin (levelHistoryCount.load (std::memory_order_relaxed) + 1, kLevelHistorySize),
                             std::memory_order_relaxed);
    levelHistoryWriteIndex.store ((write + 1) % kLevelHistorySize, std::memory_order_relaxed);
    levelHistoryRunningMax.store (0.0f, std::memory_order_relaxed);
    levelHistoryCountdown.store (juce::jmax (1, levelHistoryStep.load (std::memory_order_relaxed)),
                                 std::memory_order_relaxed);
}

void VorelAudioProcessor::updateLevelFromInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (inputs <= 0 || numSamples <= 0 || playbackMeterCountdown.load (std::memory_order_relaxed) > 0)
        return;

    const int s = juce::jlimit (0, kNumSlots - 1, selectedSlot.load (std::memory_order_relaxed));
    const auto audio = slotAudioState (s);
    std::array<int, 2> ch { -1, -1 };
    if (audio.enabled && audio.inputChannel >= 0)
    {
        ch[0] = deviceChannelFor (audio.inputChannel, inputs);
        if (audio.stereo)
            ch[1] = deviceChannelFor (audio.inputChannel + 1, inputs);
    }

    for (int i = 0; i < numSamples; ++i)
    {
        float level = 0.0f;
        for (int d : ch)
            if (d >= 0)
                level = juce::jmax (level, std::abs (buffer.getSample (d, i)));
        // When the selected slot gives no level, because it has no usable input or its channels
        // are at zero, the loudest of all inputs is used. The test is made for each sample.
        if (level <= 0.0f)
            for (int c = 0; c < inputs; ++c)
                level = juce::jmax (level, std::abs (buffer.getSample (c, i)));
        updateLevelHistory (level, s, false);
    }
}

void VorelAudioProcessor::resetLevelHistory()
{
    for (auto& v : levelHistory)
        v.store (0.0f, std::memory_order_relaxed);
    levelHistoryWriteIndex.store (0);
    // A last index of -1 means that no point has been written yet, since 0 is a valid position in
    // the ring.
    levelHistoryLastIndex.store (-1);
    levelHistoryCount.store (0);
    levelHistoryActive.store (false);
    levelHistoryFromPlayback.store (false);
    playbackMeterCountdown.store (0);
    levelHistoryRunningMax.store (0.0f);
    levelHistoryCountdown.store (juce::jmax (1, levelHistoryStep.load()));
}
