// Noise-floor learning and the level history.
#include "session/Session.h"

#include <algorithm>
#include <cmath>

namespace
{
// Keeps out-of-range slots away from the arrays and from the mask shifts below.
bool validSlotIndex (int slot) noexcept { return slot >= 0 && slot < kNumSlots; }
} // namespace

// Learning needs live input, no manual floor in the requested settings, and at least one enabled
// slot whose inputs are all open.
bool vorel::Session::canLearnNoiseFloor() const
{
    return sourceMode.load() == SourceMode::liveInput && ! processingNoiseFloor (false).enabled && getRoutedSlotMask() != 0;
}

void vorel::Session::requestNoiseFloorLearning (int slot)
{
    const Operation operation (*this);
    // Does nothing when learning is not possible. An out-of-range slot is moved to the nearest
    // valid one.
    if (canLearnNoiseFloor())
        engine.requestNoiseLearning (juce::jlimit (0, kNumSlots - 1, slot));
}

NoiseFloorLearningStatus vorel::Session::getNoiseFloorLearningStatus (int slot) const
{
    const Operation operation (*this);
    NoiseFloorLearningStatus status;
    const int s = juce::jlimit (0, kNumSlots - 1, slot);
    const int request = engine.getLearningState().request;
    const int remaining = engine.getLearningState().remaining;
    const int mask = engine.getLearningState().mask;
    const int learningSlot = engine.getLearningState().slot;

    // A slot is learning if a run with samples left covers it, through the mask or as the learning
    // slot, or if its request is still waiting to start.
    status.learning = (remaining > 0 && (((mask >> s) & 1) != 0 || s == learningSlot)) || s == request;
    status.slot = request >= 0 ? request : learningSlot;
    const auto manual = processingNoiseFloor (false);
    // A manual floor wins over the learned one and also counts as learned.
    status.noiseFloorDb = manual.enabled ? manual.db : noiseFloorDb[(size_t) s].load();
    status.learned = manual.enabled || noiseFloorLearned[(size_t) s].load();

    const double rate = engine.getSampleRate();
    if (s == request)
    {
        // A request that has not started yet reports the full five seconds and no progress.
        status.secondsRemaining = 5;
        status.progress = 0.0f;
    }
    else if (status.learning && rate > 0.0)
    {
        // Rounds up, so 100000 samples left at 48000 Hz show as 3 seconds, and a running countdown
        // does not drop below 1.
        status.secondsRemaining = juce::jlimit (1, 5, (int) std::ceil (remaining / rate));
        // With 60000 of 240000 samples left, progress is 0.75. The minimum length of 1 avoids
        // dividing by zero.
        status.progress = juce::jlimit (0.0f, 1.0f,
                                        1.0f - (float) remaining / (float) juce::jmax (1, engine.getLearningState().lengthSamples));
    }
    return status;
}

float vorel::Session::getSlotNoiseFloorDb (int slot) const
{
    const Operation operation (*this);
    if (! validSlotIndex (slot))
        return -80.0f;
    // Reads the requested settings, so a manual floor shows here before it is committed.
    const auto manual = processingNoiseFloor (false);
    return manual.enabled ? manual.db : noiseFloorDb[(size_t) slot].load();
}

bool vorel::Session::isSlotNoiseFloorLearned (int slot) const
{
    const Operation operation (*this);
    if (! validSlotIndex (slot))
        return false;
    return processingNoiseFloor (false).enabled || noiseFloorLearned[(size_t) slot].load();
}

float vorel::Session::getImportedNoiseFloorDb (int slot) const
{
    const Operation operation (*this);
    if (! validSlotIndex (slot))
        return -80.0f;
    const auto manual = processingNoiseFloor (false);
    return manual.enabled ? manual.db : importNoiseFloorDb[(size_t) slot].load();
}

bool vorel::Session::hasImportedNoiseFloor (int slot) const
{
    const Operation operation (*this);
    return validSlotIndex (slot) && ((importNoiseMask >> slot) & 1) != 0;
}

float vorel::Session::getInstrumentNoiseFloorDb (int slot) const
{
    const Operation operation (*this);
    if (! validSlotIndex (slot))
        return -80.0f;
    // The lower bound keeps the logarithm away from zero. A gain of 0.001 gives -60 dB, and
    // silence gives -120, which is then limited to -96.
    const float gain = juce::jmax (instrument.noiseGain[(size_t) slot].load(), 0.000001f);
    return juce::jlimit (-96.0f, 0.0f, 20.0f * std::log10 (gain));
}

bool vorel::Session::hasInstrumentNoiseFloor (int slot) const
{
    const Operation operation (*this);
    return validSlotIndex (slot) && sourceMode.load() == SourceMode::virtualInstrument && ((instrument.audibleMask.load() >> slot) & 1) != 0;
}

// Slots that are disabled or have no input are skipped. If none remain the answer is false, even
// with a manual floor.
bool vorel::Session::isNoiseFloorReady() const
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

void vorel::Session::resetNoiseFloors()
{
    // A slot number of -1 withdraws a waiting request, as the status code treats only 0 and above
    // as one.
    engine.requestNoiseLearning (-1);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        noiseFloorDb[(size_t) slot].store (-80.0f);
        noiseFloorLearned[(size_t) slot].store (false);
    }
    // The engine is left disarmed, so callers that want to keep capturing must arm it again.
    armEngine (false);
    engine.resetNoiseLearning();
    resetCaptureState();
}

