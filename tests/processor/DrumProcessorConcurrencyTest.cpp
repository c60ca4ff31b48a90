#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "PrivateSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;
// The message thread ticks, queues notes, switches kits and moves parameters while an audio thread renders.
TEST(DrumProcessorConcurrency, MessageThreadWorkWhileTheAudioThreadRenders)
{
    juce::MessageManager::getInstance();
    PrivateSettings settings;
    TempDir dir;
    auto small = fixtures::smallKitOptions("First", 0.05);
    const auto first = fixtures::writeDemoKit(dir.path().string(), small);
    small.name = "Second";
    const auto second = fixtures::writeDemoKit(dir.path().string(), small);

    std::unique_ptr<DrumProcessor> processor(
        dynamic_cast<DrumProcessor*>(createTavuProcessor(juce::AudioProcessor::wrapperType_Standalone)));
    processor->prepareToPlay(48000.0, 128);
    processor->pluginState().stopOnMiss.set(true);

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 128);
            juce::MidiBuffer midi;
            int n = 0;
            while (! done.load())
            {
                midi.clear();
                if (++n % 3 == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(10, 36 + n % 12, (juce::uint8)100), n % 128);
                processor->processBlock(buffer, midi);
                blocks.fetch_add(1);
            }
        });

    for (int round = 0; round < 12; ++round)
    {
        processor->kitSession().loadKit(juce::String(round % 2 == 0 ? first.description : second.description));
        for (int i = 0; i < 10; ++i)
        {
            processor->queueNoteOn(38, 90);
            processor->queueController(4, i * 10);
            processor->parameters().bypass->setValueNotifyingHost(i == 5 ? 1.0f : 0.0f);
            processor->tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        processor->assignAutomation("bus:kick.volume", round % 32);
        processor->clearStops();
    }
    processor->waitUntilReady(30.0);
    done.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_TRUE(processor->kitSession().isKitReady());
    processor->releaseResources();
}
} // namespace
} // namespace halvek::test
