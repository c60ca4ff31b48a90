#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using halvek::test::RealtimeGuard;

namespace
{
// Pointers stored here escape, so an optimising build cannot pair away the
// allocations and releases the tests make on purpose.
void* volatile escaped = nullptr;
} // namespace

TEST(RealtimeGuard, SeesAllocationsOnlyWhileArmed)
{
    auto before = std::make_unique<int>(1);
    {
        RealtimeGuard guard;
        auto p = std::make_unique<int>(2);
        std::vector<float> v(64);
        escaped = p.get();
        escaped = v.data();
        EXPECT_GE(guard.allocations(), 2u);
    }
    RealtimeGuard quiet;
    int onStack = 3;
    EXPECT_EQ(quiet.allocations(), 0u);
    EXPECT_EQ(onStack + *before, 4);
}

TEST(RealtimeGuard, SeesReleases)
{
    auto made = std::make_unique<int>(1);
    escaped = made.get();
    static char* volatile raw = nullptr;
    raw = static_cast<char*>(std::malloc(16));
    std::size_t afterDelete = 0, afterFree = 0, afterNull = 0;
    {
        RealtimeGuard guard;
        made.reset();
        afterDelete = guard.frees();
        std::free(raw);
        afterFree = guard.frees();
        std::free(nullptr);
        afterNull = guard.frees();
    }
    EXPECT_EQ(afterDelete, 1u);
    EXPECT_EQ(afterFree, RealtimeGuard::detectsMalloc() ? 2u : 1u);
    EXPECT_EQ(afterNull, afterFree);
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
    std::thread t(
        []
        {
            auto p = std::make_unique<int>(5);
            escaped = p.get();
        });
    const auto afterSpawn = guard.allocations();
    t.join();
    // Spawning the thread allocates its state on this thread; the worker's own
    // allocation is not added on top.
    EXPECT_EQ(guard.allocations(), afterSpawn);
}
