#pragma once

#include "engine/NoteEvent.h"
#include "platform/SpscQueue.h"

#include <atomic>
#include <cstdint>

namespace halvek::sampler
{
// The hits an engine played, in the order it played them, for the kit page's lights and drop zones. A full ring
// keeps what it holds and counts the new hit as dropped. The names of an event point into the engine's kit model:
// a reader that keeps an event past the engine's life copies the names first.
// Thread contract: record on the audio thread, take on one reader thread (the message thread), dropped on any.
class NoteRing
{
public:
    static constexpr int capacity = 256;

    // Audio thread; false, with the hit counted as dropped, when `capacity` hits wait unread.
    bool record(const NoteEvent& event) noexcept
    {
        if (ring.push(event))
            return true;
        droppedCount.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    // Reader: the oldest unread hit; false when there is none.
    bool take(NoteEvent& event) noexcept { return ring.pop(event); }

    std::int64_t dropped() const noexcept { return droppedCount.load(std::memory_order_relaxed); }
    int waiting() const noexcept { return static_cast<int>(ring.size()); }

private:
    platform::SpscQueue<NoteEvent, capacity> ring;
    std::atomic<std::int64_t> droppedCount{0};
};
} // namespace halvek::sampler
