#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace halvek::drums
{
// The deferred release queue of one kit host: a single worker thread that runs
// slow clean-up and warm-up jobs (destroying replaced kits above all) one at a
// time, in the order they were posted, so that neither the audio thread nor the
// message thread ever waits for them.
// Thread contract: post and free from any thread except the audio thread; jobs
// run on the worker, which may post further jobs.
class Reaper
{
public:
    using Job = std::function<void()>;
    // Told on the worker thread when a job throws; the worker goes on.
    using Log = std::function<void(const std::string& line)>;

    // Starts the worker at below-normal priority; throws std::system_error
    // when it cannot be started.
    explicit Reaper(Log log = {});
    // Stops taking new work once the queue is empty: every job still queued
    // runs first, then the worker is joined.
    ~Reaper();

    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    void post(Job job);

    // Moves the object out of the caller's pointer into a job that destroys it
    // on the worker; a null pointer posts nothing.
    template <class T> void free(std::unique_ptr<T>& owned)
    {
        if (owned == nullptr)
            return;
        std::shared_ptr<T> holder(std::move(owned));
        post([held = std::move(holder)]() mutable { held.reset(); });
    }

    // Blocks until the queue is empty and no job runs.
    void waitDrained();

    std::thread::id workerId() const { return worker.get_id(); }

private:
    void run();

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable drained;
    std::deque<Job> jobs;
    bool stopping = false;
    bool busy = false;
    Log log;
    std::thread worker;
};
} // namespace halvek::drums
