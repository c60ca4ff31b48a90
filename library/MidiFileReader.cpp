/*
 * Parses Standard MIDI Files into one time-ordered list of channel and tempo events. The header
 * gives the tick resolution, then the tracks are read one after another into the same result,
 * which is sorted at the end to merge them. Reads stay within the end computed for each track, and
 * a truncated track keeps the events before the cut. The note functions run the same parser and
 * then drop the tempo events. Failures show as ok being false, with the reason passed up as text.
 */
#include "library/MidiFileReader.h"

#include "library/GrooveLibrary.h"
#include "sampler/KitFile.h"

#include <algorithm>

namespace halvek::drums
{
namespace
{
// Big-endian, as MIDI files store numbers. There is no bounds check: the caller makes sure that
// four bytes exist at this place. The casts to unsigned keep bytes from 0x80 up from turning
// negative.
std::uint32_t big32(const std::string& b, std::size_t at)
{
    return (std::uint32_t)(std::uint8_t)b[at] << 24 | (std::uint32_t)(std::uint8_t)b[at + 1] << 16 |
           (std::uint32_t)(std::uint8_t)b[at + 2] << 8 | (std::uint32_t)(std::uint8_t)b[at + 3];
}

int big16(const std::string& b, std::size_t at)
{
    return (int)((std::uint8_t)b[at] << 8 | (std::uint8_t)b[at + 1]);
}

enum class Quantity
{
    read,
    cut, // runs past the end of the track
    bad, // longer than the four bytes a quantity may have
};

// A variable-length quantity of at most four bytes (28 bits).
Quantity readQuantity(const std::string& b, std::size_t& at, std::size_t end, std::uint32_t& value)
{
    // Seven bits per byte, highest first, with the top bit set while more follow: 0x81 0x48 gives
    // 1 * 128 + 72 = 200. The position moves past the bytes used, so the caller continues right
    // after the quantity.
    value = 0;
    for (int n = 0; n < 4; ++n)
    {
        if (at >= end)
            return Quantity::cut;
        const auto byte = (std::uint8_t)b[at++];
        value = (value << 7) | (byte & 0x7fu);
        if ((byte & 0x80) == 0)
            return Quantity::read;
    }
    return Quantity::bad;
}

// Returns false so that a caller can report and return in one statement; parseMidiFile pairs it
// with a result whose ok is still false.
bool fail(std::string* reason, const char* text)
{
    if (reason != nullptr)
        *reason = text;
    return false;
}

// Reads one track's events into out; false when the track holds a quantity longer than four bytes. A track cut
// short ends where it is cut.
bool parseTrack(const std::string& b, std::size_t at, std::size_t end, MidiFileContents& out, bool& signatureSeen)
{
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    while (true)
    {
        std::uint32_t delta = 0;
        // A cut quantity, or a delta time with no event after it, ends the track normally; a
        // quantity that is too long fails the file.
        if (const auto q = readQuantity(b, at, end, delta); q != Quantity::read || at >= end)
            return q != Quantity::bad;
        tick += delta;
        const auto first = (std::uint8_t)b[at];
        if (first == 0xf0 || first == 0xf7)
        {
            ++at;
            std::uint32_t length = 0;
            if (const auto q = readQuantity(b, at, end, length); q != Quantity::read)
                return q != Quantity::bad;
            // This may land past the end of the track; the next quantity read then reports a cut
            // and the loop stops there.
            at += length;
            continue;
        }
        if (first == 0xff)
        {
            if (at + 1 >= end)
                return true;
            const auto type = (std::uint8_t)b[at + 1];
            at += 2;
            std::uint32_t length = 0;
            if (const auto q = readQuantity(b, at, end, length); q != Quantity::read)
                return q != Quantity::bad;
            // The declared length and the bytes really left are both checked, since a cut track
            // can promise more than it holds.
            const bool fits2 = length >= 2 && at + 2 <= end, fits3 = length == 3 && at + 3 <= end;
            if (type == 0x2f)
                out.lengthTicks = std::max(out.lengthTicks, tick);
            else if (type == 0x51 && fits3)
            {
                MidiFileEvent e;
                e.tick = tick;
                e.kind = 1;
                e.tempo = (std::uint32_t)(std::uint8_t)b[at] << 16 | (std::uint32_t)(std::uint8_t)b[at + 1] << 8 |
                          (std::uint32_t)(std::uint8_t)b[at + 2];
                // The count before adding is the event's place in reading order, which the final
                // sort uses to break ties.
                e.sequence = (int)out.events.size();
                out.events.push_back(e);
            }
            else if (type == 0x58 && fits2 && ! signatureSeen)
            {
                // The first signature read counts, whatever its tick; later ones are ignored.
                signatureSeen = true;
                out.numerator = std::max(1, (int)(std::uint8_t)b[at]);
                // The file stores the denominator as a power of two: 3 means 8. Capping the power
                // at 6 limits it to 64 and keeps the shift in range.
                out.denominator = 1 << std::min(6, (int)(std::uint8_t)b[at + 1]);
            }
            at += length;
            continue;
        }
        // A byte without the top bit is already data: the event repeats the last status, so the
        // position must not move. After 90 24 64, the bytes 24 00 following a delta time are
        // another 0x90 message.
        if ((first & 0x80) != 0)
        {
            running = first;
            ++at;
        }
        // Program changes (0xc) and channel pressure (0xd) carry one data byte, the others two.
        const int dataBytes = (running >> 4) == 0xc || (running >> 4) == 0xd ? 1 : 2;
        if (at + (std::size_t)dataBytes > end)
            return true;
        MidiFileEvent e;
        e.tick = tick;
        e.status = running;
        e.data1 = (std::uint8_t)b[at];
        e.data2 = dataBytes == 2 ? (std::uint8_t)b[at + 1] : 0;
        at += (std::size_t)dataBytes;
        e.sequence = (int)out.events.size();
        out.events.push_back(e);
    }
}
} // namespace

MidiFileContents parseMidiFile(const std::string& b, std::string* reason)
{
    MidiFileContents out;
    // 14 bytes are the chunk name, its length and the three 16-bit header fields read below.
    if (b.size() < 14 || b.compare(0, 4, "MThd") != 0)
        return fail(reason, "not a standard MIDI file"), out;
    const int tracks = big16(b, 10);
    const int division = big16(b, 12);
    // Zero is refused here as well, so an accepted file has a positive number of ticks per
    // quarter.
    if ((division & 0x8000) != 0 || division == 0)
        return fail(reason, "SMPTE time is not supported"), out;
    out.ticksPerQuarter = division;

    // Tracks start after the header's declared length, normally at 8 + 6 = 14, so a longer header
    // is skipped whole.
    std::size_t at = (std::size_t)(std::uint32_t)(8u + big32(b, 4));
    bool signatureSeen = false;
    // The position is compared with the size first because the unsigned subtraction would wrap
    // around. Fewer tracks than the header announces are accepted.
    for (int t = 0; t < tracks && at <= b.size() && b.size() - at >= 8; ++t)
    {
        // An empty result is returned, so events of earlier tracks do not leak out of a failed
        // parse.
        if (b.compare(at, 4, "MTrk") != 0)
            return fail(reason, "bad track header"), MidiFileContents{};
        const std::size_t end =
            (std::size_t)std::min<std::uint64_t>(b.size(), (std::uint64_t)at + 8 + big32(b, at + 4));
        if (! parseTrack(b, at + 8, end, out, signatureSeen))
            return fail(reason, "bad variable-length quantity"), MidiFileContents{};
        at = end;
    }
    std::sort(out.events.begin(), out.events.end(),
              [](const MidiFileEvent& x, const MidiFileEvent& y)
              {
                  if (x.tick != y.tick)
                      return x.tick < y.tick;
                  if ((x.kind == 1) != (y.kind == 1))
                      return x.kind == 1;
                  // std::sort does not keep the order of equal elements; the unique sequence makes
                  // the result definite.
                  return x.sequence < y.sequence;
              });
    out.ok = true;
    return out;
}

MidiFileContents readMidiFile(const std::string& path, std::string* error)
{
    std::string reason;
    const auto bytes = sampler::readFileUpTo(path, maxGrooveBytes, &reason);
    MidiFileContents out;
    if (bytes)
        out = parseMidiFile(*bytes, &reason);
    // Failed reads and failed parses both end here, sharing one reason string.
    if (! out.ok && error != nullptr)
        *error = path + ": " + reason;
    return out;
}

namespace
{
MidiNotes notesOf(const MidiFileContents& contents)
{
    MidiNotes out;
    out.ok = contents.ok;
    out.ticksPerQuarter = contents.ticksPerQuarter;
    out.numerator = contents.numerator;
    out.denominator = contents.denominator;
    out.lengthTicks = contents.lengthTicks;
    for (const auto& e : contents.events)
        if (e.kind == 0)
            out.notes.push_back({e.tick, e.status, e.data1, e.data2});
    return out;
}
} // namespace

MidiNotes parseMidiNotes(const std::string& bytes, std::string* reason)
{
    return notesOf(parseMidiFile(bytes, reason));
}

MidiNotes readMidiNotes(const std::string& path, std::string* error)
{
    return notesOf(readMidiFile(path, error));
}
} // namespace halvek::drums
