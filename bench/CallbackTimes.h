// Per-callback timing for the real-time benchmarks: the mean, and what decides
// dropouts, the worst single callback and the 99.9th percentile.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvek::bench
{
class CallbackTimes
{
public:
    explicit CallbackTimes(const benchmark::State& state)
    {
        times.reserve(static_cast<std::size_t>(state.max_iterations));
    }

    // Times one callback and hands its time to the benchmark's manual clock.
    template <typename Callback> void time(benchmark::State& state, Callback&& callback)
    {
        const auto start = std::chrono::steady_clock::now();
        callback();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        worst = std::max(worst, took.count());
        total += took.count();
        times.push_back(took.count());
    }

    // The worst callback also catches preemption on a loaded machine, which the
    // 99.9th percentile mostly leaves out.
    void report(benchmark::State& state, int block, double rate)
    {
        state.counters["worst_us"] = worst * 1e6;
        if (! times.empty())
        {
            const auto rank = times.begin() + static_cast<std::ptrdiff_t>(times.size() * 999 / 1000);
            std::nth_element(times.begin(), rank, times.end());
            state.counters["p999_us"] = *rank * 1e6;
        }
        const auto callbacks = std::max<std::size_t>(times.size(), 1);
        state.counters["mean_us"] = total / static_cast<double>(callbacks) * 1e6;
        state.counters["budget_us"] = block / rate * 1e6;
    }

private:
    std::vector<double> times;
    double worst = 0.0;
    double total = 0.0;
};
} // namespace halvek::bench
