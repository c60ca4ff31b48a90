// The product's processor with a large generated kit (12 pieces, 8
// microphones, 4 velocity layers, 4 round robins; with TAVU_BENCH_KIT=eight
// the eight-channel kit of 24-bit samples instead): render throughput at block
// sizes 64 and 512, reported as voices x microphone channels that one second of
// CPU renders in real time, with the CPU of every thread of the process and of
// the rendering thread per second of audio, and the engine's CPU against the
// floor: the same voice x microphone streams mixed from memory by plain gain
// multiply-adds. A host's bounce against real-time mode at 44.1, 48 and 96 kHz,
// and a 44.1 kHz block against a 48 kHz one in each mode, timed in turns. Also
// the time (wall and CPU) from a kit request to a playable kit and to a fully
// loaded kit. And the benchmarks' notes played in real time at block 64, paced
// as a device would call, with the render thread at real-time priority where
// the system allows it: every block's wall and thread CPU time, and for each
// block late for its device the cause, the engine (its own CPU past the
// budget, or a wait of its own: the thread blocked) or the system (the thread
// was held off the processor), with what the disk streamer did meanwhile.
#include "kithost/LoadedKit.h"
#include "product/TavuProcessor.h"
#include "sampler/DiskStreamer.h"
#include "tools/DemoKitWriter.h"
#include "tools/ProcessUsage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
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
        const char* which = std::getenv("TAVU_BENCH_KIT");
        const bool eight = which != nullptr && std::string(which) == "eight";
        const auto options = eight ? fixtures::eightMicKitOptions() : fixtures::largeKitOptions();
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
// two outputs with a gain, built at -O3 whatever the build's level, so that its loop runs on vectors. Returns the
// CPU seconds of the calling thread.
#if defined(__GNUC__) && ! defined(__clang__)
__attribute__((optimize("O3")))
#endif
double
floorKernel(const std::vector<int>& streamsPerBlock, int block, int sourceFrames)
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

// A processor at the rate and block with the large kit fully loaded (no loader thread runs while blocks are timed),
// or null when the kit did not become ready.
std::unique_ptr<drums::DrumProcessor> loadedProcessor(double rate, int block)
{
    auto processor = makeProcessor(rate, block);
    processor->kitSession().loadKit(juce::String(largeKit().kit.description));
    processor->waitUntilReady(300.0);
    if (! processor->kitSession().isKitReady())
        return nullptr;
    while (processor->kitSession().isKitLoading())
        processor->tick();
    return processor;
}

// loadedProcessor in real-time mode, or null with the benchmark skipped.
std::unique_ptr<drums::DrumProcessor> realTimeProcessor(benchmark::State& state, double rate, int block)
{
    auto processor = loadedProcessor(rate, block);
    if (processor == nullptr)
    {
        state.SkipWithError("the kit did not become ready");
        return nullptr;
    }
    processor->setNonRealtime(false);
    return processor;
}

// The note of the large kit's n-th hit, with a velocity that walks through the layers.
juce::MidiMessage hitNumber(std::int64_t n)
{
    const auto& notes = largeKit().kit.notes;
    return juce::MidiMessage::noteOn(10, notes[(size_t)n % notes.size()].second, (juce::uint8)(40 + (n * 7) % 87));
}

// Block number `block` of the benchmarks' notes, a hit every notesEvery blocks.
void playBlock(drums::DrumProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
               std::int64_t block, int notesEvery)
{
    midi.clear();
    if (block % notesEvery == 0)
        midi.addEvent(hitNumber(block / notesEvery), 0);
    processor.processBlock(buffer, midi);
    benchmark::DoNotOptimize(buffer.getReadPointer(0));
}

// One timed round of `round` blocks at the rate, after blocks enough for the voices that came before to end (a voice
// keeps the quality it started with): the CPU of every thread during the round. `blocks` counts on.
double timedRound(drums::DrumProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                  std::int64_t& blocks, double rate, int round)
{
    const int block = buffer.getNumSamples();
    const int settle = (int)(2.0 * rate) / block; // longer than the kit's longest sample
    const int notesEvery = juce::jmax(1, (int)(rate * 0.05) / block);
    double start = 0.0;
    for (int b = -settle; b < round; ++b, ++blocks)
    {
        if (b == 0)
            start = tools::processCpuSeconds();
        playBlock(processor, buffer, midi, blocks, notesEvery);
    }
    return tools::processCpuSeconds() - start;
}

void renderThroughput(benchmark::State& state)
{
    const int block = (int)state.range(0);
    const double rate = 48000.0;
    const auto& kit = largeKit();
    auto processor = realTimeProcessor(state, rate, block);
    if (processor == nullptr)
        return;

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
        playBlock(*processor, buffer, midi, blocks, notesEvery);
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

// A host's offline bounce (non-real-time, the bounce quality) against real-time mode (the play quality) on the same
// processor and notes: rounds in each mode, taking turns, timed by the CPU of every thread after the voices that
// the other mode started have ended (a voice keeps the quality it started with). The speed ratio is the real-time
// mode's CPU over the bounce's (1 is as fast, 0.25 a quarter as fast).
void bounceAgainstRealtime(benchmark::State& state)
{
    const auto rate = (double)state.range(0);
    constexpr int block = 512, round = 256;
    auto processor = loadedProcessor(rate, block);
    if (processor == nullptr)
    {
        state.SkipWithError("the kit did not become ready");
        return;
    }
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::int64_t blocks = 0;
    double cpu[2] = {0.0, 0.0}; // real time, bounce
    std::int64_t roundsRun = 0;
    for (auto _ : state)
    {
        const bool offline = (roundsRun++ & 1) != 0;
        processor->setNonRealtime(offline);
        cpu[offline ? 1 : 0] += timedRound(*processor, buffer, midi, blocks, rate, round);
    }
    const double audioPerMode = (double)(roundsRun / 2) * round * block / rate;
    if (audioPerMode <= 0.0 || cpu[1] <= 0.0)
        return;
    state.counters["realtime_cpu_per_audio_s"] = cpu[0] / audioPerMode;
    state.counters["bounce_cpu_per_audio_s"] = cpu[1] / audioPerMode;
    state.counters["bounce_speed_over_realtime"] = cpu[0] / cpu[1];
}

// A block at 44.1 kHz against one at 48 kHz, in each mode: a processor at each rate with the same kit and notes,
// rounds taking turns (real time at 44.1, at 48, bounce at 44.1, at 48), so that both rates are timed under the same
// load of the machine rather than one after the other. Each round is timed after the voices of the round before
// have ended, as in bounceAgainstRealtime; a round plays as many blocks at either rate, so the ratio of their CPU is
// that of their blocks. Reported as the median over the turns of each turn's ratio, which a burst of load on a
// shared machine moves less than it moves a sum.
void rateAgainstRate(benchmark::State& state)
{
    constexpr int block = 512, round = 256;
    const double rates[2] = {44100.0, 48000.0};
    std::unique_ptr<drums::DrumProcessor> processors[2];
    for (int r = 0; r < 2; ++r)
        if ((processors[r] = loadedProcessor(rates[r], block)) == nullptr)
        {
            state.SkipWithError("the kit did not become ready");
            return;
        }
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::int64_t blocks[2] = {0, 0};
    double cpu[2][2] = {}; // this turn's [mode: real time, bounce][rate]
    std::vector<double> ratios[2];
    std::int64_t roundsRun = 0;
    for (auto _ : state)
    {
        const int turn = (int)(roundsRun++ % 4);
        const int mode = turn / 2, r = turn % 2;
        auto& processor = *processors[r];
        processor.setNonRealtime(mode == 1);
        cpu[mode][r] = timedRound(processor, buffer, midi, blocks[r], rates[r], round);
        if (turn == 3)
            for (int m = 0; m < 2; ++m)
                if (cpu[m][1] > 0.0)
                    ratios[m].push_back(cpu[m][0] / cpu[m][1]);
    }
    const auto median = [](std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        const auto n = v.size();
        return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    };
    if (ratios[0].empty() || ratios[1].empty())
        return;
    state.counters["realtime_block_44_over_48"] = median(ratios[0]);
    state.counters["bounce_block_44_over_48"] = median(ratios[1]);
}

// Real-time mode alone at a host rate (the play quality), with the notes of bounceAgainstRealtime: one block per
// iteration, for a profiler to see the blocks of one mode and rate.
void playInRealTime(benchmark::State& state)
{
    const auto rate = (double)state.range(0);
    constexpr int block = 512;
    auto processor = realTimeProcessor(state, rate, block);
    if (processor == nullptr)
        return;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const int notesEvery = juce::jmax(1, (int)(rate * 0.05) / block);
    std::int64_t blocks = 0;
    const double start = tools::processCpuSeconds();
    for (auto _ : state)
    {
        playBlock(*processor, buffer, midi, blocks, notesEvery);
        ++blocks;
    }
    if (blocks > 0)
        state.counters["realtime_cpu_per_audio_s"] =
            (tools::processCpuSeconds() - start) / ((double)blocks * block / rate);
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
// ---- Real time without a stall

// Nanoseconds of the calling thread's CPU, and of the monotonic clock.
std::int64_t nanoseconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return (std::int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// The calling thread's context switches so far: involuntary ones (the system took the processor away) and
// voluntary ones with the pages read from the disk (the thread blocked: on a lock, a sleep or a read).
struct Switches
{
    long preempted = 0, blocked = 0;
};

Switches switches()
{
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return {};
    return {usage.ru_nivcsw, usage.ru_nvcsw + usage.ru_majflt};
}

// The calling thread at the round-robin real-time priority a device's thread gets; false where the system refuses.
bool toRealTimePriority()
{
    sched_param param{};
    param.sched_priority = std::max(1, sched_get_priority_max(SCHED_FIFO) - 10);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// One run of the benchmarks' notes in real-time mode at block 64, 48 kHz, for TAVU_STALL_SECONDS of audio (60 by
// default): block k is called at start + k budgets, or at once when the block before ended later, as a device with
// no slack calls; it is late when it ends past start + (k + 1) budgets. A late block is the engine's when its own
// CPU time exceeded the budget or the thread blocked during it (a voluntary switch or a page read from the disk:
// the audio thread never should), else the system's (the thread was held off the processor: wall time well past
// the CPU time, preempted or not scheduled). The streamer's misses, its lowest lead and its busy time during the
// run say whether it fell behind. With TAVU_STALL_LOG set to a folder, each run writes run-N.tsv there: block,
// start lateness, wall and CPU microseconds, involuntary and voluntary switches, and the cause of a late block.
void grooveWithoutStall(benchmark::State& state)
{
    constexpr int block = 64;
    constexpr double rate = 48000.0;
    const char* secondsText = std::getenv("TAVU_STALL_SECONDS");
    const double seconds = secondsText != nullptr && std::atof(secondsText) > 0.0 ? std::atof(secondsText) : 60.0;
    const auto blocks = (std::int64_t)(seconds * rate / block);
    const std::int64_t budget = (std::int64_t)(1e9 * block / rate);
    auto processor = realTimeProcessor(state, rate, block);
    if (processor == nullptr)
        return;
    auto* loaded = processor->kits().loadedKit();
    sampler::DiskStreamer* streamer =
        loaded != nullptr && loaded->engine != nullptr ? loaded->engine->diskStreamer() : nullptr;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const int notesEvery = juce::jmax(1, (int)(rate * 0.05) / block);
    struct Block
    {
        std::int64_t lateStart, wall, cpu;
        long preempted, blocked;
        int cause; // 0 on time, 1 late for the engine's work, 2 for a wait of the engine, 3 for the system
    };
    std::vector<Block> log((std::size_t)blocks);
    static int runNumber = 0;
    ++runNumber;
    for (auto _ : state)
    {
        const bool realTime = toRealTimePriority();
        const int missesBefore = streamer != nullptr ? streamer->underruns() : 0;
        const std::int64_t busyBefore = streamer != nullptr ? streamer->busyNanoseconds() : 0;
        std::int64_t late = 0, engineLate = 0, systemLate = 0, worstWall = 0, worstCpu = 0;
        std::int64_t engineWaited = 0;
        int cause = 0; // of the row of late blocks going on, as Block::cause
        const std::int64_t start = nanoseconds(CLOCK_MONOTONIC);
        for (std::int64_t k = 0; k < blocks; ++k)
        {
            const std::int64_t due = start + k * budget;
            const timespec at{(time_t)(due / 1000000000), (long)(due % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0)
            {
            }
            const Switches switchesBefore = switches();
            const std::int64_t wallBefore = nanoseconds(CLOCK_MONOTONIC);
            const std::int64_t cpuBefore = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
            playBlock(*processor, buffer, midi, k, notesEvery);
            const std::int64_t wallAfter = nanoseconds(CLOCK_MONOTONIC);
            Block& b = log[(std::size_t)k];
            const std::int64_t cpu = nanoseconds(CLOCK_THREAD_CPUTIME_ID) - cpuBefore;
            const Switches switchesAfter = switches();
            b = {wallBefore - due,
                 wallAfter - wallBefore,
                 cpu,
                 switchesAfter.preempted - switchesBefore.preempted,
                 switchesAfter.blocked - switchesBefore.blocked,
                 0};
            worstWall = std::max(worstWall, b.wall);
            worstCpu = std::max(worstCpu, b.cpu);
            // A block that is late only because the one before ended late has the cause of the first of the row.
            if (wallAfter > due + budget)
            {
                ++late;
                if (cause == 0)
                    cause = b.cpu > budget ? 1 : b.blocked > 0 ? 2 : 3;
                ++(cause == 1 ? engineLate : cause == 2 ? engineWaited : systemLate);
                b.cause = cause;
            }
            else
                cause = 0;
        }
        if (realTime)
        {
            sched_param normal{};
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        }
        state.counters["real_time_priority"] = realTime ? 1 : 0;
        state.counters["blocks"] = (double)blocks;
        state.counters["late_blocks"] = (double)late;
        state.counters["late_blocks_engine"] = (double)engineLate;
        state.counters["late_blocks_engine_waited"] = (double)engineWaited;
        state.counters["late_blocks_system"] = (double)systemLate;
        state.counters["worst_wall_over_budget"] = (double)worstWall / (double)budget;
        state.counters["worst_cpu_over_budget"] = (double)worstCpu / (double)budget;
        std::vector<std::int64_t> walls;
        walls.reserve(log.size());
        for (const auto& b : log)
            walls.push_back(b.wall);
        const auto rank = walls.begin() + (std::ptrdiff_t)(walls.size() * 999 / 1000);
        std::nth_element(walls.begin(), rank, walls.end());
        state.counters["p999_wall_over_budget"] = (double)*rank / (double)budget;
        if (streamer != nullptr)
        {
            state.counters["streamer_misses"] = streamer->underruns() - missesBefore;
            state.counters["streamer_lowest_lead_frames"] = streamer->minimumLead();
            state.counters["streamer_busy_share"] =
                (double)(streamer->busyNanoseconds() - busyBefore) / (double)(nanoseconds(CLOCK_MONOTONIC) - start);
        }
        if (const char* folder = std::getenv("TAVU_STALL_LOG"); folder != nullptr && *folder != 0)
        {
            const auto path = std::filesystem::path(folder) / ("run-" + std::to_string(runNumber) + ".tsv");
            if (FILE* f = std::fopen(path.string().c_str(), "w"))
            {
                std::fprintf(f, "block\tstart_late_us\twall_us\tcpu_us\tpreempted\tblocked\tlate\n");
                for (std::size_t k = 0; k < log.size(); ++k)
                {
                    const auto& b = log[k];
                    const char* causes[] = {"", "engine", "engine-waited", "system"};
                    std::fprintf(f, "%zu\t%.1f\t%.1f\t%.1f\t%ld\t%ld\t%s\n", k, (double)b.lateStart * 1e-3,
                                 (double)b.wall * 1e-3, (double)b.cpu * 1e-3, b.preempted, b.blocked, causes[b.cause]);
                }
                std::fclose(f);
            }
        }
    }
}
} // namespace

BENCHMARK(renderThroughput)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(bounceAgainstRealtime)
    ->ArgName("rate")
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(96000)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
// Twelve turns of the four rounds.
BENCHMARK(rateAgainstRate)->Iterations(48)->Unit(benchmark::kMillisecond);
BENCHMARK(playInRealTime)->ArgName("rate")->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(timeToKit)->ArgName("fully")->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// Twenty runs of the notes in real time, each loading the kit anew.
BENCHMARK(grooveWithoutStall)->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);
