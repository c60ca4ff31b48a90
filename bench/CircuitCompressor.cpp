// Cost of the bus compressor per stereo sample at its worst setting (attack
// "0.1", which solves the feedback loop within every sample), 512-sample blocks.
#include "fx/modules/BusComp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace halvek::fx;

static void BusCompAttack(benchmark::State& state)
{
    BusComp bus;
    bus.setParameter(0, -20.0f);
    bus.setParameter(2, static_cast<float>(state.range(0)));
    bus.prepare(48000.0, 512);
    std::vector<float> left(512), right(512);
    long long samples = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 512; ++i)
            left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] =
                static_cast<float>(0.8 * std::sin(0.02 * static_cast<double>(samples + i)));
        runModule(bus, {}, left.data(), right.data(), 512);
        benchmark::DoNotOptimize(left.data());
        samples += 512;
    }
    state.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BusCompAttack)->Arg(0)->Arg(3);
