/*
 * Checks the options record shared by the whole process and the raising of an audio device's
 * buffer size to a floor. Each size case builds its own device manager over a scripted device, so
 * no hardware is involved and no case affects the next.
 */
#include "settings/StandaloneOptions.h"

#include "platform/FakeAudioDevice.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
TEST(StandaloneOptions, OneRecordPerProcessEmptyUntilAWindowFillsIt)
{
    auto& options = standaloneOptions();
    EXPECT_EQ(&options, &standaloneOptions());
    // These defaults hold as long as nothing earlier in the same process has filled the record.
    EXPECT_EQ(options.deviceManager, nullptr);
    EXPECT_EQ(options.midiInputs.toString(), "all");
    EXPECT_EQ(options.mainOutputs.toString(), "0,1");
    EXPECT_FALSE(options.multiOutput);
}

TEST(StandaloneOptions, TheBufferIsRaisedToTheFirstOfferedSizeThatIsLargeEnough)
{
    juce::MessageManager::getInstance();
    struct Case
    {
        juce::Array<int> offered; // in the device's order
        int current;
        int floor;
        int after;
    };
    // The device's order decides, not the nearest size: from {32, 256, 128} a floor of 100 picks
    // 256, because it comes before 128. The buffer stays as it is when no offered size reaches the
    // floor, when it is already large enough, or when the floor is zero or negative.
    const Case cases[] = {
        {{32, 64, 128}, 32, 64, 64},   {{32, 256, 128}, 32, 100, 256}, {{32, 64}, 32, 128, 32},
        {{32, 64, 128}, 128, 64, 128}, {{32, 64, 128}, 32, 0, 32},     {{32, 64, 128}, 32, -5, 32},
    };
    for (const auto& c : cases)
    {
        platform::FakeAudioScript::Device d;
        d.name = "Box";
        d.outputs = {"L", "R"};
        d.bufferSizes = c.offered;
        d.defaultBufferSize = c.current;
        juce::AudioDeviceManager manager;
        platform::addFakeAudio(manager, {{{"Fake", false, {d}}}});
        ASSERT_TRUE(manager.initialise(0, 2, nullptr, false).isEmpty());
        ASSERT_EQ(manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), c.current);
        raiseBufferSizeTo(manager, c.floor);
        EXPECT_EQ(manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), c.after)
            << "floor " << c.floor << ", at " << c.current;
    }

    juce::AudioDeviceManager closed;
    platform::addFakeAudio(closed, {{{"Fake", false, {}}}});
    raiseBufferSizeTo(closed, 64); // no device: nothing to do
    EXPECT_EQ(closed.getCurrentAudioDevice(), nullptr);
}
} // namespace
} // namespace halvek::test
