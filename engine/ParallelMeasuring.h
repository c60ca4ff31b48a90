#pragma once

#include <cstddef>
#include <functional>

namespace halvek::sampler
{
// Runs job(0) .. job(count - 1) on up to one thread per core, the calling thread among them, and rethrows the first
// failure once every job has ended. The measuring threads of the whole process run at most one job per core at
// once, so the pieces of a kit measured side by side keep no more takes' audio in memory than there are cores.
// Any thread; a job must not call it again.
void measureInParallel(std::size_t count, const std::function<void(std::size_t)>& job);

// The most jobs measureInParallel runs at once in this process.
int measuringCores();
} // namespace halvek::sampler
