#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace halvek::platform
{
// The one queue between two threads: one thread pushes, one other thread pops, and neither allocates, locks or
// waits; a push into a full queue is refused. The capacity is fixed at compile time, or, with Capacity 0, given
// to the constructor, which allocates the slots (so construct it away from the audio thread).
// Thread contract: push on one producer thread, pop on one consumer thread; size and capacity on either.
template <typename T, std::size_t Capacity = 0> class SpscQueue
{
public:
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

    SpscQueue() requires(Capacity > 0) = default;
    explicit SpscQueue(std::size_t capacity) requires(Capacity == 0)
        : slotCount(capacity), storage(std::make_unique<T[]>(capacity))
    {
    }

    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer: false, with nothing stored, when the queue is full.
    bool push(const T& item) noexcept
    {
        const std::uint64_t write = writeCount.load(std::memory_order_relaxed);
        if (write - readCount.load(std::memory_order_acquire) >= capacity())
            return false;
        slots()[write % capacity()] = item;
        writeCount.store(write + 1, std::memory_order_release);
        return true;
    }

    // Consumer: false when the queue is empty.
    bool pop(T& item) noexcept
    {
        const std::uint64_t read = readCount.load(std::memory_order_relaxed);
        if (read == writeCount.load(std::memory_order_acquire))
            return false;
        item = slots()[read % capacity()];
        readCount.store(read + 1, std::memory_order_release);
        return true;
    }

    // Items waiting; exact on either side about its own end, a snapshot of the other's.
    std::size_t size() const noexcept
    {
        return static_cast<std::size_t>(writeCount.load(std::memory_order_acquire) -
                                        readCount.load(std::memory_order_acquire));
    }

    std::size_t capacity() const noexcept
    {
        if constexpr (Capacity > 0)
            return Capacity;
        else
            return slotCount;
    }

private:
    T* slots() noexcept
    {
        if constexpr (Capacity > 0)
            return storage.data();
        else
            return storage.get();
    }

    // 64-bit counts never wrap, so a capacity that is no power of two stays exact.
    alignas(64) std::atomic<std::uint64_t> writeCount{0};
    alignas(64) std::atomic<std::uint64_t> readCount{0};
    std::size_t slotCount = Capacity;
    std::conditional_t<(Capacity > 0), std::array<T, Capacity>, std::unique_ptr<T[]>> storage{};
};
} // namespace halvek::platform
