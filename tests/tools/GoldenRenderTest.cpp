// The demo kit's groove rendered offline through the product's processor, on
// every output bus, keeps the exact same bytes: a refactoring that moves code
// around must not change one sample of what the program plays.
#include "tools/DemoKitWriter.h"
#include "tools/OfflineRender.h"

#include "RenderedWav.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace halvek::test
{
namespace
{
// 64-bit FNV-1a over the rendered float samples, channel after channel.
std::uint64_t hashOf(const juce::AudioBuffer<float>& audio, int channels)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int c = 0; c < channels; ++c)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(audio.getReadPointer(c));
        for (size_t i = 0; i < (size_t)audio.getNumSamples() * sizeof(float); ++i)
            hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    return hash;
}

std::string hex(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", (unsigned long long)value);
    return text;
}

// A render of the kit's groove ("groove.mid" in dir) with a second of tail, in float (every bit of the render) to
// out/<name>.wav in dir.
tools::RenderSettings goldenRender(const fixtures::DemoKit& kit, const TempDir& dir, const std::string& name)
{
    tools::RenderSettings settings;
    settings.kitPath = kit.description;
    settings.midiPath = dir.file("groove.mid");
    settings.wavPath = dir.file("out/" + name + ".wav");
    settings.tailSeconds = 1.0;
    settings.waitSeconds = 60.0;
    settings.bitsPerSample = 32;
    return settings;
}

// The demo kit written with options into dir, and its groove of `bars` bars as "groove.mid" there.
fixtures::DemoKit grooveKit(const TempDir& dir, const fixtures::DemoKitOptions& options, int bars)
{
    juce::MessageManager::getInstance();
    auto kit = fixtures::writeDemoKit(dir.path().string(), options);
    fixtures::writeDemoGroove(dir.file("groove.mid"), bars, 120.0);
    return kit;
}

// Renders with settings and reads back the file: a render that succeeded with a ready kit and sounds.
void renderSounding(const tools::RenderSettings& settings, juce::AudioBuffer<float>& audio)
{
    const auto result = tools::renderOffline(settings);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_TRUE(result.kitReady);
    audio = readRenderedWav(settings.wavPath);
    ASSERT_GT(audio.getNumChannels(), 0);
    ASSERT_GT(audio.getMagnitude(0, audio.getNumSamples()), 0.01f);
}

struct Golden
{
    int block;
    const char* hash;
};

TEST(GoldenRender, DemoGrooveOnEveryOutputKeepsItsBytes)
{
    TempDir dir;
    fixtures::DemoKitOptions options;
    options.layers = 2;
    options.robins = 2;
    options.lengthScale = 0.25;
    const auto kit = grooveKit(dir, options, 2);

    // The host's block size changes nothing: blocks of 64 play the very bytes of blocks of 512.
    const Golden cases[] = {{512, "0349431b73ca3391"}, {64, "0349431b73ca3391"}};
    for (const auto& golden : cases)
    {
        SCOPED_TRACE("block " + std::to_string(golden.block));
        auto settings = goldenRender(kit, dir, "groove-" + std::to_string(golden.block));
        settings.blockSize = golden.block;
        settings.allOutputs = true;
        juce::AudioBuffer<float> audio;
        ASSERT_NO_FATAL_FAILURE(renderSounding(settings, audio));
        // The first 16 stereo outputs keep their bytes; the product's further outputs stay silent here.
        ASSERT_EQ(audio.getNumChannels(), 54);
        EXPECT_EQ(hex(hashOf(audio, 32)), golden.hash);
        for (int c = 32; c < audio.getNumChannels(); ++c)
            EXPECT_EQ(audio.getMagnitude(c, 0, audio.getNumSamples()), 0.0f) << "channel " << c;
    }
}

// At a host rate other than the samples' every voice reads through the interpolating reader: at each quality, with
// blocks of 512 and of 37, heads and whole samples, the groove keeps its bytes.
TEST(GoldenRender, GrooveAtAnotherRateKeepsItsBytesAtEveryQuality)
{
    TempDir dir;
    fixtures::DemoKitOptions options;
    options.layers = 1;
    options.robins = 2;
    options.lengthScale = 0.25;
    const auto kit = grooveKit(dir, options, 1);

    struct Case
    {
        int quality, block, preload;
        const char* hash;
    };
    // Each quality's bytes are the same at blocks of 512 with heads and of 37 with whole samples.
    const Case cases[] = {{1, 512, 16384, "5c82d13579c1d4f6"}, {1, 37, 0, "5c82d13579c1d4f6"},
                          {2, 512, 16384, "2f23363061263285"}, {2, 37, 0, "2f23363061263285"},
                          {3, 512, 16384, "05957eda6e51009e"}, {3, 37, 0, "05957eda6e51009e"}};
    for (const auto& golden : cases)
    {
        const auto name = "quality " + std::to_string(golden.quality) + ", blocks of " + std::to_string(golden.block) +
                          ", preload " + std::to_string(golden.preload);
        SCOPED_TRACE(name);
        auto settings = goldenRender(kit, dir, "rate-" + std::to_string(&golden - cases));
        settings.sampleRate = 44100.0;
        settings.bounceQuality = golden.quality;
        settings.blockSize = golden.block;
        settings.preloadFrames = golden.preload;
        juce::AudioBuffer<float> audio;
        ASSERT_NO_FATAL_FAILURE(renderSounding(settings, audio));
        EXPECT_EQ(hex(hashOf(audio, audio.getNumChannels())), golden.hash);
    }
}

// Pieces with more microphones than a take's files can play from (five spots beside the close microphone and two
// stereo pairs: ten channels) play their kicks, snares and toms from the bands split while the kit loads; those bands
// keep their bytes too, with heads and with whole samples.
TEST(GoldenRender, ManyMicrophonePiecesPlayTheirSplitBandsUnchanged)
{
    TempDir dir;
    fixtures::DemoKitOptions options;
    options.layers = 1;
    options.robins = 2;
    options.extraMics = 5;
    options.lengthScale = 0.25;
    const auto kit = grooveKit(dir, options, 2);

    struct Case
    {
        int preload;
        const char* hash;
    };
    const Case cases[] = {{16384, "27a155d030dd66f9"}, {0, "27a155d030dd66f9"}};
    for (const auto& golden : cases)
    {
        SCOPED_TRACE("preload " + std::to_string(golden.preload));
        auto settings = goldenRender(kit, dir, "groove-" + std::to_string(golden.preload));
        settings.preloadFrames = golden.preload;
        juce::AudioBuffer<float> audio;
        ASSERT_NO_FATAL_FAILURE(renderSounding(settings, audio));
        EXPECT_EQ(hex(hashOf(audio, audio.getNumChannels())), golden.hash);
    }
}
} // namespace
} // namespace halvek::test
