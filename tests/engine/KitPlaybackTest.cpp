/*
 * Plays generated kits through the whole engine, from WAV files on disk to the output channels,
 * and checks the sound by measuring sine levels. Since every microphone is recorded at its own
 * frequency, a signal on the wrong bus shows up as a foreign tone. The tests cover playback
 * without allocations or locks, the ring of played notes, and samples that are streamed beyond the
 * part held in memory. Each test builds the fixture before the engine, so the kit's files outlast
 * the engine that plays them.
 */
#include "engine/VoiceFixture.h"
#include "sampler/DiskStreamer.h"
#include "sampler/SamplePool.h"
#include "support/RealtimeGuard.h"
#include "support/TempDir.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace halvek;

namespace
{
constexpr double rate = 48000.0;
// Half a second at 48 kHz. The longest render here is 16384 frames, so no recording ends while its
// level is being measured.
constexpr int frames = 24000;

// A kit of two pieces with two microphones each, every microphone on a bus of its own and recorded as a
// sine of its own frequency; note 36 plays the first piece, 38 the second.
struct GeneratedKit
{
    static constexpr double hz[2][2] = {{500.0, 1500.0}, {800.0, 2500.0}};

    GeneratedKit()
    {
        kit->samplesPath = dir.path().string();
        drums::KitMap map;
        map.name = "default";
        for (int p = 0; p < 2; ++p)
        {
            drums::KitPiece piece;
            piece.id = p == 0 ? "kick" : "snare";
            piece.type = p == 0 ? drums::PieceType::kick : drums::PieceType::snare;
            piece.defaultVariant = 0;
            auto& variant = piece.variants.emplace_back();
            variant.id = "v";
            auto& articulation = variant.articulations.emplace_back();
            articulation.id = articulation.name = "Regular";
            auto& robin = articulation.alterations.emplace_back().layers.emplace_back().robins.emplace_back();
            for (int m = 0; m < 2; ++m)
            {
                drums::KitStem stem;
                stem.id = m == 0 ? "close" : "oh";
                // Buses are numbered piece by piece: the kick takes 0 and 1, the snare 2 and 3.
                // The bus is pushed in the same order, which keeps this index valid.
                stem.bus = 2 * p + m;
                piece.stems.push_back(stem);
                kit->buses.push_back({piece.id + stem.id, "Bus", false, 0.0f});

                std::vector<float> wave(static_cast<std::size_t>(frames));
                for (int i = 0; i < frames; ++i)
                    wave[static_cast<std::size_t>(i)] =
                        static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz[p][m] * i / rate));
                const std::string name = piece.id + "-" + stem.id + ".wav";
                // GoogleTest's fatal assertions cannot be used in a constructor, so a failed write
                // is recorded and the setup carries on.
                EXPECT_TRUE(fixtures::writeFile(dir.file(name), fixtures::makeFloatWav({wave}, 48000)));
                robin.files.push_back(name);
            }
            variant.envelopes.assign(2, drums::StemEnvelope{});
            // The piece is copied into the kit here, so this has to come after the loop: robin and
            // variant refer to the local piece, and later changes through them would not reach the
            // kit.
            kit->pieces.push_back(piece);

            drums::KitTrigger trigger;
            trigger.id = piece.id;
            trigger.piece = p;
            trigger.articulation = "Regular";
            kit->triggers.push_back(trigger);
            map.entries.push_back({p, {36 + 2 * p}});
        }
        kit->mappings.push_back(map);
    }

    test::TempDir dir;
    std::shared_ptr<drums::KitModel> kit = std::make_shared<drums::KitModel>();
};

// Measures all four frequencies on each bus over n frames starting at from. A bus must carry its
// own sine at about the recorded amplitude of 0.5 and every other one below 0.01.
void expectEachMicrophoneOnItsBus(const test::EngineOutputs& out, int from, int n)
{
    for (int p = 0; p < 2; ++p)
        for (int m = 0; m < 2; ++m)
        {
            // Each bus has two output channels and the first is read: the snare's overhead is bus
            // 3, so its signal is taken from channel 6.
            const float* bus = out.data[static_cast<std::size_t>(2 * (2 * p + m))].data() + from;
            for (int q = 0; q < 2; ++q)
                for (int k = 0; k < 2; ++k)
                {
                    const double level = test::goertzel(bus, n, GeneratedKit::hz[q][k], rate);
                    if (q == p && k == m)
                        EXPECT_NEAR(level, 0.5, 0.02) << "bus " << 2 * p + m;
                    else
                        EXPECT_LT(level, 0.01) << "bus " << 2 * p + m << " hears " << GeneratedKit::hz[q][k];
                }
        }
}
} // namespace

TEST(KitPlayback, EachMicrophoneSoundsOnItsChannel)
{
    GeneratedKit generated;
    sampler::PoolSettings whole;
    whole.storedFormat = 0;
    sampler::Engine engine(generated.kit, {}, std::make_shared<sampler::SamplePool>(whole));
    // Nothing has asked for a variant yet, so the default one must already be installed when the
    // constructor returns.
    ASSERT_EQ(engine.installedVariant(1), 0);
    test::takeGains(engine);

    test::EngineOutputs out(engine, 8192);
    const drums::BlockEvent notes[] = {{0, 0x90, 36, 127}, {0, 0x90, 38, 127}};
    std::size_t allocations = 0, locks = 0;
    for (int block = 0; block < 16; ++block)
    {
        auto channels = out.at(block * 512);
        // The guard starts after the channel pointers have been fetched, so it covers little more
        // than the render. Its counts are summed and checked after the loop, which keeps the
        // test's own assertions out of them.
        halvek::test::RealtimeGuard guard;
        engine.render(notes, block == 0 ? 2 : 0, channels.data(), 512);
        allocations += guard.allocations();
        locks += guard.locks();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    // One voice per hit, not per microphone. Both still sound, because 8192 frames have been
    // rendered of recordings 24000 long.
    EXPECT_EQ(engine.activeVoices(), 2);
    expectEachMicrophoneOnItsBus(out, 0, 8192);
}

// Every hit that sounds is left in the engine's note ring with its piece, the articulation it resolved to and its
// velocity, for the kit page's lights.
TEST(KitPlayback, PlayedHitsAreLeftInTheNoteRing)
{
    GeneratedKit generated;
    sampler::PoolSettings whole;
    whole.storedFormat = 0;
    sampler::Engine engine(generated.kit, {}, std::make_shared<sampler::SamplePool>(whole));
    test::takeGains(engine);
    test::EngineOutputs out(engine, 1024);
    // Three hits within one block, at frames 0, 100 and 200. Note 40 is in no map entry, so only
    // the first two may reach the ring, in the order played.
    const drums::BlockEvent notes[] = {{0, 0x90, 38, 90}, {100, 0x90, 36, 127}, {200, 0x90, 40, 127}};
    engine.render(notes, 3, out.at(0).data(), 512);

    sampler::NoteEvent event;
    struct Seen
    {
        int piece, articulation, velocity;
    };
    std::vector<Seen> seen;
    while (engine.playedNotes().take(event))
        seen.push_back({event.piece, event.articulation, event.velocity});
    ASSERT_EQ(seen.size(), 2u) << "an unmapped note plays nothing and leaves nothing";
    EXPECT_EQ(seen[0].piece, 1);
    EXPECT_EQ(seen[0].articulation, 0);
    EXPECT_EQ(seen[0].velocity, 90);
    EXPECT_EQ(seen[1].piece, 0);
    EXPECT_EQ(seen[1].velocity, 127);
    EXPECT_EQ(engine.playedNotes().dropped(), 0);
}

TEST(KitPlaybackConcurrency, StreamedSamplesPlayPastTheirHeads)
{
    GeneratedKit generated;
    sampler::PoolSettings heads;
    heads.storedFormat = 0;
    // Far shorter than the 24000 frames of each recording, so the rest has to come from the disk
    // streamer, which must therefore exist.
    heads.headFrames = 1024;
    sampler::Engine::Settings settings;
    sampler::Engine engine(generated.kit, settings, std::make_shared<sampler::SamplePool>(heads));
    ASSERT_NE(engine.diskStreamer(), nullptr);
    EXPECT_FALSE(engine.diskStreamer()->waitsForDisk());
    // Rendering offline: every streamed frame arrives before it is read.
    engine.setQualities(1, 3, true);
    EXPECT_TRUE(engine.diskStreamer()->waitsForDisk());
    test::takeGains(engine);

    test::EngineOutputs out(engine, 16384);
    const drums::BlockEvent notes[] = {{0, 0x90, 36, 127}, {0, 0x90, 38, 127}};
    for (int block = 0; block < 32; ++block)
    {
        auto channels = out.at(block * 512);
        engine.render(notes, block == 0 ? 2 : 0, channels.data(), 512);
    }
    // Well past the 1024 frames held in memory.
    expectEachMicrophoneOnItsBus(out, 8192, 8192);
    // No read may have come up short during the whole render, including the blocks before the
    // measured window.
    EXPECT_EQ(engine.diskStreamer()->underruns(), 0);
    engine.setQualities(1, 3, false);
    EXPECT_FALSE(engine.diskStreamer()->waitsForDisk());
    // The recordings have about 7600 frames left at this point, so it is this call that ends the
    // voices, not the end of the samples.
    engine.stopAllVoices();
    EXPECT_EQ(engine.activeVoices(), 0);
}
