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
// A host may build the product on a thread of its own while the framework's message thread runs the timers. A tick
// then must not reach the product before its constructor has finished (its hooks would meet members not yet
// made): built there, the processor waits for its builder's startTicking(); the factory does that once the product
// is whole, and a processor built on the message thread ticks at once.
TEST(DrumProcessorConcurrency, ATickStartsOnlyOnceTheWholeProductIsBuilt)
{
    juce::MessageManager::getInstance();
    PrivateSettings settings;

    std::unique_ptr<TavuProcessor> bare, fromFactory;
    std::thread host(
        [&]
        {
            bare = std::make_unique<TavuProcessor>();
            fromFactory.reset(
                dynamic_cast<TavuProcessor*>(createTavuProcessor(juce::AudioProcessor::wrapperType_VST3)));
        });
    host.join();
    ASSERT_NE(fromFactory, nullptr);
    EXPECT_FALSE(bare->isTicking());
    EXPECT_TRUE(fromFactory->isTicking());
    bare->startTicking();
    bare->startTicking();
    EXPECT_TRUE(bare->isTicking());

    const TavuProcessor onMessageThread;
    EXPECT_TRUE(onMessageThread.isTicking());
}
} // namespace
} // namespace halvek::test
