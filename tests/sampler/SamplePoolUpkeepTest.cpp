/*
 * Exercises the upkeep of loaded samples: a pool is asked which of its samples changed on disk,
 * and a shared table is told to drop what nobody uses. The pool tests load first, then rewrite
 * files or move their write times, and compare the paths changedSamples() returns; the order
 * matters, since a change counts against the state seen at loading. Plain files are judged by
 * themselves, packed samples by their index entry, and failed paths by whether they can be found
 * by now.
 */
#include "sampler/SampleData.h"
#include "sampler/SamplePool.h"
#include "sampler/SharedSamples.h"
#include "support/TempDir.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace halvek::sampler
{
namespace fs = std::filesystem;

namespace
{
void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string wavBytes()
{
    return fixtures::makeWav(fixtures::testTone(1, 64, 16), 48000, 16);
}

fixtures::EntrySpec entry(const std::string& name, std::uint64_t stampA)
{
    fixtures::EntrySpec s;
    s.name = name;
    s.bitsPerSample = 16;
    s.blockFrames = 256;
    s.samples = fixtures::testTone(1, 300, 16);
    s.stampA = stampA;
    return s;
}

// The stamp goes into the kick's entry alone while the snare keeps 7, so stores built with 1 and 2
// differ for the kick and not for the snare.
std::string storeBytes(std::uint64_t kickStamp)
{
    fixtures::StoreImage image;
    image.entries.push_back(fixtures::encodeEntry(entry("kick.wav", kickStamp)));
    image.entries.push_back(fixtures::encodeEntry(entry("snare.wav", 7)));
    return fixtures::buildStore(image).bytes;
}

// Adds to the time the file already has, so the change shows even when two writes fall in the same
// tick of the file system's clock.
void touch(const std::string& path, int seconds)
{
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}
} // namespace

TEST(SamplePoolUpkeep, PlainFilesAreVisitedInBudgetedTurns)
{
    test::TempDir dir;
    SamplePool pool(PoolSettings{});
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i)
    {
        paths.push_back(dir.file("s" + std::to_string(i) + ".wav"));
        writeBytes(paths.back(), wavBytes());
        pool.get(paths.back());
    }
    EXPECT_TRUE(pool.changedSamples(3).empty());
    EXPECT_TRUE(pool.changedSamples(100).empty());

    // Every file changed: each call finds only the files it was allowed to look at.
    for (const auto& path : paths)
        touch(path, 10);
    // Loaded after the first touch, this pool knows the moved times, so it takes the second touch
    // to make its files count as changed.
    SamplePool fresh(PoolSettings{});
    for (const auto& path : paths)
        fresh.get(path);
    for (const auto& path : paths)
        touch(path, 10);
    // Three turns of 3 cover files 0 to 8; the fourth looks at file 9 and wraps around to 0 and 1.
    // Those two are found again because nothing reloaded them, and they come before 9 although
    // they were visited after it.
    const std::vector<std::vector<int>> turns{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {0, 1, 9}};
    for (const auto& turn : turns)
    {
        std::vector<std::string> expected;
        for (const int i : turn)
            expected.push_back(paths[static_cast<std::size_t>(i)]);
        EXPECT_EQ(fresh.changedSamples(3), expected);
    }
    // A skipped sample is never reported.
    fresh.skipInScan(fresh.get(paths[0]).get());
    const auto all = fresh.changedSamples(10);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).count(paths[0]), 0u);
}

TEST(SamplePoolUpkeep, PackedSamplesChangeWithTheirIndexEntryOnly)
{
    test::TempDir dir;
    const std::string store = dir.file("Kit.hsamples");
    writeBytes(store, storeBytes(1));
    SamplePool pool(PoolSettings{});
    pool.get(store + "/kick.wav");
    pool.get(store + "/snare.wav");

    // The store is written again with the same entries: nothing changed.
    writeBytes(store, storeBytes(1));
    touch(store, 10);
    EXPECT_TRUE(pool.changedSamples(5).empty());

    // The kick's entry changed; the snare's did not.
    writeBytes(store, storeBytes(2));
    touch(store, 20);
    EXPECT_EQ(pool.changedSamples(5), (std::vector<std::string>{store + "/kick.wav"}));

    // A removed store reports nothing.
    fs::remove(store);
    EXPECT_TRUE(pool.changedSamples(5).empty());
}

TEST(SamplePoolUpkeep, FailedSamplesAreReportedOnceTheirFilesExist)
{
    test::TempDir dir;
    const std::string wav = dir.file("late.wav");
    const std::string store = dir.file("Late.hsamples");
    SamplePool pool(PoolSettings{});
    // getOrNote() throws as a failed load does but also keeps the path, which is what lets a later
    // scan report it.
    EXPECT_THROW(pool.getOrNote(wav), std::runtime_error);
    EXPECT_THROW(pool.getOrNote(store + "/kick.wav"), std::runtime_error);
    EXPECT_THROW(pool.getOrNote(store + "/tom.wav"), std::runtime_error);
    EXPECT_TRUE(pool.changedSamples(5).empty());

    writeBytes(wav, wavBytes());
    writeBytes(store, storeBytes(1));
    const auto changed = pool.changedSamples(5);
    // The store has no "tom.wav": that one stays out.
    EXPECT_EQ(std::set<std::string>(changed.begin(), changed.end()), (std::set<std::string>{wav, store + "/kick.wav"}));
}

TEST(SharedSamples, PruneDropsOnlyEntriesNobodyHolds)
{
    SharedSamples shared;
    auto held = shared.getOrLoad("held", [] { return std::make_shared<const SampleData>(); });
    // The returned pointer is dropped at once, yet the size is still 2: the entry goes when
    // prune() runs, not when its last holder does.
    shared.getOrLoad("gone", [] { return std::make_shared<const SampleData>(); });
    EXPECT_EQ(shared.size(), 2u);
    shared.prune();
    EXPECT_EQ(shared.size(), 1u);
    held.reset();
    shared.prune();
    EXPECT_EQ(shared.size(), 0u);
}
} // namespace halvek::sampler
