/*
 * Hands loading jobs to a group of threads, each job claimed at most once whether it comes up in
 * list order or is asked for early. build has to finish before run starts, because it replaces the
 * list and the claim flags without a lock. Each thread then loops in step, which picks a job
 * through next and loads it outside the queue mutex. A request names a job by the index that build
 * left in the robin's loadJob.
 */
#include "sampler/LoadPool.h"

#include "platform/ThreadPriority.h"
#include "sampler/PieceSound.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace halvek::sampler
{
void LoadPool::build(std::vector<Job> list)
{
    std::stable_sort(list.begin(), list.end(), [](const Job& a, const Job& b) { return a.priority < b.priority; });
    jobs = std::move(list);
    claimed = std::make_unique<std::atomic<std::uint8_t>[]>(std::max<std::size_t>(1, jobs.size()));
    for (std::size_t i = 0; i < jobs.size(); ++i)
    {
        const auto& j = jobs[i];
        auto& robin = j.sound->articulations[static_cast<std::size_t>(j.articulation)]
                          .alterations[static_cast<std::size_t>(j.alteration)]
                          .layers[static_cast<std::size_t>(j.layer)]
                          .robins[static_cast<std::size_t>(j.robin)];
        robin.loadJob = static_cast<std::int32_t>(i);
        claimed[i].store(0, std::memory_order_relaxed);
    }
    cursor = 0;
}

int LoadPool::next()
{
    const std::lock_guard<std::mutex> lock(queueMutex);
    const auto count = static_cast<std::int64_t>(jobs.size());
    std::int32_t requested = -1;
    // Requests for a job already claimed or outside the list are dropped here, and the loop tries
    // the next one.
    while (requests.pop(requested))
        if (requested >= 0 && requested < count && claimed[static_cast<std::size_t>(requested)].exchange(1) == 0)
            return requested;
    while (cursor < count)
    {
        const auto index = cursor++;
        // With jobs 0 to 3 and a request for 2, the order is 2, 0, 1, 3: the cursor finds the flag
        // of 2 set and passes it.
        if (claimed[static_cast<std::size_t>(index)].exchange(1) == 0)
            return static_cast<int>(index);
    }
    return -1;
}

bool LoadPool::request(int job) noexcept
{
    return requests.push(job);
}

void runOnThreads(int threads, const std::function<void()>& work)
{
    std::vector<std::thread> extra;
    try
    {
        for (int t = 1; t < threads; ++t)
            extra.emplace_back(
                [&]
                {
                    platform::setCurrentThreadPriority(platform::ThreadPriority::belowNormal);
                    work();
                });
    }
    catch (const std::system_error&)
    {
        // A thread the system refuses leaves its jobs to the others; the ones started are joined below.
    }
    work();
    for (auto& thread : extra)
        thread.join();
}

bool LoadPool::step(const std::function<void(const Job&)>& load)
{
    // Cancelling is noticed only between jobs; a load already begun runs to its end.
    if (isCancelled())
        return false;
    const int index = next();
    if (index < 0)
        return false;
    try
    {
        load(jobs[static_cast<std::size_t>(index)]);
    }
    catch (const std::exception&)
    {
        // The pool keeps the failure under the file's path; the robin stays unloaded.
    }
    done.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

void LoadPool::run(int threads, const std::function<void(const Job&)>& load, const std::function<void()>& finished)
{
    active.fetch_add(1, std::memory_order_acq_rel);
    runOnThreads(threads,
                 [&]
                 {
                     while (step(load))
                     {
                     }
                 });
    if (finished && ! isCancelled())
        finished();
    // Lowered after the extra threads are joined and finished has returned, as the last touch of
    // the pool by this run.
    active.fetch_sub(1, std::memory_order_acq_rel);
}
} // namespace halvek::sampler
