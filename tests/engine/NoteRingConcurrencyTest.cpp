/*
 * Checks the note ring first on one thread, filled and then drained, and then with one thread
 * recording while another takes. hitOf derives the fields it sets from a single number that is
 * also stored in due, so the taking side can rebuild the expected event from due and notice a
 * mixed one.
 */
#include "engine/NoteRing.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using halvek::sampler::NoteEvent;
using halvek::sampler::NoteRing;

namespace
{
NoteEvent hitOf(int n)
{
    NoteEvent event;
    event.piece = n % 7;
    event.articulation = n % 3;
    event.velocity = n % 128;
    event.due = n;
    return event;
}
} // namespace

TEST(NoteRing, AFullRingKeepsWhatItHoldsAndCountsTheRestAsDropped)
{
    NoteRing ring;
    {
        halvek::test::RealtimeGuard guard;
        // Nothing is taken during this loop, so exactly the last five hits find no room.
        for (int n = 0; n < NoteRing::capacity + 5; ++n)
            ring.record(hitOf(n));
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    EXPECT_EQ(ring.dropped(), 5);
    EXPECT_EQ(ring.waiting(), NoteRing::capacity);

    NoteEvent event;
    for (int n = 0; n < NoteRing::capacity; ++n)
    {
        ASSERT_TRUE(ring.take(event));
        EXPECT_EQ(event.due, n) << "the oldest hits stay, the newest are dropped";
    }
    EXPECT_FALSE(ring.take(event));
    EXPECT_TRUE(ring.record(hitOf(1)));
}

// The audio thread records while the message thread takes: every hit arrives once, whole and in order, or is
// counted as dropped.
TEST(NoteRingConcurrency, EveryHitArrivesWholeInOrderOrIsCountedDropped)
{
    NoteRing ring;
    constexpr int total = 200000;
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            for (int n = 0; n < total; ++n)
                ring.record(hitOf(n));
            done = true;
        });

    std::int64_t taken = 0;
    std::int64_t last = -1;
    int broken = 0;
    NoteEvent event;
    for (;;)
    {
        // Read before draining: once done is true every hit has been recorded, so the drain that
        // follows leaves nothing behind. Read after it, hits recorded between the last take and
        // the flag would be missed and the final sum would fall short.
        const bool finished = done.load();
        while (ring.take(event))
        {
            const auto n = static_cast<int>(event.due);
            const auto expected = hitOf(n);
            // due must rise strictly, which catches repeated and reordered hits; gaps are fine,
            // since dropped hits leave them.
            if (event.due <= last || event.piece != expected.piece || event.articulation != expected.articulation ||
                event.velocity != expected.velocity)
                ++broken;
            last = event.due;
            ++taken;
        }
        if (finished)
            break;
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(taken + ring.dropped(), total);
}
