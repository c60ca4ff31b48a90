#include "StateFixture.h"

#include "processor/StateChanges.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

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
