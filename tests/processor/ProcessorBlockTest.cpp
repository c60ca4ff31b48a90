/*
 * Sends audio blocks and MIDI through the drum renderer with a kit whose note player records its
 * events and sounds at a set level, so event times and gains can be checked sample by sample. The
 * harness plays the host: it prepares, slices a render into blocks and moves the play head. Gain
 * changes go through the engine's mix state, and the processor's counters decide whether they
 * glide, wait or fade. The tests also cover bypass, output routing, dropout reports and groove
 * playback against the transport. Event times are readings of the engine's running clock, so most
 * tests note the clock first and compare differences.
 */
#include "engine/RenderFixture.h"
#include "library/Groove.h"
#include "support/HostHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace halvek;
using halvek::test::HostHarness;
using halvek::test::mixKit;
using halvek::test::RecordingPlayer;
using halvek::test::RenderProcessor;

namespace
{
// A processor with a live kit of one stereo bus whose test voice sounds at a constant level.
struct Rig
{
    // `buses` has one entry per kit bus, true for stereo. The harness holds on to the processor,
    // which is why it is declared after it.
    explicit Rig(int stereo = 1, int mono = 0, std::vector<bool> buses = {true}, int returns = 0)
        : processor(stereo, mono), harness(processor)
    {
        auto model = mixKit(buses, returns, {0});
        auto engine = std::make_unique<sampler::Engine>(model, sampler::Engine::Settings{});
        // The player is attached while the engine is still held here, because the next line moves
        // the engine into the loaded kit.
        engine->setNotePlayer(&player);
        processor.setKit(std::make_unique<drums::LoadedKit>("kit", model, std::move(engine)));
        // Space is set aside up front so that recording does not allocate during a render, which
        // the allocation test would count.
        player.seen.reserve(4096);
        player.played.reserve(512);
    }

    // Looks the live kit up on every call, so it needs a kit to be in place.
    sampler::Engine& engine() { return *processor.liveKit()->engine; }

    RenderProcessor processor;
    HostHarness harness;
    RecordingPlayer player;
};

// Amplitude, hence the division by 20: -6 dB is about 0.501 and -12 dB about 0.251.
float dbToGain(float db)
{
    return static_cast<float>(std::pow(10.0, db / 20.0));
}
} // namespace

TEST(ProcessorBlock, LongHostBlocksAreSlicedAndEventsKeepTheirSample)
{
    Rig rig;
    rig.harness.prepare(48000.0, 256);
    // A host that breaks its promise and sends 1024 samples: rendered in prepared-size pieces.
    rig.harness.process(1024, {{600, 0x90, 36, 100}, {1000, 0x80, 36, 0}});
    // The 1024 samples are rendered as four pieces of 256. The event at 600 falls into the third,
    // 88 samples in, and must still be reported at 600 rather than at its place in the piece.
    ASSERT_EQ(rig.player.count, 2);
    EXPECT_EQ(rig.player.seen[0].time, 600);
    EXPECT_EQ(rig.player.seen[1].time, 1000);

    rig.harness.prepare(48000.0, 1024);
    const auto clockBefore = rig.engine().clock();
    // Recording starts over, so the next event is found at index 0.
    rig.player.count = 0;
    rig.harness.process(1024, {{600, 0x90, 36, 100}});
    ASSERT_EQ(rig.player.count, 1);
    EXPECT_EQ(rig.player.seen[0].time - clockBefore, 600);
    // Four renders came from the oversized block above and one from this block, whose size was
    // promised.
    EXPECT_EQ(rig.engine().renderCount(), 4 + 1) << "a prepared block is one engine render";
    EXPECT_EQ(rig.engine().clock() - clockBefore, 1024) << "rendered as two chunks of 512";

    // More than 2048 events: the rest are dropped.
    std::vector<HostHarness::Midi> flood;
    // Controllers are used so that the flood starts no voices. Of the 2100 events, the 52 beyond
    // the limit are lost.
    for (int i = 0; i < 2100; ++i)
        flood.push_back({i % 1024, 0xb0, 1, static_cast<std::uint8_t>(i % 128)});
    rig.player.count = 0;
    rig.harness.process(1024, flood);
    EXPECT_EQ(rig.player.count, drums::BlockRenderer::maxEvents);
}

TEST(ProcessorBlock, GainChangesRampHoldWhilePendingAndJumpAfterPrepare)
{
    Rig rig;
    rig.harness.prepare(48000.0, 480);
    rig.player.sounding = true;
    rig.player.levels = {1.0f, 1.0f};
    // Uses up the jump that follows a prepare, so the gain stands at 0 dB and the next change has
    // to glide.
    rig.harness.process(480);

    auto& mix = rig.engine().mixState();
    // The level is written between `beginWrite` and `endWrite`, the bracket for every change to
    // the mix state in these tests.
    auto setBus = [&](float db)
    {
        mix.beginWrite();
        mix.buses[0].levelDb = db;
        mix.endWrite();
    };

    // Own smoothing: 20 ms = 960 samples from 1 to -6 dB.
    setBus(-6.0f);
    auto out = rig.harness.render(1440, {480});
    const float target = dbToGain(-6.0f);
    // After 480 of the 960 samples the gain is halfway in a straight line: 1 + (0.501 - 1) x 0.5,
    // about 0.75. It lands on the target at sample 959 and stays there.
    EXPECT_NEAR(out[0][479], 1.0f + (target - 1.0f) * 0.5f, 1e-4);
    EXPECT_NEAR(out[0][959], target, 1e-6);
    EXPECT_NEAR(out[0][1439], target, 1e-6);

    // A batch in progress holds every gain.
    rig.processor.counters.busy = 1;
    setBus(-12.0f);
    // 960 samples would be enough for the whole glide, so still finding the old gain at the end
    // shows that it was held, not merely slow.
    out = rig.harness.render(960, {480});
    EXPECT_NEAR(out[0][959], target, 1e-6);
    // The batch completes: one fade of the processor's ramp (20 ms).
    rig.processor.counters.busy = 0;
    rig.processor.counters.softChanges.fetch_add(1);
    out = rig.harness.render(960, {480});
    EXPECT_NEAR(out[0][959], dbToGain(-12.0f), 1e-6);
    // The first sample is still close to the old 0.501, well above 0.251 + 0.05, so the held
    // change fades in rather than jumping.
    EXPECT_GT(out[0][0], dbToGain(-12.0f) + 0.05f);

    // After a prepare everything applies at once.
    rig.harness.prepare(48000.0, 480);
    // Set after the prepare and before its first block, so there is no earlier output to glide
    // from and sample 0 already has the full gain.
    setBus(0.0f);
    out = rig.harness.render(480, {480});
    EXPECT_NEAR(out[0][0], 1.0f, 1e-6);
}

TEST(ProcessorBlock, BypassFadesStripsNoteOnsAndResetsInsertsOnce)
{
    Rig rig;
    struct Counting : fx::Module
    {
        void reset() override { ++resets; }
        int resets = 0;
    };
    auto graph = std::make_unique<sampler::Engine::Graph>(1, 0);
    auto module = std::make_unique<Counting>();
    // Ownership of the module moves to the engine, so this plain pointer is kept for reading the
    // count.
    Counting* counting = module.get();
    graph->add(0, counting);
    std::vector<std::unique_ptr<fx::Module>> modules;
    modules.push_back(std::move(module));
    rig.engine().installGraph(std::move(graph), std::move(modules));

    rig.harness.prepare(48000.0, 256);
    rig.harness.process(256, {{0, 0x90, 36, 100}});
    ASSERT_TRUE(rig.player.sounding);

    *rig.processor.bypass = 1.0f;
    auto out = rig.harness.render(512, {256}, {{10, 0x80, 36, 0}, {20, 0x90, 38, 100}, {30, 0xb0, 4, 64}});
    // The note-off and the controller still arrive; the note-on does not.
    ASSERT_EQ(rig.player.count, 3);
    EXPECT_EQ(rig.player.seen[1].event.status, 0x80);
    EXPECT_EQ(rig.player.seen[2].event.status, 0xb0);
    // 10 ms fade to the (silent) dry path.
    rig.player.sounding = true;
    // The 512 samples rendered above already covered the 480 of the fade, so this stretch is
    // bypassed from its first sample. It must be exactly zero even though the player is set
    // sounding again.
    out = rig.harness.render(2048, {256});
    const auto resetsAfter = counting->resets;
    // Eight blocks ran fully bypassed, yet there is one reset. Repeating it in every block would
    // be wasted work, and the stretch after this one must add none.
    EXPECT_EQ(resetsAfter, 1) << "a fully bypassed engine resets its inserts once";
    EXPECT_EQ(rig.player.stops, 1);
    for (float v : out[0])
        ASSERT_EQ(v, 0.0f);
    out = rig.harness.render(2048, {256});
    EXPECT_EQ(counting->resets, resetsAfter);

    // Bypass off: the fade back takes 480 samples at 48 kHz.
    *rig.processor.bypass = 0.0f;
    rig.player.sounding = true;
    out = rig.harness.render(1024, {1024});
    // The fade back starts near zero and rises evenly: the first sample is about 0.5 / 480, sample
    // 239 about 0.25 and sample 479 the full 0.5. The host block is longer than the prepared 256,
    // so the fade has to carry on across the pieces.
    EXPECT_GT(out[0][0], 0.0f);
    EXPECT_LT(out[0][0], 0.01f);
    EXPECT_LT(out[0][239], 0.5f * 0.6f);
    EXPECT_NEAR(out[0][479], 0.5f, 1e-6);
    EXPECT_NEAR(out[0][1000], 0.5f, 1e-6);
}

TEST(ProcessorBlock, BusesAndReturnsGoToTheirHostOutputs)
{
    // Three stereo outputs and one mono make 2 + 2 + 2 + 1 = 7 channels. The layout set below
    // names only the three after the main one.
    Rig rig(3, 1, {true, false});
    ASSERT_TRUE(rig.harness.setLayout({2, 2, 1}));
    rig.harness.prepare(48000.0, 256);
    rig.player.sounding = true;
    rig.player.levels = {0.25f, 0.5f};
    rig.processor.renderer.setBusOutput(0, 3); // stereo pair 2: channels 4 and 5
    auto out = rig.harness.render(256, {256});
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0][100], 0.0f) << "a bus with its own output leaves the master";
    EXPECT_FLOAT_EQ(out[4][100], 0.25f);
    EXPECT_FLOAT_EQ(out[5][100], 0.5f);

    rig.player.bus = 1;
    rig.processor.renderer.setBusOutput(1, 4); // the mono output: channel 6
    out = rig.harness.render(256, {256});
    // The mono bus carries the player's first level, 0.25, and not a mix of 0.25 and 0.5.
    EXPECT_FLOAT_EQ(out[6][100], 0.25f);
    EXPECT_EQ(out[0][100], 0.0f);
}

TEST(ProcessorBlock, NoKitReportsTheKitStillLoadingOncePerStop)
{
    RenderProcessor processor;
    HostHarness harness(processor);
    processor.renderer.dropouts.enabled = true;
    harness.prepare(48000.0, 256);
    // Without a kit only a note-on counts as something missed, so a note-off and a controller
    // leave the count at 0.
    harness.process(256, {{5, 0x80, 36, 0}, {6, 0xb0, 1, 1}});
    EXPECT_EQ(processor.renderer.dropouts.events.load(), 0);
    harness.process(256, {{5, 0x90, 36, 90}, {9, 0x90, 38, 90}});
    harness.process(256, {{5, 0x90, 36, 90}});
    // Three note-ons came in but the count is 2, one for each block that had any.
    EXPECT_EQ(processor.renderer.dropouts.events.load(), 2);
    EXPECT_EQ(processor.renderer.dropouts.reason.load(), 2);
    EXPECT_TRUE(processor.renderer.dropouts.stopRequested.load());
    // The host starting to play clears the watch.
    harness.playHead.playing = true;
    harness.process(256);
    EXPECT_EQ(processor.renderer.dropouts.events.load(), 0);
    EXPECT_FALSE(processor.renderer.dropouts.stopRequested.load());
}

// A processor whose clock moves 10 ms every time the renderer reads it while `slow` is set: a 256-sample block at
// 48 kHz lasts 5.3 ms, so such a block takes longer than it plays.
struct SlowClockProcessor : RenderProcessor
{
    bool slow = false;
    // Two readings within a block are at least 10 ms apart, more than the 256 / 48000 s the block
    // lasts, so each block looks late without any waiting.
    double nowSeconds() override
    {
        if (slow)
            fakeTime += 0.010;
        return fakeTime;
    }
};

TEST(ProcessorBlock, ABlockSlowerThanItsDurationRecordsAComputerStopOnlyInRealTime)
{
    struct Case
    {
        bool offline, grace, stop;
    };
    // Rendering offline and the grace period each prevent the report on their own, so each is
    // tried without the other.
    for (const auto& c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}})
    {
        SlowClockProcessor processor;
        HostHarness harness(processor);
        auto& stops = processor.renderer.dropouts;
        stops.enabled = true;
        harness.prepare(48000.0, 256, c.offline);
        harness.playHead.playing = true;
        harness.playHead.samplePosition = 4006560; // 83.47 s
        // A fast block goes first and takes the start of the transport, which clears the watch.
        // Otherwise that clearing would fall into the first slow block.
        harness.process(256);
        EXPECT_EQ(stops.events.load(), 0);

        stops.suppressed = c.grace;
        processor.slow = true;
        harness.process(256);
        harness.process(256);
        EXPECT_EQ(stops.events.load(), c.stop ? 2 : 0) << c.offline << c.grace;
        EXPECT_EQ(stops.stopRequested.load(), c.stop);
        if (c.stop)
        {
            EXPECT_EQ(stops.reason.load(), 3);
            // Two events were counted but the time stays that of the first: 83.47 s plus the one
            // fast block of 256 samples.
            EXPECT_NEAR(stops.eventTime.load(), 83.47 + 256.0 / 48000.0, 1e-9); // where the first slow block began
        }
    }
}

TEST(ProcessorBlock, GroovePlaysInHostTimeAndStopsWithTheTransport)
{
    Rig rig;
    auto owned = std::make_unique<drums::Groove>();
    // Ownership passes to the renderer below. The reference stays good for as long as the renderer
    // keeps this groove.
    const drums::Groove& groove = *owned;
    owned->ticksPerBeat = 96;
    owned->loopTicks = 96 * 4;
    // The kick has no note-off, so it is left sounding whenever the groove is interrupted, and the
    // checks below look for its release. At 120 bpm a beat is 24000 samples and a tick 250, which
    // puts the snare at 24000 and its end at 24250.
    owned->events = {{0.0, 0x99, 36, 100}, {96.0, 0x99, 38, 100}, {97.0, 0x89, 38, 0}};
    rig.processor.renderer.setGroove(std::move(owned));
    *rig.processor.groovePlay = 1.0f;
    rig.harness.playHead.bpm = 120.0;
    rig.harness.prepare(48000.0, 500);
    rig.harness.render(30000, {500});
    ASSERT_GE(rig.player.count, 2);
    EXPECT_EQ(rig.player.seen[0].time, 0);
    EXPECT_EQ(rig.player.seen[1].time, 24000) << "tick 96 at 120 bpm and 96 ticks per beat";
    EXPECT_EQ(rig.processor.renderer.grooveInUse(), &groove);
    EXPECT_TRUE(rig.processor.renderer.hostTempo.load());

    // The host's transport starting puts the groove where the host stands: the kick left sounding is released
    // and the groove plays on from the host's beat 0.
    rig.player.count = 0;
    rig.harness.playHead.playing = true;
    rig.harness.playHead.samplePosition = 0;
    const auto started = rig.engine().clock();
    rig.harness.render(500, {500});
    EXPECT_FALSE(rig.processor.renderer.restart.load());
    ASSERT_EQ(rig.player.count, 2);
    EXPECT_EQ(rig.player.seen[0].event.status, 0x89) << "the kick left sounding is released";
    EXPECT_EQ(rig.player.seen[0].event.data1, 36);
    EXPECT_EQ(rig.player.seen[1].event.status, 0x99);
    EXPECT_EQ(rig.player.seen[1].time, started);
    // Carries the groove from sample 500 to 24500, just far enough for the snare and its note-off,
    // which makes four events.
    rig.harness.render(24000, {500});
    ASSERT_EQ(rig.player.count, 4);
    EXPECT_EQ(rig.player.seen[2].time, started + 24000) << "the snare on the host's beat 1";

    // A stop stops it, and it stays silent while the host is stopped.
    rig.harness.playHead.playing = false;
    rig.harness.render(500, {500});
    EXPECT_TRUE(rig.processor.renderer.restart.load());
    EXPECT_EQ(rig.processor.renderer.groovePlayer.playing, 0);
    ASSERT_EQ(rig.player.count, 5);
    EXPECT_EQ(rig.player.seen[4].event.status, 0x89) << "the kick is released";
    EXPECT_EQ(rig.player.seen[4].event.data1, 36);
    // Two and a half beats would hold further kicks or snares if the groove still ran, so an
    // unchanged count shows it is stopped.
    rig.harness.render(60000, {500});
    EXPECT_EQ(rig.player.count, 5);

    // Switched off and on while stopped, it plays on its own again.
    *rig.processor.groovePlay = 0.0f;
    rig.harness.render(500, {500});
    *rig.processor.groovePlay = 1.0f;
    const auto switchedOn = rig.engine().clock();
    rig.harness.render(500, {500});
    ASSERT_EQ(rig.player.count, 6);
    EXPECT_EQ(rig.player.seen[5].time, switchedOn);

    // Started half a beat in, it plays the snare half a beat later; the same after a jump of the play head.
    rig.harness.playHead.playing = true;
    rig.harness.playHead.samplePosition = 12000;
    const auto halfBeat = rig.engine().clock();
    // Runs from host sample 12000 to 25000: the kick is released, then the snare comes at 24000
    // and ends at 24250, three events more.
    rig.harness.render(13000, {500});
    ASSERT_EQ(rig.player.count, 9);
    EXPECT_EQ(rig.player.seen[6].event.status, 0x89) << "the kick of the free play is released";
    EXPECT_EQ(rig.player.seen[7].event.data1, 38);
    EXPECT_EQ(rig.player.seen[7].time, halfBeat + 12000);
    rig.harness.playHead.samplePosition = 18000;
    const auto jumped = rig.engine().clock();
    // The play head has gone back from 25000 to 18000, so the snare is due again 6000 samples
    // later. No release comes first, as no kick has sounded since the last one.
    rig.harness.render(6500, {500});
    ASSERT_EQ(rig.player.count, 11);
    EXPECT_EQ(rig.player.seen[9].event.status, 0x99);
    EXPECT_EQ(rig.player.seen[9].time, jumped + 6000);

    // A new groove: the block keeps the one it plays until its next block takes the new one.
    auto next = std::make_unique<drums::Groove>(groove);
    const drums::Groove* nextGroove = next.get();
    rig.processor.renderer.setGroove(std::move(next));
    // `groove` already names the new one while `grooveInUse` follows only when a block runs.
    // Releasing in between must spare the old one.
    EXPECT_EQ(rig.processor.renderer.groove(), nextGroove);
    EXPECT_EQ(rig.processor.renderer.grooveInUse(), &groove);
    rig.processor.renderer.releaseRetiredGrooves();
    EXPECT_EQ(groove.ticksPerBeat, 96) << "still there while the block plays it";
    rig.harness.render(500, {500});
    EXPECT_EQ(rig.processor.renderer.grooveInUse(), nextGroove);
    // The old groove is no longer in use and may be freed here, so `groove` must not be read after
    // this line.
    rig.processor.renderer.releaseRetiredGrooves();
}

TEST(ProcessorBlock, RenderingChangingGainsAndPlayingAGrooveNeitherAllocatesNorLocks)
{
    Rig rig(2, 0, {true, true}, 1);
    auto groove = std::make_unique<drums::Groove>();
    groove->ticksPerBeat = 96;
    groove->loopTicks = 96;
    groove->events = {{0.0, 0x99, 36, 100}, {48.0, 0x89, 36, 0}};
    rig.processor.renderer.setGroove(std::move(groove));
    *rig.processor.groovePlay = 1.0f;
    rig.harness.prepare(48000.0, 512);
    rig.processor.renderer.meterWatchers = 1;
    rig.engine().meters().row(1).watchers = 1;
    auto& mix = rig.engine().mixState();
    // Levels step from 0 to -11 dB and pan goes through left, centre and right, so gains are
    // moving in nearly every block. A soft change is added at blocks 0, 50, 100 and 150.
    for (int block = 0; block < 200; ++block)
    {
        mix.beginWrite();
        mix.buses[0].levelDb = static_cast<float>(-(block % 12));
        mix.buses[1].pan = (block % 3) - 1.0f;
        mix.busSendDb[0] = -6.0f;
        mix.endWrite();
        if (block % 50 == 0)
            rig.processor.counters.softChanges.fetch_add(1);
        // Full blocks alternate with shorter ones of 300, and each brings a note-on, so 200 events
        // come from here and the count above 200 needs the groove to have played too.
        rig.harness.process(block % 2 == 0 ? 512 : 300, {{7, 0x90, 40, 100}});
    }
    EXPECT_GT(rig.player.count, 200);
    EXPECT_EQ(rig.harness.allocations(), 0u);
    EXPECT_EQ(rig.harness.locks(), 0u);
}
