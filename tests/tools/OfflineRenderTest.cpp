#include "tools/OfflineRender.h"
#include "tools/DemoKitWriter.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace halvek::test
{
namespace
{
// A kit summed at unity goes above full scale: a float file keeps every sample, an integer file cuts them and the
// render says so.
TEST(OfflineRender, WritesFloatUnlessAskedForIntegersAndReportsClipping)
{
    juce::MessageManager::getInstance();
    TempDir dir;
    auto quiet = fixtures::smallKitOptions("Quiet", 0.1);
    auto loud = quiet;
    loud.name = "Loud";
    loud.level = 4.0; // close microphones at full scale, overheads and room on top
    const auto quietKit = fixtures::writeDemoKit(dir.path().string(), quiet);
    const auto loudKit = fixtures::writeDemoKit(dir.path().string(), loud);
    fixtures::writeDemoGroove(dir.file("groove.mid"), 1, 120.0);
    EXPECT_EQ(tools::RenderSettings{}.bitsPerSample, 32);
    EXPECT_EQ(tools::bitsOfFormat("float"), 32);
    EXPECT_EQ(tools::bitsOfFormat("24"), 24);
    EXPECT_EQ(tools::bitsOfFormat("16"), 16);
    EXPECT_EQ(tools::bitsOfFormat("8"), 0);
    EXPECT_EQ(tools::bitsOfFormat("Float"), 0);

    struct Case
    {
        const char* format;
        bool loud;
        bool floating;
        bool clips;
    };
    const Case cases[] = {{"float", true, true, false},
                          {"24", true, false, true},
                          {"16", true, false, true},
                          {"24", false, false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.format) + (c.loud ? " loud" : " quiet"));
        tools::RenderSettings settings;
        settings.kitPath = c.loud ? loudKit.description : quietKit.description;
        settings.midiPath = dir.file("groove.mid");
        settings.wavPath = dir.file(std::string("out/") + c.format + (c.loud ? "-loud" : "-quiet") + ".wav");
        settings.bitsPerSample = tools::bitsOfFormat(c.format);
        settings.tailSeconds = 0.5;
        settings.waitSeconds = 60.0;
        const auto result = tools::renderOffline(settings);
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_TRUE(result.kitReady);
        EXPECT_EQ(result.peak > 1.0f, c.loud);
        EXPECT_EQ(result.clippedSamples > 0, c.clips);
        const auto report = tools::renderReport(settings, result);
        EXPECT_EQ(report.find("CLIPPED") != std::string::npos, c.clips) << report;
        EXPECT_NE(report.find("peak"), std::string::npos) << report;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(
            wav.createReaderFor(new juce::FileInputStream(juce::File(settings.wavPath)), true));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ((int)reader->bitsPerSample, settings.bitsPerSample);
        EXPECT_EQ(reader->usesFloatingPointData, c.floating);
        juce::AudioBuffer<float> audio((int)reader->numChannels, (int)reader->lengthInSamples);
        reader->read(&audio, 0, (int)reader->lengthInSamples, 0, true, true);
        const float filePeak = audio.getMagnitude(0, audio.getNumSamples());
        if (c.floating)
            EXPECT_EQ(filePeak, result.peak); // every sample as the processor made it
        else
            EXPECT_LE(filePeak, 1.0f);
    }

    // A format that is none of them is refused before anything is rendered.
    tools::RenderSettings odd;
    odd.kitPath = quietKit.description;
    odd.midiPath = dir.file("groove.mid");
    odd.wavPath = dir.file("out/odd.wav");
    odd.bitsPerSample = 8;
    const auto refused = tools::renderOffline(odd);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(juce::File(odd.wavPath).exists());
}

// The render tells apart the audio the natural pieces keep to play from: none while every piece has few enough
// channels for the player to split its bands as it plays from the samples, the split bands of every take past that.
TEST(OfflineRender, CountsTheAudioTheNaturalPiecesKeep)
{
    juce::MessageManager::getInstance();
    TempDir dir;
    fixtures::writeDemoGroove(dir.file("groove.mid"), 1, 120.0);
    struct Case
    {
        const char* name;
        int extraMics; // the standard pieces have 5 channels
        bool keeps;
    };
    for (const Case& c : {Case{"Five", 0, false}, Case{"Nine", 4, true}})
    {
        SCOPED_TRACE(c.name);
        auto options = fixtures::smallKitOptions(c.name, 0.1);
        options.extraMics = c.extraMics;
        const auto kit = fixtures::writeDemoKit(dir.path().string(), options);
        tools::RenderSettings settings;
        settings.kitPath = kit.description;
        settings.midiPath = dir.file("groove.mid");
        settings.wavPath = dir.file(std::string("out/") + c.name + ".wav");
        settings.tailSeconds = 0.2;
        settings.waitSeconds = 60.0;
        settings.preloadFrames = 16384;
        const auto result = tools::renderOffline(settings);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.keptBytes > 0, c.keeps) << result.keptBytes;
        EXPECT_GT(result.headBytes, 0);
        const auto stats = tools::renderStats(settings, result);
        EXPECT_NE(stats.find("\nkept_mib "), std::string::npos) << stats;
    }
}
} // namespace
} // namespace halvek::test
