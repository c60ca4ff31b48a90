/*
 * Turns a looped groove's tick-timed events into sample offsets, one audio block at a time. The
 * position at sample s is (s - anchor) * ticksPerSample + tickPosition, so tempo changes, seeks
 * and loop wraps each re-base that line instead of adding up per-block steps. Requests from
 * outside are flags or seek targets that process consumes at the start of a block, before it walks
 * the events with nextIndex. Counts of sounding notes let a flush release what is still held.
 */
#include "processor/GroovePlayer.h"

#include "library/Groove.h"

#include <algorithm>
#include <cmath>

namespace halvek::sampler
{
struct GroovePlayer::Writer
{
    drums::BlockEvent* out;
    int max;
    int written = 0;

    void add(int offset, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept
    {
        if (written < max)
            out[written++] = {offset, status, data1, data2};
    }
};

bool GroovePlayer::anyHeld() const noexcept
{
    return std::any_of(held.begin(), held.end(), [](int count) { return count > 0; });
}

// Sends one note-off per held note at offset 0, however high its count, on the channel of its
// latest note-on.
void GroovePlayer::flush(Writer& writer) noexcept
{
    for (int note = 0; note < 128; ++note)
        if (held[static_cast<std::size_t>(note)] > 0)
        {
            writer.add(0, static_cast<std::uint8_t>(0x80 | channel[static_cast<std::size_t>(note)]),
                       static_cast<std::uint8_t>(note), 0);
            held[static_cast<std::size_t>(note)] = 0;
        }
}

// Binary search, so the events must be sorted by time; returns the event count when none is left.
int GroovePlayer::firstEventAtOrAfter(double ticks) const noexcept
{
    const auto& events = groove->events;
    const auto it = std::lower_bound(events.begin(), events.end(), ticks,
                                     [](const drums::Groove::Event& e, double t) { return e.time < t; });
    return static_cast<int>(it - events.begin());
}

// A negative position wraps from the loop's end: with a loop of 3840 ticks, -100 becomes 3740. The
// result is never negative, because a negative seekTarget means no seek.
void GroovePlayer::syncTo(double ticks) noexcept
{
    const double loop = groove != nullptr ? static_cast<double>(groove->loopTicks) : 0.0;
    if (loop > 0.0 && std::isfinite(ticks))
    {
        ticks = std::fmod(ticks, loop);
        if (ticks < 0.0)
            ticks += loop;
    }
    seekTarget = std::isfinite(ticks) ? std::max(0.0, ticks) : 0.0;
}

void GroovePlayer::follow(double ticks) noexcept
{
    // Leaving nextIndex alone is what prevents replays and lets passed events still play.
    if (playing != 0 && ticksPerSample > 0.0 && std::isfinite(ticks))
        tickPosition += ticks;
}

int GroovePlayer::process(int n, double tempo, double sampleRate, drums::BlockEvent* out, int max) noexcept
{
    Writer writer{out, std::max(0, max)};
    if (flushRequested != 0)
    {
        flush(writer);
        flushRequested = 0;
    }
    if (startRequested != 0)
    {
        playing = 1;
        startRequested = 0;
        clock = 0;
        anchor = 0.0;
        tickPosition = 0.0;
        // Zero marks the rate as unset, so the first block adopts its rate without adding elapsed
        // ticks.
        ticksPerSample = 0.0;
        nextIndex = 0;
        const double seekTo = pendingSeek.exchange(-1.0, std::memory_order_acq_rel);
        if (seekTo >= 0.0)
            seekTarget = seekTo;
    }

    const double speed = speedFactor();
    const double loop = groove != nullptr ? static_cast<double>(groove->loopTicks) : 0.0;
    // Ticks per sample: 480 ticks per beat at 120 BPM, normal speed and 48000 Hz give 0.02.
    const double t =
        groove != nullptr && sampleRate > 0.0 ? groove->ticksPerBeat * tempo * speed / (sampleRate * 60.0) : 0.0;
    // The negated comparisons also reject NaN.
    if (playing == 0 || groove == nullptr || ! (loop > 0.0) || ! (tempo > 0.0 && tempo < 10000.0) ||
        ! (sampleRate > 0.0) || ! (t > 0.0))
    {
        displayPosition.store(-1.0, std::memory_order_relaxed);
        return writer.written;
    }

    const auto now = static_cast<double>(clock);
    if (t != ticksPerSample)
    {
        // Bank the ticks played at the old rate before re-anchoring, or the position would jump.
        if (ticksPerSample > 0.0)
            tickPosition += (now - anchor) * ticksPerSample;
        anchor = now;
        ticksPerSample = t;
    }
    const double seekTo = pendingSeek.exchange(-1.0, std::memory_order_acq_rel);
    if (seekTo >= 0.0)
        seekTarget = seekTo;
    if (repositionRequested != 0 || seekTarget >= 0.0)
    {
        flush(writer);
        const double from = seekTarget >= 0.0 ? seekTarget : (now - anchor) * t + tickPosition;
        tickPosition = std::fmod(from, loop);
        anchor = now;
        nextIndex = firstEventAtOrAfter(tickPosition);
        repositionRequested = 0;
        seekTarget = -1.0;
    }

    const auto& events = groove->events;
    const auto count = static_cast<int>(events.size());
    const double blockEnd = now + n;
    for (int wraps = 0;;)
    {
        while (nextIndex < count && events[static_cast<std::size_t>(nextIndex)].time < loop)
        {
            const auto& e = events[static_cast<std::size_t>(nextIndex)];
            // Rounds up to a whole sample; the small bias stops floating-point error from delaying
            // an event by one. At 0.02 ticks per sample from zero, tick 240 falls on sample 12000.
            const double at = std::ceil((e.time - tickPosition) / t + anchor - 1e-6);
            if (at >= blockEnd)
                break;
            // Events that are already late play at offset 0.
            const auto offset = static_cast<int>(std::clamp(at - now, 0.0, static_cast<double>(std::max(0, n - 1))));
            writer.add(offset, e.status, e.data1, e.data2);
            auto& heldCount = held[e.data1 & 0x7f];
            if ((e.status & 0xf0) == 0x90)
            {
                ++heldCount;
                channel[e.data1 & 0x7f] = static_cast<std::uint8_t>(e.status & 0x0f);
            }
            else if (heldCount > 0)
                --heldCount;
            ++nextIndex;
        }
        const double end = (loop - tickPosition) / t + anchor;
        if (! (std::ceil(end - 1e-6) < blockEnd))
            break;
        // The anchor keeps its fractional sample, so repeated loops don't drift.
        anchor = end;
        tickPosition = 0.0;
        nextIndex = 0;
        if (++wraps >= maxWrapsPerBlock)
        {
            // Skip the rest of the block's wraps: carry on from where the block ends.
            tickPosition = std::fmod((blockEnd - anchor) * t, loop);
            anchor = blockEnd;
            nextIndex = firstEventAtOrAfter(tickPosition);
            break;
        }
    }

    clock += n;
    displayPosition.store(std::fmod((static_cast<double>(clock) - anchor) * t + tickPosition, loop),
                          std::memory_order_relaxed);
    return writer.written;
}
} // namespace halvek::sampler
