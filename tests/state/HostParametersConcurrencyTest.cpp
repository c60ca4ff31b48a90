/*
 * Runs message-thread work against a second thread that plays the audio thread: first parameter
 * relays being pushed while they are rebound and synced, then bulk state edits arriving while
 * blocks render. The second thread loops until an atomic flag stops it. Results are checked only
 * after it has been joined, since the values seen during the loop depend on timing.
 */
#include "processor/HostParameterLayout.h"
#include "processor/ProcessorBase.h"
#include "state/HostParameters.h"
#include "state/PluginState.h"
#include "state/StateChanges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace halvek::test
{
namespace
{

// Renders nothing, so processBlock exercises just what the base class does around rendering.
class QuietProcessor : public ProcessorBase
{
public:
    QuietProcessor() : ProcessorBase("Tavu Drums", drums::drumBusLayout("Out", 2, 0)) {}
    void render(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

// The audio thread pushes host values into their targets while the message thread rebinds and syncs.
TEST(HostParameterRelaysConcurrency, PushAndSyncRunSideBySide)
{
    QuietProcessor processor;
    ParameterStore store;
    ParamSet mainSet{&processor, "PARAMS"}, storeSet{&store, "PARAMS"};
    drums::HostParameterLayout params;
    // Has to come before the relays are used, because it sets up the master and output parameters
    // that the test drives and compares.
    params.layOut(processor, store, mainSet, storeSet);
    HostParameters relays(processor, mainSet, storeSet);
    const int relay = relays.addRelay("master");
    relays.bind(relay, "output", {});

    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            while (! stop.load())
                relays.pushToTargets();
        });
    for (int i = 0; i < 2000; ++i)
    {
        // Steps through 0 to 0.99 again and again; i = 250 gives 0.5.
        params.master->setValueNotifyingHost((float)(i % 100) / 100.0f);
        relays.syncOnMessageThread();
        // Rebinds at i = 0, 500, 1000 and 1500, alternating the target, possibly in the middle of
        // a push.
        if (i % 500 == 0)
            relays.bind(relay, i % 1000 == 0 ? "output" : "", {});
    }
    stop = true;
    audio.join();
    // The rebind at i = 1500 left the relay on the other target, so output is bound again before
    // comparing.
    relays.bind(relay, "output", {});
    relays.pushToTargets();
    relays.syncOnMessageThread();
    // The cast reaches getValue through the base class, where it is public.
    EXPECT_EQ(static_cast<juce::AudioProcessorParameter*>(params.master)->getValue(),
              static_cast<juce::AudioProcessorParameter*>(params.output)->getValue());
}

// Bulk edits raise the change counters on one thread while the audio thread renders and acknowledges them.
TEST(ProcessorBaseConcurrency, BulkEditsReachTheRendererWhileItRuns)
{
    QuietProcessor processor;
    // Must precede the first processBlock; the block size of 64 matches the buffers used below.
    processor.prepareToPlay(48000.0, 64);
    drums::PluginState state("TAVU_DRUMS");
    StateChanges changes(state, processor.changeCounters());
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 64);
            juce::MidiBuffer midi;
            while (! stop.load())
                processor.processBlock(buffer, midi);
        });
    for (int i = 0; i < 200; ++i)
        state.applyFactoryDefaults(FactoryScope::Session);
    stop = true;
    audio.join();
    // With no edit under way, busy must be back at 0.
    EXPECT_EQ(processor.changeCounters().busy.load(), 0);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    // The first block may still pick up the last edit; the second must then find nothing new.
    processor.processBlock(buffer, midi);
    EXPECT_EQ(processor.directive().mode, ProcessorBase::noChange);
}

} // namespace
} // namespace halvek::test
