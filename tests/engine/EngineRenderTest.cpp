#include "engine/RenderFixture.h"
#include "mixer/EngineMixSink.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace halvek;
using halvek::test::mixKit;
using halvek::test::RecordingPlayer;

namespace
{
struct Outputs
{
    // One buffer per engine channel, with the raw pointers that render takes. The pointers aim
    // into data, so data must not be resized afterwards, and a copy of this struct would still
    // point at the buffers of the original.
    explicit Outputs(const sampler::Engine& engine, int samples = 1024)
        : data(static_cast<std::size_t>(engine.channelCount()),
               std::vector<float>(static_cast<std::size_t>(samples), 0.0f))
    {
        for (auto& c : data)
            pointers.push_back(c.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Runs the engine's handshake the way an idle processor block does (nothing pending, mode 0).
void takeIdle(sampler::Engine& engine)
{
    // beginParameters returns false when there is nothing to take, for instance while a write is
    // still open; acceptParameters belongs to a successful begin.
    if (engine.beginParameters())
        engine.acceptParameters({});
}
} // namespace

TEST(EngineRender, EventsLandAtTheirSampleAcrossChunks)
{
    sampler::Engine engine(mixKit({true}), {});
    RecordingPlayer player;
    engine.setNotePlayer(&player);
    Outputs out(engine);
    // The offsets sit on both sides of the chunk edge at 512: the last sample of the first chunk,
    // the first of the second, and one inside it.
    const drums::BlockEvent events[] = {
        {0, 0x90, 36, 100}, {511, 0x80, 36, 0}, {512, 0x90, 38, 90}, {600, 0x90, 40, 80}};
    takeIdle(engine);
    engine.render(events, 4, out.pointers.data(), 1024);

    ASSERT_EQ(player.count, 4);
    const std::int64_t expected[] = {0, 511, 512, 600};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(player.seen[static_cast<std::size_t>(i)].time, expected[i]) << i;
    // Offset 600 is the second chunk's sample 88.
    EXPECT_EQ(player.seen[3].time - engine.chunkSize(), 88);
    EXPECT_EQ(engine.clock(), 1024);
    // Renders are counted per call and not per chunk, so two chunks in one block count once.
    EXPECT_EQ(engine.renderCount(), 1);
}

TEST(EngineRender, AuditionsPlayTheirTriggerClampedAndTheThirtyThirdWaitingOneIsDropped)
{
    auto model = mixKit({true}, 0, {0});
    for (const char* id : {"Kick", "Snare"})
    {
        drums::KitTrigger trigger;
        trigger.id = id;
        trigger.piece = 0;
        model->triggers.push_back(trigger);
    }
    sampler::Engine engine(model, {});
    RecordingPlayer player;
    // Room for the recorded notes is made ahead, so that the player's own push_back does not
    // allocate under the guard below.
    player.played.reserve(64);
    engine.setNotePlayer(&player);
    Outputs out(engine, 512);
    takeIdle(engine);

    struct Case
    {
        int trigger, velocity;
        bool queued;
        int plays; // the velocity it plays at
    };
    // The velocity is clamped to 1..127, so 300 plays at 127 and 0 at 1. The model has triggers 0
    // and 1, so 2 and -1 are refused before they reach the queue.
    const Case cases[] = {
        {1, 300, true, 127}, {1, 0, true, 1}, {0, 64, true, 64}, {2, 100, false, 0}, {-1, 100, false, 0}};
    for (const auto& c : cases)
    {
        player.played.clear();
        EXPECT_EQ(engine.audition(c.trigger, c.velocity), c.queued) << c.trigger;
        {
            test::RealtimeGuard guard;
            engine.render(nullptr, 0, out.pointers.data(), 512);
            EXPECT_EQ(guard.allocations(), 0u);
            EXPECT_EQ(guard.locks(), 0u);
        }
        ASSERT_EQ(player.played.size(), c.queued ? 1u : 0u) << c.trigger;
        if (c.queued)
        {
            EXPECT_EQ(player.played[0].velocity, c.plays);
            // The clock has already moved on by the 512 samples just rendered, so subtracting them
            // gives the start of that chunk.
            EXPECT_EQ(player.played[0].due, engine.clock() - 512) << "played at the start of the next chunk";
        }
    }

    // 32 wait for the audio thread; the 33rd is dropped; once played, the queue takes auditions again.
    player.played.clear();
    for (int i = 0; i < sampler::Engine::queueSize; ++i)
        EXPECT_TRUE(engine.audition(1, 100)) << i;
    // Nothing has been rendered since the queue filled, so there is no free place. The render
    // below empties it in a single chunk.
    EXPECT_FALSE(engine.audition(1, 100));
    engine.render(nullptr, 0, out.pointers.data(), 512);
    EXPECT_EQ(player.played.size(), static_cast<std::size_t>(sampler::Engine::queueSize));
    EXPECT_TRUE(engine.audition(1, 100));
}

namespace
{
// A module that reports a latency and passes audio, or counts what the engine calls.
struct ProbeModule : fx::Module
{
    explicit ProbeModule(int samples = 0, float factor = 1.0f) : latency(samples), gain(factor) {}
    int latencySamples() const override { return latency; }
    void process(float* left, float* right, int n) override
    {
        ++processed;
        lastChange = context.change;
        for (int i = 0; i < n; ++i)
        {
            left[i] = left[i] * gain + tail;
            right[i] = right[i] * gain + tail;
        }
    }
    void reset() override { ++resets; }
    int latency;
    float gain;
    float tail = 0.0f; // a constant the module keeps adding, like a reverb's ringing
    int processed = 0;
    int resets = 0;
    std::uint8_t lastChange = 0;
};

struct MixCase
{
    const char* name;
    bool stereo;
    float pan, width;
    bool balance;
    float inLeft, inRight;
    float outLeft, outRight;
};
} // namespace

TEST(EngineRender, BusWidthPanAndMonoFollowTheMixTable)
{
    const float root2 = std::sqrt(2.0f);
    // Width 0 puts (0.8 + 0.2) / 2 = 0.5 on both sides. Equal-power pan has gain 1 at the centre
    // and therefore √2 at a hard side, 0.5 x 1.414 = 0.707. Balance just lowers the far side: half
    // right halves the left, 0.5 to 0.25. A mono bus takes its left input alone, so the 0.9 on the
    // right is not heard.
    const MixCase cases[] = {
        {"width 1 leaves the bus", true, 0.0f, 1.0f, false, 0.8f, 0.2f, 0.8f, 0.2f},
        {"width 0 gives the mean", true, 0.0f, 0.0f, false, 0.8f, 0.2f, 0.5f, 0.5f},
        {"equal power hard left", true, -1.0f, 1.0f, false, 0.5f, 0.5f, 0.5f * root2, 0.0f},
        {"equal power hard right", true, 1.0f, 1.0f, false, 0.5f, 0.5f, 0.0f, 0.5f * root2},
        {"balance half right", true, 0.5f, 1.0f, true, 0.5f, 0.5f, 0.25f, 0.5f},
        {"mono bus on both sides", false, 0.0f, 1.0f, false, 0.3f, 0.9f, 0.3f, 0.3f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sampler::Engine engine(mixKit({c.stereo}), {});
        auto& mix = engine.mixState();
        mix.beginWrite();
        mix.buses[0].pan = c.pan;
        mix.buses[0].width = c.width;
        mix.buses[0].balancePan = c.balance;
        mix.endWrite();
        takeIdle(engine); // a new engine applies its first snapshot at once
        Outputs out(engine, 64);
        RecordingPlayer player;
        player.sounding = true;
        player.levels = {c.inLeft, c.inRight};
        engine.setNotePlayer(&player);
        engine.render(nullptr, 0, out.pointers.data(), 64);
        EXPECT_NEAR(out.data[0][63], c.outLeft, 1e-6);
        EXPECT_NEAR(out.data[1][63], c.outRight, 1e-6);
        // The master stays at its default level and there is one bus, so its left channel equals
        // the bus's left.
        EXPECT_NEAR(out.data[static_cast<std::size_t>(engine.masterChannel())][63], c.outLeft, 1e-6);
    }
}

TEST(EngineRender, IdleBusWithAnInsertFallsToExactZeroAfterFiveSeconds)
{
    sampler::Engine engine(mixKit({true}), {});
    auto graph = std::make_unique<sampler::Engine::Graph>(1, 0);
    auto module = std::make_unique<ProbeModule>();
    // A plain pointer kept for reading the counters. The ownership moves to the engine with
    // installGraph, so the pointer is good as long as the engine holds the module.
    ProbeModule* probe = module.get();
    graph->add(0, probe);
    std::vector<std::unique_ptr<fx::Module>> modules;
    modules.push_back(std::move(module));
    engine.installGraph(std::move(graph), std::move(modules));
    takeIdle(engine);

    Outputs out(engine, 512);
    RecordingPlayer player;
    engine.setNotePlayer(&player);
    player.sounding = true;
    engine.render(nullptr, 0, out.pointers.data(), 512);
    EXPECT_EQ(probe->processed, 1);
    player.sounding = false;

    // 1e-7 is -140 dB: not zero, yet quiet enough to count towards the five seconds.
    probe->tail = 1e-7f; // the insert rings on below -120 dB
    const int fiveSeconds = 48000 * 5;
    int rendered = 0;
    // The loop runs until the limit is passed: 240000 samples take 469 blocks of 512, which is
    // 240128.
    while (rendered <= fiveSeconds)
    {
        engine.render(nullptr, 0, out.pointers.data(), 512);
        rendered += 512;
    }
    const int processedAtLimit = probe->processed;
    engine.render(nullptr, 0, out.pointers.data(), 512);
    EXPECT_EQ(probe->processed, processedAtLimit) << "the bus is skipped once its output stayed quiet for 5 s";
    // Compared exactly, because the leftover 1e-7 would slip through a tolerance. It also shows
    // that a skipped bus has its buffers cleared and does not keep old samples.
    for (int c = 0; c < 2; ++c)
        for (float v : out.data[static_cast<std::size_t>(c)])
            ASSERT_EQ(v, 0.0f);

    // Input wakes the bus; its inserts get an immediate change in the first chunk.
    player.sounding = true;
    engine.render(nullptr, 0, out.pointers.data(), 512);
    EXPECT_EQ(probe->processed, processedAtLimit + 1);
    EXPECT_EQ(probe->lastChange, fx::ProcessContext::jump);
}

TEST(EngineRender, GraphDelaysFollowModuleLatencies)
{
    struct Case
    {
        std::vector<int> busLatencies;
        std::vector<int> compensation;
        int total;
    };
    // Each bus is delayed by the total less its own latency, so that all arrive together:
    // latencies 0, 24 and 48 give 48, 24 and 0. Latencies are capped at 16384, so 20000 counts as
    // 16384 and the other two buses wait that long.
    const Case cases[] = {
        {{0, 24, 48}, {48, 24, 0}, 48},
        {{20000, 0, 0}, {0, 16384, 16384}, 16384},
    };
    for (const auto& c : cases)
    {
        sampler::Engine engine(mixKit({true, true, true}), {});
        auto graph = std::make_unique<sampler::Engine::Graph>(3, 0);
        std::vector<std::unique_ptr<fx::Module>> modules;
        for (int b = 0; b < 3; ++b)
        {
            modules.push_back(std::make_unique<ProbeModule>(c.busLatencies[static_cast<std::size_t>(b)]));
            // The graph gets a plain pointer while the vector owns the module. Growing the vector
            // moves the owners but not the modules, so the earlier pointers stay good until both
            // are handed over together.
            graph->add(b, modules.back().get());
        }
        engine.installGraph(std::move(graph), std::move(modules));
        EXPECT_EQ(engine.ownedGraph().busCompensation, c.compensation);
        EXPECT_EQ(engine.ownedGraph().totalLatency, c.total);
    }

    sampler::DelayLine line;
    std::vector<float> impulse(20000, 0.0f);
    impulse[0] = 1.0f;
    // The buffer is longer than the cap but shorter than the 30000 asked for. An uncapped delay
    // would push the impulse out of the buffer, and the search would end at 20000.
    line.process(impulse.data(), 20000, 30000);
    const auto at = std::find(impulse.begin(), impulse.end(), 1.0f) - impulse.begin();
    EXPECT_EQ(at, 16384) << "a delay over the cap is capped at 16384 samples";
}

TEST(EngineRender, ChannelLimitIsCheckedFirst)
{
    std::vector<bool> buses(127, true);
    EXPECT_NO_THROW(sampler::Engine(mixKit(buses), {}));
    buses.push_back(true);
    // 127 buses still fit and one more does not. FAIL is reached when the constructor does not
    // throw, and an exception of another type is not caught here, so it fails the test as well.
    try
    {
        sampler::Engine engine(mixKit(buses), {});
        FAIL() << "expected the channel limit";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "the kit has more buses than the engine can render");
    }
}

TEST(EngineRender, SolosSendsAndPolarityShapeTheGainTargets)
{
    // Two buses, one return; piece 0 on bus 0, piece 1 on bus 1.
    sampler::Engine engine(mixKit({true, true}, 1, {0, 1}), {});
    auto& mix = engine.mixState();
    mix.beginWrite();
    for (int p = 0; p < 2; ++p)
        mix.pieceSendDb[static_cast<std::size_t>(p)] = 0.0f;
    mix.busSendDb[0] = -6.0f; // bus 0: post-fader
    mix.busSendDb[1] = -6.0f; // bus 1: pre-fader
    mix.busSendPre[1] = true;
    mix.buses[0].solo = true;
    // The number of soloed buses is a field of its own, so it is written together with the solo
    // flag.
    mix.soloedBuses = 1;
    mix.pieces[0].polarity = true;
    mix.pieces[0].levelDb = -6.0f;
    mix.endWrite();
    takeIdle(engine);

    // A reference to the engine's live gains, so the reads after the second write below see the
    // new slopes.
    const auto& g = engine.gains();
    auto target = [&](int index) { return g.targets[static_cast<std::size_t>(index)]; };
    // -6 dB as a factor: 10^(-0.3) = 0.501.
    const float half = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    EXPECT_FLOAT_EQ(target(g.mic(0, 0)), -half) << "the piece's polarity differs from its microphone's";
    EXPECT_FLOAT_EQ(target(g.pieceSend(0, 0)), 1.0f) << "piece 0 feeds the soloed bus";
    // Piece 1 plays on bus 1, which the solo silences, so its own send falls silent although it is
    // set to 0 dB.
    EXPECT_EQ(target(g.pieceSend(1, 0)), 0.0f);
    EXPECT_EQ(target(g.busLeft(1)), 0.0f) << "not soloed while another bus is";
    EXPECT_FLOAT_EQ(target(g.busSend(0, 0)), half);
    EXPECT_EQ(target(g.busSend(1, 0)), 0.0f) << "a pre-fader send of a silenced bus is silent";

    // Moving a send between pre and post makes it jump instead of ramp, even mid-stream.
    Outputs out(engine, 512);
    engine.render(nullptr, 0, out.pointers.data(), 512);
    // The send and the fader change in the same write, so a difference between their slopes comes
    // from the switch to pre-fader alone.
    mix.beginWrite();
    mix.busSendPre[0] = true;
    mix.busSendDb[0] = -12.0f;
    mix.buses[0].levelDb = -12.0f;
    mix.endWrite();
    RecordingPlayer player;
    player.sounding = true; // keeps the chunk loud, so the change is not applied at once
    engine.setNotePlayer(&player);
    engine.render(nullptr, 0, out.pointers.data(), 512);
    takeIdle(engine);
    // Called directly so that the slopes can be read before a chunk uses them up.
    engine.startChunkRamps(16);
    EXPECT_EQ(g.slope[static_cast<std::size_t>(g.busSend(0, 0))], 0.0f);
    EXPECT_NE(g.slope[static_cast<std::size_t>(g.busLeft(0))], 0.0f) << "the fader itself ramps";
}

TEST(EngineRender, ASilentChunkLetsTheNextChangeApplyAtOnce)
{
    sampler::Engine engine(mixKit({true}), {});
    takeIdle(engine);
    Outputs out(engine, 512);
    engine.render(nullptr, 0, out.pointers.data(), 512);
    // No note player is set, so the chunk is silent and there is no sound in which a jump could
    // click.
    ASSERT_TRUE(engine.silentLastBlock());
    auto& mix = engine.mixState();
    mix.beginWrite();
    mix.masterDb = -20.0f;
    mix.endWrite();
    takeIdle(engine);
    engine.startChunkRamps(16);
    const auto& g = engine.gains();
    // Without a slope the start value is already the new one: -20 dB is 0.1, and the gain does not
    // glide there from 1.
    EXPECT_EQ(g.slope[static_cast<std::size_t>(g.master())], 0.0f);
    EXPECT_FLOAT_EQ(g.start[static_cast<std::size_t>(g.master())], 0.1f);
}

TEST(EngineRender, MixerWritesThroughTheSinkReachTheGains)
{
    sampler::Engine engine(mixKit({true, true}, 1, {0}), {});
    drums::mixer::EngineMixSink sink(engine);
    ASSERT_EQ(sink.busCount(), 2);
    ASSERT_EQ(sink.micCount(0), 1);
    sink.beginWrite();
    sink.beginWrite();
    // As a plain factor -70 dB would be about 0.0003, but below the floor the gain has to be
    // exactly 0.
    sink.setBusLevel(0, -70.0f); // at or below -60 dB: silence
    sink.setBusPan(1, -1.0f);
    sink.setBusSend(1, 0, -6.0f, true);
    sink.setMicLevel(0, 0, -6.0f);
    sink.endWrite();
    // Writes nest: the inner endWrite leaves the mix open, and the engine takes nothing until the
    // outer one closes it, so it does not see half a change.
    EXPECT_FALSE(engine.beginParameters()) << "a nested write is still open";
    sink.endWrite();
    takeIdle(engine);
    const auto& g = engine.gains();
    auto target = [&](int index) { return g.targets[static_cast<std::size_t>(index)]; };
    EXPECT_EQ(target(g.busLeft(0)), 0.0f);
    EXPECT_FLOAT_EQ(target(g.busLeft(1)), std::sqrt(2.0f));
    // Pan at the hard side comes out of rounded arithmetic, so the silent side is compared with a
    // tolerance, unlike the floor above.
    EXPECT_NEAR(target(g.busRight(1)), 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(target(g.busSend(1, 0)), static_cast<float>(std::pow(10.0, -0.3)));
    EXPECT_FLOAT_EQ(target(g.mic(0, 0)), static_cast<float>(std::pow(10.0, -0.3)));
}

TEST(EngineRender, WatchedStemRowsAreMeteredFromTheirAuxiliaryBuffers)
{
    sampler::Engine engine(mixKit({true}, 0, {0}), {});
    auto& meters = engine.meters();
    ASSERT_EQ(meters.rowCount(), 4); // master, bus, stem, piece
    EXPECT_EQ(meters.row(2).name, "stem:p0.close");
    const int stemRow = 2;

    struct StemVoice : RecordingPlayer
    {
        void renderSegment(sampler::RenderContext& context, int start, int length, sampler::SegmentEdges edges) override
        {
            RecordingPlayer::renderSegment(context, start, length, edges);
            for (int side = 0; side < 2; ++side)
                if (float* aux = context.meterInput(0, side))
                    for (int i = start; i < start + length; ++i)
                        aux[i] += 0.25f;
        }
    } player;
    player.sounding = true;
    engine.setNotePlayer(&player);
    takeIdle(engine);
    Outputs out(engine, 512);
    engine.render(nullptr, 0, out.pointers.data(), 512);
    EXPECT_EQ(meters.row(stemRow).peak[0][0].load(), 0.0f) << "metering is off";

    engine.metering = true;
    // The stem row alone gets a watcher. The master row is measured below even so, while the piece
    // row is not.
    meters.row(stemRow).watchers = 1;
    // Six blocks are 3072 samples, 64 ms at 48 kHz, so one 50 ms window of 2400 samples is
    // complete. The RMS of a constant 0.25 is 0.25 again.
    for (int block = 0; block < 6; ++block)
        engine.render(nullptr, 0, out.pointers.data(), 512);
    EXPECT_FLOAT_EQ(meters.row(stemRow).peak[0][0].load(), 0.25f);
    EXPECT_FLOAT_EQ(meters.row(stemRow).rms[1][1].load(), 0.25f) << "a full 50 ms window has passed";
    // The 0.25 of the stem's auxiliary buffer does not reach the master, which shows the player's
    // normal output.
    EXPECT_FLOAT_EQ(meters.row(0).peak[0][0].load(), 0.5f);
    EXPECT_EQ(meters.row(3).peakUpdates.load(), 0) << "an unwatched piece row is not measured";
}

// A roll's strokes sound on their samples, with the strength its controller had, whatever the host's blocks: a
// player that rolls every 700 samples from a note-on at the strength of controller 11.
TEST(EngineRender, RollStrokesKeepTheirSamplesAndStrengthsAtAnyBlockSize)
{
    struct RollingPlayer : RecordingPlayer
    {
        struct Stroke
        {
            std::int64_t due, playedAt;
            int velocity;
            bool operator==(const Stroke&) const = default;
        };
        void midi(sampler::RenderContext& context, const drums::BlockEvent& event, std::int64_t time) override
        {
            if (event.isNoteOn())
            {
                schedule(context, time);
                // The first stroke falls on the note-on itself, so the roll goes on 700 samples
                // later. The note's own velocity is not used; strokes take the controller's
                // strength.
                next = time + 700;
                rolling = true;
            }
            else if (event.isController() && event.data1 == 11)
                strength = event.data2;
        }
        void continueRolls(sampler::RenderContext& context, std::int64_t until) override
        {
            // The end is exclusive and next is kept between calls, so a stroke on a boundary is
            // scheduled once, by the call that follows. Each stroke takes the strength of this
            // moment, so the engine has to call this up to a controller's sample before it hands
            // that controller over.
            for (; rolling && next < until; next += 700)
                schedule(context, next);
        }
        void schedule(sampler::RenderContext& context, std::int64_t due)
        {
            sampler::NoteEvent e;
            e.due = due;
            e.velocity = strength;
            context.schedule(e);
        }
        void play(sampler::RenderContext&, const sampler::NoteEvent& event) override
        {
            // rendered is the number of samples played so far. It equals due if the engine ended a
            // segment exactly at the stroke.
            strokes.push_back({event.due, rendered, event.velocity});
        }
        void renderSegment(sampler::RenderContext&, int, int length, sampler::SegmentEdges) override
        {
            rendered += length;
        }
        std::vector<Stroke> strokes;
        std::int64_t next = 0, rendered = 0;
        int strength = 100;
        bool rolling = false;
    };
    // Strokes fall at 130, 830, 1530 and so on to 5730, nine in all. Their strengths are 100, 100,
    // 60, 60, 20, 90, 45, 45, 45: the stroke at 830 comes before the controller at 1000 and keeps
    // 100, even when one block holds both.
    const drums::BlockEvent all[] = {
        {130, 0x99, 40, 100}, {1000, 0xB9, 11, 60}, {2470, 0xB9, 11, 20}, {3333, 0xB9, 11, 90}, {4100, 0xB9, 11, 45}};
    const auto play = [&](int block)
    {
        sampler::Engine engine(mixKit({true}), {});
        RollingPlayer player;
        player.strokes.reserve(64);
        engine.setNotePlayer(&player);
        Outputs out(engine, 6000);
        takeIdle(engine);
        for (int at = 0; at < 6000; at += block)
        {
            const int n = std::min(block, 6000 - at);
            std::vector<drums::BlockEvent> events;
            // The range is half open, so each event falls into exactly one block, with its offset
            // counted from that block's start. In blocks of 512 the event at 1000 arrives in the
            // second block at offset 488.
            for (auto e : all)
                if (e.offset >= at && e.offset < at + n)
                    events.push_back({e.offset - at, e.status, e.data1, e.data2});
            engine.render(events.data(), static_cast<int>(events.size()), out.pointers.data(), n);
        }
        return player.strokes;
    };
    const auto reference = play(512);
    ASSERT_EQ(reference.size(), 9u);
    for (const auto& stroke : reference)
        EXPECT_EQ(stroke.playedAt, stroke.due);
    // The sizes cover single samples, one that does not divide the chunk, an even part of it, and
    // blocks longer than a chunk.
    for (int block : {1, 37, 64, 4096})
        EXPECT_EQ(play(block), reference) << "blocks of " << block;
}

// Once the host's timeline anchors it, the chunk grid lies on the timeline's multiples of 512, wherever the
// engine's own clock stood: a chunk ends early where the grid moves (a transport start, a loop back), a grid point
// it moves onto is a fixed point (the segment before it is told), and the grid keeps its place while the timeline
// runs on.
TEST(EngineRender, TheChunkGridFollowsTheHostTimelineOnceAligned)
{
    struct EdgePlayer : RecordingPlayer
    {
        struct Segment
        {
            std::int64_t start;
            int length;
            bool fixedStart, fixedEnd;
            bool operator==(const Segment&) const = default;
        };
        void renderSegment(sampler::RenderContext&, int, int length, sampler::SegmentEdges edges) override
        {
            segments.push_back({rendered, length, edges.fixedStart, edges.fixedEnd});
            rendered += length;
        }
        // Called for a grid point that the segment before it could not announce. Points foreseen
        // in time come as fixedEnd instead, so 812 is not recorded here.
        void reachFixedPoint(sampler::RenderContext&) override { fixedPoints.push_back(rendered); }
        std::vector<Segment> segments;
        std::vector<std::int64_t> fixedPoints;
        std::int64_t rendered = 0;
    };
    sampler::Engine engine(mixKit({true}), {});
    EdgePlayer player;
    player.segments.reserve(64);
    player.fixedPoints.reserve(8);
    engine.setNotePlayer(&player);
    Outputs out(engine, 4096);
    takeIdle(engine);
    const auto render = [&](int n) { engine.render(nullptr, 0, out.pointers.data(), n); };

    render(300); // the engine's own grid: [0, 300) of its first chunk
    // Gives the timeline position of the next sample to be rendered, so it has to come before the
    // render it describes.
    engine.alignGrid(0);
    render(700); // timeline 0 .. 700: the sample at 300 is a grid point now
    engine.alignGrid(700);
    render(400); // the timeline runs on: 700 .. 1100
    engine.alignGrid(100);
    render(600); // looped back to 100: 100 .. 700

    using S = EdgePlayer::Segment;
    // Starts count rendered samples, not timeline positions. The second render covers timeline 0
    // to 700 and splits at 512, which is sample 300 + 512 = 812. The third goes from 700 to 1100
    // and meets 1024 after 324 samples, at 1324. After the loop back to 100 the next multiple,
    // 512, is 412 samples away, at 1812.
    const std::vector<S> expected{{0, 300, true, false},    {300, 512, true, true},  {812, 188, true, false},
                                  {1000, 324, false, true}, {1324, 76, true, false}, {1400, 412, false, true},
                                  {1812, 188, true, false}};
    EXPECT_EQ(player.segments, expected);
    EXPECT_EQ(player.fixedPoints, std::vector<std::int64_t>{300})
        << "the sample the grid moved onto is a fixed point; a loop back to a sample off the grid is not one";
}
