/*
 * Runs jobs on a fixed set of low-priority threads that share one queue under one mutex. addJob
 * pushes a job and wakes one worker; each worker loops in runNextJob, which sleeps until there is
 * a job or shutdown begins. The destructor sets the stopping flag, and the loops end once the
 * queue is empty.
 */
#include "platform/BackgroundPool.h"

#include "platform/ProcessServices.h"
#include "platform/ThreadPriority.h"

#include <algorithm>

namespace halvek::platform
{
class BackgroundPool::Worker final : public juce::Thread
{
public:
    explicit Worker(BackgroundPool& p) : juce::Thread(workerName), pool(p) {}

    void run() override
    {
        platform::setCurrentThreadPriority(platform::ThreadPriority::low);
        while (pool.runNextJob(*this))
        {
        }
    }

private:
    BackgroundPool& pool;
};

BackgroundPool::BackgroundPool(int numThreads)
{
    const int count = std::max(1, numThreads);
    for (int i = 0; i < count; ++i)
        workers.push_back(std::make_unique<Worker>(*this));
    for (auto& w : workers)
        w->startThread(juce::Thread::Priority::low);
}

BackgroundPool::~BackgroundPool()
{
    {
        // Set under the mutex, so that a worker cannot test its wait condition, miss the notify
        // and then sleep forever.
        const std::lock_guard<std::mutex> hold(mutex);
        stopping = true;
    }
    wake.notify_all();
    // The workers empty the queue before they end; waiting without a limit
    // keeps queued writes from being lost.
    for (auto& w : workers)
        w->stopThread(-1);
}

void BackgroundPool::addJob(std::function<void()> job)
{
    if (! job)
        return;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (! stopping)
        {
            queue.push_back(std::move(job));
            // A moved-from std::function has no specified state, so job is emptied by hand: below,
            // empty means queued and non-empty means shutdown has begun.
            job = nullptr;
        }
    }
    if (job)
        job();
    else
        wake.notify_one();
}

int BackgroundPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return static_cast<int>(queue.size()) + running;
}

bool BackgroundPool::runNextJob(Worker&)
{
    std::function<void()> job;
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return stopping || ! queue.empty(); });
        if (queue.empty())
            return false; // stopping and nothing left to do
        job = std::move(queue.front());
        queue.pop_front();
        // Raised under the same lock as the pop, so getNumJobs cannot miss a job between the two
        // counts.
        ++running;
    }
    job();
    {
        const std::lock_guard<std::mutex> hold(mutex);
        --running;
    }
    return true;
}

int backgroundThreadCount(int cores) noexcept
{
    // 1 core gives 0, raised to 1; 4 cores give 2; 16 give 8, cut to 3.
    return std::clamp(cores / 2, 1, 3);
}

BackgroundPool& backgroundPool()
{
    static BackgroundPool& pool = detail::ProcessServices::process().adopt(
        detail::ProcessServices::backgroundPoolRank,
        std::make_unique<BackgroundPool>(backgroundThreadCount(juce::SystemStats::getNumCpus())));
    return pool;
}
} // namespace halvek::platform
