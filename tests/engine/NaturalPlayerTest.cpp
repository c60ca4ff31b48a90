/*
 * Checks how a natural player starts, steals, damps, masks and renders the voices of one slot,
 * first directly and then through a whole engine. The direct tests build a Rig, which fills a slot
 * with one synthetic take and sets a player on it; they start voices with startVoice, advance them
 * with render and then look into the voice pools. Positions and ramps move only while a voice
 * renders, so the sample counts given to render decide what the later expectations see. The engine
 * tests write a small tom kit to a temporary directory, strike it with note events and measure the
 * output buses. Several tests also count allocations and locks on the audio path and expect none.
 */
#include "engine/NaturalPlayer.h"
#include "engine/NaturalPiece.h"
#include "engine/VoiceFixture.h"
#include "sampler/DiskStreamer.h"
#include "sampler/SamplePool.h"
#include "support/RealtimeGuard.h"
#include "support/TempDir.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace halvek;
using sampler::NaturalPlayer;
using sampler::Slot;

namespace
{
constexpr double rate = 48000.0;

// Repeatable noise from a linear congruential generator whose unsigned arithmetic wraps by
// definition. The upper 24 bits of the state run from 0 to 16777215; divided by 8388608 and less 1
// they span -1 up to just below 1, which `level` then scales. The same seed gives the same
// samples, so tests can build a signal again instead of storing it.
std::vector<float> noise(int frames, unsigned seed, float level = 0.5f)
{
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

// A decaying hit: noise plus a 100 Hz ring, fading over the take.
std::vector<float> hit(int frames, unsigned seed)
{
    auto x = noise(frames, seed);
    for (int i = 0; i < frames; ++i)
    {
        // Falls from 1 at the first frame to exp(-3), about 0.05, at the end whatever the length,
        // so a shorter take decays faster.
        const double fall = std::exp(-3.0 * i / frames);
        x[static_cast<std::size_t>(i)] =
            static_cast<float>(fall * (x[static_cast<std::size_t>(i)] + 0.5 * std::sin(2.0 * M_PI * 100.0 * i / rate)));
    }
    return x;
}

// A slot of `mics` microphones whose single take is kept audio (or, with `files`, read from those files).
struct Rig
{
    // Builds the slot, then its cell, then the player, since each needs the one before it. The
    // defaults leave the band at 0 to 0 and the floor at 0, so a test that wants the band split or
    // masking has to pass them. Without `files` the take has only its kept audio, which cannot
    // play at another pitch.
    explicit Rig(int mics = 1, int voices = 64, float bandLow = 0.0f, float bandHigh = 0.0f, int frames = 24000,
                 std::vector<sampler::PieceSound::FileRef> files = {}, float floorDb = 0.0f)
    {
        Slot::Settings s;
        s.channels = mics;
        s.floorDb = floorDb;
        s.playFromFiles = true;
        s.voices = voices;
        s.hitLimit = 3;
        s.bandLowHz = bandLow;
        s.bandHighHz = bandHigh;
        slot = std::make_unique<Slot>(s, rate);
        slot->streams = streams;
        auto cell = std::make_shared<sampler::Cell>();
        for (int m = 0; m < mics; ++m)
        {
            // Each microphone gets its own seed, so a mix-up of channels would show as different
            // samples.
            cell->audio.push_back(hit(frames, 7u + static_cast<unsigned>(m)));
            microphones.emplace_back(m, 0);
        }
        cell->files = std::move(files);
        // Counts cell->files, because `files` was moved from on the line before and can no longer
        // be relied on.
        for (std::size_t f = 0; f < cell->files.size(); ++f)
            cell->channelSources.emplace_back(static_cast<std::int32_t>(f), 0);
        slot->fromCells({{cell}});
        player = std::make_unique<NaturalPlayer>(*slot, microphones);
    }

    // Renders n samples of every voice into per-microphone buffers.
    std::vector<std::vector<float>> render(int n)
    {
        // The buffers start at zero and the same rows go to each voice in turn, so the result is
        // the sum of the voices.
        std::vector<std::vector<float>> out(microphones.size(), std::vector<float>(static_cast<std::size_t>(n), 0.0f));
        for (int s = 0; s < n; s += NaturalPlayer::blockSize)
        {
            // The last block is cut to what is left of n, so voices advance by exactly n samples
            // and tests can predict positions to the sample.
            const int len = std::min(NaturalPlayer::blockSize, n - s);
            std::vector<float*> rows;
            for (auto& o : out)
                rows.push_back(o.data() + s);
            // Both pools are rendered, as in a running engine a stolen voice must go on fading;
            // with the active pool alone its fade would never count down.
            for (auto* pool : {&player->activePool(), &player->fadingPool()})
                for (auto& v : *pool)
                    if (v.active)
                        player->renderVoice(v, work(), rows.data(), len);
        }
        return out;
    }

    // The readers' work memory, which the engine's sample player lends its natural players.
    sampler::ReadWork work() { return {scratch.data(), static_cast<std::int32_t>(scratch.size()), &kernels}; }

    sampler::DiskStreamer* streams = nullptr;
    // Sized once with the rig, because work() only lends out pointers to it and to the kernels;
    // the rig must therefore outlive the render calls that use them.
    std::vector<float> scratch = std::vector<float>(
        static_cast<std::size_t>(sampler::SampleReader::scratchSize(2, sampler::SampleReader::maxBlock, 32)));
    sampler::KernelCache kernels{sampler::SampleReader::maxBlock};
    std::vector<std::pair<std::int32_t, std::int32_t>> microphones;
    // Declared before the player that is built on it, so it is destroyed after the player.
    std::unique_ptr<Slot> slot;
    std::unique_ptr<NaturalPlayer> player;
};

// Returns null when nothing in the pool is active, which tests use to show that a pool is empty.
// The pointer leads into the pool itself, so a later start that takes the same slot changes what
// it shows.
const NaturalPlayer::Voice* firstActive(const std::vector<NaturalPlayer::Voice>& pool)
{
    for (const auto& v : pool)
        if (v.active)
            return &v;
    return nullptr;
}
} // namespace

// ---- Voice start and slots

TEST(NaturalPlayer, PitchIsLimitedSoThatTheFastestStreamStepsAtMostFour)
{
    auto sample = test::constantSample(0.25f, 4800);
    struct Case
    {
        float requested;
        double ratio;
        float pitch;
        int length;
    };
    // The step through a file is its ratio times the pitch, held to 4. Ratio 2.5 at pitch 2 would
    // step 5, so the pitch drops to 4 / 2.5 = 1.6; the other cases step 2, 3 and 0.5 and keep the
    // pitch they asked for.
    const Case cases[] = {{2.0f, 2.5, 1.6f, 0}, {2.0f, 1.0, 2.0f, 0}, {1.0f, 3.0, 1.0f, 0}, {0.5f, 1.0, 0.5f, 0}};
    for (const auto& c : cases)
    {
        // The file is what lets the voice be pitched at all, since kept audio plays only as
        // recorded.
        Rig rig(1, 4, 0.0f, 0.0f, 4800, {{sample.get(), c.ratio, nullptr}});
        const int take = rig.slot->layers()[0][0]->lengthFrames;
        rig.player->startVoice(0, 0, 0, 1.0f, nullptr, c.requested, 1);
        const auto* v = firstActive(rig.player->activePool());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->pitch, c.pitch) << c.requested << " at " << c.ratio;
        // A pitched voice lasts the take's length divided by the pitch, rounded up so that the
        // last partial step is still played: 4800 frames give 2400 at pitch 2 and 9600 at pitch
        // 0.5. Pitch 1 uses the take's length unchanged.
        const int length = c.pitch == 1.0f ? take : static_cast<int>(std::ceil(take / static_cast<double>(c.pitch)));
        EXPECT_EQ(v->length, length);
    }
}

TEST(NaturalPlayer, BusySlotsHandTheVoiceFurthestAlongToTheFadingPool)
{
    sampler::DiskStreamer streamer(8, false);
    // A sample whose head holds 1000 of its 48000 frames streams the rest.
    auto sample = test::constantSample(0.25f, 1000);
    // Claiming 48000 frames while only 1000 are in memory is what makes the player ask for a disk
    // stream. The path need not exist, because the test looks only at which stream slot is held,
    // not at the audio.
    sample->frames = 48000;
    sample->name = "/nonexistent/streamed.wav";
    sample->dataOffset = 44;

    Rig rig(1, 2);
    rig.slot->streams = &streamer;
    rig.slot->fromCells(
        {{std::make_shared<sampler::Cell>(sampler::Cell{{hit(24000, 3)}, {{sample.get(), 1.0, nullptr}}, {{0, 0}}})}});
    // The rig built its first player before the streamer and the new cell were in the slot, so the
    // player is built again on the changed slot.
    rig.player = std::make_unique<NaturalPlayer>(*rig.slot, rig.microphones);

    auto& pool = rig.player->activePool();
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 10);
    rig.render(512);
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 11);
    // Voice 10 has now played 512 + 256 = 768 samples and voice 11 only 256, so with both slots
    // busy the next start must pick voice 10.
    rig.render(256);
    EXPECT_EQ(rig.player->activeCount(), 2);
    EXPECT_EQ(firstActive(rig.player->fadingPool()), nullptr) << "a free slot steals nothing";
    // Noted before the steal, because the new voice takes over pool[0] and its stream field with
    // it.
    const int streamOfOldest = pool[0].streams[0];
    ASSERT_GE(streamOfOldest, 0);

    {
        // The guard covers the start that steals, the costliest kind: it copies a voice, hands
        // over its stream and opens another, all on the audio thread.
        halvek::test::RealtimeGuard guard;
        rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 12);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    const auto* faded = firstActive(rig.player->fadingPool());
    ASSERT_NE(faded, nullptr);
    EXPECT_EQ(faded->tag, 10) << "the voice furthest along moves";
    EXPECT_EQ(faded->fadeLeft, NaturalPlayer::stealFade);
    EXPECT_EQ(faded->position, 768);
    EXPECT_EQ(faded->streams[0], streamOfOldest) << "the copy keeps the disk stream";
    EXPECT_EQ(pool[0].tag, 12);
    EXPECT_EQ(pool[0].position, 0);
    // The faded copy still reads from the old stream, so sharing it would let two voices pull from
    // one reading position.
    EXPECT_NE(pool[0].streams[0], streamOfOldest);

    // The fade ends the copy after 96 samples and gives its stream back.
    rig.render(NaturalPlayer::stealFade);
    EXPECT_EQ(firstActive(rig.player->fadingPool()), nullptr);
    // The close may still be waiting or already be done, so both states count as given back.
    const auto state = streamer.slot(streamOfOldest).state.load();
    EXPECT_TRUE(state == sampler::StreamSlot::closeRequested || state == sampler::StreamSlot::idle) << state;
}

TEST(NaturalPlayer, FullFadingPoolCutsTheFadeClosestToItsEnd)
{
    // With a single voice slot each start after the first pushes the running voice into the fading
    // pool.
    Rig rig(1, 1);
    for (int i = 0; i < 5; ++i)
    {
        rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, i);
        rig.render(10);
    }
    // Voices 0..3 fade; their fades started 40, 30, 20 and 10 samples ago.
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 5);
    // Voice 0 has 96 - 40 = 56 samples of fade left, voices 1 to 3 have 66, 76 and 86. The start
    // of voice 5 pushes out voice 4 while four fades are running, so the one with 56 left is
    // dropped to make room. The tags are sorted below because the order of slots in the pool does
    // not matter here.
    std::vector<int> tags;
    for (const auto& v : rig.player->fadingPool())
        if (v.active)
            tags.push_back(v.tag);
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<int>{1, 2, 3, 4}));
}

TEST(NaturalPlayer, LongPathsAndHeadsInMemoryOpenNoDiskStream)
{
    sampler::DiskStreamer streamer(8, false);
    // Its frame count is left as it was made, so all of the sample is in memory and there is
    // nothing to stream.
    auto inMemory = test::constantSample(0.25f, 4800);
    inMemory->name = "/nonexistent/whole.wav";
    auto longPath = test::constantSample(0.25f, 1000);
    longPath->frames = 48000;
    longPath->dataOffset = 44;
    // The slash and 1023 letters make 1024 bytes, two more than the path that is accepted below.
    longPath->name = "/" + std::string(1023, 'x');
    auto fits = test::constantSample(0.25f, 1000);
    fits->frames = 48000;
    fits->dataOffset = 44;
    fits->name = "/" + std::string(1021, 'x');
    ASSERT_EQ(fits->name.size(), 1022u);

    Rig rig(3, 4);
    rig.slot->streams = &streamer;
    rig.slot->fromCells({{std::make_shared<sampler::Cell>(
        sampler::Cell{{hit(4800, 1), hit(4800, 2), hit(4800, 3)},
                      {{inMemory.get(), 1.0, nullptr}, {longPath.get(), 1.0, nullptr}, {fits.get(), 1.0, nullptr}},
                      {{0, 0}, {1, 0}, {2, 0}}})}});
    rig.player = std::make_unique<NaturalPlayer>(*rig.slot, rig.microphones);
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 1);
    const auto* v = firstActive(rig.player->activePool());
    ASSERT_NE(v, nullptr);
    // All three files get a reader; whether a reader also has a stream is decided file by file,
    // with -1 for none.
    EXPECT_EQ(v->readerCount, 3);
    EXPECT_EQ(v->streams[0], -1) << "held in memory";
    EXPECT_EQ(v->streams[1], -1) << "a path of 1024 bytes";
    EXPECT_GE(v->streams[2], 0) << "a path of 1022 bytes";
}

TEST(NaturalPlayer, TakesWithoutPlayableAudioAreLeftToTheSampleVoices)
{
    // Kept audio plays only as recorded.
    Rig kept;
    EXPECT_TRUE(kept.player->canPlay(0, 0, 1.0f));
    // The default rig has no files, so a pitch other than 1 has nothing to read from.
    EXPECT_FALSE(kept.player->canPlay(0, 0, 2.0f));
    // The slot holds one layer with one take, so index 1 in either place is out of range and must
    // be refused rather than read.
    EXPECT_FALSE(kept.player->canPlay(1, 0, 1.0f));
    EXPECT_FALSE(kept.player->canPlay(0, 1, 1.0f));

    // More than eight microphones switch the split off; a take described by the analysis then keeps no audio.
    Slot::Settings s;
    s.channels = 9;
    s.playFromFiles = true;
    Slot wide(s, rate);
    sampler::TakeFacts facts;
    facts.length = 0.5f;
    wide.fromFacts({{{facts, {}, {}}}});
    std::vector<std::pair<std::int32_t, std::int32_t>> mics;
    for (int m = 0; m < 9; ++m)
        mics.emplace_back(m, 0);
    NaturalPlayer player(wide, mics);
    EXPECT_FALSE(player.splits());
    EXPECT_FALSE(player.canPlay(0, 0, 1.0f));
}

TEST(NaturalPlayer, OnlySettingsThatChangeTheSoundShapeTheVoice)
{
    sampler::MicSettings level;
    level.level = 0.5f;
    sampler::MicSettings release;
    release.releaseOnNoteOff = true;
    sampler::MicSettings attack;
    attack.attack = 5.0f;
    sampler::MicSettings envelopeOff;
    envelopeOff.envelopeOn = false;
    // The attack is set here as well, to show that a switched-off envelope makes its values count
    // for nothing.
    envelopeOff.attack = 5.0f;
    struct Case
    {
        const sampler::MicSettings* settings;
        bool shaped;
    };
    // Settings left at their defaults must act like no settings at all, so that such a voice skips
    // the shaping.
    const sampler::MicSettings plain;
    const Case cases[] = {{nullptr, false}, {&plain, false}, {&level, true},
                          {&release, true}, {&attack, true}, {&envelopeOff, false}};
    for (const auto& c : cases)
    {
        Rig rig;
        rig.player->startVoice(0, 0, 0, 1.0f, c.settings, 1.0f, 1);
        EXPECT_EQ(firstActive(rig.player->activePool())->shaped, c.shaped);
    }
}

TEST(NaturalPlayer, VoiceWaitsForItsOffsetAndReproducesTheTake)
{
    Rig rig;
    const auto& take = *rig.slot->layers()[0][0];
    // Starts 100 samples into the block, as a note in the middle of a block would.
    rig.player->startVoice(100, 0, 0, 1.0f, nullptr, 1.0f, 1);
    const auto out = rig.render(2048);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(out[0][static_cast<std::size_t>(i)], 0.0f);
    // Of the 2048 rendered samples the first 100 are silence, which leaves room for the first 1948
    // frames of the take. The reference is read back from the slot rather than made again with
    // hit(), so it is what the player itself has to work from.
    std::vector<float> kept(2048 - 100);
    take.raw[0].readFrames(0, static_cast<std::int32_t>(kept.size()), kept.data());
    // Undamped components add back to the recording (a causal split, so up to float rounding).
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_NEAR(out[0][i + 100], kept[i], 1e-5) << i;
}

// ---- Band split

TEST(NaturalPlayer, BandSplitAddsBackToTheInputInBothLaneForms)
{
    // The microphone counts cover one lane and several wider groups. Without resonance a signal
    // splits into components A and B, with it into A, B and C, and in both cases the parts must
    // sum to the input.
    for (int mics : {1, 4, 6, 8})
        for (bool resonance : {false, true})
        {
            Rig rig(mics, 4, 80.0f, 150.0f);
            ASSERT_TRUE(rig.player->splits());
            auto& voice = rig.player->activePool()[0];
            // No voice is started here, so the test loads the prepared band-pass itself; clearing
            // first leaves any unused section at its empty value.
            voice.bandPass = {};
            for (std::size_t s = 0; s < rig.slot->pitchBand.sections.size(); ++s)
                voice.bandPass[s] = rig.slot->pitchBand.sections[s];
            std::vector<std::vector<float>> in;
            std::vector<const float*> inputs;
            for (int m = 0; m < mics; ++m)
                in.push_back(hit(512, 100u + static_cast<unsigned>(m)));
            for (auto& x : in)
                inputs.push_back(x.data());
            // Two calls: the filter states carry over.
            rig.player->splitBands(voice, resonance, inputs.data(), 0, 200);
            rig.player->splitBands(voice, resonance, inputs.data(), 200, 512);
            for (int m = 0; m < mics; ++m)
                for (int i = 0; i < 512; ++i)
                {
                    const float sum = rig.player->componentA(m)[i] + rig.player->componentB(m)[i] +
                                      (resonance ? rig.player->componentC(m)[i] : 0.0f);
                    ASSERT_NEAR(sum, in[static_cast<std::size_t>(m)][static_cast<std::size_t>(i)], 1e-5)
                        << mics << " mics, mic " << m << " sample " << i;
                }
            if (mics == 1)
                continue;
            // Lane m of any form gives what microphone m gives alone.
            Rig alone(1, 4, 80.0f, 150.0f);
            auto& single = alone.player->activePool()[0];
            single.bandPass = voice.bandPass;
            const float* last = in.back().data();
            alone.player->splitBands(single, resonance, &last, 0, 512);
            // Compared for exact equality, not nearness: neither the number of lanes nor the cut
            // at sample 200 may change even the last bit of component A.
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ(alone.player->componentA(0)[i], rig.player->componentA(mics - 1)[i]) << mics << " " << i;
        }
}

// ---- Re-strike damping

TEST(NaturalPlayer, EqualReStrikeAddsHalfTheStrengthAndCountsAsComparable)
{
    Rig rig(1, 8);
    auto& pool = rig.player->activePool();
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 1);
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 2);
    ASSERT_EQ(pool[0].eventCount, 1);
    EXPECT_EQ(pool[0].events[0].position, 0);
    // Two hits of equal strength share the damping evenly, so the older voice gets half of the
    // full figure in each component.
    EXPECT_FLOAT_EQ(pool[0].events[0].dbA, 0.5f * rig.player->strengthA);
    EXPECT_FLOAT_EQ(pool[0].events[0].dbB, 0.5f * rig.player->strengthB);
    EXPECT_EQ(pool[0].rehits, 1);
    EXPECT_EQ(pool[1].eventCount, 0) << "the new voice is not damped by itself";

    // A far softer hit adds almost nothing and is no comparable re-hit.
    rig.player->startVoice(0, 0, 0, 0.001f, nullptr, 1.0f, 3);
    // The first voice already holds the event of the second hit, so that of the soft one is at
    // index 1. It is still recorded, though at strength 0.001 against 1 it comes to less than 0.01
    // dB.
    EXPECT_LT(pool[0].events[1].dbA, 0.01f);
    EXPECT_EQ(pool[0].rehits, 1);
}

TEST(NaturalPlayer, ThirdComparableReHitReleasesTheVoice)
{
    Rig rig(1, 8);
    auto& first = rig.player->activePool()[0];
    for (int i = 0; i < 3; ++i)
        rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, i);
    // Two re-strikes, the second being the second comparable re-hit: its damping once.
    ASSERT_EQ(first.rehits, 2);
    // Each re-strike adds one event, and the second comparable one adds another for the second-hit
    // damping: 1 + 2 = 3.
    ASSERT_EQ(first.eventCount, 3);
    EXPECT_EQ(first.events[2].dbA, rig.player->secondHitDb);
    EXPECT_EQ(first.events[2].length, 0);
    EXPECT_FALSE(first.released);

    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 3);
    EXPECT_TRUE(first.released);
    // The fourth hit adds its own event and then the release, so the count goes from 3 to 5 and
    // the release sits at index 4.
    ASSERT_EQ(first.eventCount, 5);
    EXPECT_EQ(first.events[4].dbA, rig.player->releaseDb);
    EXPECT_EQ(first.events[4].length, rig.player->releaseRamp);

    // Released: later hits still damp it but never count again.
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 4);
    EXPECT_EQ(first.eventCount, 6);

    // The release ends the voice once its ramp has passed.
    rig.render(rig.player->releaseRamp + 2 * NaturalPlayer::blockSize);
    EXPECT_FALSE(first.active);
}

TEST(NaturalPlayer, ThirtyThirdEventFoldsTheOldestIntoTheSums)
{
    Rig rig;
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 1);
    auto& v = rig.player->activePool()[0];
    for (int i = 0; i < 33; ++i)
        NaturalPlayer::addEvent(v, {0, 1.0f, 2.0f + static_cast<float>(i), 0});
    // The events carry dbB 2 to 34. The list holds 32, so the 33rd moves the oldest, 1 dB for A
    // and 2 dB for B, into the voice's running sums; the list then runs from 3 to 34 and no
    // damping is lost.
    EXPECT_EQ(v.eventCount, 32);
    EXPECT_EQ(v.dampA, 1.0f);
    EXPECT_EQ(v.dampB, 2.0f);
    EXPECT_EQ(v.events[0].dbB, 3.0f);
    EXPECT_EQ(v.events[31].dbB, 34.0f);
}

TEST(NaturalPlayer, NoEventForAVoicePastItsLengthLessTheLookAhead)
{
    Rig rig(1, 8, 0.0f, 0.0f, 4800);
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 1);
    auto& v = rig.player->activePool()[0];
    // Set by hand to the exact limit, to show that the limit itself already counts as too late.
    // Damping could no longer be heard in what remains of the voice.
    v.position = v.length - rig.player->lookAhead;
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 2);
    EXPECT_EQ(v.eventCount, 0);
}

TEST(NaturalPlayer, OlderVoiceMaskedByALouderLaterHitFadesOutAndEnds)
{
    Rig unmasked;
    EXPECT_EQ(unmasked.player->maskThreshold, 0.0f) << "no floor: masking off";

    Rig rig(1, 8, 0.0f, 0.0f, 96000, {}, 3.0f);
    // The floor in dB becomes a power ratio: 10^(-3/10) is about 0.501, hence the tolerance around
    // 0.5.
    ASSERT_NEAR(rig.player->maskThreshold, 0.5f, 0.002f);
    auto& pool = rig.player->activePool();
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 1);
    rig.render(2048);
    rig.player->startVoice(0, 0, 0, 1.5f, nullptr, 1.0f, 2);
    // Too young to mask anything yet.
    rig.player->maskOlderVoices();
    EXPECT_FALSE(pool[0].masked);
    // One sample more than the mask age makes the second hit old enough to mask the first.
    rig.render(rig.player->maskAge + 1);
    rig.player->maskOlderVoices();
    ASSERT_TRUE(pool[0].masked);
    EXPECT_FALSE(pool[1].masked);
    const auto& event = pool[0].events[static_cast<std::size_t>(pool[0].eventCount - 1)];
    // The fade-out starts from where the voice stands now; an earlier position would make its
    // level jump.
    EXPECT_EQ(event.position, pool[0].position);
    EXPECT_EQ(event.dbA, rig.player->releaseDb);
    EXPECT_EQ(event.length, rig.player->maskLength);

    // The masked voice carries the damping of the second hit as well as the mask event, so the
    // longer of the two ramps has to pass. The extra block leaves room for the voice to end at a
    // block boundary.
    rig.render(std::max(rig.player->maskLength, rig.player->dampingRamp) + NaturalPlayer::blockSize);
    EXPECT_FALSE(pool[0].active) << "both sums passed 90 dB";
    EXPECT_TRUE(pool[1].active);
}

// ---- Resonance

TEST(NaturalPlayer, ResonanceBoostIsZeroAloneThreeDbBesideAnEqualHitAndAtMostTwelve)
{
    Rig rig(1, 64, 80.0f, 150.0f);
    auto& pool = rig.player->activePool();
    // Without a measured band the boosts would stay at zero and the checks for zero below would
    // prove nothing.
    ASSERT_TRUE(rig.slot->layers()[0][0]->hasBand);
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 1);
    for (float b : pool[0].boost)
        ASSERT_EQ(b, 0.0f);

    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 2);
    int boosted = 0;
    for (float b : pool[1].boost)
        if (b != 0.0f)
        {
            // The boost is the power of all ringing hits over the voice's own: two equal ones give
            // 10 log10(2) = 3.0103 dB.
            ASSERT_NEAR(b, 3.0103f, 1e-3f);
            ++boosted;
        }
    // Values of zero are skipped above, so this makes sure that enough of them were really
    // compared.
    EXPECT_GT(boosted, 10);

    // At 3 dB for each doubling, 16 equal hits already reach 12.04 dB, so 42 of them must meet the
    // limit. The 64 voices of the rig keep each hit in its own slot, which puts the last one at
    // index 41.
    for (int i = 0; i < 40; ++i)
        rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 3 + i);
    float most = 0.0f;
    for (float b : pool[41].boost)
        most = std::max(most, b);
    EXPECT_EQ(most, 12.0f);
}

TEST(NaturalPlayer, PitchedHitGetsItsOwnBandPassAndAStretchedBoostWithoutAllocating)
{
    auto sample = test::constantSample(0.25f, 24000);
    Rig rig(1, 8, 80.0f, 150.0f, 24000, {{sample.get(), 1.0, nullptr}});
    auto& pool = rig.player->activePool();
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 1);
    // Allocated before the guard starts, so that only the player's own work is counted.
    std::vector<float> rows(512, 0.0f);
    {
        halvek::test::RealtimeGuard guard;
        rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 2.0f, 2);
        float* out[1] = {rows.data()};
        for (auto& v : pool)
            if (v.active)
                rig.player->renderVoice(v, rig.work(), out, 512);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    EXPECT_EQ(pool[1].pitch, 2.0f);
    EXPECT_EQ(pool[0].bandPass[0].b0, rig.slot->pitchBand.sections[0].b0) << "pitch 1 keeps the prepared band-pass";
    EXPECT_NE(pool[1].bandPass[0].a1, rig.slot->pitchBand.sections[0].a1);
    // The band moves with the pitch: 80 to 150 Hz at pitch 2 becomes 160 to 300 Hz.
    const auto design = sampler::designBandPass(160.0, 300.0, rate);
    EXPECT_DOUBLE_EQ(pool[1].bandPass[3].a2, design.sections[3].a2);
    float most = 0.0f;
    for (float b : pool[1].boost)
        most = std::max(most, b);
    EXPECT_GT(most, 0.0f) << "the first hit rings in the band of the second";
    EXPECT_LE(most, 12.0f);
}

TEST(NaturalPlayer, EachLaterHitMutesTheResonanceByFortyDbOver720Samples)
{
    Rig rig(1, 8, 80.0f, 150.0f);
    ASSERT_EQ(rig.player->muteRamp, 720);
    auto& pool = rig.player->activePool();
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 1);
    rig.render(1000);
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 2);
    ASSERT_EQ(pool[0].muteCount, 1);
    EXPECT_EQ(pool[0].mutes[0], 1000);
    const auto& first = pool[0];
    // The boost is settled when a voice starts, so a later hit mutes the older voice but does not
    // raise its boost.
    for (float b : first.boost)
        ASSERT_EQ(b, 0.0f);
    EXPECT_FLOAT_EQ(rig.player->resonanceGainDb(first, 1000), 0.0f);
    // Halfway through the ramp: 360 of 720 samples give half of the 40 dB.
    EXPECT_FLOAT_EQ(rig.player->resonanceGainDb(first, 1360), -20.0f);
    EXPECT_FLOAT_EQ(rig.player->resonanceGainDb(first, 1720), -40.0f);

    // This takes the voice to position 2024, past the end of the ramp at 1720. The finished mute
    // leaves the list and is counted in mutesDone, which keeps its 40 dB in force and frees the
    // entry.
    rig.render(1024);
    EXPECT_EQ(first.muteCount, 0);
    EXPECT_EQ(first.mutesDone, 1);
    EXPECT_FLOAT_EQ(rig.player->resonanceGainDb(first, first.position), -40.0f);
    rig.player->startVoice(0, 0, 0, 1.0f, nullptr, 1.0f, 3);
    // The second mute begins at 2024 and ends at 2744, before the 3048 reached here.
    rig.render(1024);
    EXPECT_EQ(first.mutesDone, 2) << "after two completed mutes the resonance is no longer rendered";
}

// ---- Through the engine

namespace
{
// A kit with one tom: a mono close microphone on a mono bus and a stereo overhead on a stereo bus, its take a
// decaying 110 Hz ring with noise, 1.5 s long; note 36 plays it.
struct TomKit
{
    static constexpr int frames = 72000;

    TomKit()
    {
        kit->samplesPath = dir.path().string();
        kit->buses.push_back({"close", "Close", false, 0.0f});
        kit->buses.push_back({"oh", "OH", true, 0.0f});
        drums::KitPiece piece;
        piece.id = "tom";
        piece.type = drums::PieceType::tom;
        piece.defaultVariant = 0;
        auto& variant = piece.variants.emplace_back();
        variant.id = "v";
        auto& articulation = variant.articulations.emplace_back();
        articulation.id = articulation.name = "Regular";
        // The references into the nested vectors stay valid because nothing more is added to those
        // vectors afterwards; the stems go into a separate one. The piece is copied into the kit
        // only when it is complete.
        auto& robin = articulation.alterations.emplace_back().layers.emplace_back().robins.emplace_back();
        for (int m = 0; m < 2; ++m)
        {
            drums::KitStem stem;
            stem.id = m == 0 ? "close" : "oh";
            stem.role = m == 0 ? "" : "oh";
            stem.bus = m;
            stem.stereo = m == 1;
            piece.stems.push_back(stem);
            std::vector<std::vector<float>> channels;
            for (int c = 0; c < (stem.stereo ? 2 : 1); ++c)
            {
                // The seeds 40, 42 and 43 keep the three channels apart. The noise is a tenth of
                // the ring's 0.5, so the 110 Hz stand out clearly enough for the pitch to be
                // measured.
                auto x = noise(frames, 40u + static_cast<unsigned>(m * 2 + c), 0.05f);
                for (int i = 0; i < frames; ++i)
                    x[static_cast<std::size_t>(i)] = static_cast<float>(
                        std::exp(-2.0 * i / frames) *
                        (x[static_cast<std::size_t>(i)] + 0.5 * std::sin(2.0 * M_PI * 110.0 * i / rate)));
                channels.push_back(std::move(x));
            }
            const std::string name = stem.id + ".wav";
            // An EXPECT rather than an ASSERT, because the fatal form returns from the function
            // and cannot be used in a constructor.
            EXPECT_TRUE(fixtures::writeFile(dir.file(name), fixtures::makeFloatWav(channels, 48000)));
            // The files are listed in the order of the stems, which is how each one finds its
            // microphone.
            robin.files.push_back(name);
        }
        variant.envelopes.assign(2, drums::StemEnvelope{});
        kit->pieces.push_back(piece);
        drums::KitTrigger trigger;
        trigger.id = "tom";
        trigger.piece = 0;
        trigger.articulation = "Regular";
        kit->triggers.push_back(trigger);
        drums::KitMap map;
        map.name = "default";
        map.entries.push_back({0, {36}});
        kit->mappings.push_back(map);
    }

    // Holds the WAV files that the kit names, so a TomKit has to live as long as an engine may
    // still load from it.
    test::TempDir dir;
    std::shared_ptr<drums::KitModel> kit = std::make_shared<drums::KitModel>();
};

// Mean square over n samples from `from`; n must not be zero and the range must lie inside x.
double power(const std::vector<float>& x, int from, int n)
{
    double sum = 0.0;
    for (int i = from; i < from + n; ++i)
        sum += static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
    return sum / n;
}
} // namespace

TEST(NaturalPlayerEngine, NaturalTomPlaysThroughTheEngineAndReStrikesDamp)
{
    TomKit generated;
    sampler::PoolSettings whole;
    whole.storedFormat = 0;
    sampler::Engine engine(generated.kit, {}, std::make_shared<sampler::SamplePool>(whole));
    test::takeGains(engine);
    test::EngineOutputs out(engine, 48 * 512);
    engine.render(nullptr, 0, out.pointers.data(), 512); // takes the installed sounds
    sampler::PieceSound* sound = engine.currentSound(0);
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(sound->natural && sound->natural->player);
    auto& player = *sound->natural->player;
    EXPECT_TRUE(player.hasResonanceBand()) << "the tom's pitch was measured";
    // One channel of the close microphone plus the two of the overhead.
    EXPECT_EQ(player.microphoneCount(), 3);

    const drums::BlockEvent first[] = {{0, 0x90, 36, 127}};
    // The second strike falls 100 samples into block 24, at sample 24 * 512 + 100 = 12388 of the
    // output.
    const drums::BlockEvent again[] = {{100, 0x90, 36, 127}};
    std::size_t allocations = 0, locks = 0;
    for (int block = 0; block < 48; ++block)
    {
        // Fetched before the guard starts, since building the list of pointers may allocate and is
        // not part of the render.
        auto channels = out.at(block * 512);
        halvek::test::RealtimeGuard guard;
        if (block == 0)
            engine.render(first, 1, channels.data(), 512);
        else if (block == 24)
            engine.render(again, 1, channels.data(), 512);
        else
            engine.render(nullptr, 0, channels.data(), 512);
        allocations += guard.allocations();
        locks += guard.locks();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);

    // The run covers 48 * 512 = 24576 samples of takes 72000 long, so neither hit can have ended
    // by itself.
    EXPECT_EQ(player.activeCount(), 2);
    EXPECT_EQ(engine.activeVoices(), 2) << "both hits play on the natural player, none as a sample voice";
    const auto& older = player.activePool()[0];
    EXPECT_GT(older.dampA + older.dampB, 0.0f) << "the second hit damped the first";

    // The close microphone on its mono bus, the stereo overhead on both sides of its bus.
    EXPECT_GT(test::goertzel(out.data[0].data(), 4096, 110.0, rate), 0.2);
    EXPECT_GT(power(out.data[2], 0, 4096), 1e-3);
    EXPECT_GT(power(out.data[3], 0, 4096), 1e-3);
    // The second hit adds to what rings.
    EXPECT_GT(power(out.data[0], 24 * 512 + 100, 512), 1.3 * power(out.data[0], 23 * 512, 512));

    // A replaced sound keeps ringing until its voices end.
    engine.install(0, engine.prepare(0, 0, false));
    // Writes over the first block of the output, which is why the checks on the earlier audio come
    // before it.
    auto channels = out.at(0);
    engine.render(nullptr, 0, channels.data(), 512);
    EXPECT_NE(engine.currentSound(0), sound);
    // `player` still refers to the replaced sound, which must stay alive while its voices ring.
    // The voices are therefore stopped first and releaseRetired comes last, after the final use of
    // `player`.
    EXPECT_EQ(player.activeCount(), 2);
    EXPECT_GT(power(out.data[0], 0, 512), 1e-4);
    engine.stopAllVoices();
    EXPECT_EQ(player.activeCount(), 0);
    EXPECT_EQ(engine.activeVoices(), 0);
    engine.releaseRetired();
}

// A kit handed over before its tom is measured: the audio thread strikes it while the load queue reads and measures
// it, plays nothing of it until its takes are in, and then plays it on its natural model, allocating and locking
// nothing all along.
TEST(NaturalPlayerEngineConcurrency, TomMeasuredByTheLoadQueuePlaysOnItsModelOnceItIsIn)
{
    TomKit generated;
    sampler::Engine::Settings settings;
    settings.deferLoading = true;
    sampler::Engine engine(generated.kit, settings, std::make_shared<sampler::SamplePool>(sampler::PoolSettings{}));
    test::takeGains(engine);
    test::EngineOutputs out(engine, 512);
    engine.render(nullptr, 0, out.pointers.data(), 512); // takes the installed sounds
    sampler::PieceSound* sound = engine.currentSound(0);
    ASSERT_NE(sound, nullptr);
    // Nothing has been measured yet, so there is no model to play on.
    EXPECT_FALSE(sound->natural);

    const auto& take = sound->articulations.at(0).alterations.at(0).layers.at(0).robins.at(0);
    std::atomic<bool> loaded{false};
    // Plain variables, written only by the audio thread and read here only after join.
    std::size_t allocations = 0, locks = 0;
    int naturalHits = 0, voicesBefore = 0;
    std::thread audio(
        [&]
        {
            const drums::BlockEvent hit[] = {{0, 0x90, 36, 127}};
            // Strikes until the load queue is done, then once more.
            for (bool last = false; ! last;)
            {
                // Read before the render, so the pass that finds it set still strikes once with
                // all loads finished. Reading it afterwards could end the loop without such a
                // strike.
                last = loaded.load(std::memory_order_acquire);
                halvek::test::RealtimeGuard guard;
                engine.render(hit, 1, out.pointers.data(), 512);
                allocations += guard.allocations();
                locks += guard.locks();
                // A flag still clear after the block was clear all through it.
                if (! take.loadedFlag.ready())
                    voicesBefore = std::max(voicesBefore, engine.activeVoices());
                // `last` is tested first on purpose: sound->natural is filled in by the loading
                // thread and may be read here only once the acquire above has seen the release
                // store that follows the loads.
                if (last && sound->natural && sound->natural->player)
                    naturalHits = sound->natural->player->activeCount();
            }
        });
    // Runs on the test's own thread while the audio thread keeps striking, which is the overlap
    // being tested.
    engine.runLoads(2);
    loaded.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    EXPECT_EQ(voicesBefore, 0) << "nothing of the tom plays while its takes wait";
    ASSERT_TRUE(sound->natural && sound->natural->player);
    EXPECT_TRUE(sound->natural->player->hasResonanceBand()) << "the tom's pitch was measured";
    EXPECT_GT(naturalHits, 0);
    engine.stopAllVoices();
    engine.releaseRetired();
}

TEST(NaturalPlayerEngine, WithoutTheNaturalModelTheTomPlaysAsSampleVoices)
{
    TomKit generated;
    sampler::PoolSettings whole;
    whole.storedFormat = 0;
    sampler::Engine::Settings settings;
    settings.naturalModel = false;
    sampler::Engine engine(generated.kit, settings, std::make_shared<sampler::SamplePool>(whole));
    test::takeGains(engine);
    test::EngineOutputs out(engine, 512);
    const drums::BlockEvent note[] = {{0, 0x90, 36, 127}};
    // No empty render comes first here: the block that takes the installed sounds also plays the
    // note.
    engine.render(note, 1, out.pointers.data(), 512);
    ASSERT_NE(engine.currentSound(0), nullptr);
    EXPECT_FALSE(engine.currentSound(0)->natural);
    // One hit counts as one voice, although it plays three channels.
    EXPECT_EQ(engine.activeVoices(), 1);
    EXPECT_GT(test::goertzel(out.data[0].data(), 512, 110.0, rate), 0.2);
}

// A microphone's delay moves what the natural player mixes for it by whole samples, also when it is set while the
// tom rings: the samples played before come back from the piece's delay ring, which is shorter than a block.
TEST(NaturalPlayerEngine, AMicrophoneDelayShiftsTheTomExactlyAlsoWhenSetWhileItRings)
{
    TomKit generated;
    sampler::PoolSettings whole;
    whole.storedFormat = 0;
    // 5 ms at 48000 Hz are 240 samples, less than one block of 512. Block 0 only takes the
    // installed sounds, so the notes and the audio compared begin with block 1.
    constexpr int blocks = 12, d = 240; // 5 ms
    // Plays one hit on a fresh engine and sets the delay just before the given block. Since each
    // run starts from the same state, two runs can differ only through the delay and may be
    // compared sample by sample.
    const auto play = [&](int delayFromBlock)
    {
        sampler::Engine engine(generated.kit, {}, std::make_shared<sampler::SamplePool>(whole));
        test::takeGains(engine);
        test::EngineOutputs out(engine, (blocks + 1) * 512);
        engine.render(nullptr, 0, out.pointers.data(), 512); // takes the installed sounds
        const drums::BlockEvent hit[] = {{0, 0x90, 36, 127}};
        for (int block = 1; block <= blocks; ++block)
        {
            if (block == delayFromBlock)
                engine.mixState().mics[0].delayMs.store(5.0f);
            auto channels = out.at(block * 512);
            engine.render(block == 1 ? hit : nullptr, block == 1 ? 1 : 0, channels.data(), 512);
        }
        return out.data[0]; // the close microphone's bus
    };
    // No block has the number -1, so this run stays without a delay.
    const auto plain = play(-1);
    // Rules out that two silent outputs are found equal.
    ASSERT_GT(power(plain, 512, 4096), 1e-4);
    // Block 1 sets the delay before the strike is rendered, block 5 while the tom already rings.
    for (const int from : {1, 5})
    {
        const auto delayed = play(from);
        int differ = 0;
        // From the very first sample of the block the output must equal the plain one 240 samples
        // earlier: with block 5, sample 2560 matches plain sample 2320. The lowest index read is
        // 512 - 240 = 272, so it never goes below zero.
        for (int i = from * 512; i < (blocks + 1) * 512; ++i)
            differ += delayed[static_cast<std::size_t>(i)] != plain[static_cast<std::size_t>(i - d)] ? 1 : 0;
        EXPECT_EQ(differ, 0) << "delay from block " << from;
    }
}
