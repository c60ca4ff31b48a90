#pragma once

#include "engine/NoteEvent.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace halvek::sampler
{
// The note events waiting in an engine for their sample, in the order they
// were scheduled: up to 256, a fixed array. Audio thread only.
class PendingEvents
{
public:
    static constexpr int capacity = 256;

    // Appends an event; false when 256 are already waiting.
    bool schedule(const NoteEvent& event) noexcept
    {
        if (pending >= capacity)
            return false;
        events[static_cast<std::size_t>(pending++)] = event;
        return true;
    }
    // Marks the events of a MIDI note as released by its note-off.
    void releaseNote(int note) noexcept
    {
        for (int k = 0; k < pending; ++k)
            if (events[static_cast<std::size_t>(k)].note == note)
                events[static_cast<std::size_t>(k)].released = true;
    }
    // Removes and hands to play every event due at or before `now`, in order.
    template <typename Play> void playDue(std::int64_t now, Play&& play) noexcept
    {
        for (int k = 0; k < pending;)
        {
            if (events[static_cast<std::size_t>(k)].due <= now)
            {
                const NoteEvent event = events[static_cast<std::size_t>(k)];
                std::move(events.begin() + k + 1, events.begin() + pending, events.begin() + k);
                --pending;
                play(event);
            }
            else
                ++k;
        }
    }
    // Whether an event is due at or before `now`.
    bool anyDue(std::int64_t now) const noexcept
    {
        for (int k = 0; k < pending; ++k)
            if (events[static_cast<std::size_t>(k)].due <= now)
                return true;
        return false;
    }
    // The earliest due time after `now` and before `limit`, or limit.
    std::int64_t nextDue(std::int64_t now, std::int64_t limit) const noexcept
    {
        for (int k = 0; k < pending; ++k)
        {
            const std::int64_t due = events[static_cast<std::size_t>(k)].due;
            if (due > now && due < limit)
                limit = due;
        }
        return limit;
    }
    void clear() noexcept { pending = 0; }
    int count() const noexcept { return pending; }
    int room() const noexcept { return capacity - pending; }

private:
    std::array<NoteEvent, capacity> events{};
    int pending = 0;
};
} // namespace halvek::sampler
