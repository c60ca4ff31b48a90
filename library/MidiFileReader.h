#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The system's own reader of Standard MIDI Files (grooves): a header summary and the time-ordered channel
// and tempo events. Any thread; no state.
namespace halvek::drums
{
struct MidiFileEvent
{
    std::uint64_t tick = 0;
    int sequence = 0;        // the event's place among the file's stored events in reading order, from 0
    std::uint8_t kind = 0;   // 0 channel message, 1 tempo change
    std::uint32_t tempo = 0; // microseconds per quarter note
    std::uint8_t status = 0, data1 = 0, data2 = 0;
};

struct MidiFileContents
{
    int ticksPerQuarter = 0;
    int numerator = 4;
    int denominator = 4;
    std::uint64_t lengthTicks = 0; // the largest end-of-track tick; 0 without one
    std::vector<MidiFileEvent> events;
    bool ok = false;
};

struct MidiNoteEvent
{
    std::uint64_t tick = 0;
    std::uint8_t status = 0, data1 = 0, data2 = 0;
};

struct MidiNotes
{
    int ticksPerQuarter = 0;
    int numerator = 4;
    int denominator = 4;
    std::uint64_t lengthTicks = 0;
    std::vector<MidiNoteEvent> notes; // the channel messages in event order
    bool ok = false;
};

// Parses a whole file held in memory; on failure ok is false and *reason (when given) says why. A delta time or
// length of more than four bytes makes the whole file unreadable ("bad variable-length quantity"). The events come
// sorted by tick, a tempo change before a channel message of the same tick, else in reading order.
MidiFileContents parseMidiFile(const std::string& bytes, std::string* reason);
// Reads a regular file or a kit file member of at most maxGrooveBytes; errors are the path, ": " and the reason.
MidiFileContents readMidiFile(const std::string& path, std::string* error);
// The notes of a whole file held in memory; on failure ok is false and *reason (when given) says why.
MidiNotes parseMidiNotes(const std::string& bytes, std::string* reason);
// The channel messages of the file at path, read as readMidiFile reads it (tempo changes are dropped: a groove
// follows the host's tempo); errors are the path, ": " and the reason.
MidiNotes readMidiNotes(const std::string& path, std::string* error);
} // namespace halvek::drums
