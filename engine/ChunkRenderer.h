#pragma once

#include "engine/BlockEvent.h"
#include "engine/NotePlayer.h"
#include "engine/PendingEvents.h"
#include "platform/SpscQueue.h"

#include <atomic>
#include <cstdint>

namespace halvek::sampler
{
class InsertGraph;
class MixerPass;
class NotePlayer;
class PieceSounds;
class RenderContext;

// What a caller does with each chunk the engine renders into the same chunk-sized channels, such as copying it to
// the host's outputs. Audio thread.
class ChunkOutput
{
public:
    virtual ~ChunkOutput() = default;
    // The chunk [offset, offset + length) of the render call, in the engine's channels.
    virtual void chunkRendered(float* const* channels, int offset, int length) noexcept = 0;
};

// The audio-thread render of one engine: the one place a block is sliced. It
// cuts a render call into chunks on a grid of the chunk size fixed to the
// stream (a chunk never crosses a grid point, whatever the host's blocks), and
// every chunk at the exact samples of its MIDI and pending events. The grid
// lies on the multiples of the chunk size of the sample clock until the host's
// timeline anchors it (alignGrid): then on those of the timeline, so that what
// is decided on it does not depend on how long the engine ran before the host
// started playing. Per chunk it starts the
// mixer's ramps, adopts the pieces' sounds, plays the auditions and the running
// rolls, hands events and segments to the note player, and ends with the
// mixer pass.
// Thread contract: render, stopAllVoices and the pending events on the audio
// thread; audition on one other thread (the message thread); setNotePlayer on
// the message thread; the clock copy, the render count and activeVoices from
// any thread.
class ChunkRenderer
{
public:
    static constexpr int auditionSlots = 32;

    ChunkRenderer(RenderContext& context, PendingEvents& pending, MixerPass& mixer, InsertGraph& inserts,
                  PieceSounds& sounds, int chunkSize);

    // Renders numSamples in chunks of at most the chunk size. Events are sorted by offset, relative to the call.
    // Without an output, channels are the caller's and advance chunk by chunk; with one, every chunk goes into
    // the same chunk-sized channels and is handed to the output before the next.
    void render(const drums::BlockEvent* events, int eventCount, float* const* channels, int numSamples,
                ChunkOutput* output = nullptr) noexcept;

    // Message thread: plays a trigger at the velocity (clamped to 1 .. 127) at the start of the next chunk;
    // false, with nothing queued, when 32 auditions wait for the audio thread.
    bool audition(int trigger, int velocity) noexcept;

    // Audio thread, before a render call: its first sample lies at `position` on the host's timeline. The grid
    // moves onto the multiples of the chunk size of the timeline (a chunk ends early where it moves).
    void alignGrid(std::int64_t position) noexcept;

    void setNotePlayer(NotePlayer* handler) noexcept { notePlayer.store(handler, std::memory_order_release); }
    // Stops every voice of the note player and drops the pending events.
    void stopAllVoices() noexcept;
    int activeVoices() const noexcept;

    std::int64_t clock() const noexcept { return sampleClock; }
    std::int64_t clockCopy() const noexcept { return publishedClock.load(std::memory_order_relaxed); }
    std::int64_t renderCount() const noexcept { return renders.load(std::memory_order_acquire); }

private:
    struct Audition
    {
        std::int32_t trigger = 0, velocity = 0;
    };

    // Samples past the last grid point, 0 on one.
    int gridPhase() const noexcept { return static_cast<int>((sampleClock + gridShift) % chunk); }
    void renderChunk(const drums::BlockEvent* events, int eventCount, int timeBase, float* const* channels,
                     int n) noexcept;
    void renderSegment(int start, int length, SegmentEdges edges) noexcept;
    void playAuditions() noexcept;

    RenderContext& context;
    PendingEvents& pending;
    MixerPass& mixer;
    InsertGraph& inserts;
    PieceSounds& sounds;
    const int chunk;

    platform::SpscQueue<Audition, auditionSlots> auditions;
    std::atomic<NotePlayer*> notePlayer{nullptr};
    NotePlayer* player = nullptr; // the note player of the current render call

    std::int64_t sampleClock = 0;
    std::int64_t gridShift = 0; // 0 .. chunk - 1: grid points are where the clock plus the shift is a multiple
    bool lastEndFixed = true;   // the last segment ended at a fixed point
    std::atomic<std::int64_t> publishedClock{0};
    std::atomic<std::int64_t> renders{0};
};
} // namespace halvek::sampler
