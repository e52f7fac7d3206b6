#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vorel
{
// A fixed ring between one producer thread and one consumer thread: no lock, no allocation.
// Several threads may produce (or consume) when they serialise themselves with a lock of their own;
// the audio thread is always alone on its side.
template <typename T, std::size_t Capacity>
class SpscFifo
{
    static_assert ((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
    static_assert (std::is_trivially_copyable_v<T>, "items are copied without constructors");

public:
    // Producer side: false when the ring is full (the item is not queued).
    bool push (const T& item) noexcept
    {
        const auto write = writeCount.load (std::memory_order_relaxed);
        if (write - readCount.load (std::memory_order_acquire) >= Capacity)
            return false;
        items[write & (Capacity - 1)] = item;
        writeCount.store (write + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: false when the ring is empty.
    bool pop (T& out) noexcept
    {
        const auto read = readCount.load (std::memory_order_relaxed);
        if (read == writeCount.load (std::memory_order_acquire))
            return false;
        out = items[read & (Capacity - 1)];
        readCount.store (read + 1, std::memory_order_release);
        return true;
    }

    // Either side: how many items wait (a moment's value).
    std::size_t size() const noexcept
    {
        return (std::size_t) (writeCount.load (std::memory_order_acquire) - readCount.load (std::memory_order_acquire));
    }
    bool empty() const noexcept { return size() == 0; }
    static constexpr std::size_t capacity() noexcept { return Capacity; }

private:
    std::array<T, Capacity> items {};
    alignas (64) std::atomic<std::uint64_t> writeCount { 0 };
    alignas (64) std::atomic<std::uint64_t> readCount { 0 };
};
} // namespace vorel
