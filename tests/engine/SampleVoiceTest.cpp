/*
 * Checks how the engine turns note events into voices, by rendering takes of constant level and
 * reading the level of the output. The tests that render build a kit, let a Rig make an engine on
 * it, install a sound for a piece and pass events to the engine. As a take holds one constant
 * value, the output at a sample tells which takes play there and at what gain. Bus b is read at
 * data[2 * b], with the right side of a stereo bus in the row after it. Voices ring on from one
 * render call to the next, so a test that needs a fresh start stops them first.
 */
#include "engine/VoiceFixture.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace halvek;
using sampler::Engine;
using sampler::MicSettings;
using sampler::PieceSound;
using test::constantSample;
using test::EngineOutputs;
using test::soundOf;
using test::voiceKit;

namespace
{
Engine::Settings withVoices(int voices)
{
    Engine::Settings settings;
    settings.voices = voices;
    return settings;
}

struct Rig
{
    Rig(std::shared_ptr<drums::KitModel> model, int voices = 8) : kit(std::move(model)), engine(kit, withVoices(voices))
    {
        test::takeGains(engine);
    }
    // Event offsets count from the start of this call, while offset says where in the output
    // buffers the call writes: an event at 0 rendered with offset 1024 is heard from sample 1024.
    // Calls with growing offsets thus form one continuous recording.
    void render(EngineOutputs& out, std::vector<drums::BlockEvent> events, int offset, int n)
    {
        auto channels = out.at(offset);
        engine.render(events.data(), static_cast<int>(events.size()), channels.data(), n);
    }
    // The engine is built from this member, because the constructor's parameter has been moved
    // from by then. Kit must therefore stay declared before engine.
    std::shared_ptr<drums::KitModel> kit;
    Engine engine;
};
} // namespace

// With a limit of one voice, the hit at sample 100 takes the place of the one at 0, which fades in
// a straight line over 96 samples while the new voice plays at full level. The sum is 2.0 at
// sample 100, 1.5 at 148 and 1 + 1/96 at 195.
TEST(SampleVoice, VoiceLimitStealsTheOldestWithAShortFade)
{
    Rig rig(voiceKit({{0}}, 1), 1);
    const auto one = constantSample(1.0f, 4000);
    rig.engine.install(0, soundOf(0, {{{one.get(), 1.0, nullptr}}}));
    EngineOutputs out(rig.engine, 512);
    rig.render(out, {{0, 0x90, 36, 100}, {100, 0x90, 36, 100}}, 0, 512);

    const auto& bus = out.data[0];
    EXPECT_FLOAT_EQ(bus[50], 1.0f);
    for (int j = 0; j < 96; ++j)
        ASSERT_NEAR(bus[static_cast<std::size_t>(100 + j)], 1.0f + static_cast<float>(96 - j) / 96.0f, 1e-5f) << j;
    for (int i = 196; i < 512; ++i)
        ASSERT_FLOAT_EQ(bus[static_cast<std::size_t>(i)], 1.0f) << i;
    EXPECT_EQ(rig.engine.activeVoices(), 1);

    // Eighteen hits inside the fade: a pool of 17 records frees the oldest fading voice outright.
    std::vector<drums::BlockEvent> burst;
    for (int i = 0; i < 18; ++i)
        burst.push_back({i, 0x90, 36, 100});
    // These 18 samples are shorter than the 96-sample fade, so no voice can end by fading here.
    // The voice still ringing and the 18 hits make 19, and a count of 17 shows that two were given
    // up.
    rig.render(out, burst, 0, 18);
    EXPECT_EQ(rig.engine.activeVoices(), 17);
    // After 512 more samples the fades are over and the last hit rings alone, its take of 4000
    // frames not yet at its end.
    rig.render(out, {}, 0, 512);
    EXPECT_EQ(rig.engine.activeVoices(), 1);
}

TEST(SampleVoice, StemDelayAndPitchLimitPerFile)
{
    // The three stems of the piece go to three buses, so that each file is heard apart from the
    // others.
    auto kit = voiceKit({{0, 1, 2}}, 3);
    // The 2 ms come to 96 samples, as the engine runs at 48 kHz here. The take then starts at full
    // level, without a ramp.
    kit->pieces[0].stems[0].delayMs = 2.0f;
    Rig rig(kit);
    const auto one = constantSample(1.0f, 4000);
    // The second file reads at ratio 4.5 and stays silent; the third at exactly 4 still plays.
    rig.engine.install(0,
                       soundOf(0, {{{one.get(), 1.0, nullptr}, {one.get(), 4.5, nullptr}, {one.get(), 4.0, nullptr}}}));
    EngineOutputs out(rig.engine, 512);
    rig.render(out, {{0, 0x90, 36, 100}}, 0, 512);

    for (int i = 0; i < 96; ++i)
        ASSERT_EQ(out.data[0][static_cast<std::size_t>(i)], 0.0f) << i;
    EXPECT_FLOAT_EQ(out.data[0][96], 1.0f);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(out.data[2][static_cast<std::size_t>(i)], 0.0f) << i;
    // At ratio 4 the 4000 frames last about 1000 samples, so sample 100 lies well inside the take.
    EXPECT_GT(out.data[4][100], 0.5f);
}

TEST(SampleVoice, NoteOffReleasesOnlyStemsWithAReleaseTime)
{
    auto kit = voiceKit({{0, 1}}, 2);
    // Each stem has its own entry, whose second number is the release time in milliseconds: 100 ms
    // make 4800 samples, and -1 makes the stem ignore the note-off.
    kit->pieces[0].variants[0].envelopes = {{0.0f, 100.0f}, {0.0f, -1.0f}};
    Rig rig(kit);
    // The take must outlast the 8000 rendered samples, or its own end would pass for the end of
    // the release.
    const auto one = constantSample(1.0f, 12000);
    rig.engine.install(0, soundOf(0, {{{one.get(), 1.0, nullptr}, {one.get(), 1.0, nullptr}}}));
    EngineOutputs out(rig.engine, 8000);
    rig.render(out, {{0, 0x90, 36, 100}, {1000, 0x80, 36, 0}}, 0, 8000);

    const auto& released = out.data[0];
    EXPECT_FLOAT_EQ(released[999], 1.0f);
    EXPECT_FLOAT_EQ(released[1000], 1.0f);
    // Sample 3400 is 2400 samples into the release, half its time, yet the gain must already be
    // under one half: the release falls faster than a straight line. Its last sample, 5799, still
    // sounds, and from 5800 on the output is exactly zero.
    EXPECT_LT(released[3400], 0.5f);
    EXPECT_GT(released[1000 + 4799], 0.0f);
    for (int i = 1000 + 4800; i < 8000; ++i)
        ASSERT_EQ(released[static_cast<std::size_t>(i)], 0.0f) << i;
    // The other stem ignores the note-off and the voice goes on with it.
    EXPECT_FLOAT_EQ(out.data[2][7999], 1.0f);
    EXPECT_EQ(rig.engine.activeVoices(), 1);
}

TEST(SampleVoice, EnvelopeStages)
{
    const double rate = 1000.0; // one sample per millisecond
    struct Case
    {
        // A row begins with the attack, hold and decay times in milliseconds, followed by the
        // floor. The sixth value is the level, and the seventh switches the envelope on.
        MicSettings settings;
        std::int64_t time;
        float expected;
    };
    // The decay is cubic. With a hold of 10 and a decay of 20, time 20 leaves half the decay: 0.5
    // cubed is 0.125, so the result is 0.5 * (0.8 * 0.125 + 0.2) = 0.15. Once the decay is over
    // the result is the floor itself, 0.2, not scaled by the level.
    const Case cases[] = {
        {{10.0f, MicSettings::forever, 50.0f, 0.2f, 100.0f, 0.5f, true, false}, 5, 0.25f},   // half the attack
        {{10.0f, MicSettings::forever, 50.0f, 0.2f, 100.0f, 0.5f, true, false}, 9000, 0.5f}, // held forever
        {{0.0f, 10.0f, 0.0f, 0.2f, 100.0f, 0.5f, true, false}, 10, 0.2f},                    // decay 0: the floor
        {{0.0f, 10.0f, 20.0f, 0.2f, 100.0f, 0.5f, true, false}, 20, 0.5f * (0.8f * 0.125f + 0.2f)},
        {{0.0f, 10.0f, 20.0f, 0.2f, 100.0f, 0.5f, true, false}, 30, 0.2f},
        {{0.0f, 10.0f, MicSettings::forever, 0.2f, 100.0f, 0.5f, true, false}, 500, 0.5f},
        {{10.0f, 10.0f, 20.0f, 0.2f, 100.0f, 0.5f, false, false}, 0, 0.5f}, // envelope off: the level
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.settings.envelopeAt(c.time, rate), c.expected, 1e-6f) << "at " << c.time;
}

TEST(SampleVoice, BusesMixStereoAndMonoFiles)
{
    const auto stereo = test::memorySample({std::vector<float>(2000, 1.0f), std::vector<float>(2000, 0.5f)});
    const auto mono = constantSample(0.8f, 2000);
    struct Case
    {
        bool stereoBus;
        const sampler::SampleData* sample;
        float left, right;
    };
    // A mono bus takes the mean of a stereo file, (1.0 + 0.5) / 2 = 0.75, so that a file does not
    // get louder by having two channels. A stereo bus gets a mono file unchanged on both sides.
    const Case cases[] = {{false, stereo.get(), 0.75f, 0.0f},
                          {false, mono.get(), 0.8f, 0.0f},
                          {true, stereo.get(), 1.0f, 0.5f},
                          {true, mono.get(), 0.8f, 0.8f}};
    for (const auto& c : cases)
    {
        Rig rig(voiceKit({{0}}, 1, c.stereoBus));
        rig.engine.install(0, soundOf(0, {{{c.sample, 1.0, nullptr}}}));
        EngineOutputs out(rig.engine, 256);
        rig.render(out, {{0, 0x90, 36, 127}}, 0, 256);
        EXPECT_FLOAT_EQ(out.data[0][100], c.left) << c.stereoBus;
        // The right values of the mono rows are placeholders that no check reads.
        if (c.stereoBus)
        {
            EXPECT_FLOAT_EQ(out.data[1][100], c.right);
        }
    }
}

TEST(SampleVoice, LayersRobinsAndNamesChooseTheTake)
{
    auto kit = voiceKit({{0}}, 1);
    Rig rig(kit);
    const auto quiet = constantSample(0.25f, 4000);
    const auto loud = constantSample(0.5f, 4000);
    const auto skipped = constantSample(0.75f, 4000);
    // The two outer entries become two robins of one layer, which is why robins[1] exists below.
    auto sound = soundOf(0, {{{loud.get(), 1.0, nullptr}}, {{skipped.get(), 1.0, nullptr}}});
    auto& alteration = sound->articulations[0].alterations[0];
    alteration.stateIndex = 0;
    alteration.layers[0].velocityLow = 65;
    // The skipped take has a level of its own, 0.75, so it would show in one of the hits at 100,
    // 101 and 102 if the robins ever turned to it.
    alteration.layers[0].robins[1].skip = true;
    auto& soft = alteration.layers.emplace_back();
    // The soft layer ends at 64 and the loud one starts at 65, so no velocity in between is lost.
    // The last two cases test both sides of that edge.
    soft.velocityLow = 1;
    soft.velocityHigh = 64;
    soft.robins.emplace_back().files = {{quiet.get(), 1.0, nullptr}};
    rig.engine.install(0, std::move(sound));

    struct Case
    {
        int velocity;
        float level;
    };
    const Case cases[] = {{30, 0.25f}, {100, 0.5f}, {101, 0.5f}, {102, 0.5f}, {64, 0.25f}, {65, 0.5f}};
    for (const auto& c : cases)
    {
        // A take lasts 4000 frames and a case renders only 64, so a voice left ringing would add
        // its level to the next case.
        rig.engine.stopAllVoices();
        EngineOutputs out(rig.engine, 64);
        rig.render(out, {{0, 0x90, 36, static_cast<std::uint8_t>(c.velocity)}}, 0, 64);
        EXPECT_FLOAT_EQ(out.data[0][10], c.level) << "velocity " << c.velocity;
    }

    // Every take skipped, or an articulation the sound lacks: nothing plays.
    auto none = soundOf(0, {{{loud.get(), 1.0, nullptr}}});
    none->articulations[0].alterations[0].layers[0].robins[0].skip = true;
    rig.engine.install(0, std::move(none));
    rig.engine.stopAllVoices();
    EngineOutputs out(rig.engine, 64);
    rig.render(out, {{0, 0x90, 36, 100}}, 0, 64);
    EXPECT_EQ(rig.engine.activeVoices(), 0);

    // Even a sound without takes has an articulation at index 0, found by the empty name and by
    // "Default". Any other unknown name gives -1 and does not fall back to index 0.
    EXPECT_EQ(soundOf(0, {})->articulationIndex("Rim"), -1);
    EXPECT_EQ(soundOf(0, {})->articulationIndex(""), 0);
    EXPECT_EQ(soundOf(0, {})->articulationIndex("Default"), 0);
}

// The names a trigger gives a hit are matched to the sound's articulations and alterations by number when the sound
// is installed; a hit then plays what its names choose.
TEST(SampleVoice, HitNamesChooseTheArticulationAndAlterationOfEachInstalledSound)
{
    struct Case
    {
        const char* articulation;
        const char* alteration;
        float level; // 0: nothing plays
    };
    // "Open" is the first articulation of the sound, so falling back to index 0 would give 0.1 or
    // 0.2, levels that no case expects. The empty name and "Default" have to find "Regular" by its
    // name.
    const Case cases[] = {
        {"Rim", "L", 0.5f},     {"Rim", "R", 0.6f},     {"Rim", "X", 0.5f}, // an unknown alteration plays the first
        {"Rim", "", 0.5f},      {"Regular", "R", 0.4f}, {"", "R", 0.4f},    // no name: the "Regular" articulation
        {"Default", "L", 0.3f}, {"Flam", "L", 0.0f},                        // an unknown articulation plays nothing
    };
    auto kit = voiceKit({{0}}, 1);
    kit->triggers.clear();
    kit->mappings[0].entries.clear();
    // Case t gets trigger t on note 40 + t, so the note played is enough to choose the names under
    // test.
    for (std::size_t t = 0; t < std::size(cases); ++t)
    {
        drums::KitTrigger trigger;
        trigger.id = "t" + std::to_string(t);
        trigger.piece = 0;
        trigger.velocityCurve = "p0";
        trigger.articulation = cases[t].articulation;
        trigger.alteration.first = cases[t].alteration;
        kit->triggers.push_back(trigger);
        kit->mappings[0].entries.push_back({static_cast<int>(t), {40 + static_cast<int>(t)}});
    }
    Rig rig(kit);

    // Articulations "Open", "Regular", "Rim", each with alterations "L" then "R", at levels 0.1, 0.2, ... 0.6.
    std::vector<std::shared_ptr<sampler::SampleData>> samples;
    auto sound = soundOf(0, {});
    sound->articulations.clear();
    for (const char* id : {"Open", "Regular", "Rim"})
    {
        auto& articulation = sound->articulations.emplace_back();
        articulation.id = id;
        for (const char* name : {"L", "R"})
        {
            auto& alteration = articulation.alterations.emplace_back();
            alteration.id = name;
            auto& layer = alteration.layers.emplace_back();
            layer.velocityLow = 1;
            layer.velocityHigh = 127;
            samples.push_back(constantSample(0.1f * static_cast<float>(samples.size() + 1), 4000));
            layer.robins.emplace_back().files = {{samples.back().get(), 1.0, nullptr}};
        }
    }
    rig.engine.install(0, std::move(sound));

    for (std::size_t t = 0; t < std::size(cases); ++t)
    {
        rig.engine.stopAllVoices();
        EngineOutputs out(rig.engine, 64);
        rig.render(out, {{0, 0x90, static_cast<std::uint8_t>(40 + t), 127}}, 0, 64);
        EXPECT_NEAR(out.data[0][10], cases[t].level, 1e-6f)
            << "\"" << cases[t].articulation << "\" \"" << cases[t].alteration << "\"";
    }
}

TEST(SampleVoice, AnAuditionPlaysItsTriggerAtTheNextChunkWithoutAllocating)
{
    // Both pieces play to bus 0 but only piece 1 gets a sound, so output there proves that trigger
    // 1 reached its own piece.
    auto kit = voiceKit({{0}, {0}}, 1);
    Rig rig(kit);
    const auto one = constantSample(1.0f, 4000);
    rig.engine.install(1, soundOf(1, {{{one.get(), 1.0, nullptr}}}));
    ASSERT_TRUE(rig.engine.audition(1, 127));
    EngineOutputs out(rig.engine, 64);
    auto channels = out.at(0);
    {
        // The engine is called directly, with the channel pointers fetched beforehand, so that the
        // guard does not count the test's own preparations.
        test::RealtimeGuard guard;
        rig.engine.render(nullptr, 0, channels.data(), 64);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    EXPECT_EQ(rig.engine.activeVoices(), 1);
    EXPECT_FLOAT_EQ(out.data[0][0], 1.0f) << "the piece of trigger 1 sounds from the chunk's first sample";
}

TEST(SampleVoice, GainFollowsTrimVelocityAndPitch)
{
    auto kit = voiceKit({{0}}, 1);
    kit->pieces[0].trimDb = -6.0f;
    // Without this the velocity would leave the level alone, as other tests show by playing
    // velocity 100 at exactly 1.0.
    kit->pieces[0].velocityVolume = 1.0f;
    Rig rig(kit);
    const auto one = constantSample(1.0f, 4000);
    rig.engine.install(0, soundOf(0, {{{one.get(), 1.0, nullptr}}}));
    EngineOutputs out(rig.engine, 64);
    rig.render(out, {{0, 0x90, 36, 64}}, 0, 64);
    const float trim = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    // Velocities 1 to 127 map to 0 to 1, and the gain is the cube: 64 gives 63 / 126 = 0.5, cubed
    // 0.125, times a trim of about 0.501 makes 0.063.
    const float v = 63.0f / 126.0f;
    EXPECT_NEAR(out.data[0][10], trim * v * v * v, 1e-6f);

    // A piece pitched an octave up plays its file at twice the speed: a 600-frame take lasts 300 samples.
    rig.engine.stopAllVoices();
    rig.engine.mixState().pieces[0].pitch = 12.0f;
    const auto shortTake = constantSample(1.0f, 600);
    rig.engine.install(0, soundOf(0, {{{shortTake.get(), 1.0, nullptr}}}));
    EngineOutputs pitched(rig.engine, 512);
    rig.render(pitched, {{0, 0x90, 36, 127}}, 0, 512);
    // Sample 250 reads near frame 500 of 600, while 340 lies past the end at 300. Velocity 127
    // gives a factor of 1, so the trim alone sets the level.
    EXPECT_GT(pitched.data[0][250], 0.5f * trim);
    EXPECT_EQ(pitched.data[0][340], 0.0f);
}

TEST(SampleVoice, ARetiredSoundLivesWhileAVoicePlaysIt)
{
    Rig rig(voiceKit({{0}}, 1));
    auto first = constantSample(0.5f, 8000);
    rig.engine.install(0, soundOf(0, {{{first.get(), 1.0, nullptr}}}));
    EngineOutputs out(rig.engine, 2048);
    rig.render(out, {{0, 0x90, 36, 100}}, 0, 512);

    // The piece gets a new sound while the first one still rings; freeing retired sounds must keep it.
    const auto second = constantSample(0.25f, 8000);
    rig.engine.install(0, soundOf(0, {{{second.get(), 1.0, nullptr}}}));
    rig.render(out, {}, 512, 512);
    // The first sound is retired here but its voice is at about frame 1024 of 8000, so this call
    // has to leave it in place.
    rig.engine.releaseRetired();
    rig.render(out, {{0, 0x90, 36, 100}}, 1024, 512);
    EXPECT_FLOAT_EQ(out.data[0][1500], 0.75f) << "the old voice and a hit on the new sound";
    // Once no voice plays the first sound, the next release is free to drop it, and the engine
    // must render on without it.
    rig.engine.stopAllVoices();
    rig.engine.releaseRetired();
    rig.render(out, {}, 1536, 512);
    EXPECT_EQ(out.data[0][2000], 0.0f);
}

TEST(SampleVoice, FilesOfMoreThanTwoChannelsStaySilent)
{
    Rig rig(voiceKit({{0, 1}}, 2));
    const auto surround = test::memorySample(std::vector<std::vector<float>>(3, std::vector<float>(1000, 1.0f)));
    const auto mono = constantSample(1.0f, 1000);
    rig.engine.install(0, soundOf(0, {{{surround.get(), 1.0, nullptr}, {mono.get(), 1.0, nullptr}}}));
    EngineOutputs out(rig.engine, 256);
    rig.render(out, {{0, 0x90, 36, 127}}, 0, 256);
    // Both files belong to the same hit, so the mono one on bus 1 proves that the hit did start
    // and that just the three-channel file was left out.
    EXPECT_EQ(out.data[0][100], 0.0f);
    EXPECT_FLOAT_EQ(out.data[2][100], 1.0f);
}
