// Cost of reading the microphones of one hit at a host rate other than the samples' (48 kHz samples at
// 44.1 kHz), per quality, against reading them as recorded: eight mono files read in step in 512-frame
// blocks, sharing their interpolation kernels, read one after another and read together (as a voice reads its files).
// Reported per microphone frame.
#include "sampler/SampleReader.h"
#include "sampler/SincTable.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace halvek::sampler;

namespace
{
constexpr int files = 8;
constexpr int block = 512;
constexpr int frames = 3 * 48000;

void readInStep(benchmark::State& state, double ratio, bool together)
{
    const int quality = static_cast<int>(state.range(0));
    std::vector<std::vector<std::vector<float>>> audio(files, std::vector<std::vector<float>>(1));
    unsigned seed = 1;
    for (auto& file : audio)
        for (auto& channel : file)
        {
            channel.resize(frames);
            for (auto& x : channel)
            {
                seed = seed * 1664525u + 1013904223u;
                x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            }
        }
    std::vector<ReadableSample> samples;
    for (const auto& file : audio)
        samples.push_back(ReadableSample::ofFloats(file));
    const SincTable* table = SincTable::pick(quality, ratio);
    std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(2, block, 32)));
    KernelCache cache(block);
    std::vector<float> out(block);
    float* rows[2] = {out.data(), out.data()};
    std::vector<SampleReader> readers;
    std::int64_t made = 0;
    for (auto _ : state)
    {
        if (readers.empty() || readers.front().position() + block * ratio >= frames)
        {
            readers.clear();
            for (const auto& sample : samples)
                readers.emplace_back(sample, table, ratio, 0.0);
        }
        if (together)
        {
            SampleReader* all[files];
            float* const* destinations[files];
            std::int32_t produced[files];
            for (int f = 0; f < files; ++f)
            {
                all[f] = &readers[static_cast<std::size_t>(f)];
                destinations[f] = rows;
            }
            SampleReader::readInStep(all, destinations, files, block, scratch.data(),
                                     static_cast<int32_t>(scratch.size()), &cache, produced);
            benchmark::DoNotOptimize(out.data());
        }
        else
            for (auto& reader : readers)
            {
                reader.read(rows, block, scratch.data(), static_cast<int32_t>(scratch.size()), &cache);
                benchmark::DoNotOptimize(out.data());
            }
        made += files * block;
    }
    state.SetItemsProcessed(made);
}

void at44100(benchmark::State& state)
{
    readInStep(state, 48000.0 / 44100.0, false);
}
void at44100Together(benchmark::State& state)
{
    readInStep(state, 48000.0 / 44100.0, true);
}
void asRecorded(benchmark::State& state)
{
    readInStep(state, 1.0, false);
}
} // namespace

BENCHMARK(at44100)->ArgName("quality")->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(at44100Together)->ArgName("quality")->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(asRecorded)->ArgName("quality")->Arg(1);
