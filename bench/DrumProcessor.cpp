// The product's processor with a large generated kit (12 pieces, 8
// microphones, 4 velocity layers, 4 round robins): render throughput at block
// sizes 64 and 512, reported as voices x microphone channels that one second of
// CPU renders in real time, with the CPU of every thread of the process and of
// the rendering thread per second of audio, and the engine's CPU against the
// floor: the same voice x microphone streams mixed from memory by plain gain
// multiply-adds. Also the time (wall and CPU) from a kit request to a playable
// kit and to a fully loaded kit.
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"
#include "tools/ProcessUsage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace halvek;

namespace
{
// The large kit, written once per process into the temporary folder and removed at exit.
class LargeKit
{
public:
    LargeKit()
    {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::filesystem::path(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") /
                 ("tavu-bench-kit-" + std::to_string(::getpid()));
        const auto options = fixtures::largeKitOptions();
        kit = fixtures::writeDemoKit(folder.string(), options);
        longestChannel = (int)(3.0 * options.lengthScale * options.sampleRate) + 1024;
    }
    ~LargeKit()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    fixtures::DemoKit kit;
    int longestChannel = 0; // frames of the kit's longest sample, about
};

const LargeKit& largeKit()
{
    static const LargeKit kit;
    return kit;
}

std::unique_ptr<drums::DrumProcessor> makeProcessor(double rate, int block)
{
    juce::MessageManager::getInstance();
    std::unique_ptr<drums::DrumProcessor> processor(
        dynamic_cast<drums::DrumProcessor*>(createTavuProcessor(juce::AudioProcessor::wrapperType_Undefined)));
    processor->setNonRealtime(true);
    processor->prepareToPlay(rate, block);
    return processor;
}

// The floor: per block, `streams` mono sources read from memory at their own positions, each added to one of
// two outputs with a gain. Returns the CPU seconds of the calling thread.
double floorKernel(const std::vector<int>& streamsPerBlock, int block, int sourceFrames)
{
    constexpr int sources = 64;
    std::vector<std::vector<float>> source((size_t)sources, std::vector<float>((size_t)sourceFrames));
    unsigned seed = 1;
    for (auto& s : source)
        for (auto& v : s)
        {
            seed = seed * 1664525u + 1013904223u;
            v = (float)(seed >> 8) / 8388608.0f - 1.0f;
        }
    std::vector<std::vector<float>> out(2, std::vector<float>((size_t)block));
    const double start = tools::threadCpuSeconds();
    std::int64_t position = 0;
    for (const int streams : streamsPerBlock)
    {
        for (auto& o : out)
            std::fill(o.begin(), o.end(), 0.0f);
        for (int s = 0; s < streams; ++s)
        {
            const auto& from = source[(size_t)(s % sources)];
            const auto offset = (size_t)((position + (std::int64_t)s * 977) % (sourceFrames - block));
            const float gain = 0.5f + 0.001f * (float)s;
            float* to = out[(size_t)(s & 1)].data();
            const float* x = from.data() + offset;
            for (int i = 0; i < block; ++i)
                to[i] += gain * x[i];
        }
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        position += block;
    }
    return tools::threadCpuSeconds() - start;
}

void renderThroughput(benchmark::State& state)
{
    const int block = (int)state.range(0);
    const double rate = 48000.0;
    const auto& kit = largeKit();
    auto processor = makeProcessor(rate, block);
    processor->kitSession().loadKit(juce::String(kit.kit.description));
    processor->waitUntilReady(300.0);
    if (! processor->kitSession().isKitReady())
    {
        state.SkipWithError("the kit did not become ready");
        return;
    }
    // Measured with every sample in: no loader thread runs while the blocks are timed.
    while (processor->kitSession().isKitLoading())
        processor->tick();
    processor->setNonRealtime(false);

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const int notesEvery = juce::jmax(1, 2400 / block); // a hit about every 50 ms
    std::int64_t blocks = 0;
    double voiceChannelFrames = 0.0;
    std::vector<int> streamsPerBlock;
    streamsPerBlock.reserve(1u << 20);
    const double processCpu = tools::processCpuSeconds(), threadCpu = tools::threadCpuSeconds();
    for (auto _ : state)
    {
        midi.clear();
        if (blocks % notesEvery == 0)
        {
            const auto& [trigger, note] = kit.kit.notes[(size_t)(blocks / notesEvery) % kit.kit.notes.size()];
            midi.addEvent(juce::MidiMessage::noteOn(10, note, (juce::uint8)(40 + (blocks * 7) % 87)), 0);
        }
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        const int streams = (int)processor->blockRenderer().activeVoiceCount.load() * kit.kit.microphones;
        voiceChannelFrames += (double)streams * block;
        if (streamsPerBlock.size() < streamsPerBlock.capacity())
            streamsPerBlock.push_back(streams);
        ++blocks;
    }
    const double engineAll = tools::processCpuSeconds() - processCpu;
    const double engineMain = tools::threadCpuSeconds() - threadCpu;
    const double audioSeconds = (double)blocks * block / rate;
    state.counters["cpu_all_per_audio_s"] = engineAll / audioSeconds;
    state.counters["cpu_main_per_audio_s"] = engineMain / audioSeconds;
    const double floor = floorKernel(streamsPerBlock, block, kit.longestChannel);
    const double recorded = (double)streamsPerBlock.size() / (double)blocks;
    state.counters["floor_cpu_per_audio_s"] = floor / (audioSeconds * recorded);
    state.counters["engine_over_floor"] = floor > 0.0 ? engineAll * recorded / floor : 0.0;
    // Processed frames over the CPU time: how many voice x microphone channels run in real time per CPU second.
    state.counters["voice_mic_channels"] = benchmark::Counter(voiceChannelFrames / rate, benchmark::Counter::kIsRate);
    state.counters["realtime_x"] = benchmark::Counter((double)blocks * block / rate, benchmark::Counter::kIsRate);
}

// From the request to the first playable block, and to every sample loaded.
void timeToKit(benchmark::State& state)
{
    const bool fully = state.range(0) != 0;
    const auto& kit = largeKit();
    double cpu = 0.0;
    for (auto _ : state)
    {
        auto processor = makeProcessor(48000.0, 512);
        const auto start = std::chrono::steady_clock::now();
        const double startCpu = tools::processCpuSeconds();
        processor->kitSession().loadKit(juce::String(kit.kit.description));
        processor->waitUntilReady(300.0);
        if (! processor->kitSession().isKitReady())
        {
            state.SkipWithError("the kit did not become ready");
            return;
        }
        if (fully)
            while (processor->kitSession().isKitLoading())
                processor->tick();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += tools::processCpuSeconds() - startCpu;
    }
    // CPU seconds of every thread of the process per load.
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
} // namespace

BENCHMARK(renderThroughput)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(timeToKit)->ArgName("fully")->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
