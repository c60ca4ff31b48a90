#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace halvek::drums
{
// A fixed ring for one producer thread and one consumer thread; never
// allocates, locks or waits. Holds up to Size items.
template <typename T, std::size_t Size> class SpscQueue
{
public:
    // Producer: false when the ring is full (the item is dropped).
    bool push(const T& item) noexcept
    {
        const auto write = writeIndex.load(std::memory_order_relaxed);
        if (write - readIndex.load(std::memory_order_acquire) >= Size)
            return false;
        items[write % Size] = item;
        writeIndex.store(write + 1, std::memory_order_release);
        return true;
    }

    // Consumer: false when empty.
    bool pop(T& item) noexcept
    {
        const auto read = readIndex.load(std::memory_order_relaxed);
        if (read == writeIndex.load(std::memory_order_acquire))
            return false;
        item = items[read % Size];
        readIndex.store(read + 1, std::memory_order_release);
        return true;
    }

    std::size_t size() const noexcept
    {
        return static_cast<std::size_t>(writeIndex.load(std::memory_order_acquire) -
                                        readIndex.load(std::memory_order_acquire));
    }

private:
    std::array<T, Size> items{};
    std::atomic<std::uint64_t> writeIndex{0};
    std::atomic<std::uint64_t> readIndex{0};
};
} // namespace halvek::drums
