#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

// One detected hit as the editor sees it.
struct HitEvent
{
    juce::int32 hitNumber = 0;
    float levelDb = -100.0f;
};

// Hit number in the high 32 bits, the bits of the level in the low 32 bits.
inline std::uint64_t packHitEvent (juce::int32 hitNumber, float levelDb) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &levelDb, sizeof (bits));
    return ((std::uint64_t) (std::uint32_t) hitNumber << 32) | bits;
}

inline HitEvent unpackHitEvent (std::uint64_t word) noexcept
{
    HitEvent e;
    e.hitNumber = (juce::int32) (std::uint32_t) (word >> 32);
    const auto bits = (std::uint32_t) (word & 0xffffffffu);
    std::memcpy (&e.levelDb, &bits, sizeof (bits));
    return e;
}

// Single-producer (audio thread), single-consumer (message thread) ring of hit events.
// The producer writes an entry before it releases the write counter; the consumer reads it
// before it releases the read counter. When the ring is full only the last-hit word keeps
// the newest event, which the consumer returns once the ring is drained.
class HitEventRing
{
public:
    static constexpr std::uint32_t capacity = 256;

    HitEventRing() noexcept { reset(); }

    // Producer side. Returns whether the event was queued.
    bool publish (juce::int32 hitNumber, float levelDb) noexcept
    {
        lastHitWord.store (packHitEvent (hitNumber, levelDb), std::memory_order_release);
        const auto write = writeCount.load (std::memory_order_relaxed);
        const auto read = readCount.load (std::memory_order_acquire);
        if (write - read >= capacity)
            return false;
        events[write % capacity] = { hitNumber, levelDb };
        writeCount.store (write + 1, std::memory_order_release);
        return true;
    }

    // Consumer side. Events come out in publishing order; an event may come out twice (once
    // from the last-hit word, once from the ring), never an older one after a newer one.
    bool pop (HitEvent& out) noexcept
    {
        const auto read = readCount.load (std::memory_order_relaxed);
        for (;;)
        {
            const auto write = writeCount.load (std::memory_order_acquire);
            if (read != write)
                break;

            const auto word = lastHitWord.load (std::memory_order_acquire);
            // An entry queued while the word was read is older than the word: take it first.
            if (writeCount.load (std::memory_order_acquire) != write)
                continue;
            if (word == 0 || word == lastSeenHitWord)
                return false;
            lastSeenHitWord = word;
            out = unpackHitEvent (word);
            return true;
        }

        out = events[read % capacity];
        readCount.store (read + 1, std::memory_order_release);
        lastSeenHitWord = packHitEvent (out.hitNumber, out.levelDb);
        return true;
    }

    // The newest published event, packed (0 before the first).
    std::uint64_t lastWord() const noexcept { return lastHitWord.load (std::memory_order_acquire); }

    // Only while neither side runs.
    void reset() noexcept
    {
        events.fill (HitEvent {});
        readCount.store (0);
        writeCount.store (0);
        lastHitWord.store (0);
        lastSeenHitWord = 0;
    }

private:
    std::array<HitEvent, capacity> events {};
    std::atomic<std::uint32_t> readCount { 0 };
    std::atomic<std::uint32_t> writeCount { 0 };
    std::atomic<std::uint64_t> lastHitWord { 0 };
    std::uint64_t lastSeenHitWord = 0;
};

// State of the idle hit meter between blocks.
struct HitMeterState
{
    float envelope = 0.0f;
    float hitPeak = 0.0f;
    float hitMaxRms = 0.0f;
    double windowSumSquares = 0.0;
    float windowPeak = 0.0f;
    juce::int32 windowCount = 0;
    juce::int32 quietCount = 0;
    juce::int32 sinceTrigger = 0;
    juce::int32 meterSlot = -1;
    bool inHit = false;
    bool updatePending = false; // the current hit's level rose since it was last published
};
