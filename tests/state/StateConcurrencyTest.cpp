#include "StateFixture.h"

#include "state/StateChanges.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace juce
{
// The framework's message pump on Linux; declared in its private headers only.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace halvek::test
{
namespace
{

void pumpMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

juce::MemoryBlock sessionWithSlotB()
{
    StateWithParams a;
    a.state.selectSlot(1);
    a.state.kitName.set("Kit B");
    a.output.setValueNotifyingHost(a.output.convertTo0to1(6.0f));
    juce::MemoryBlock block;
    a.state.writeSession(block);
    return block;
}

// A restore on a host thread applies the parameters at once and the rest on the message thread; the audio side
// is told of one bulk edit from the first to the last step.
TEST(SessionConcurrency, HostThreadRestoreIsFinishedOnTheMessageThread)
{
    juce::MessageManager::getInstance();
    pumpMessages();
    const auto block = sessionWithSlotB();

    StateWithParams f;
    AudioChangeCounters counters;
    StateChanges changes(f.state, counters, [] { return 0.0; });
    bool accepted = false;
    std::thread host([&] { accepted = f.state.readSession(block.getData(), (int)block.getSize()); });
    host.join();

    ASSERT_TRUE(accepted);
    EXPECT_NEAR(f.output.get(), 6.0f, 1e-4f);
    EXPECT_EQ(f.state.kitName.get(), "");
    EXPECT_EQ(f.state.pendingReads(), 1);
    EXPECT_EQ(counters.busy.load(), 1);

    pumpMessages();
    EXPECT_EQ(f.state.activeSlot(), 1);
    EXPECT_EQ(f.state.kitName.get(), "Kit B");
    EXPECT_EQ(f.state.pendingReads(), 0);
    EXPECT_EQ(counters.busy.load(), 0);

    // Refused bytes roll the pending count back at once.
    std::thread refused([&] { accepted = f.state.readSession("junk", 4); });
    refused.join();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(f.state.pendingReads(), 0);
    EXPECT_EQ(counters.busy.load(), 0);
}

// Records every value announced for one parameter.
struct Announced : juce::AudioProcessorParameter::Listener
{
    explicit Announced(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    ~Announced() override { parameter.removeListener(this); }
    void parameterValueChanged(int, float value) override { values.push_back(value); }
    void parameterGestureChanged(int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::vector<float> values;
};

// A restore on a host thread sets the parameters once: finishing it on the message thread neither sets nor
// announces them again. The host may have moved one in between, and its value is newer than the session's.
TEST(SessionConcurrency, FinishingAHostThreadRestoreLeavesItsParametersToTheHost)
{
    juce::MessageManager::getInstance();
    pumpMessages();
    const auto block = sessionWithSlotB();

    for (const bool hostMoves : {false, true})
    {
        SCOPED_TRACE(hostMoves ? "the host moves the level" : "nobody moves the level");
        StateWithParams f;
        const float expected = f.output.convertTo0to1(hostMoves ? -12.0f : 6.0f);
        std::thread host(
            [&]
            {
                ASSERT_TRUE(f.state.readSession(block.getData(), (int)block.getSize()));
                EXPECT_NEAR(f.output.get(), 6.0f, 1e-4f);
                if (hostMoves)
                    f.output.setValueNotifyingHost(expected);
            });
        host.join();
        ASSERT_EQ(f.state.pendingReads(), 1);

        Announced announced(f.output);
        pumpMessages();
        EXPECT_EQ(f.state.pendingReads(), 0);
        EXPECT_EQ(f.state.kitName.get(), "Kit B"); // the rest of the session did arrive
        EXPECT_EQ(f.state.activeSlot(), 1);
        EXPECT_EQ(normalisedOf(f.output), expected);
        EXPECT_TRUE(announced.values.empty()) << announced.values.size();

        // The live value is what the session keeps from now on.
        juce::MemoryBlock saved;
        f.state.writeSession(saved);
        StateWithParams g;
        ASSERT_TRUE(g.state.readSession(saved.getData(), (int)saved.getSize()));
        EXPECT_NEAR(normalisedOf(g.output), expected, 1e-6f);
    }
}

TEST(SessionConcurrency, RestoreOvertakenByTheStatesEndDoesNothing)
{
    juce::MessageManager::getInstance();
    pumpMessages();
    const auto block = sessionWithSlotB();
    {
        StateWithParams f;
        std::thread host([&] { f.state.readSession(block.getData(), (int)block.getSize()); });
        host.join();
    }
    pumpMessages(); // the posted work finds the state gone
    SUCCEED();
}

TEST(StateConcurrency, FieldsSessionsAndUndoFromSeveralThreads)
{
    StateWithParams f;
    std::atomic<bool> stop{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 300; ++i)
            {
                f.state.kitName.set("kit " + juce::String(i));
                f.state.hihatCC.set(i % 128);
            }
            stop = true;
        });
    std::thread saver(
        [&]
        {
            while (! stop.load())
            {
                juce::MemoryBlock block;
                f.state.writeSession(block);
                EXPECT_GT(block.getSize(), 0u);
            }
        });
    while (! stop.load())
    {
        (void)f.state.kitName.get();
        f.state.undo();
    }
    writer.join();
    saver.join();
    juce::MemoryBlock block;
    f.state.writeSession(block);
    StateWithParams g;
    ASSERT_TRUE(g.state.readSession(block.getData(), (int)block.getSize()));
    EXPECT_EQ(g.state.kitName.get(), f.state.kitName.get());
    EXPECT_EQ(g.state.hihatCC.get(), f.state.hihatCC.get());
}

} // namespace
} // namespace halvek::test
