/*
 * Guards the queue, the busy flag and the stop flag with one mutex. post and the destructor change
 * that state and signal, while run takes jobs off the front and executes them unlocked. busy
 * covers a job that has left the queue but has not finished.
 */
#include "kithost/Reaper.h"

#include "platform/ThreadPriority.h"

#include <exception>

namespace halvek::drums
{
Reaper::Reaper(Log logLine) : log(std::move(logLine)), worker([this] { run(); }) {}

Reaper::~Reaper()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Written under the mutex so that the worker cannot miss it between its test and its wait.
        stopping = true;
    }
    work.notify_all();
    worker.join();
}

void Reaper::post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
    }
    work.notify_all();
}

void Reaper::waitDrained()
{
    std::unique_lock<std::mutex> lock(mutex);
    drained.wait(lock, [this] { return jobs.empty() && ! busy; });
}

void Reaper::run()
{
    platform::setCurrentThreadPriority(platform::ThreadPriority::belowNormal);

    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        if (jobs.empty())
        {
            if (stopping)
                return;
            work.wait(lock);
            continue;
        }
        Job job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
        lock.unlock();

        // A failing release must not take the host (or the program) down with it.
        try
        {
            job();
            // Destroys what the job captured while the mutex is free and busy is still true, so a
            // destructor may post again and waitDrained also waits for it.
            job = nullptr;
        }
        catch (const std::exception& e)
        {
            job = nullptr;
            if (log)
                log(std::string("release job failed: ") + e.what());
        }
        catch (...)
        {
            job = nullptr;
            if (log)
                log("release job failed: unknown error");
        }

        lock.lock();
        busy = false;
        if (jobs.empty())
            drained.notify_all();
    }
}
} // namespace halvek::drums
