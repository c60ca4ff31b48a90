#pragma once

#include "platform/SpscQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace halvek::platform
{
// The one pointer hand-over between a publishing thread and the audio thread: objects built away from the audio
// thread are published through one atomic slot, and every object the audio thread is done with goes back to the
// publishing side to be freed there. The audio thread holds a published object in one of two ways:
// - it borrows the one in the slot for a while (acquire ... release), announcing it in its in-use slot; an
//   object replaced while borrowed waits until the audio thread has let go of it (collectRetired);
// - or it takes the object out of the slot and owns it (take) until it gives it back through a ring of
//   RetiredSlots (retire), for instance to crossfade from an old object to a new one.
// Use one of the two ways per hand-over. Publishing replaces an object that the audio thread never reached.
// Thread contract: publish, current, dropPending, freeRetired and collectRetired on the publishing side (one
// thread at a time); acquire, release, take, roomToRetire and retire on the audio thread, which never frees.
template <typename T, std::uint32_t RetiredSlots = 16> class Handoff
{
public:
    Handoff() = default;
    // The audio thread is done with everything by now.
    ~Handoff()
    {
        delete slot.exchange(nullptr);
        delete std::exchange(waiting, nullptr);
        freeRetired();
    }

    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // Publishing side: next becomes the published object (null: none). Returns an object that has left the
    // hand-over for good (the replaced one when the audio thread never took it and does not borrow it), for the
    // caller to free or keep; a replaced object still borrowed waits for collectRetired instead.
    std::unique_ptr<T> publish(std::unique_ptr<T> next) noexcept
    {
        T* replaced = slot.exchange(next.release(), std::memory_order_seq_cst);
        if (replaced == nullptr || replaced != borrowed.load(std::memory_order_seq_cst))
            return std::unique_ptr<T>(replaced);
        // Only one object is borrowed at a time, so one that waited before is free now.
        return std::unique_ptr<T>(std::exchange(waiting, replaced));
    }

    // Publishing side: the published object (the borrowing way: the one the audio thread plays), or null.
    T* current() const noexcept { return slot.load(std::memory_order_acquire); }
    bool hasPending() const noexcept { return current() != nullptr; }

    // Publishing side: frees the published object unless it is borrowed (then it waits).
    void dropPending() noexcept { publish(nullptr); }

    // Publishing side: frees every object the audio thread gave back or let go of; returns how many.
    int freeRetired() noexcept
    {
        return collectRetired([](std::unique_ptr<T>) {});
    }

    // Publishing side: hands every object the audio thread gave back or let go of to dispose, as a
    // std::unique_ptr<T>, in the order they came back; returns how many.
    template <typename Dispose> int collectRetired(Dispose&& dispose)
    {
        int collected = 0;
        T* object = nullptr;
        while (retired.pop(object))
        {
            dispose(std::unique_ptr<T>(object));
            ++collected;
        }
        if (waiting != nullptr && waiting != borrowed.load(std::memory_order_seq_cst))
        {
            dispose(std::unique_ptr<T>(std::exchange(waiting, nullptr)));
            ++collected;
        }
        return collected;
    }

    // Publishing side: the object the audio thread borrows now (the published one or one replaced since), or
    // null; only the publishing side frees objects, so it may read the one it sees.
    T* inUse() const noexcept { return borrowed.load(std::memory_order_seq_cst); }
    // Publishing side: whether a replaced object waits for the audio thread to let go of it.
    bool holdsReplaced() const noexcept { return waiting != nullptr; }

    // Publishing side, for tests and housekeeping: objects given back and not yet collected.
    std::uint32_t retiredWaiting() const noexcept { return static_cast<std::uint32_t>(retired.size()); }

    // Audio thread, borrowing: the published object (or null), safe to use until release or the next acquire.
    T* acquire() noexcept
    {
        T* object = slot.load(std::memory_order_seq_cst);
        for (;;)
        {
            borrowed.store(object, std::memory_order_seq_cst);
            T* again = slot.load(std::memory_order_seq_cst);
            if (again == object)
                return object;
            object = again;
        }
    }
    void release() noexcept { borrowed.store(nullptr, std::memory_order_seq_cst); }

    // Audio thread, taking over: the published object, or null; the caller owns it until it retires it.
    T* take() noexcept { return slot.exchange(nullptr, std::memory_order_acq_rel); }

    // Audio thread: free slots of the retired ring.
    std::uint32_t roomToRetire() const noexcept { return RetiredSlots - static_cast<std::uint32_t>(retired.size()); }

    // Audio thread: gives a taken object back to the publishing side. False, keeping nothing, when the ring is
    // full; callers check roomToRetire first, so that an object is never left unfreed.
    bool retire(T* object) noexcept { return object == nullptr || retired.push(object); }

private:
    std::atomic<T*> slot{nullptr};
    std::atomic<T*> borrowed{nullptr}; // the audio thread's in-use slot
    T* waiting = nullptr;              // publishing side: replaced while borrowed
    SpscQueue<T*, RetiredSlots> retired;
};
} // namespace halvek::platform
