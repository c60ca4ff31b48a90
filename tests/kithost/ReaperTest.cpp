/*
 * Checks the worker thread that destroys objects and runs posted jobs in the order they came.
 * free() takes an object over from the caller, waitDrained() blocks until the queued work is done,
 * and the destructor finishes what is still queued. The tests keep the Reaper in an inner scope,
 * so its worker has ended before the results are read.
 */
#include "kithost/Reaper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvek::drums
{
namespace
{
// Records where and in which order objects are destroyed.
struct Trace
{
    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> destroyed;
};

struct Tracked
{
    Tracked(Trace& t, int i) : trace(t), id(i) {}
    Trace& trace;
    int id;
    ~Tracked()
    {
        std::lock_guard<std::mutex> lock(trace.mutex);
        trace.destroyed.emplace_back(id, std::this_thread::get_id());
    }
};
} // namespace

TEST(ReaperConcurrency, FreesInPostingOrderOnItsWorkerAndIgnoresNull)
{
    Trace trace;
    std::thread::id worker;
    {
        Reaper reaper;
        worker = reaper.workerId();
        std::unique_ptr<Tracked> none;
        reaper.free(none); // posts nothing
        for (int i = 0; i < 5; ++i)
        {
            auto object = std::make_unique<Tracked>(trace, i);
            reaper.free(object);
            // free() empties the caller's pointer, so ownership has passed on before the object is
            // destroyed.
            EXPECT_EQ(object, nullptr);
        }
        // Without this wait the size check below could run before the worker has destroyed all
        // five.
        reaper.waitDrained();
        std::lock_guard<std::mutex> lock(trace.mutex);
        ASSERT_EQ(trace.destroyed.size(), 5u);
    }
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(trace.destroyed[static_cast<std::size_t>(i)].first, i);
        EXPECT_EQ(trace.destroyed[static_cast<std::size_t>(i)].second, worker);
    }
}

TEST(ReaperConcurrency, DestructionRunsEveryQueuedJobAndJobsMayPostJobs)
{
    std::vector<int> order;
    std::mutex mutex;
    const auto note = [&](int n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(n);
    };
    {
        Reaper reaper;
        std::atomic<bool> go{false};
        reaper.post(
            [&]
            {
                // Holds the worker until job 2 is queued; otherwise job 3 could get in ahead of
                // it.
                while (! go.load())
                    std::this_thread::yield();
                // Posted from the worker itself, possibly while the destructor is already waiting,
                // and it must still run.
                reaper.post([&] { note(3); });
                note(1);
            });
        reaper.post([&] { note(2); });
        go.store(true);
    }
    // The job posted from inside a job runs after the job that posted it ended,
    // and behind what was queued before.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ReaperConcurrency, AThrowingJobIsLoggedAndTheWorkerGoesOn)
{
    std::vector<std::string> lines;
    std::mutex mutex;
    std::atomic<int> after{0};
    {
        Reaper reaper(
            [&](const std::string& line)
            {
                std::lock_guard<std::mutex> lock(mutex);
                lines.push_back(line);
            });
        reaper.post([] { throw std::runtime_error("disk gone"); });
        // An int is no std::exception and has no what(), hence the "unknown error" line.
        reaper.post([] { throw 7; });
        reaper.post([&] { ++after; });
        reaper.waitDrained();
    }
    EXPECT_EQ(after.load(), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"release job failed: disk gone", "release job failed: unknown error"}));
}
} // namespace halvek::drums
