#pragma once

#include "platform/SpscQueue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace halvek::sampler
{
// Runs work on the calling thread and on threads - 1 more at below-normal priority, and returns when every
// one has finished. work takes its jobs from a shared counter; a thread the system refuses leaves its jobs
// to the others.
void runOnThreads(int threads, const std::function<void()>& work);

struct PieceSound;

// The queue that reads the audio of declared robins after a kit went live:
// robins in priority order, with the audio thread able to move a robin it
// needs now to the front. Workers pick under the queue mutex and load outside
// it; the audio thread only writes the request ring, lock-free.
class LoadPool
{
public:
    static constexpr int ringSize = 1024;

    struct Job
    {
        PieceSound* sound = nullptr;
        int piece = 0;
        int articulation = 0, alteration = 0, layer = 0, robin = 0;
        int priority = 0;
    };

    LoadPool() = default;
    LoadPool(const LoadPool&) = delete;
    LoadPool& operator=(const LoadPool&) = delete;

    // Before any run: sorts the jobs by priority (stable), numbers their robins and clears the claims.
    void build(std::vector<Job> list);

    // Loads jobs on this thread and threads - 1 more until none is left or the queue is cancelled.
    // finished, when given, runs once the jobs are done, unless the queue was cancelled, while
    // the run still counts as active: its owner cannot be destroyed under it.
    void run(int threads, const std::function<void(const Job&)>& load, const std::function<void()>& finished = nullptr);
    // One job: false when cancelled or none is left. A job whose load throws counts as done.
    bool step(const std::function<void(const Job&)>& load);
    // The next job: a requested one first, else the next in list order; -1 when none.
    int next();

    // Audio thread: moves a job to the front; a full ring drops the request.
    bool request(int job) noexcept;

    void cancel() noexcept { cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return cancelled.load(std::memory_order_acquire); }
    int jobCount() const noexcept { return static_cast<int>(jobs.size()); }
    int doneCount() const noexcept { return done.load(std::memory_order_acquire); }
    int activeRuns() const noexcept { return active.load(std::memory_order_acquire); }
    const Job& job(int index) const { return jobs[static_cast<std::size_t>(index)]; }

private:
    std::vector<Job> jobs;
    std::unique_ptr<std::atomic<std::uint8_t>[]> claimed;
    std::mutex queueMutex;
    std::int64_t cursor = 0;
    platform::SpscQueue<std::int32_t, ringSize> requests; // the audio thread's; read under the queue mutex
    std::atomic<std::int32_t> done{0};
    std::atomic<std::int32_t> active{0};
    std::atomic<bool> cancelled{false};
};
} // namespace halvek::sampler
