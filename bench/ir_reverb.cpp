// The impulse-response reverb with a 20 s response at 48 kHz, per callback:
// mean and worst single callback, for a stereo and a true-stereo response.
#include "bench/CallbackTimes.h"
#include "fx/modules/IrReverb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// Builds decaying noise from a fixed seed, so each run convolves with the same response. The
// channels draw from one generator in turn and therefore differ from each other.
std::shared_ptr<const halvek::fx::AudioAsset> response(int channels)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const int length = 20 * 48000;
    auto asset = std::make_shared<halvek::fx::AudioAsset>();
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float> h(static_cast<std::size_t>(length));
        // The envelope falls from 1 to exp(-6.9), about 0.001 or -60 dB, at the end; halfway, at
        // sample 480000, it is about 0.032.
        for (int i = 0; i < length; ++i)
            h[static_cast<std::size_t>(i)] = dist(rng) * static_cast<float>(std::exp(-6.9 * i / length));
        asset->channels.push_back(std::move(h));
    }
    // The asset becomes const on return, so the reverb can share it but not alter it through this
    // pointer.
    return asset;
}

void irReverb(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    halvek::fx::IrReverb reverb;
    reverb.prepare(rate, block);
    reverb.setAsset(0, response(channels));
    reverb.setParameter(halvek::fx::IrReverb::mix, 0.3f);
    reverb.setParameter(halvek::fx::IrReverb::lowcut, 80.0f);

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> input(static_cast<std::size_t>(block));
    for (auto& x : input)
        x = dist(rng);
    std::vector<float> left(input), right(input);

    // One second untimed first, so that the steady state is measured.
    for (int done = 0; done < static_cast<int>(rate); done += block)
        halvek::fx::runModule(reverb, {}, left.data(), right.data(), block);

    halvek::bench::CallbackTimes times(state);
    for (auto _ : state)
    {
        // runModule writes its output over its input, so both channels are restored first;
        // otherwise each callback would be fed the previous one's output. The copies stay outside
        // the timed lambda and do not count.
        std::copy(input.begin(), input.end(), left.begin());
        std::copy(input.begin(), input.end(), right.begin());
        times.time(state, [&] { halvek::fx::runModule(reverb, {}, left.data(), right.data(), block); });
        benchmark::DoNotOptimize(left.data());
    }
    times.report(state, block, rate);
}
} // namespace

// Ten seconds of audio per case; arguments: block size, response channels.
BENCHMARK(irReverb)->Args({32, 2})->Iterations(15000)->UseManualTime()->Unit(benchmark::kMicrosecond);
// The iteration count must follow the block size: 7500 * 64 = 480000 frames, ten seconds at 48
// kHz. It is fixed because a worst case depends on how many callbacks were seen.
BENCHMARK(irReverb)->Args({64, 2})->Iterations(7500)->UseManualTime()->Unit(benchmark::kMicrosecond);
// 480000 / 512 is 937.5, rounded up to 940 callbacks.
BENCHMARK(irReverb)->Args({512, 2})->Iterations(940)->UseManualTime()->Unit(benchmark::kMicrosecond);
// The same three block sizes with four response channels, the true-stereo case.
BENCHMARK(irReverb)->Args({32, 4})->Iterations(15000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(irReverb)->Args({64, 4})->Iterations(7500)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(irReverb)->Args({512, 4})->Iterations(940)->UseManualTime()->Unit(benchmark::kMicrosecond);
