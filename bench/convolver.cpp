// Cost of the partitioned convolver on a 20 s stereo impulse response at
// 48 kHz: the mean and, what decides dropouts, the worst single callback.
#include "bench/CallbackTimes.h"
#include "fx/reverb/ConvolutionEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int responseLength = 20 * 48000;

std::vector<float> response(std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> h(responseLength);
    for (int i = 0; i < responseLength; ++i)
        h[static_cast<std::size_t>(i)] = dist(rng) * static_cast<float>(std::exp(-6.9 * i / responseLength));
    return h;
}

// Two engines as the impulse-response reverb runs them: one per input
// channel, phases 0 and 0.5.
void stereoResponse(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    const auto left = response(1);
    const auto right = response(2);
    halvek::fx::ConvolutionEngine a, b;
    const float* l[] = {left.data()};
    const float* r[] = {right.data()};
    const int lengths[] = {responseLength};
    a.setup(l, lengths, 1, 0.0f);
    b.setup(r, lengths, 1, 0.5f);

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> inL(static_cast<std::size_t>(block)), inR(inL.size()), outL(inL.size()), outR(inL.size());
    for (auto& x : inL)
        x = dist(rng);
    for (auto& x : inR)
        x = dist(rng);
    float* oa[] = {outL.data()};
    float* ob[] = {outR.data()};

    // One second untimed first: the worst callback of interest is that of the
    // steady state, not the first touch of every page and code path.
    for (int done = 0; done < static_cast<int>(rate); done += block)
    {
        a.process(inL.data(), oa, block);
        b.process(inR.data(), ob, block);
    }

    halvek::bench::CallbackTimes times(state);
    for (auto _ : state)
    {
        times.time(state,
                   [&]
                   {
                       a.process(inL.data(), oa, block);
                       b.process(inR.data(), ob, block);
                   });
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    times.report(state, block, rate);
}
} // namespace

// Ten seconds of audio per size, so that every stage completes many blocks.
BENCHMARK(stereoResponse)->Arg(32)->Iterations(15000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(stereoResponse)->Arg(64)->Iterations(7500)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(stereoResponse)->Arg(512)->Iterations(940)->UseManualTime()->Unit(benchmark::kMicrosecond);
