#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace halvek::platform
{
// Worker threads for small jobs that must stay off the message and audio
// threads. Jobs run in the order added, several at once with several threads.
// Any thread may add jobs; destruction runs the jobs still queued, then joins.
class BackgroundPool
{
public:
    static constexpr const char* workerName = "Background work";

    explicit BackgroundPool(int numThreads);
    ~BackgroundPool();

    BackgroundPool(const BackgroundPool&) = delete;
    BackgroundPool& operator=(const BackgroundPool&) = delete;

    // Never blocks on running jobs. After shutdown began the job runs on the
    // calling thread, so no work handed over at exit is lost.
    void addJob(std::function<void()> job);

    int getNumThreads() const noexcept { return static_cast<int>(workers.size()); }
    // Jobs queued or running.
    int getNumJobs() const;

private:
    class Worker;

    bool runNextJob(Worker& worker);

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    int running = 0;
    bool stopping = false;
    std::vector<std::unique_ptr<Worker>> workers;
};

// Threads of the process-wide pool for a machine with this many cores:
// cores / 2, clamped to 1...3.
int backgroundThreadCount(int cores) noexcept;

// The process-wide pool, shared by every processor and editor; created on the
// first call, stopped when the module unloads.
BackgroundPool& backgroundPool();
} // namespace halvek::platform
