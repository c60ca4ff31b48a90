// Opening a large sample store, decoding single blocks, and loading packed
// heads through a sample pool.
#include "sampler/BlockDecoder.h"
#include "sampler/SamplePool.h"
#include "sampler/SamplesFile.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace halvek;

namespace
{
// A store written once per process into the temporary folder.
class BenchStore
{
public:
    // The constructor writes the whole store, so a benchmark that keeps its BenchStore static pays
    // for it on the first call alone and outside the timed loop. The library may call a benchmark
    // function several times while it settles on an iteration count.
    BenchStore(int entries, int frames, int codec)
    {
        const char* tmp = std::getenv("TMPDIR");
        // The frame count is not part of the folder name: two stores alive at once must differ in
        // entries or codec, or they would share one file.
        folder =
            std::filesystem::path(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") /
            ("tavu-bench-" + std::to_string(::getpid()) + "-" + std::to_string(entries) + "-" + std::to_string(codec));
        std::filesystem::create_directories(folder);
        path = (folder / "Bench.hsamples").string();
        fixtures::StoreImage image;
        fixtures::EntrySpec spec;
        spec.codec = codec;
        spec.bitsPerSample = 24;
        spec.blockFrames = 4096;
        spec.samples = fixtures::testTone(2, frames, 24);
        // One encoding is copied into every entry, so a store of 5000 entries costs a single
        // encode; the entries differ in name alone.
        const auto encoded = fixtures::encodeEntry(spec);
        for (int i = 0; i < entries; ++i)
        {
            auto e = encoded;
            // Entry 4003 becomes "Piece3/Mic/Hit_4003.wav", since 4003 % 40 = 3. openLargeStore
            // looks up that very name, so a change here must be made there too.
            e.name = "Piece" + std::to_string(i % 40) + "/Mic/Hit_" + std::to_string(i) + ".wav";
            image.entries.push_back(std::move(e));
        }
        fixtures::writeFile(path, fixtures::buildStore(image).bytes);
    }
    ~BenchStore()
    {
        // With an error code remove_all reports a failed removal instead of throwing, which a
        // destructor must not do.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    std::string path;
};

void openLargeStore(benchmark::State& state)
{
    static BenchStore store(5000, 4096, 1);
    for (auto _ : state)
    {
        auto opened = sampler::SamplesFile::open(store.path);
        benchmark::DoNotOptimize(opened->find("Piece3/Mic/Hit_4003.wav"));
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(openLargeStore)->Unit(benchmark::kMillisecond);

void decodeBlock(benchmark::State& state)
{
    static BenchStore flac(1, 4096 * 8, 1);
    static BenchStore raw(1, 4096 * 8, 0);
    const auto store = sampler::SamplesFile::open(state.range(0) == 1 ? flac.path : raw.path);
    const auto& entry = store->entries()[0];
    // Each buffer holds one full block, so its size must not fall below the store's blockFrames of
    // 4096.
    std::vector<float> left(4096), right(4096);
    float* outputs[2] = {left.data(), right.data()};
    sampler::BlockDecoder decoder;
    int block = 0;
    for (auto _ : state)
    {
        if (! decoder.decodeBlock(*store, entry, block, outputs))
            state.SkipWithError("block does not decode");
        // The entry's 32768 frames make 8 blocks of 4096; after block 7 the index returns to 0, so
        // the last block is as full as the others and the item count below holds for each.
        block = (block + 1) % entry.blockCount();
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096 * 2);
}
BENCHMARK(decodeBlock)->Arg(0)->Arg(1)->ArgNames({"flac"});

void loadPackedHeads(benchmark::State& state)
{
    static BenchStore store(200, 48000, 1);
    for (auto _ : state)
    {
        // A new pool per iteration keeps heads loaded in one round from serving the next; building
        // and destroying it is part of the measured time.
        sampler::SamplePool pool({1, 90.0f, 16384});
        const auto opened = pool.samplesFile(store.path);
        for (const auto& e : opened->entries())
            benchmark::DoNotOptimize(pool.get(store.path + "/" + e.name));
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(loadPackedHeads)->Unit(benchmark::kMillisecond);
} // namespace
