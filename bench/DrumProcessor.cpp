// The product's processor with a large generated kit (12 pieces, 8
// microphones, 4 velocity layers, 4 round robins): render throughput at block
// sizes 64 and 512, reported as voices x microphone channels that one second of
// CPU renders in real time, and the time from a kit request to a playable kit
// and to a fully loaded kit.
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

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
        fixtures::DemoKitOptions options;
        options.name = "Bench Kit";
        options.extraPieces = 4;
        options.extraMics = 5;
        options.layers = 4;
        options.robins = 4;
        options.lengthScale = 0.5;
        kit = fixtures::writeDemoKit(folder.string(), options);
    }
    ~LargeKit()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    fixtures::DemoKit kit;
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
    processor->setNonRealtime(false);

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const int notesEvery = juce::jmax(1, 2400 / block); // a hit about every 50 ms
    std::int64_t blocks = 0;
    double voiceChannelFrames = 0.0;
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
        voiceChannelFrames += (double)processor->blockRenderer().activeVoiceCount.load() * kit.kit.microphones * block;
        ++blocks;
    }
    // Processed frames over the CPU time: how many voice x microphone channels run in real time per CPU second.
    state.counters["voice_mic_channels"] = benchmark::Counter(voiceChannelFrames / rate, benchmark::Counter::kIsRate);
    state.counters["realtime_x"] = benchmark::Counter((double)blocks * block / rate, benchmark::Counter::kIsRate);
}

// From the request to the first playable block, and to every sample loaded.
void timeToKit(benchmark::State& state)
{
    const bool fully = state.range(0) != 0;
    const auto& kit = largeKit();
    for (auto _ : state)
    {
        auto processor = makeProcessor(48000.0, 512);
        const auto start = std::chrono::steady_clock::now();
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
    }
}
} // namespace

BENCHMARK(renderThroughput)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(timeToKit)->ArgName("fully")->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
