// Cost of the colour modules per stereo sample: 512-sample blocks at 48 kHz.
#include "fx/modules/Saturation.h"
#include "fx/modules/Tape.h"
#include "fx/modules/Transient.h"
#include "fx/modules/TubeDrive.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace halvek::fx;

namespace
{
// The buffers, the prepare call and each runModule call share this size, so a module gets blocks
// exactly as long as it was prepared for.
constexpr int blockSize = 512;

// Each pair in values is a parameter index and its setting, applied before prepare; parameters not
// listed keep the module's defaults.
template <typename M> void runModuleBench(benchmark::State& state, std::initializer_list<std::pair<int, float>> values)
{
    auto module = std::make_unique<M>();
    for (auto [index, value] : values)
        module->setParameter(index, value);
    module->prepare(48000.0, blockSize);
    std::vector<float> left(blockSize), right(blockSize);
    long long samples = 0;
    // The sine is rewritten inside the timed loop, so its cost is part of the figure. Its phase
    // runs on from samples, which keeps the signal continuous from block to block.
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] =
                static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(samples + i)));
        runModule(*module, {}, left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
        samples += blockSize;
    }
    // The inverted rate is seconds per sample, and the console's SI suffix makes it nanoseconds:
    // 512000 samples in 0.01024 s give 2e-8, shown as 20n.
    state.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void TapeHysteresis(benchmark::State& s)
{
    runModuleBench<Tape>(s, {{0, 12.0f}});
}
static void TapeRiredid(benchmark::State& s)
{
    // Parameter 0 matches TapeHysteresis, so the difference between the two results is the cost of
    // parameter 3 at 1.
    runModuleBench<Tape>(s, {{0, 12.0f}, {3, 1.0f}});
}
static void TubeDriveTriode(benchmark::State& s)
{
    runModuleBench<TubeDrive>(s, {{0, 0.7f}});
}
static void SaturationHalf(benchmark::State& s)
{
    runModuleBench<Saturation>(s, {{0, 0.5f}});
}
static void TransientDifferential(benchmark::State& s)
{
    runModuleBench<Transient>(s, {{0, 50.0f}, {4, 0.0f}});
}
static void TransientClassic(benchmark::State& s)
{
    runModuleBench<Transient>(s, {{0, 50.0f}, {3, 1.0f}});
}

BENCHMARK(TapeHysteresis);
BENCHMARK(TapeRiredid);
BENCHMARK(TubeDriveTriode);
BENCHMARK(SaturationHalf);
BENCHMARK(TransientDifferential);
BENCHMARK(TransientClassic);
