#include "engine/ChunkRenderer.h"

#include "engine/InsertGraph.h"
#include "engine/MixerPass.h"
#include "engine/NotePlayer.h"
#include "engine/PieceSounds.h"
#include "engine/RenderContext.h"

#include <algorithm>

namespace halvek::sampler
{
namespace
{
constexpr int maxChannels = 256;
} // namespace

ChunkRenderer::ChunkRenderer(RenderContext& renderContext, PendingEvents& pendingEvents, MixerPass& mixerPass,
                             InsertGraph& insertGraph, PieceSounds& pieceSounds, int chunkSize)
    : context(renderContext), pending(pendingEvents), mixer(mixerPass), inserts(insertGraph), sounds(pieceSounds),
      chunk(chunkSize)
{
}

bool ChunkRenderer::audition(int trigger, int velocity) noexcept
{
    return auditions.push({trigger, std::clamp(velocity, 1, 127)});
}

void ChunkRenderer::stopAllVoices() noexcept
{
    if (auto* p = notePlayer.load(std::memory_order_acquire))
        p->stopAll(context);
    pending.clear();
}

int ChunkRenderer::activeVoices() const noexcept
{
    const auto* p = notePlayer.load(std::memory_order_acquire);
    return p != nullptr ? p->activeVoices() : 0;
}

void ChunkRenderer::alignGrid(std::int64_t position) noexcept
{
    const std::int64_t shift = (position - sampleClock) % chunk;
    gridShift = shift < 0 ? shift + chunk : shift;
}

void ChunkRenderer::render(const drums::BlockEvent* events, int eventCount, float* const* channels, int numSamples,
                           ChunkOutput* output) noexcept
{
    if (inserts.adopt())
        mixer.graphChanged();
    player = notePlayer.load(std::memory_order_acquire);

    const int channelTotal = std::min(mixer.channelCount(), maxChannels);
    float* advanced[maxChannels];
    int first = 0;
    for (int s = 0; s < numSamples;)
    {
        // Up to the next grid point.
        const int toGrid = chunk - gridPhase();
        const int length = std::min(toGrid, numSamples - s);
        int last = first;
        while (last < eventCount && events[last].offset < s + length)
            ++last;
        if (output == nullptr)
            for (int c = 0; c < channelTotal; ++c)
                advanced[c] = channels[c] + s;
        float* const* chunkChannels = output == nullptr ? advanced : channels;
        renderChunk(events + first, last - first, s, chunkChannels, length);
        if (output != nullptr)
            output->chunkRendered(channels, s, length);
        first = last;
        s += length;
    }
    renders.fetch_add(1, std::memory_order_acq_rel);
}

void ChunkRenderer::playAuditions() noexcept
{
    Audition request;
    while (auditions.pop(request))
        if (player != nullptr)
            player->dispatchTrigger(context, request.trigger, request.velocity, sampleClock);
}

void ChunkRenderer::renderChunk(const drums::BlockEvent* events, int eventCount, int timeBase, float* const* channels,
                                int n) noexcept
{
    mixer.beginChunk(n);
    sounds.adopt();
    playAuditions();
    // Rolls schedule their strokes up to the end of the grid chunk: at its start, and at once after notes that may
    // start one, so every stroke sounds on its sample and takes the strength it would in blocks of the chunk size.
    const bool onGrid = gridPhase() == 0;
    const std::int64_t gridEnd = sampleClock + (chunk - gridPhase());
    if (player != nullptr && onGrid)
        player->continueRolls(context, gridEnd);

    // A chunk starts at a fixed point, where the last one ended at one; a grid point (one the timeline moved the
    // grid to, too) or events there fix it, and the segment before it is told so before they play.
    bool startFixed = lastEndFixed;
    if (! startFixed && (onGrid || (eventCount > 0 && events[0].offset - timeBase <= 0) || pending.anyDue(sampleClock)))
    {
        if (player != nullptr)
            player->reachFixedPoint(context);
        startFixed = true;
    }

    // Walk the chunk: MIDI events first, then pending events due, each at its exact sample; the voices render
    // the segments between them. Every segment start after the first is an event's sample.
    int next = 0;
    int d = 0;
    while (d < n)
    {
        bool midiHere = false;
        while (next < eventCount && events[next].offset - timeBase <= d)
        {
            if (player != nullptr)
                player->midi(context, events[next], sampleClock + d);
            ++next;
            midiHere = true;
        }
        if (midiHere && player != nullptr)
            player->continueRolls(context, gridEnd);
        pending.playDue(sampleClock + d,
                        [&](const NoteEvent& event)
                        {
                            if (player != nullptr)
                                player->play(context, event);
                        });
        const int stop = next < eventCount ? std::clamp(events[next].offset - timeBase, d + 1, n) : n;
        const int end = static_cast<int>(pending.nextDue(sampleClock + d, sampleClock + stop) - sampleClock);
        const bool endFixed = end < n || (sampleClock + n + gridShift) % chunk == 0;
        renderSegment(d, end - d, {startFixed, endFixed});
        lastEndFixed = endFixed;
        startFixed = true;
        d = end;
    }

    mixer.mixOutputs(inserts, channels, n);
    mixer.endChunk(channels, n);
    sampleClock += n;
    publishedClock.store(sampleClock, std::memory_order_relaxed);
}

void ChunkRenderer::renderSegment(int start, int length, SegmentEdges edges) noexcept
{
    if (length <= 0 || player == nullptr)
        return;
    player->renderSegment(context, start, length, edges);
}
} // namespace halvek::sampler
