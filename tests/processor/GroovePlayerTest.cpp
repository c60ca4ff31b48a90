/*
 * Checks at which sample a groove's events leave the player, and what happens at loop ends, tempo
 * changes, seeks and flushes. The tests set the player's fields directly, and process acts on
 * requests such as startRequested in the next block. A helper calls process block by block and
 * turns each offset into an absolute sample. The expected numbers come from one sum: at 120 bpm
 * and 48000 Hz a beat lasts 24000 samples, so with 96 ticks per beat a tick lasts 250.
 */
#include "processor/GroovePlayer.h"
#include "library/Groove.h"

#include <gtest/gtest.h>

#include <vector>

using namespace halvek;

namespace
{
struct Played
{
    std::int64_t sample;
    drums::BlockEvent event;
};

// Plays the groove for total samples in blocks of n and returns every event at its absolute sample.
std::vector<Played> play(sampler::GroovePlayer& player, int total, int n, double tempo = 120.0, double rate = 48000.0,
                         std::int64_t startAt = 0)
{
    std::vector<Played> out;
    drums::BlockEvent events[256];
    // Blocks are always whole, so the last may run past total: 100000 samples in blocks of 512
    // become 196 blocks, or 100352 samples. The player keeps its position between calls, and
    // startAt only shifts the samples reported here.
    for (std::int64_t done = 0; done < total; done += n)
    {
        const int count = player.process(n, tempo, rate, events, 256);
        for (int i = 0; i < count; ++i)
            out.push_back({startAt + done + events[i].offset, events[i]});
    }
    return out;
}

// One hit per beat, released half a beat later. For a loop of 192 the hits are at ticks 0 and 96
// and the releases at 48 and 144, already in time order.
drums::Groove quarterNotes(std::uint64_t loop)
{
    drums::Groove g;
    g.ticksPerBeat = 96;
    g.loopTicks = loop;
    for (std::uint64_t t = 0; t < loop; t += 96)
    {
        g.events.push_back({static_cast<double>(t), 0x99, 36, 100});
        g.events.push_back({static_cast<double>(t) + 48.0, 0x89, 36, 0});
    }
    return g;
}
} // namespace

TEST(GroovePlayer, TicksLandOnTheirSamples)
{
    struct Case
    {
        const char* name;
        int speed;
        double tempo;
        std::int64_t beatSample; // where tick 96 plays
    };
    // Speed index 0 is half, 1 normal and 2 double speed. A beat takes 60 / tempo * 48000 samples
    // divided by the speed: at 90 bpm that is 32000.
    const Case cases[] = {
        {"x1 at 120 bpm", 1, 120.0, 24000},
        {"x2 halves the time", 2, 120.0, 12000},
        {"x1/2 doubles it", 0, 120.0, 48000},
        {"x1 at 90 bpm", 1, 90.0, 32000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto groove = quarterNotes(96 * 8);
        sampler::GroovePlayer player;
        player.groove = &groove;
        player.speedIndex = c.speed;
        player.startRequested = 1;
        const auto played = play(player, 100000, 512, c.tempo);
        ASSERT_GE(played.size(), 3u);
        EXPECT_EQ(played[0].sample, 0);
        // Event 1 is the release at tick 48, so event 2 is the hit at tick 96.
        EXPECT_EQ(played[2].sample, c.beatSample);
        EXPECT_EQ(played[2].event.status, 0x99);
    }
}

TEST(GroovePlayer, LoopsWithoutPlayingTheLoopEndAndFollowsTempo)
{
    drums::Groove groove = quarterNotes(192);
    groove.events.push_back({192.0, 0x99, 49, 100}); // exactly at the loop end: never plays
    sampler::GroovePlayer player;
    player.groove = &groove;
    player.startRequested = 1;
    // The two-beat loop lasts 48000 samples; the extra 512 let in the hit that opens the third
    // round at 96000.
    auto played = play(player, 96000 + 512, 512);
    std::vector<std::int64_t> hits;
    for (const auto& p : played)
    {
        EXPECT_NE(p.event.data1, 49);
        if (p.event.status == 0x99)
            hits.push_back(p.sample);
    }
    EXPECT_EQ(hits, (std::vector<std::int64_t>{0, 24000, 48000, 72000, 96000}));

    // Doubling the tempo mid-beat keeps the position: the rest of the beat plays twice as fast.
    sampler::GroovePlayer other;
    other.groove = &groove;
    other.startRequested = 1;
    // Blocks of 500 divide 12000 evenly, so the tempo changes exactly at tick 48; blocks of 512
    // would run on to sample 12288.
    auto first = play(other, 12000, 500);                         // half a beat at 120 bpm
    auto second = play(other, 12000, 500, 240.0, 48000.0, 12000); // the second half at 240 bpm
    std::int64_t nextBeat = -1;
    for (const auto& p : second)
        if (p.event.status == 0x99)
        {
            nextBeat = p.sample;
            break;
        }
    // The remaining 48 ticks take 125 samples each at 240 bpm, which makes 6000.
    EXPECT_EQ(nextBeat, 12000 + 6000);
}

TEST(GroovePlayer, SeekStopAndFlushReleaseHeldNotes)
{
    drums::Groove groove;
    groove.ticksPerBeat = 96;
    groove.loopTicks = 96 * 4;
    groove.events = {{0.0, 0x92, 40, 100}, {300.0, 0x82, 40, 0}};
    sampler::GroovePlayer player;
    player.groove = &groove;
    player.startRequested = 1;
    // 1024 samples are about 4 ticks: the note-on at tick 0 has played, the note-off at tick 300
    // is still far away.
    play(player, 1024, 512);
    ASSERT_TRUE(player.anyHeld());

    player.playing = 0;
    // With playing off, the groove's own note-off would never come; the flush sends it in the next
    // block.
    player.flushRequested = 1;
    drums::BlockEvent events[8];
    const int count = player.process(512, 120.0, 48000.0, events, 8);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(events[0].status, 0x82) << "the note-off goes to the note's own channel";
    EXPECT_EQ(events[0].data1, 40);
    EXPECT_FALSE(player.anyHeld());
    EXPECT_EQ(player.displayPosition.load(), -1.0);

    // Seeking to tick 96 while playing: the next event is the note-off at tick 300, 204 ticks later.
    player.startRequested = 1;
    // The start must not throw the seek away, or the first event would be the note-on at tick 0.
    // From tick 96 it is 204 * 250 = 51000 samples to the note-off.
    player.seek(96.0);
    auto played = play(player, 60000, 512);
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played[0].event.status, 0x82);
    EXPECT_EQ(played[0].sample, 51000);
}

TEST(GroovePlayer, NothingPlaysWithoutTempoRateOrLoopAndTinyLoopsStayBounded)
{
    const auto groove = quarterNotes(96);
    struct Case
    {
        double tempo, rate;
    };
    // Each case spoils one value. A tempo of 10000 is refused, while the 9999 used below still
    // plays.
    for (const auto& c : {Case{0.0, 48000.0}, Case{10000.0, 48000.0}, Case{120.0, 0.0}})
    {
        sampler::GroovePlayer player;
        player.groove = &groove;
        player.startRequested = 1;
        EXPECT_TRUE(play(player, 4096, 512, c.tempo, c.rate).empty());
        EXPECT_EQ(player.displayPosition.load(), -1.0);
    }

    drums::Groove tiny;
    tiny.ticksPerBeat = 960;
    tiny.loopTicks = 1;
    tiny.events = {{0.0, 0x99, 36, 1}};
    sampler::GroovePlayer player;
    player.groove = &tiny;
    player.startRequested = 1;
    drums::BlockEvent events[256];
    // 9999 bpm at 960 ticks per beat wraps a one-tick loop 160 times a sample.
    const int count = player.process(4096, 9999.0, 1000.0, events, 256);
    // The block holds some 655000 loop rounds, so process has to stop at the 256 events the array
    // can take, and still return.
    EXPECT_EQ(count, 256);
    EXPECT_GE(player.displayPosition.load(), 0.0);
}
