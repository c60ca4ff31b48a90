// The preload setting must not change what the program plays: a render whose samples (and the bands split from them
// at load) stream from disk past heads of 16384 or 32768 frames matches, sample for sample, the render of the same
// groove from whole samples in memory.
#include "tools/DemoKitWriter.h"
#include "tools/OfflineRender.h"

#include "RenderedWav.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <string>

namespace halvek::test
{
namespace
{
TEST(StreamedRender, HeadsOfEverySizePlayWhatWholeSamplesPlay)
{
    juce::MessageManager::getInstance();
    struct Case
    {
        const char* kit;
        int extraMicrophones;
    };
    // Five microphones a piece play from their samples; ten split their bands at load, and those bands stream past
    // heads of the samples' length from a file of their own.
    for (const Case& c : {Case{"five microphones", 0}, Case{"ten microphones", 5}})
    {
        SCOPED_TRACE(c.kit);
        TempDir dir;
        // Kicks of 21600 frames, rides of 60000: past both head sizes.
        auto options = fixtures::smallKitOptions("Tavu Demo", 0.5);
        options.extraMics = c.extraMicrophones;
        const auto kit = fixtures::writeDemoKit(dir.path().string(), options);
        fixtures::writeDemoGroove(dir.file("groove.mid"), 4, 120.0);

        const auto render = [&](int preload, tools::RenderResult& result)
        {
            tools::RenderSettings settings;
            settings.kitPath = kit.description;
            settings.midiPath = dir.file("groove.mid");
            settings.wavPath = dir.file("out/groove-" + std::to_string(preload) + ".wav");
            settings.tailSeconds = 1.0;
            settings.waitSeconds = 60.0;
            settings.allOutputs = true;
            settings.preloadFrames = preload;
            result = tools::renderOffline(settings);
            EXPECT_TRUE(result.ok) << result.error;
            return readRenderedWav(settings.wavPath);
        };

        tools::RenderResult whole;
        const auto reference = render(0, whole);
        ASSERT_GT(reference.getNumChannels(), 2);
        ASSERT_GT(reference.getMagnitude(0, reference.getNumSamples()), 0.01f);
        EXPECT_EQ(whole.keptBytes > 0, c.extraMicrophones > 0);
        std::int64_t longerHeads = whole.headBytes, keptBefore = whole.keptBytes;
        for (const int preload : {32768, 16384})
        {
            SCOPED_TRACE("heads of " + std::to_string(preload) + " frames");
            tools::RenderResult streamed;
            const auto audio = render(preload, streamed);
            // Smaller heads hold less: the samples did stream, and so did the bands split at load.
            EXPECT_LT(streamed.headBytes, longerHeads);
            longerHeads = streamed.headBytes;
            if (c.extraMicrophones > 0)
            {
                EXPECT_LT(streamed.keptBytes, keptBefore);
            }
            keptBefore = streamed.keptBytes;
            ASSERT_EQ(audio.getNumChannels(), reference.getNumChannels());
            ASSERT_EQ(audio.getNumSamples(), reference.getNumSamples());
            const auto difference = worstDifference(audio, reference);
            EXPECT_EQ(difference.db, -200.0) << "differs by up to " << difference.db << " dBFS on channel "
                                             << difference.channel << " at frame " << difference.frame;
        }
    }
}
} // namespace
} // namespace halvek::test
