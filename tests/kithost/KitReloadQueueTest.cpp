#include "kithost/KitReloadQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvek::drums
{
namespace
{
// An instance whose kit host is busy while the test says so.
struct FakeInstance : KitReloadQueue::Client
{
    bool busy = false;
    std::vector<juce::String> started;
    bool reloadBusy() const override { return busy; }
    void startReload(const juce::String& path) override
    {
        started.push_back(path);
        busy = true;
    }
};

TEST(KitReloadQueue, InstancesReloadOneAfterTheOther600MsAfterTheLastRequest)
{
    KitReloadQueue queue;
    FakeInstance first, second;
    queue.enqueue(first, "/kits/a.hkit", 1000.0);
    queue.enqueue(second, "/kits/b.hkit", 1300.0);

    queue.step(1700.0); // 600 ms after the first request, but only 400 after the last
    EXPECT_TRUE(first.started.empty());
    queue.step(1900.0);
    ASSERT_EQ(first.started.size(), 1u);
    EXPECT_EQ(first.started[0], "/kits/a.hkit");
    EXPECT_EQ(queue.owner(), &first);

    queue.step(2500.0); // the first still loads, so the second waits
    EXPECT_TRUE(second.started.empty());
    first.busy = false;
    queue.step(2600.0);
    ASSERT_EQ(second.started.size(), 1u);
    EXPECT_EQ(queue.owner(), &second);
    EXPECT_EQ(queue.size(), 0);
}

// The real instances reload through their ordinary kit request, which leaves the queue on its way.
struct LeavingInstance : FakeInstance
{
    KitReloadQueue* queue = nullptr;
    void startReload(const juce::String& path) override
    {
        queue->remove(*this);
        FakeInstance::startReload(path);
    }
};

TEST(KitReloadQueue, AReloadThatLeavesTheQueueOnItsWayStillOwnsIt)
{
    KitReloadQueue queue;
    LeavingInstance first, second;
    first.queue = second.queue = &queue;
    queue.enqueue(first, "/kits/a.hkit", 0.0);
    queue.enqueue(second, "/kits/b.hkit", 0.0);
    queue.step(600.0);
    ASSERT_EQ(first.started.size(), 1u);
    EXPECT_EQ(queue.owner(), &first);
    queue.step(700.0);
    EXPECT_TRUE(second.started.empty());
    first.busy = false;
    queue.step(800.0);
    EXPECT_EQ(second.started.size(), 1u);
}

TEST(KitReloadQueue, ARequeuedOrRemovedInstanceKeepsOneEntry)
{
    KitReloadQueue queue;
    FakeInstance a, b;
    queue.enqueue(a, "/1", 0.0);
    queue.enqueue(a, "/2", 10.0);
    EXPECT_EQ(queue.size(), 1);
    queue.step(700.0);
    ASSERT_EQ(a.started, std::vector<juce::String>{"/2"});

    queue.enqueue(b, "/3", 800.0);
    queue.remove(a); // the owner leaves: the next may start
    EXPECT_EQ(queue.owner(), nullptr);
    queue.step(1500.0);
    EXPECT_EQ(b.started.size(), 1u);
    queue.remove(b);
    EXPECT_FALSE(queue.contains(b));
}
} // namespace
} // namespace halvek::drums
