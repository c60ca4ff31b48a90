#pragma once

#include <cstdint>

namespace halvek::sampler
{
// A hit waiting in the engine for its sample: produced by MIDI, trigger and
// audition requests and rolls, and played by the note handling when the
// engine's clock reaches it.
struct NoteEvent
{
    std::int64_t due = 0; // engine sample clock
    std::int32_t trigger = -1;
    std::int32_t piece = -1;
    std::int32_t articulation = -1; // index into the piece's current sound
    std::int32_t alteration = -1;
    std::int32_t layer = -1; // -1: chosen by velocity
    std::int32_t robin = -1; // -1: chosen by the round-robin state
    std::int32_t velocity = 0;
    float gainDb = 0.0f;
    std::int32_t note = -1; // the MIDI note it came from, -1 when none
    bool history = false;   // counts towards the piece's playing history
};
} // namespace halvek::sampler
