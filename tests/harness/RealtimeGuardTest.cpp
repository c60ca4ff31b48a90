#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using halvek::test::RealtimeGuard;

TEST(RealtimeGuard, SeesAllocationsOnlyWhileArmed)
{
    auto before = std::make_unique<int>(1);
    {
        RealtimeGuard guard;
        auto p = std::make_unique<int>(2);
        std::vector<float> v(64);
        EXPECT_GE(guard.allocations(), 2u);
    }
    RealtimeGuard quiet;
    int onStack = 3;
    EXPECT_EQ(quiet.allocations(), 0u);
    EXPECT_EQ(onStack + *before, 4);
}

TEST(RealtimeGuard, SeesMutexLocks)
{
    if (! RealtimeGuard::detectsLocks())
        GTEST_SKIP() << "lock hooks are off under this sanitizer";
    std::mutex m;
    RealtimeGuard guard;
    {
        std::lock_guard<std::mutex> lock(m);
    }
    EXPECT_EQ(guard.locks(), 1u);
}

TEST(RealtimeGuard, OtherThreadsAreNotCounted)
{
    RealtimeGuard guard;
    std::thread t([] { auto p = std::make_unique<int>(5); (void) p; });
    const auto afterSpawn = guard.allocations();
    t.join();
    // Spawning the thread allocates its state on this thread; the worker's own
    // allocation is not added on top.
    EXPECT_EQ(guard.allocations(), afterSpawn);
}
