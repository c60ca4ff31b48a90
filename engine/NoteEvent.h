#pragma once

#include <cstdint>
#include <string_view>

namespace halvek::sampler
{
// A hit waiting in the engine for its sample: produced by MIDI, trigger and
// audition requests and rolls, and played by the note handling when the
// engine's clock reaches it. The names point into the engine's table of hit
// names, which outlives every event; the note handling reads their numbers.
struct NoteEvent
{
    enum Kind : std::uint32_t
    {
        hit = 0,
        choke = 1,
        grab = 2
    };

    std::int64_t due = 0; // engine sample clock
    std::uint32_t kind = hit;
    std::int32_t trigger = -1;
    std::int32_t piece = -1;
    std::string_view articulationName; // hit events made by triggers
    std::string_view alterationName;
    std::int32_t articulationId = 0; // the names' numbers in the engine's hit names (0: the empty name)
    std::int32_t alterationId = 0;
    // Explicit indexes into the piece's current sound, used when robin >= 0.
    std::int32_t articulation = -1;
    std::int32_t alteration = -1;
    std::int32_t layer = -1;
    std::int32_t robin = -1; // -1: everything resolved from the names and the velocity
    std::int32_t velocity = 0;
    float gainDb = 0.0f;
    std::int32_t note = -1; // the MIDI note of the note-on, -1 when none
    bool history = false;   // counts towards the piece's playing history
    bool companion = false; // an extra piece of a trigger's layer list
    bool released = false;  // the note-off came before the event started
};
} // namespace halvek::sampler
