#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace halvek::fx
{
// Hands objects built away from the audio thread (convolution engines,
// response tables) to it through one atomic pointer, and takes retired ones
// back through a ring of 16 slots that the message thread drains and frees.
//
// Thread contract: publish(), freeRetired() and dropPending() on the message
// side (one thread at a time); take(), roomToRetire() and retire() on the
// audio thread. The audio thread never frees anything.
template <typename T> class Handoff
{
public:
    static constexpr std::uint32_t capacity = 16;

    Handoff() = default;
    ~Handoff()
    {
        dropPending();
        freeRetired();
    }
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // Message side: next becomes the pending object. One that was still
    // pending was never seen by the audio thread and is freed here.
    void publish(std::unique_ptr<T> next) noexcept
    {
        std::unique_ptr<T> replaced(pending.exchange(next.release(), std::memory_order_acq_rel));
    }

    // Message side: frees whatever is pending.
    void dropPending() noexcept { publish(nullptr); }

    // Message side: frees every retired object; returns how many.
    int freeRetired() noexcept
    {
        int freed = 0;
        std::uint32_t read = readCount.load(std::memory_order_relaxed);
        while (read != writeCount.load(std::memory_order_acquire))
        {
            std::unique_ptr<T> object(slots[read % capacity]);
            slots[read % capacity] = nullptr;
            ++read;
            readCount.store(read, std::memory_order_release);
            ++freed;
        }
        return freed;
    }

    // Audio thread: the pending object, or null; the caller owns it from here.
    T* take() noexcept { return pending.exchange(nullptr, std::memory_order_acq_rel); }

    // Audio thread: free slots of the retired ring.
    std::uint32_t roomToRetire() const noexcept
    {
        return capacity - (writeCount.load(std::memory_order_relaxed) - readCount.load(std::memory_order_acquire));
    }

    // Audio thread: passes object to the message side to be freed. Returns
    // false, dropping the object unfreed, when the ring is full; callers check
    // roomToRetire() first so that this never happens.
    bool retire(T* object) noexcept
    {
        if (object == nullptr)
            return true;
        const std::uint32_t write = writeCount.load(std::memory_order_relaxed);
        if (write - readCount.load(std::memory_order_acquire) >= capacity)
            return false;
        slots[write % capacity] = object;
        writeCount.store(write + 1, std::memory_order_release);
        return true;
    }

    // Message side, for tests and housekeeping: retired objects not yet freed.
    std::uint32_t retiredWaiting() const noexcept
    {
        return writeCount.load(std::memory_order_acquire) - readCount.load(std::memory_order_acquire);
    }
    bool hasPending() const noexcept { return pending.load(std::memory_order_acquire) != nullptr; }

private:
    std::atomic<T*> pending{nullptr};
    std::array<T*, capacity> slots{};
    std::atomic<std::uint32_t> readCount{0};
    std::atomic<std::uint32_t> writeCount{0};
};
} // namespace halvek::fx
