#pragma once

#include "processor/ProcessingSettings.h"

#include <atomic>
#include <type_traits>

// Scalar fields of plain records (slot settings, processing settings) that the audio thread reads while
// the message thread or a job writes them. Every access from any thread goes through these, so the
// records stay copyable and no access races; each field is read or written whole, without a lock.
template <typename T>
inline T loadShared (const T& field) noexcept
{
    static_assert (std::atomic_ref<T>::is_always_lock_free);
    return std::atomic_ref<T> (const_cast<T&> (field)).load (std::memory_order_relaxed);
}

template <typename T>
inline void storeShared (T& field, std::type_identity_t<T> value) noexcept
{
    static_assert (std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T> (field).store (value, std::memory_order_relaxed);
}

inline SlotTailSettings loadSharedTail (const SlotTailSettings& t) noexcept
{
    return { loadShared (t.tailManual), loadShared (t.tailEndMs), loadShared (t.fadeOutMs), loadShared (t.fadeCurve) };
}

inline void storeSharedTail (SlotTailSettings& t, const SlotTailSettings& v) noexcept
{
    storeShared (t.tailManual, v.tailManual);
    storeShared (t.tailEndMs, v.tailEndMs);
    storeShared (t.fadeOutMs, v.fadeOutMs);
    storeShared (t.fadeCurve, v.fadeCurve);
}

inline ProcessingSettings loadSharedSettings (const ProcessingSettings& s) noexcept
{
    ProcessingSettings out;
    out.sampleStartOffsetMs = loadShared (s.sampleStartOffsetMs);
    out.manualNoiseFloorEnabled = loadShared (s.manualNoiseFloorEnabled);
    out.manualNoiseFloorDb = loadShared (s.manualNoiseFloorDb);
    out.autoEndThresholdDb = loadShared (s.autoEndThresholdDb);
    out.autoEndPadMs = loadShared (s.autoEndPadMs);
    for (size_t i = 0; i < out.slots.size(); ++i)
        out.slots[i] = loadSharedTail (s.slots[i]);
    return out;
}

inline void storeSharedSettings (ProcessingSettings& s, const ProcessingSettings& v) noexcept
{
    storeShared (s.sampleStartOffsetMs, v.sampleStartOffsetMs);
    storeShared (s.manualNoiseFloorEnabled, v.manualNoiseFloorEnabled);
    storeShared (s.manualNoiseFloorDb, v.manualNoiseFloorDb);
    storeShared (s.autoEndThresholdDb, v.autoEndThresholdDb);
    storeShared (s.autoEndPadMs, v.autoEndPadMs);
    for (size_t i = 0; i < s.slots.size(); ++i)
        storeSharedTail (s.slots[i], v.slots[i]);
}

// The scalar fields of a slot (the name is guarded by the matrix mutex instead).
inline void loadSharedSlotFields (const SlotSettings& s, SlotSettings& out) noexcept
{
    out.enabled = loadShared (s.enabled);
    out.solo = loadShared (s.solo);
    out.muted = loadShared (s.muted);
    out.stereo = loadShared (s.stereo);
    out.inputChannel = loadShared (s.inputChannel);
    out.gainDb = loadShared (s.gainDb);
    out.outputGainDb = loadShared (s.outputGainDb);
    out.polarityInverted = loadShared (s.polarityInverted);
}

inline void storeSharedSlotFields (SlotSettings& s, const SlotSettings& v) noexcept
{
    storeShared (s.enabled, v.enabled);
    storeShared (s.solo, v.solo);
    storeShared (s.muted, v.muted);
    storeShared (s.stereo, v.stereo);
    storeShared (s.inputChannel, v.inputChannel);
    storeShared (s.gainDb, v.gainDb);
    storeShared (s.outputGainDb, v.outputGainDb);
    storeShared (s.polarityInverted, v.polarityInverted);
}
