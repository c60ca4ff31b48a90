#include "engine/RenderFixture.h"
#include "library/Groove.h"
#include "sampler/PieceSound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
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

namespace
{
// The audio thread of a test: renders the processor's blocks until it is destroyed.
class RenderingThread
{
public:
    RenderingThread(test::RenderProcessor& processor, int blockSize, juce::MidiBuffer midi)
        : buffer(2, blockSize), events(std::move(midi))
    {
        thread = std::thread(
            [this, &processor]
            {
                while (! done.load())
                {
                    processor.processBlock(buffer, events);
                    blocks.fetch_add(1);
                }
            });
    }
    ~RenderingThread()
    {
        done = true;
        thread.join();
    }

    // Waits until the audio thread has rendered count more blocks.
    void waitBlocks(int count) const
    {
        const int until = blocks.load() + count;
        while (blocks.load() < until)
            std::this_thread::yield();
    }

    std::atomic<int> blocks{0};

private:
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer events;
    std::atomic<bool> done{false};
    std::thread thread;
};
} // namespace

TEST(EngineConcurrency, KitHandOverAndPreviewNeverFreeWhatTheBlockUses)
{
    test::RenderProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    processor.prepareToPlay(48000.0, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, static_cast<juce::uint8>(100)), 10);
    RenderingThread audio(processor, 256, midi);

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
    audio.waitBlocks(1);
}

// The message thread swaps grooves while the block plays them across blocks; a replaced groove is freed only once
// the block has moved to a newer one (the sanitizer builds see any read of a freed groove).
TEST(EngineConcurrency, GroovesSwappedWhileTheBlockPlaysThemAreFreedOnlyOnceItMovedOn)
{
    test::RenderProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 64);
    processor.prepareToPlay(48000.0, 64);
    auto model = mixKit({true, false}, 1, {0});
    processor.setKit(std::make_unique<drums::LoadedKit>(
        "kit", model, std::make_unique<sampler::Engine>(model, sampler::Engine::Settings{})));
    *processor.groovePlay = 1.0f;
    std::optional<RenderingThread> audio(std::in_place, processor, 64, juce::MidiBuffer{});

    const drums::Groove* last = nullptr;
    for (int round = 0; round < 400; ++round)
    {
        // Short loops of a different length each round, so that the block reads the events of every groove.
        auto groove = std::make_unique<drums::Groove>();
        groove->ticksPerBeat = 96;
        groove->loopTicks = 4 + static_cast<std::uint64_t>(round % 5);
        for (int k = 0; k <= round % 7; ++k)
            groove->events.push_back({0.5 * k, 0x99, static_cast<std::uint8_t>(36 + k), 100});
        last = groove.get();
        processor.renderer.setGroove(std::move(groove));
        processor.renderer.releaseRetiredGrooves();
        std::this_thread::yield();
    }
    audio->waitBlocks(2);
    audio.reset();
    processor.renderer.releaseRetiredGrooves();
    EXPECT_EQ(processor.renderer.groove(), last);
    EXPECT_EQ(processor.renderer.grooveInUse(), last) << "the block plays the newest groove";
}
