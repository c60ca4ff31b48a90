// Streaming under real-time pacing: 64 and 256 voices play 10 s of audio past
// their heads from a RAM-backed folder, block by block at the pace of a 48 kHz
// device. The target is no underrun at all.
#include "sampler/DiskStreamer.h"
#include "sampler/SampleReader.h"
#include "sampler/SincTable.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace halvek::sampler;

namespace
{
constexpr int rate = 48000;
constexpr int block = 512;
constexpr int files = 16;
constexpr int seconds = 10;
// At 48 kHz this is about 0.34 s, so nearly all of the 10 s has to come through the streamer.
constexpr int headFrames = 16384;

// On Linux /dev/shm is held in memory, which keeps disk speed out of the result; without it the
// system's temporary folder is used. The process id keeps runs going on at the same time out of
// each other's files.
std::filesystem::path ramFolder()
{
    std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    auto folder = base / ("tavu-stream-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

// A 16-bit stereo file with a 44-byte header, 10 s and a little more.
void writeFile(const std::string& path, int frames, int seed)
{
    std::vector<int16_t> data(static_cast<std::size_t>(frames) * 2);
    for (int f = 0; f < frames; ++f)
    {
        // The seed is raised by one because file 0 would otherwise be silent. The peak of 10000
        // stays well inside 16 bits.
        const auto v = static_cast<int16_t>(10000.0 * std::sin(0.001 * (seed + 1) * f));
        data[static_cast<std::size_t>(2 * f)] = v;
        data[static_cast<std::size_t>(2 * f + 1)] = static_cast<int16_t>(-v);
    }
    std::ofstream out(path, std::ios::binary);
    // These bytes only take up the header's room: streamVoices passes the data offset and the
    // format to openWav as arguments.
    const char header[44] = {};
    out.write(header, sizeof header);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 2));
}

void streamVoices(benchmark::State& state)
{
    const auto slots = static_cast<int>(state.range(0));
    const auto folder = ramFolder();
    // The play loop covers 937 blocks, or 479744 frames, so a voice at ratio 1.0 stops short of
    // the file's 482048.
    const int frames = rate * seconds + 4 * block;
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i)
    {
        paths.push_back((folder / ("take" + std::to_string(i) + ".wav")).string());
        writeFile(paths.back(), frames, i);
    }
    // The heads stand in for what the pool keeps in memory.
    const std::vector<std::vector<float>> head(2, std::vector<float>(headFrames, 0.0f));

    for (auto _ : state)
    {
        // Declared before readers, so it is destroyed after them; they hold pointers to it and to
        // its slots.
        DiskStreamer streamer(slots, false);
        std::vector<SampleReader> readers;
        std::vector<int32_t> indices;
        for (int v = 0; v < slots; ++v)
        {
            const int32_t index = streamer.claimSlot();
            streamer.openWav(index, paths[static_cast<std::size_t>(v % files)], 44, 2, 16, false, headFrames, frames, 2,
                             headFrames);
            indices.push_back(index);
            // Every other voice is pitched, as tuned pieces are.
            const double ratio = v % 2 ? 1.0 : 1.0 + 0.01 * (v % 7);
            // The sample keeps a pointer to head, which therefore has to outlive the readers.
            ReadableSample sample{frames, 2, headFrames, &head, ReadableSample::ofFloats(head).readHead};
            // Even voices get ratios from 1.0 to 1.06. Voices 0 and 14 come out at exactly 1.0
            // and, like the odd ones, take no sinc table.
            readers.emplace_back(sample, ratio == 1.0 ? nullptr : SincTable::pick(2, ratio), ratio, 0.0, &streamer,
                                 &streamer.slot(index));
        }
        // One scratch buffer serves all the readers because they run one after another on this
        // thread.
        std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(2, block, 16)));
        std::vector<float> left(block), right(block);
        float* out[] = {left.data(), right.data()};

        // 512 frames at 48 kHz last 10666666 ns, rounded down.
        const auto period = std::chrono::nanoseconds(1000000000LL * block / rate);
        auto next = std::chrono::steady_clock::now();
        const int blocks = rate * seconds / block;
        for (int b = 0; b < blocks; ++b)
        {
            for (auto& r : readers)
                r.read(out, block, scratch.data(), static_cast<int32_t>(scratch.size()));
            benchmark::DoNotOptimize(left.data());
            // The deadline moves by a fixed step from the start, not from the time the block
            // ended, so delays don't add up: after a late block sleep_until returns at once until
            // the loop has caught up.
            next += period;
            std::this_thread::sleep_until(next);
        }
        for (const int32_t i : indices)
            streamer.close(i);

        state.counters["underruns"] = streamer.underruns();
        state.counters["minimumLeadFrames"] = streamer.minimumLead();
        state.counters["streamerBusyMs"] = double(streamer.busyNanoseconds()) / 1e6;
        // A single underrun fails the run.
        if (streamer.underruns() != 0)
            state.SkipWithError("the streamer fell behind its readers");
    }
    std::filesystem::remove_all(folder);
}
} // namespace

// One iteration already lasts about 10 s. Real time is measured because the thread sleeps through
// much of it, which CPU time would leave out.
BENCHMARK(streamVoices)->ArgName("voices")->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
