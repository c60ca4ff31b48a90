#pragma once

#include "engine/BlockEvent.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace halvek::drums
{
struct Groove;
}

namespace halvek::sampler
{
// Plays a groove's MIDI events in time with the host: loops it, follows tempo
// changes without a jump, seeks, and releases every note it left sounding.
// Audio thread only, except the pending seek (any thread) and the display
// position (read by the editor).
class GroovePlayer
{
public:
    // A tiny loop at a high tempo could otherwise wrap without end inside one block.
    static constexpr int maxWrapsPerBlock = 1024;

    // Writes the block's events (offsets within the block) to out, at most max; returns how many.
    int process(int n, double tempo, double sampleRate, drums::BlockEvent* out, int max) noexcept;

    // Any thread: moves playback to a tick position at the next block.
    void seek(double ticks) noexcept { pendingSeek.store(ticks, std::memory_order_release); }
    // Audio thread: starts the groove again from its current position's note-offs.
    void reposition() noexcept { repositionRequested = 1; }
    // Audio thread: moves playback to a tick position (taken modulo the loop, so before the start too) in this
    // block, as a seek does.
    void syncTo(double ticks) noexcept;
    // Audio thread: moves the playing position by ticks, with no note-offs and no replay: events it passes over
    // play at the start of the next block, events already played are not played again.
    void follow(double ticks) noexcept;
    // The speed index's factor: 0.5, 1 or 2.
    double speedFactor() const noexcept { return speedIndex <= 0 ? 0.5 : speedIndex >= 2 ? 2.0 : 1.0; }

    bool anyHeld() const noexcept;

    const drums::Groove* groove = nullptr;
    std::uint8_t playing = 0;
    std::uint8_t startRequested = 0;
    std::uint8_t flushRequested = 0;
    std::uint8_t repositionRequested = 0;
    int speedIndex = 1; // 0 half, 1 normal, 2 double speed
    std::atomic<double> pendingSeek{-1.0};
    std::atomic<double> displayPosition{-1.0}; // ticks; -1 while not playing

private:
    struct Writer;
    void flush(Writer& writer) noexcept;
    int firstEventAtOrAfter(double ticks) const noexcept;

    double seekTarget = -1.0;
    std::int64_t clock = 0;
    double anchor = 0.0;
    double tickPosition = 0.0;
    double ticksPerSample = 0.0;
    int nextIndex = 0;
    std::array<int, 128> held{};
    std::array<std::uint8_t, 128> channel{};
};
} // namespace halvek::sampler
