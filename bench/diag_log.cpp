// Cost of a diagnostics line on the writing thread (any thread may log, the
// audio thread included) and of draining a full ring on the message thread.
#include "processor/DiagLog.h"

#include <benchmark/benchmark.h>

#include <memory>

static void diagPrintLine(benchmark::State& state)
{
    auto log = std::make_unique<halvek::DiagLog>();
    int n = 0;
    // Undrained lines are simply overwritten in the ring, as between two drains.
    for (auto _ : state)
        halvek::drums::diagPrint(*log, "[%d] voice %d stolen after %.1f ms", 1, ++n, 12.5);
}
BENCHMARK(diagPrintLine);

static void drainFullRing(benchmark::State& state)
{
    auto log = std::make_unique<halvek::DiagLog>();
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 1024; ++i)
            halvek::drums::diagPrint(*log, "kit loaded: %d", i);
        state.ResumeTiming();
        log->drain();
    }
}
BENCHMARK(drainFullRing);
