#include "engine/RenderFixture.h"
#include "sampler/PieceSound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace halvek;
using halvek::test::mixKit;
using halvek::test::RecordingPlayer;

// The message thread rewrites the mix, installs piece sounds and graphs and frees what was retired while
// the audio thread renders; every snapshot the audio thread applies is whole.
TEST(EngineConcurrency, MixWritesSoundsAndGraphsMeetTheRenderWithoutTearing)
{
    sampler::Engine engine(mixKit({true}, 1, {0, 0}), {});
    RecordingPlayer player;
    player.sounding = true;
    player.levels = {1.0f, 1.0f};
    engine.setNotePlayer(&player);
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(engine.channelCount()), std::vector<float>(512));
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back(c.data());

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread audio(
        [&]
        {
            for (int block = 0; block < 3000; ++block)
            {
                if (engine.beginParameters())
                {
                    engine.acceptParameters({fx::ProcessContext::jump, 0, false, 0, 0});
                    // Both buses' gains always come from one snapshot: left and right equal.
                    const auto& g = engine.gains();
                    if (g.targets[static_cast<std::size_t>(g.busLeft(0))] !=
                        g.targets[static_cast<std::size_t>(g.master())])
                        torn.fetch_add(1);
                }
                engine.render(nullptr, 0, pointers.data(), 512);
            }
            done = true;
        });

    int round = 0;
    while (! done.load())
    {
        auto& mix = engine.mixState();
        const float db = -static_cast<float>(round % 24);
        mix.beginWrite();
        mix.buses[0].levelDb = db;
        mix.masterDb = db;
        mix.endWrite();
        if (round % 16 == 0)
        {
            auto sound = std::make_unique<sampler::PieceSound>();
            sound->piece = round % 2;
            engine.install(round % 2, std::move(sound));
            engine.installGraph(std::make_unique<sampler::Engine::Graph>(1, 1), {});
            engine.releaseRetired();
        }
        ++round;
    }
    audio.join();
    engine.releaseRetired();
    EXPECT_EQ(torn.load(), 0);
}

TEST(EngineConcurrency, KitHandOverAndPreviewNeverFreeWhatTheBlockUses)
{
    test::RenderProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    processor.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, static_cast<juce::uint8>(100)), 10);

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            while (! done.load())
            {
                processor.processBlock(buffer, midi);
                blocks.fetch_add(1);
            }
        });

    for (int round = 0; round < 300; ++round)
    {
        auto model = mixKit({true, false}, 1, {0});
        processor.setKit(std::make_unique<drums::LoadedKit>(
            "kit", model, std::make_unique<sampler::Engine>(model, sampler::Engine::Settings{})));
        auto preview = std::make_unique<drums::PreviewPlayer::Buffer>();
        preview->left.assign(300, 0.1f);
        preview->right.assign(300, 0.1f);
        processor.renderer.preview.play(std::move(preview));
        std::this_thread::yield();
    }
    done = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
}
