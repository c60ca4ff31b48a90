/*
 * Times the Magneto module in two ways: processing a loud two-tone signal block by block at each
 * of three quality settings, and rebuilding its circuit. The processing run prepares one module
 * and a looped source of 64 blocks, then copies one block into both channels per iteration,
 * because the module works in place; that copy is part of the time. The rebuild run prepares the
 * module once and repeats the engine's rebuild alone.
 */
#include "fx/modules/Magneto.h"
#include "fx/Module.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using halvek::fx::Magneto;

// Nanoseconds per stereo sample frame with the circuit clipping hard: the
// Newton solve works hardest when every diode branch conducts.
void magnetoHot(benchmark::State& state)
{
    const int quality = static_cast<int>(state.range(0));
    constexpr int block = 256;
    constexpr double rate = 48000.0;
    auto m = std::make_unique<Magneto>();
    m->setParameter(Magneto::quality, static_cast<float>(quality));
    m->setParameter(Magneto::drive, 18.0f);
    m->setParameter(Magneto::overallMode, 2.0f);
    m->prepare(rate, block);

    std::vector<float> source(static_cast<std::size_t>(block) * 64);
    // The two sines together stay within 1.2, somewhat beyond full scale, before the drive is
    // applied.
    for (std::size_t n = 0; n < source.size(); ++n)
        source[n] = static_cast<float>(0.9 * std::sin(2.0 * std::numbers::pi * 110.0 * static_cast<double>(n) / rate) +
                                       0.3 * std::sin(2.0 * std::numbers::pi * 2300.0 * static_cast<double>(n) / rate));
    std::vector<float> left(block), right(block);
    std::size_t offset = 0;
    for (auto _ : state)
    {
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(offset), block, left.begin());
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(offset), block, right.begin());
        halvek::fx::runModule(*m, {}, left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        // The source length is a multiple of the block, so the offset goes from 16128 back to 0
        // and no copy runs past the end. Keep that multiple when changing either size.
        offset = (offset + block) % source.size();
    }
    state.SetItemsProcessed(state.iterations() * block);
    // kIsRate divides the value by the measured seconds and kInvert turns the quotient over, which
    // leaves nanoseconds per frame: 1000 iterations in 0.256 s give 0.000256 / 0.256 = 0.001,
    // inverted 1000 ns.
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * block * 1e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(magnetoHot)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A circuit rebuild: both discretisations, as a settings change costs on the audio thread.
void magnetoRebuild(benchmark::State& state)
{
    auto m = std::make_unique<Magneto>();
    m->prepare(48000.0, 256);
    for (auto _ : state)
        m->getEngine().rebuild(true);
}
BENCHMARK(magnetoRebuild)->Unit(benchmark::kMicrosecond);
} // namespace
