#include "engine/VoiceFixture.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace halvek;
using sampler::Engine;
using sampler::PieceSound;
using sampler::Voice;
using test::EngineOutputs;

namespace
{
std::shared_ptr<sampler::SampleData> noiseSample(int frames, float level)
{
    std::vector<float> x(static_cast<std::size_t>(frames));
    unsigned seed = 3;
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return test::memorySample({x});
}

// One piece of the given type on one mono bus, a trigger per articulation on notes 36, 37, ... and a sound
// whose articulations each play the given take.
struct StopRig
{
    StopRig(drums::PieceType type, const std::vector<std::string>& articulations, const sampler::SampleData* take)
        : kit(test::voiceKit({{0}}, 1))
    {
        kit->pieces[0].type = type;
        kit->triggers.clear();
        kit->mappings[0].entries.clear();
        for (std::size_t a = 0; a < articulations.size(); ++a)
        {
            drums::KitTrigger trigger;
            trigger.id = articulations[a];
            trigger.piece = 0;
            trigger.velocityCurve = "p0";
            trigger.articulation = articulations[a];
            kit->triggers.push_back(trigger);
            kit->mappings[0].entries.push_back({static_cast<int>(a), {36 + static_cast<int>(a)}});
        }
        kit->ruleSets.push_back({"classic", {}});
        for (std::size_t a = 0; a < articulations.size(); ++a)
        {
            auto sound = test::soundOf(0, {{{take, 1.0, nullptr}}});
            auto& robin = sound->articulations[0].alterations[0].layers[0].robins[0];
            robin.bandMean = {1.0f, 1.0f, 1.0f, 1.0f};
            robin.bands = {{1.0f, 1.0f, 1.0f, 1.0f}};
            sound->articulations[0].id = articulations[a];
            if (a == 0)
                sound0 = std::move(sound);
            else
                sound0->articulations.push_back(sound->articulations[0]);
        }
    }

    void start(int voices = 16)
    {
        Engine::Settings settings;
        settings.voices = voices;
        engine = std::make_unique<Engine>(kit, settings);
        test::takeGains(*engine);
        engine->install(0, std::move(sound0));
    }

    void render(EngineOutputs& out, std::vector<drums::BlockEvent> events, int offset, int n)
    {
        auto channels = out.at(offset);
        engine->render(events.data(), static_cast<int>(events.size()), channels.data(), n);
    }

    sampler::SamplePlayer& player() { return engine->samplePlayer(); }

    std::shared_ptr<drums::KitModel> kit;
    std::unique_ptr<PieceSound> sound0;
    std::unique_ptr<Engine> engine;
};
} // namespace

TEST(VoiceStops, ClosedHiHatChokesTheRingingOpenVoiceUntilItDiesAway)
{
    const auto take = noiseSample(48000 * 5, 0.1f);
    StopRig rig(drums::PieceType::hihat, {"Open", "Closed"}, take.get());
    rig.start();
    const int rate = 48000;
    EngineOutputs out(*rig.engine, rate * 4);
    rig.render(out, {{0, 0x90, 36, 100}}, 0, 4800);
    Voice& open = rig.player().activeVoice(0);
    ASSERT_GE(open.damper, 0);
    EXPECT_FALSE(rig.player().stops().damper(open.damper).choked);
    EXPECT_GT(rig.player().stops().damper(open.damper).followedLevel, 0.0f);

    {
        const drums::BlockEvent closedHit{0, 0x90, 37, 100};
        auto channels = out.at(4800);
        halvek::test::RealtimeGuard guard;
        rig.engine->render(&closedHit, 1, channels.data(), 512);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    ASSERT_EQ(rig.engine->activeVoices(), 2);
    EXPECT_TRUE(rig.player().stops().damper(open.damper).choked);
    EXPECT_FALSE(open.released); // a choke lets the damper end the voice
    const Voice& closed = rig.player().activeVoice(1);
    ASSERT_GE(closed.damper, 0);
    EXPECT_FALSE(rig.player().stops().damper(closed.damper).choked);

    // The open voice dies away long before its take ends; the closed one rings on.
    int rendered = 4800 + 512;
    while (rig.engine->activeVoices() == 2 && rendered < rate * 4)
    {
        rig.render(out, {}, rendered, 512);
        rendered += 512;
    }
    EXPECT_LT(rendered, rate * 4);
    EXPECT_EQ(rig.engine->activeVoices(), 1);
    EXPECT_EQ(rig.player().stops().freeDampers(), sampler::Chokes::damperCount - 1); // the choked one came back
}

// A choked voice whose take runs out inside a render call ends at the take's last sample, whatever the host's blocks:
// the band filters of its damper do not ring on to the end of the call, so blocks of 1, 37 and 64 play the very
// samples that blocks of 512 play.
TEST(VoiceStops, AChokedVoiceEndsAtItsTakesLastSampleAtEveryBlockSize)
{
    constexpr int takeFrames = 14500, total = 20000; // the take ends inside a block of 512
    const auto take = noiseSample(takeFrames, 0.5f);
    const auto play = [&](int block)
    {
        StopRig rig(drums::PieceType::hihat, {"Open", "Closed"}, take.get());
        rig.start();
        EngineOutputs out(*rig.engine, total);
        // The open hat, and 0.1 s later a closed hit that chokes it, both inside a block.
        const drums::BlockEvent hits[] = {{100, 0x90, 36, 100}, {4913, 0x90, 37, 100}};
        for (int start = 0; start < total; start += block)
        {
            const int n = std::min(block, total - start);
            std::vector<drums::BlockEvent> events;
            for (auto hit : hits)
                if (hit.offset >= start && hit.offset < start + n)
                {
                    hit.offset -= start;
                    events.push_back(hit);
                }
            rig.render(out, events, start, n);
        }
        return out.data[0];
    };
    const auto reference = play(512);
    EXPECT_GT(std::abs(reference[4913 + 2000]), 0.0f) << "the choked hat still sounds while it dies away";
    for (const int block : {1, 37, 64})
    {
        SCOPED_TRACE(block);
        const auto audio = play(block);
        int differing = 0;
        for (std::size_t i = 0; i < audio.size(); ++i)
            differing += audio[i] != reference[i] ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

TEST(VoiceStops, DrumRuleFadesTheLastHistoryVoice)
{
    const auto one = test::constantSample(1.0f, 4800);
    StopRig rig(drums::PieceType::snare, {"Regular"}, one.get());
    drums::KitRule rule;
    rule.piece = 0;
    rule.mode = drums::FadeMode::history;
    rule.close = {5.0f, 0.5f};
    rule.far = {5.0f, 0.5f};
    rig.kit->ruleSets[0].rules.push_back(rule);
    rig.start();
    EngineOutputs out(*rig.engine, 2048);
    rig.render(out, {{0, 0x90, 36, 127}, {1000, 0x90, 36, 127}}, 0, 2048);
    const auto& bus = out.data[0];
    EXPECT_FLOAT_EQ(bus[999], 1.0f);
    EXPECT_NEAR(bus[1000 + 120], 1.5f, 0.01f); // halfway through the 240-sample fade of the first hit
    EXPECT_FLOAT_EQ(bus[1000 + 240], 1.0f);
    EXPECT_FLOAT_EQ(bus[2000], 1.0f);
    EXPECT_EQ(rig.engine->activeVoices(), 1);
    EXPECT_EQ(rig.player().lastHistoryVoice(0), &rig.player().activeVoice(0));
}

TEST(VoiceStops, CymbalReHitsDampAndACoveringHitCulls)
{
    const auto take = noiseSample(48000 * 3, 0.1f);
    StopRig rig(drums::PieceType::cymbal, {"Regular"}, take.get());
    rig.kit->pieces[0].velocityVolume = 1.0f; // the hit gain follows the velocity
    rig.start();
    EngineOutputs out(*rig.engine, 48000);
    rig.render(out, {{0, 0x90, 36, 40}}, 0, 4800);
    Voice& first = rig.player().activeVoice(0);
    const int damper = first.damper;
    ASSERT_GE(damper, 0);
    EXPECT_GT(rig.player().stops().damper(damper).followedLevel, 0.0f);

    // A far louder hit damps the ringing voice's bands at once and, once its own level is followed,
    // covers it in every band: the earlier voice is released with a one-second fade.
    rig.render(out, {{0, 0x90, 36, 127}}, 4800, 64);
    EXPECT_LT(rig.player().stops().damper(damper).bandStep[0], 0.0f);
    int rendered = 4800 + 64;
    while (! first.released && rendered < 4800 + 9600)
    {
        rig.render(out, {}, rendered, 64);
        rendered += 64;
    }
    EXPECT_TRUE(first.released);
    EXPECT_LE(first.closeFade.steps, 48000);
    EXPECT_GE(first.closeFade.steps, 48000 - 64);
    EXPECT_FALSE(rig.player().activeVoice(1).released);
}

TEST(VoiceStops, GrabsAndChokeTriggersStopWhatRings)
{
    const auto take = noiseSample(48000, 0.1f);

    // Aftertouch grabs a ringing cymbal and clears its sounded flag.
    {
        StopRig rig(drums::PieceType::cymbal, {"Regular"}, take.get());
        rig.start();
        EngineOutputs out(*rig.engine, 4096);
        rig.render(out, {{10, 0x90, 36, 100}}, 0, 1024);
        const Voice& voice = rig.player().activeVoice(0);
        ASSERT_GE(voice.damper, 0);
        EXPECT_FALSE(rig.player().stops().damper(voice.damper).choked);
        EXPECT_TRUE(rig.player().soundedSinceGrab(0));
        rig.render(out, {{0, 0xA0, 36, 90}}, 1024, 512);
        EXPECT_TRUE(rig.player().stops().damper(voice.damper).choked);
        EXPECT_FALSE(rig.player().soundedSinceGrab(0));
    }

    // A choke trigger on a drum takes the piece's "choke" rule: its marks fade.
    {
        StopRig rig(drums::PieceType::snare, {"Regular"}, take.get());
        drums::KitTrigger choke;
        choke.id = "choke";
        choke.kind = drums::TriggerKind::choke;
        choke.piece = 0;
        choke.velocityCurve = "p0";
        rig.kit->triggers.push_back(choke);
        rig.kit->mappings[0].entries.push_back({1, {40}});
        drums::KitRule hits;
        hits.piece = 0;
        hits.mode = drums::FadeMode::none; // marks the voices it finds, fades nothing
        hits.marked = true;
        drums::KitRule stop;
        stop.piece = 0;
        stop.allArticulations = false;
        stop.articulations = {"choke"};
        stop.mode = drums::FadeMode::marks;
        stop.close = {10.0f, 0.0f};
        stop.far = {10.0f, 0.0f};
        rig.kit->ruleSets[0].rules = {hits, stop};
        rig.start();
        EngineOutputs out(*rig.engine, 2048);
        rig.render(out, {{0, 0x90, 36, 100}, {100, 0x90, 36, 100}}, 0, 512);
        ASSERT_EQ(rig.engine->activeVoices(), 2);
        EXPECT_TRUE(rig.player().activeVoice(0).marked);
        rig.render(out, {{0, 0x90, 40, 100}}, 512, 480 + 1);
        EXPECT_EQ(rig.engine->activeVoices(), 0);
    }
}
