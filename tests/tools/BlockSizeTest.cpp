// The host's block size must not change what the program plays: the demo groove and a groove dense in hi-hat
// chokes, articulation changes and re-hits, rendered offline at several block sizes, match the render at 512
// frames a block sample for sample, but for float rounding; at the kit's own rate and at rates the samples are
// read at a ratio for (44.1 and 88.2 kHz for the kit's 48 kHz, where each read's positions are fractional).
#include "tools/DemoKitWriter.h"
#include "tools/OfflineRender.h"

#include "RenderedWav.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace halvek::test
{
namespace
{
// A deterministic groove of hi-hat articulations that choke each other, snare and tom re-hits a few milliseconds
// apart, cymbals hit again while they ring, at times that fall anywhere in a block. 120 bpm, 960 ticks a quarter.
void writeChokeGroove(const std::string& path)
{
    juce::MidiMessageSequence notes;
    std::uint32_t seed = 12345;
    const auto next = [&seed](int range)
    {
        seed = seed * 1664525u + 1013904223u;
        return (int)((seed >> 8) % (std::uint32_t)range);
    };
    static constexpr int pool[] = {46, 42, 46, 44, 46, 42, 38, 38, 37, 36, 48, 48, 45, 43, 49, 49, 57, 51, 53, 55};
    double tick = 100.0;
    for (int i = 0; i < 110; ++i)
    {
        const int note = pool[next((int)std::size(pool))];
        const int velocity = 20 + next(108);
        notes.addEvent(juce::MidiMessage::noteOn(10, note, (juce::uint8)velocity), tick);
        notes.addEvent(juce::MidiMessage::noteOff(10, note), tick + 40.0 + next(200));
        // Mostly close together (a few ms to an eighth), now and then a flam of under a millisecond.
        tick += next(4) == 0 ? 1.0 + next(3) : 20.0 + next(460);
    }
    // The hi-hat controller moves through its ranges, opening and closing the hat between hits.
    for (int i = 0; i < 40; ++i)
        notes.addEvent(juce::MidiMessage::controllerEvent(10, 4, next(128)), 300.0 + 500.0 * i);
    notes.updateMatchedPairs();
    notes.sort();
    juce::MidiMessageSequence tempo;
    tempo.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    juce::MidiFile file;
    file.setTicksPerQuarterNote(960);
    file.addTrack(tempo);
    file.addTrack(notes);
    juce::FileOutputStream out{juce::File(path)};
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(file.writeTo(out, 1));
}

struct BlockSizeRender : testing::Test
{
    static void SetUpTestSuite()
    {
        juce::MessageManager::getInstance();
        dir = std::make_unique<TempDir>();
        fixtures::DemoKitOptions options;
        options.layers = 2;
        options.robins = 2;
        options.lengthScale = 0.5;
        kit = fixtures::writeDemoKit(dir->path().string(), options).description;
        fixtures::writeDemoGroove(dir->file("demo.mid"), 4, 120.0);
        writeChokeGroove(dir->file("chokes.mid"));
    }
    static void TearDownTestSuite() { dir.reset(); }

    static juce::AudioBuffer<float> render(const std::string& groove, double rate, int block)
    {
        tools::RenderSettings settings;
        settings.kitPath = kit;
        settings.midiPath = dir->file(groove);
        settings.wavPath =
            dir->file("out/" + groove + "-" + std::to_string((int)rate) + "-" + std::to_string(block) + ".wav");
        settings.sampleRate = rate;
        settings.blockSize = block;
        settings.tailSeconds = 1.0;
        settings.waitSeconds = 60.0;
        settings.allOutputs = true;
        const auto result = tools::renderOffline(settings);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_TRUE(result.kitReady);
        return readRenderedWav(settings.wavPath);
    }

    static inline std::unique_ptr<TempDir> dir;
    static inline std::string kit;
};

// One case a rate, groove and block size, so each runs on its own and within its time on a loaded machine.
struct BlockSizeCase
{
    double rate;
    const char* groove;
    int block;
};

void PrintTo(const BlockSizeCase& c, std::ostream* out)
{
    *out << c.groove << " at " << c.rate << " Hz in blocks of " << c.block;
}

struct BlockSizeRenderAt : BlockSizeRender, testing::WithParamInterface<BlockSizeCase>
{
};

TEST_P(BlockSizeRenderAt, PlaysWhatBlocksOf512Play)
{
    const auto& c = GetParam();
    const auto reference = render(c.groove, c.rate, 512);
    ASSERT_GT(reference.getNumChannels(), 2);
    ASSERT_GT(reference.getMagnitude(0, reference.getNumSamples()), 0.01f);
    const auto audio = render(c.groove, c.rate, c.block);
    ASSERT_EQ(audio.getNumChannels(), reference.getNumChannels());
    ASSERT_EQ(audio.getNumSamples(), reference.getNumSamples());
    const auto difference = worstDifference(audio, reference);
    EXPECT_LE(difference.db, -120.0) << "channel " << difference.channel << " at " << difference.frame / c.rate << " s";
}

std::vector<BlockSizeCase> blockSizeCases()
{
    std::vector<BlockSizeCase> cases;
    for (const double rate : {48000.0, 44100.0, 88200.0})
        for (const char* groove : {"demo.mid", "chokes.mid"})
            for (const int block : {1, 37, 64, 4096})
                if (block != 4096 || rate == 48000.0)
                    cases.push_back({rate, groove, block});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRateGrooveAndBlockSize, BlockSizeRenderAt, testing::ValuesIn(blockSizeCases()),
                         [](const testing::TestParamInfo<BlockSizeCase>& info)
                         {
                             const auto& c = info.param;
                             return std::string(c.groove[0] == 'd' ? "Demo" : "Chokes") + "At" +
                                    std::to_string((int)c.rate) + "InBlocksOf" + std::to_string(c.block);
                         });
} // namespace
} // namespace halvek::test
