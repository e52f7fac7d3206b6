#pragma once

#include "engine/SpscFifo.h"
#include "processor/CaptureRouting.h"
#include "processor/ProcessingSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace vorel
{
// What the recorder knows about a take it hands over.
struct TakeInfo
{
    int length = 0;          // frames written
    int startIndex = 0;      // frame of the trigger (or note-on)
    CaptureRouting routing;  // capture channels of each slot
    ProcessingSettings settings; // the requested processing settings when the take started
    double sampleRate = 44100.0;
    juce::uint32 epoch = 0;  // the capture epoch the take was recorded in
    bool tooShort = false;   // no longer than the shortest take kept
    bool instrumentTake = false; // recorded from the hosted instrument
};

// The takes the recorder writes into: every slot preallocated for the longest take (20 capture
// channels x 5 s at the highest rate prepared so far), handed to the take-commit job and back
// through two rings. The audio thread never allocates or frees a take.
class TakePool
{
public:
    static constexpr int kSlots = 2;

    // Not real-time, and only while neither side uses the pool: every slot free and zeroed (its
    // pages touched here, not on the audio thread). Keeps larger slots.
    void prepare (int channels, int samples)
    {
        const bool grow = samples > capacitySamples || channels > capacityChannels;
        for (auto& slot : slots)
        {
            if (grow)
                slot.samples.setSize (juce::jmax (channels, capacityChannels), juce::jmax (samples, capacitySamples));
            slot.samples.clear();
            slot.samples.setNotClear(); // every frame a take keeps is written while recording
        }
        if (grow)
        {
            capacitySamples = juce::jmax (samples, capacitySamples);
            capacityChannels = juce::jmax (channels, capacityChannels);
        }
        int index = 0;
        while (ready.pop (index)) {}
        while (free.pop (index)) {}
        for (int i = 0; i < kSlots; ++i)
            free.push (i);
    }

    int getCapacitySamples() const noexcept { return capacitySamples; }

    // Recorder (audio thread): a free slot, or -1 while every slot waits for its commit.
    int acquire() noexcept
    {
        int index = -1;
        return free.pop (index) ? index : -1;
    }
    bool hasFreeSlot() const noexcept { return ! free.empty(); }

    // Recorder: the slot is finished and goes to the commit job.
    void post (int index) noexcept
    {
        ready.push (index); // never full: at most kSlots indices exist
        posted.fetch_add (1, std::memory_order_release);
    }

    // Commit job: the next finished take, oldest first.
    bool nextReady (int& index) noexcept { return ready.pop (index); }
    // Commit job: the slot's samples were copied; the recorder may use it again.
    void release (int index) noexcept { free.push (index); }
    // Commit job: the take was committed (or dropped) and its result is visible.
    void markHandled() noexcept { handled.fetch_add (1, std::memory_order_release); }

    // Takes handed over whose commit has not finished yet.
    int pendingCommits() const noexcept
    {
        return (int) (posted.load (std::memory_order_acquire) - handled.load (std::memory_order_acquire));
    }

    juce::AudioBuffer<float>& samples (int index) noexcept { return slots[(size_t) index].samples; }
    TakeInfo& info (int index) noexcept { return slots[(size_t) index].info; }

private:
    struct Slot
    {
        juce::AudioBuffer<float> samples;
        TakeInfo info;
    };
    std::array<Slot, kSlots> slots;
    int capacitySamples = 0, capacityChannels = 0;
    SpscFifo<int, 4> free;  // commit job -> recorder
    SpscFifo<int, 4> ready; // recorder -> commit job
    std::atomic<juce::uint32> posted { 0 }, handled { 0 };
};
} // namespace vorel
