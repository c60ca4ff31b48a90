// Cost of the voice dampers in one 512-sample chunk: every damper of the pool
// on a voice of 8 channels, ringing (band gains only) or choked (four-band
// split and per-band decay), each channel alone or all of them together.
#include "engine/VoiceDamper.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

using namespace halvek::sampler;

namespace
{
constexpr int dampers = 64;
// The list of kinds in run has eight entries, one per channel, and must be changed along with this
// count.
constexpr int channels = VoiceDamper::maxChannels;
constexpr int chunk = 512;

void run(benchmark::State& state, bool choked, bool together = false)
{
    // Built before the dampers, since attach and rampBandGains take values from it, and shared
    // read-only by the whole pool.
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
        // The unsigned product wraps, which gives the same noise in every run. The upper 24 bits,
        // divided by 2^23 and lowered by 1, lie in [-1, 1): seed 1 becomes 1015568748, shifted
        // 3967065, and the first sample is about -0.527.
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    std::vector<float> buffer(chunk);
    std::vector<std::vector<float>> buffers(channels, signal);
    std::array<float*, channels> rows{};
    // These pointers stay valid through the loop because the refill assigns vectors of equal
    // length, which reuses their storage.
    for (int c = 0; c < channels; ++c)
        rows[static_cast<std::size_t>(c)] = buffers[static_cast<std::size_t>(c)].data();
    const std::array<float, channels> scales{};
    std::array<std::uint64_t, channels> quiet{};
    // Sets the flush-to-zero and denormals-are-zero bits of the SSE control register, so that
    // denormal results and inputs count as zero.
    if (state.range(0) != 0)
        _mm_setcsr(_mm_getcsr() | 0x8040);
    for (auto _ : state)
    {
        for (auto& d : *pool)
        {
            if (together)
            {
                // The dampers work on writable buffers, so each one gets the signal afresh instead
                // of its predecessor's output. The copy is timed here and in the
                // channel-by-channel branch alike, which keeps the two comparable.
                for (auto& b : buffers)
                    b = signal;
                d.processChannels(shared, 0.7f, rows.data(), scales.data(), channels, chunk, quiet.data());
                benchmark::DoNotOptimize(buffers.front().data());
            }
            else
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
    // One iteration counts 64 * 8 * 512 = 262144 items, so the time per item is that of one sample
    // of one channel.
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
void chokedDecayTogether(benchmark::State& state)
{
    run(state, true, true);
}
} // namespace

BENCHMARK(ringing)->Unit(benchmark::kMicrosecond)->Arg(0);
BENCHMARK(chokedDecay)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(chokedDecayTogether)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
