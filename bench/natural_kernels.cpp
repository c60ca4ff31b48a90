// Cost per sample of the natural player's inner loops: the gain-ramp mixers
// over a 512-sample slice and the band split of 1 to 8 microphones (with and
// without the resonance band). Items are samples (per microphone for the split).
#include "engine/NaturalPlayer.h"
#include "engine/RenderKernels.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace halvek::sampler;

namespace
{
constexpr int slice = 512;

// Repeatable noise in [-1, 1), one slice long. The seed is taken by value, so equal seeds give
// equal signals and callers pass different ones to get different inputs.
std::vector<float> signal(unsigned seed)
{
    std::vector<float> x(slice);
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return x;
}

// Runs one mixer over the same two inputs with the same arguments each time. The mixer is a
// template parameter, so the compiler can inline the lambda and the call adds little to the
// kernel's cost.
template <typename Mix> void runMixer(benchmark::State& state, Mix mix)
{
    const auto a = signal(1), b = signal(2);
    // Zeroed once, before the loop, so that clearing is not measured with the kernel.
    std::vector<float> out(slice, 0.0f);
    for (auto _ : state)
    {
        mix(out.data(), a.data(), b.data());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat memory as read here, so the stores into out cannot be dropped
        // or merged across iterations.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * slice);
}

void mixerTwo(benchmark::State& state)
{
    runMixer(state, [](float* o, const float* a, const float* b)
             { mixGeometric2(o, a, b, 0, slice, 0.9f, 0.99999f, 0.8f, 0.9999f); });
}
void mixerTwoFading(benchmark::State& state)
{
    // A fade covers at most 96 samples; the kernel is measured on the slice all the same.
    runMixer(state, [](float* o, const float* a, const float* b)
             { mixGeometric2Fading(o, a, b, 0, slice, 0.9f, 0.99999f, 0.8f, 0.9999f, slice, 0); });
}
void mixerOne(benchmark::State& state)
{
    // The third pointer is unnamed because a one-input mixer ignores it; the lambda still takes it
    // to fit runMixer's call.
    runMixer(state, [](float* o, const float* a, const float*) { mixGeometric(o, a, 0, slice, 0.9f, 0.99999f); });
}
void mixerOneFading(benchmark::State& state)
{
    runMixer(state, [](float* o, const float* a, const float*)
             { mixGeometricFading(o, a, 0, slice, 0.9f, 0.9999f, slice, 0); });
}
void mixerLinear(benchmark::State& state)
{
    runMixer(state, [](float* o, const float* a, const float*) { mixLinear(o, a, 0, slice, 0.9f, -1e-4f); });
}
void mixerLinearFading(benchmark::State& state)
{
    runMixer(state,
             [](float* o, const float* a, const float*) { mixLinearFading(o, a, 0, slice, 0.9f, -1e-4f, slice, 0); });
}

void split(benchmark::State& state)
{
    const int mics = static_cast<int>(state.range(0));
    const bool resonance = state.range(1) != 0;
    Slot::Settings settings;
    settings.channels = mics;
    settings.playFromFiles = true;
    // A single voice suffices, and the pool must hold at least this one for index 0 below to be
    // valid.
    settings.voices = 1;
    settings.bandLowHz = 80.0f;
    settings.bandHighHz = 150.0f;
    Slot slot(settings, 48000.0);
    std::vector<std::pair<std::int32_t, std::int32_t>> list;
    for (int m = 0; m < mics; ++m)
        list.emplace_back(m, 0);
    NaturalPlayer player(slot, list);
    auto& voice = player.activePool()[0];
    // The voice is not started through the player here, so its band-pass sections are filled by
    // hand from the slot's design. The shorter of the two lists sets the bound, so neither is
    // overrun.
    for (std::size_t s = 0; s < slot.pitchBand.sections.size() && s < voice.bandPass.size(); ++s)
        voice.bandPass[s] = slot.pitchBand.sections[s];
    std::vector<std::vector<float>> in;
    std::vector<const float*> inputs;
    // Seeds 10, 11 and so on give each microphone its own noise.
    for (int m = 0; m < mics; ++m)
        in.push_back(signal(10u + static_cast<unsigned>(m)));
    for (auto& x : in)
        inputs.push_back(x.data());
    for (auto _ : state)
    {
        // The same voice goes in each time, so any filter state it holds carries on from slice to
        // slice, as in a continuous sound.
        player.splitBands(voice, resonance, inputs.data(), 0, slice);
        benchmark::DoNotOptimize(player.componentA(0));
        benchmark::ClobberMemory();
    }
    // With 8 microphones an iteration counts 4096 items, so the time per item shows what splitting
    // several at once gains over one.
    state.SetItemsProcessed(state.iterations() * slice * mics);
}
} // namespace

BENCHMARK(mixerTwo);
BENCHMARK(mixerTwoFading);
BENCHMARK(mixerOne);
BENCHMARK(mixerOneFading);
BENCHMARK(mixerLinear);
BENCHMARK(mixerLinearFading);
// Every microphone count is paired with the resonance band off (0) and on (1), eight runs in all.
BENCHMARK(split)->ArgsProduct({{1, 4, 5, 8}, {0, 1}});
