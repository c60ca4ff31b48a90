// The algorithmic reverb: cost per callback of its two characters, and the
// cost of rebuilding the short character's table, which runs on the message
// thread whenever the scale minimum changes.
#include "bench/CallbackTimes.h"
#include "fx/modules/FdnReverb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
void reverbCallback(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    const float mode = static_cast<float>(state.range(1));
    halvek::fx::FdnReverb reverb;
    reverb.prepare(48000.0, block);
    reverb.setParameter(halvek::fx::FdnReverb::mode, mode);
    reverb.setParameter(halvek::fx::FdnReverb::size, 0.6f);
    reverb.setParameter(halvek::fx::FdnReverb::mix, 0.3f);

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> input(static_cast<std::size_t>(block));
    for (auto& x : input)
        x = dist(rng);
    std::vector<float> left(input), right(input);
    for (int done = 0; done < 48000; done += block)
        halvek::fx::runModule(reverb, {}, left.data(), right.data(), block);

    halvek::bench::CallbackTimes times(state);
    for (auto _ : state)
    {
        std::copy(input.begin(), input.end(), left.begin());
        std::copy(input.begin(), input.end(), right.begin());
        times.time(state, [&] { halvek::fx::runModule(reverb, {}, left.data(), right.data(), block); });
        benchmark::DoNotOptimize(left.data());
    }
    times.report(state, block, 48000.0);
}

// As in prepare: resampling the stored response, then the nine variants.
void shortTableBuild(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(halvek::fx::buildShortVariants(rate, 0.55f));
}

// As in housekeeping after a change of the scale minimum: the response is
// already at the engine rate.
void shortTableRebuild(benchmark::State& state)
{
    const auto response = halvek::fx::resampleShortResponse(static_cast<double>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(halvek::fx::buildShortVariants(response, 0.55f));
}
} // namespace

// Arguments: block size, character (0 short, 1 long).
BENCHMARK(reverbCallback)->Args({64, 0})->Iterations(7500)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(reverbCallback)->Args({64, 1})->Iterations(7500)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(reverbCallback)->Args({512, 0})->Iterations(940)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(reverbCallback)->Args({512, 1})->Iterations(940)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(shortTableBuild)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(shortTableRebuild)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);
