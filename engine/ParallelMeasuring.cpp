/*
 * Hands job indexes out to the calling thread and its helpers from one shared counter, while a
 * process-wide semaphore limits how many jobs run at the same moment across all callers.
 */
#include "engine/ParallelMeasuring.h"

#include "platform/UsableCores.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

namespace halvek::sampler
{
int measuringCores()
{
    // The upper bound matches the semaphore's maximum of 256, which its starting count must not
    // exceed; the lower one leaves at least one slot, without which no job could start.
    static const int cores = std::clamp(platform::usableCores(), 1, 256);
    return cores;
}

void measureInParallel(std::size_t count, const std::function<void(std::size_t)>& job)
{
    // One semaphore for all calls in the process: a job that called measureInParallel itself could
    // wait for slots that only its own callers can give back.
    static std::counting_semaphore<256> running(measuringCores());
    std::atomic<std::size_t> next{0};
    std::mutex errorLock;
    std::exception_ptr error;
    const auto work = [&]
    {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
        {
            running.acquire();
            try
            {
                job(i);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock(errorLock);
                if (! error)
                    error = std::current_exception();
            }
            running.release();
        }
    };
    std::vector<std::thread> helpers;
    const auto wanted = std::min<std::size_t>(count, static_cast<std::size_t>(measuringCores()));
    helpers.reserve(wanted);
    for (std::size_t t = 1; t < wanted; ++t)
    {
        try
        {
            helpers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break; // no thread to be had: the threads already running, this one among them, do the rest
        }
    }
    work();
    for (auto& helper : helpers)
        helper.join();
    if (error)
        std::rethrow_exception(error);
}
} // namespace halvek::sampler
