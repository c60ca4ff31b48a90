// Cost of the voice dampers in one 512-sample chunk: every damper of the pool
// on a voice of 8 channels, ringing (band gains only) or choked (four-band
// split and per-band decay).
#include "engine/VoiceDamper.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <memory>
#include <vector>

using namespace halvek::sampler;

namespace
{
constexpr int dampers = 64;
constexpr int channels = VoiceDamper::maxChannels;
constexpr int chunk = 512;

void run(benchmark::State& state, bool choked)
{
    const VoiceDamper::Shared shared(48000.0);
    auto pool = std::make_unique<std::array<VoiceDamper, dampers>>();
    const std::vector<VoiceDamper::Kind> kinds{VoiceDamper::close,    VoiceDamper::close, VoiceDamper::overhead,
                                               VoiceDamper::overhead, VoiceDamper::room,  VoiceDamper::room,
                                               VoiceDamper::close,    VoiceDamper::close};
    const std::vector<std::array<float, 4>> bands(channels, {1.0f, 0.8f, 0.5f, 0.3f});
    for (auto& d : *pool)
    {
        d.attach(kinds, {1.0f, 0.8f, 0.5f, 0.3f}, bands, shared.others);
        d.followedLevel = 0.01f;
        d.rampBandGains({0.9f, 0.9f, 0.9f, 0.9f}, shared.rampBlocks);
        if (choked)
            d.choke(0.7f);
    }
    std::vector<float> signal(chunk);
    unsigned seed = 1;
    for (auto& x : signal)
    {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    std::vector<float> buffer(chunk);
    if (state.range(0) != 0)
        _mm_setcsr(_mm_getcsr() | 0x8040);
    for (auto _ : state)
    {
        for (auto& d : *pool)
        {
            for (int c = 0; c < channels; ++c)
            {
                buffer = signal;
                benchmark::DoNotOptimize(d.processChannel(shared, 0.7f, c, buffer.data(), chunk));
            }
            if (d.choked)
                d.samplesSinceChoke = (d.samplesSinceChoke + chunk) % 48000;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * dampers * channels * chunk);
}

void ringing(benchmark::State& state)
{
    run(state, false);
}
void chokedDecay(benchmark::State& state)
{
    run(state, true);
}
} // namespace

BENCHMARK(ringing)->Unit(benchmark::kMicrosecond)->Arg(0);
BENCHMARK(chokedDecay)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
