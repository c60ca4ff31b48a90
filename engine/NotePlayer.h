#pragma once

#include "engine/BlockEvent.h"
#include "engine/NoteEvent.h"

#include <cstdint>

namespace halvek::sampler
{
class RenderContext;

// Whether the edges of a segment are fixed on the stream: an event falls there, or a chunk of the engine's grid
// starts there. The boundaries of the host's blocks are not fixed. What voices decide for themselves between events
// (culling, masking, retiring) is decided only at fixed points, so the host's block size cannot change what plays.
struct SegmentEdges
{
    bool fixedStart = true;
    bool fixedEnd = true;
};

// The note handling that plays an engine's events and voices. The engine's
// chunk renderer calls it on the audio thread at the exact sample of every
// event, handing it the render context its voices use.
class NotePlayer
{
public:
    virtual ~NotePlayer() = default;
    // A MIDI message of the block at engine time `time`.
    virtual void midi(RenderContext& context, const drums::BlockEvent& event, std::int64_t time) = 0;
    // A pending event that has come due.
    virtual void play(RenderContext& context, const NoteEvent& event) = 0;
    // A trigger to play at `time` (an audition); schedules its events with RenderContext::schedule.
    virtual void dispatchTrigger(RenderContext& context, int trigger, int velocity, std::int64_t time) = 0;
    // Schedules the strokes of running rolls due before `until`.
    virtual void continueRolls(RenderContext& context, std::int64_t until) = 0;
    // Renders every voice over [start, start + length) of the chunk.
    virtual void renderSegment(RenderContext& context, int start, int length, SegmentEdges edges) = 0;
    // The stream has reached a fixed point that the segment before it ended at without knowing it was fixed (an
    // event at the start of the next render call): make the decisions of a fixed segment end.
    virtual void reachFixedPoint(RenderContext&) {}
    virtual int activeVoices() const = 0;
    virtual void stopAll(RenderContext& context) = 0;
};
} // namespace halvek::sampler
