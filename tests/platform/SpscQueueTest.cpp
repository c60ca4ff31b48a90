#include "platform/SpscQueue.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace halvek::platform
{
namespace
{
// Fills and drains the queue several times around its end.
template <typename Queue> void checkRoundTrips(Queue& queue)
{
    const auto capacity = static_cast<int>(queue.capacity());
    int next = 0;
    for (int round = 0; round < 5; ++round)
    {
        for (int k = 0; k < capacity; ++k)
            EXPECT_TRUE(queue.push(next + k)) << round << " " << k;
        EXPECT_FALSE(queue.push(-1));
        EXPECT_EQ(queue.size(), static_cast<std::size_t>(capacity));
        // Half out, half in again, so the next round starts mid-ring.
        int item = -1;
        for (int k = 0; k < capacity; ++k)
        {
            ASSERT_TRUE(queue.pop(item));
            EXPECT_EQ(item, next + k);
        }
        EXPECT_FALSE(queue.pop(item));
        EXPECT_EQ(queue.size(), 0u);
        next += capacity;
        EXPECT_TRUE(queue.push(next));
        ASSERT_TRUE(queue.pop(item));
        EXPECT_EQ(item, next);
        ++next;
    }
}

// The producer pushes 0 ... count - 1, retrying while the queue is full; the consumer must see each once, in order.
template <typename Queue> void checkOrderAcrossThreads(Queue& queue, int count)
{
    std::thread producer(
        [&]
        {
            for (int k = 0; k < count; ++k)
                while (! queue.push(k))
                    std::this_thread::yield();
        });
    int expected = 0;
    int item = -1;
    while (expected < count)
    {
        if (queue.pop(item))
        {
            ASSERT_EQ(item, expected);
            ++expected;
        }
        else
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_FALSE(queue.pop(item));
}
} // namespace

TEST(SpscQueue, HoldsItsCapacityInOrderAndRefusesWhenFull)
{
    SpscQueue<int, 4> fixed;
    EXPECT_EQ(fixed.capacity(), 4u);
    checkRoundTrips(fixed);

    // A capacity given at run time need not be a power of two.
    SpscQueue<int> sized(3);
    EXPECT_EQ(sized.capacity(), 3u);
    checkRoundTrips(sized);
}

TEST(SpscQueue, PushAndPopNeitherAllocateNorLock)
{
    SpscQueue<int> queue(8);
    test::RealtimeGuard guard;
    int item = 0;
    for (int k = 0; k < 100; ++k)
    {
        queue.push(k);
        queue.pop(item);
    }
    EXPECT_EQ(item, 99);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}

TEST(SpscQueueConcurrency, EveryItemArrivesOnceAndInOrder)
{
    SpscQueue<int, 16> fixed;
    checkOrderAcrossThreads(fixed, 200000);
    SpscQueue<int> sized(7);
    checkOrderAcrossThreads(sized, 200000);
}
} // namespace halvek::platform
