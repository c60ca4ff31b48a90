/*
 * Tests a job pool for work off the calling thread: its thread count, its one shared instance, and
 * what becomes of queued and overlapping jobs. The jobs write into locals captured by reference,
 * and each test waits for an event, an empty pool or the pool's destruction before it reads them.
 * The event waits are capped at ten seconds, so a job that never runs shows up as a failed check.
 */
#include "platform/BackgroundPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace halvek::platform
{
TEST(BackgroundPool, ThreadCountFollowsCores)
{
    struct Case
    {
        int cores;
        int threads;
    };
    // The expected values are half the cores, rounded down and held between 1 and 3: 6 gives 3, 16
    // also stops at 3, and 0 still gives one thread.
    for (const Case c : {Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{6, 3}, Case{16, 3}, Case{0, 1}})
        EXPECT_EQ(backgroundThreadCount(c.cores), c.threads) << c.cores << " cores";
}

TEST(BackgroundPoolConcurrency, ProcessPoolIsSharedAndNamed)
{
    auto& pool = backgroundPool();
    EXPECT_EQ(&pool, &backgroundPool());
    EXPECT_EQ(pool.getNumThreads(), backgroundThreadCount(juce::SystemStats::getNumCpus()));

    juce::WaitableEvent done;
    juce::String name;
    pool.addJob(
        [&]
        {
            name = juce::Thread::getCurrentThread()->getThreadName();
            done.signal();
        });
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(name, "Background work");
}

TEST(BackgroundPoolConcurrency, DestructionRunsEveryQueuedJob)
{
    std::atomic<int> ran{0};
    std::vector<int> order;
    std::mutex orderMutex;
    {
        BackgroundPool pool(1);
        // The first job holds the only thread until everything is queued.
        juce::WaitableEvent release;
        pool.addJob([&] { release.wait(10000); });
        for (int i = 0; i < 50; ++i)
            pool.addJob(
                [&, i]
                {
                    ++ran;
                    const std::lock_guard<std::mutex> hold(orderMutex);
                    order.push_back(i);
                });
        EXPECT_GE(pool.getNumJobs(), 50);
        release.signal();
    }
    // Read only after the pool's scope has ended, so a count of 50 means the destructor let the
    // queue finish.
    EXPECT_EQ(ran.load(), 50);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(BackgroundPoolConcurrency, JobsRunConcurrentlyOnSeveralThreads)
{
    BackgroundPool pool(3);
    std::set<juce::Thread::ThreadID> ids;
    std::mutex idsMutex;
    std::atomic<int> arrived{0};
    // Manual reset: one signal has to release all three jobs and the test thread, and must still
    // count for a late waiter.
    juce::WaitableEvent allThere(true);
    for (int i = 0; i < 3; ++i)
        pool.addJob(
            [&]
            {
                {
                    const std::lock_guard<std::mutex> hold(idsMutex);
                    ids.insert(juce::Thread::getCurrentThreadId());
                }
                // Every job waits for the others: only three threads at once let them all finish.
                if (++arrived == 3)
                    allThere.signal();
                allThere.wait(10000);
            });
    ASSERT_TRUE(allThere.wait(10000));
    // The event fires while jobs are still inside their lambdas, so the test waits until none is
    // left before it reads ids without the lock.
    while (pool.getNumJobs() > 0)
        juce::Thread::yield();
    EXPECT_EQ(ids.size(), 3u);
}
} // namespace halvek::platform
