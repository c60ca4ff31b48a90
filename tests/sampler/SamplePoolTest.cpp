/*
 * Checks how SamplePool turns paths into sample records and keeps them, using stores and WAVE
 * files written to a temporary directory. declare makes a record without its audio, load fills in
 * the frames and the in-memory heads, and get does both. The OrNote variants also keep the error
 * text per path. A pool can be given a LoadCache of facts from an earlier run, a LoadProgress
 * counter and a SharedSamples object through which several pools use one decoded sample. The later
 * tests run loads from several threads and check the memory estimate.
 */
#include "sampler/SamplePool.h"

#include "sampler/BlockDecoder.h"
#include "sampler/LoadCache.h"
#include "sampler/SharedSamples.h"
#include "support/TempDir.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

using namespace halvek;
using halvek::sampler::PoolSettings;
using halvek::sampler::SampleData;
using halvek::sampler::SamplePool;
using halvek::sampler::SharedSamples;
using halvek::sampler::StoredAudio;

namespace
{
// Describes a stereo 24-bit entry in blocks of 256 frames. silentTail adds frames after the tone,
// so frames 1500 with a tail of 1000 gives 2500 in the store.
fixtures::EntrySpec entry(const std::string& name, int frames, int codec = 1, int silentTail = 0)
{
    fixtures::EntrySpec s;
    s.name = name;
    s.codec = codec;
    s.bitsPerSample = 24;
    s.blockFrames = 256;
    s.samples = fixtures::testTone(2, frames, 24, 0.8, silentTail);
    return s;
}

// Writing again under the same name replaces the store, which the test for changed files relies
// on. An entry is later addressed as the returned path, a slash and the entry name.
std::string writeStore(const test::TempDir& dir, const std::string& name, const std::vector<fixtures::EntrySpec>& specs)
{
    fixtures::StoreImage image;
    for (const auto& s : specs)
        image.entries.push_back(fixtures::encodeEntry(s));
    const auto path = dir.file(name);
    if (! fixtures::writeFile(path, fixtures::buildStore(image).bytes))
        throw std::runtime_error("cannot write " + path);
    return path;
}

// Writes 16-bit audio at 44100 Hz. As with entry, the silent tail comes on top of frames.
std::string writeWav(const test::TempDir& dir, const std::string& name, int channels, int frames, int silentTail = 0)
{
    const auto path = dir.file(name);
    if (! fixtures::writeFile(path,
                              fixtures::makeWav(fixtures::testTone(channels, frames, 16, 0.8, silentTail), 44100, 16)))
        throw std::runtime_error("cannot write " + path);
    return path;
}

// Returns an empty string when nothing is thrown, so a comparison with an expected message also
// fails if the call succeeds.
std::string errorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

// Reads back as floats the frames that the channel holds in memory, which can be fewer than the
// sample's playable frames. A missing channel makes at() throw instead of reading out of range.
std::vector<float> head(const SampleData& s, int channel)
{
    const auto& c = s.channels.at(static_cast<std::size_t>(channel));
    std::vector<float> out(static_cast<std::size_t>(c.frames));
    c.readFrames(0, c.frames, out.data());
    return out;
}
} // namespace

TEST(SamplePool, DeclareThenLoadReadsEachFileOnce)
{
    test::TempDir dir;
    const auto wav = writeWav(dir, "kick.wav", 2, 3000, 500);
    const auto store = writeStore(dir, "Kit.hsamples", {entry("Snare/1.wav", 2000)});
    const auto packedPath = store + "/Snare/1.wav";

    sampler::LoadProgress progress;
    // The settings are the stored format (1 is packed 24-bit), the trim level, where 0 turns
    // trimming off, and the head length in frames, where 0 keeps the whole playable length in
    // memory.
    SamplePool pool({1, 90.0f, 0}, nullptr, &progress, nullptr);
    const auto wavRecord = pool.declare(wav);
    const auto packedRecord = pool.declare(packedPath);
    EXPECT_EQ(wavRecord->channelCount, 2);
    EXPECT_EQ(wavRecord->sampleRate, 44100.0);
    // Channel count and rate are known from declaring alone, while the frame count stays 0 until
    // load has run.
    EXPECT_EQ(wavRecord->frames, 0);
    EXPECT_EQ(packedRecord->entry, packedRecord->store->find("Snare/1.wav"));
    EXPECT_EQ(pool.pendingCount(), 2u);
    // Declaring a known path hands back the existing record and does not add a second pending one.
    EXPECT_EQ(pool.declare(wav), wavRecord);

    pool.load(wavRecord);
    pool.load(packedRecord);
    EXPECT_EQ(pool.pendingCount(), 0u);
    // The silent tail is cut; heads are packed 24-bit.
    EXPECT_EQ(wavRecord->frames, 3000);
    ASSERT_EQ(wavRecord->channels.size(), 2u);
    EXPECT_EQ(wavRecord->channels[0].format, StoredAudio::packed24);
    EXPECT_EQ(wavRecord->channels[0].frames, 3000);
    EXPECT_EQ(packedRecord->frames, 2000);
    EXPECT_EQ(packedRecord->channels[1].format, StoredAudio::packed24);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(packedRecord->channels[0].external) % 64, 0u);
    EXPECT_NE(packedRecord->headMemory, nullptr);
    EXPECT_EQ(progress.files.load(), 2);
    // Progress counts the bytes kept in memory, not those in the file: 2 channels * 3000 frames *
    // 3 bytes is 18000 for the WAVE file, whose 500 silent frames are left out, and 2 * 2000 * 3
    // is 12000 for the entry.
    EXPECT_EQ(progress.bytes.load(), 2 * 3000 * 3 + 2 * 2000 * 3);

    // Loaded records are not read again: the files may go away.
    std::filesystem::remove(wav);
    std::filesystem::remove(store);
    pool.load(wavRecord);
    EXPECT_EQ(pool.declare(wav), wavRecord);
    EXPECT_TRUE(pool.failures().empty());
}

// A record declared and never read (its read ran out of memory, say) is read by get, from a store as from a loose
// file: the piece that the message thread rebuilds from it would otherwise hold stems of no frames.
TEST(SamplePool, GetReadsARecordThatWasDeclaredButNotRead)
{
    test::TempDir dir;
    const auto wav = writeWav(dir, "kick.wav", 2, 3000, 500);
    const auto store = writeStore(dir, "Kit.hsamples", {entry("Snare/1.wav", 2000)});
    struct Case
    {
        std::string path;
        std::int32_t frames;
    };
    for (const auto& c : {Case{wav, 3000}, Case{store + "/Snare/1.wav", 2000}})
    {
        SCOPED_TRACE(c.path);
        // A new pool for each case, so that the pending count of one path cannot hide that of the
        // other.
        SamplePool pool({1, 90.0f, 0}, nullptr, nullptr, nullptr);
        const auto declared = pool.declare(c.path);
        ASSERT_EQ(pool.pendingCount(), 1u);
        const auto got = pool.get(c.path);
        // get fills the record that declare handed out, so whoever already holds it sees the
        // frames as well.
        EXPECT_EQ(got, declared);
        EXPECT_EQ(got->frames, c.frames);
        ASSERT_FALSE(got->channels.empty());
        EXPECT_EQ(got->channels[0].frames, c.frames);
        EXPECT_EQ(pool.pendingCount(), 0u);
    }
}

TEST(SamplePool, FailuresAreKeptPerPathAndClearedBySuccess)
{
    test::TempDir dir;
    const auto store = writeStore(dir, "Kit.hsamples", {entry("a.wav", 300)});
    const auto threeChannels = writeWav(dir, "three.wav", 3, 100);
    const auto missingEntry = store + "/b.wav";
    SamplePool pool({1, 90.0f, 0});

    EXPECT_EQ(errorOf([&] { pool.readOrNote(missingEntry); }), missingEntry + ": not in " + store);
    EXPECT_EQ(errorOf([&] { pool.readOrNote(threeChannels); }), threeChannels + ": 3 channels (at most 2)");
    // The same path fails a second time through the other call. Failures are keyed by path, so
    // this replaces the entry and the total below is 3, not 4.
    EXPECT_EQ(errorOf([&] { pool.getOrNote(threeChannels); }), threeChannels + ": 3 channels (at most 2)");
    const auto notWav = dir.file("text.wav");
    ASSERT_TRUE(fixtures::writeFile(notWav, "hello"));
    EXPECT_EQ(errorOf([&] { pool.readOrNote(notWav); }), notWav + ": not a readable WAVE file");
    // Plain declare records nothing.
    const auto other = store + "/c.wav";
    EXPECT_FALSE(errorOf([&] { pool.declare(other); }).empty());

    const auto failures = pool.failures();
    EXPECT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures.at(threeChannels), threeChannels + ": 3 channels (at most 2)");
    EXPECT_EQ(failures.count(other), 0u);

    // A load that fails leaves the record pending; once the file is good it loads.
    const auto late = writeWav(dir, "late.wav", 1, 400);
    const auto record = pool.declare(late);
    // The header was good when the record was declared. Cutting the file down to four bytes
    // afterwards makes load the step that fails.
    ASSERT_TRUE(fixtures::writeFile(late, "RIFF"));
    EXPECT_EQ(errorOf([&] { pool.load(record); }), late + ": not a RIFF WAVE file");
    EXPECT_EQ(pool.failures().at(late), late + ": not a RIFF WAVE file");
    writeWav(dir, "late.wav", 1, 400);
    // The same record is loaded again without a new declare, and the success removes the failure
    // noted for its path.
    pool.load(record);
    EXPECT_EQ(record->frames, 400);
    EXPECT_EQ(pool.failures().count(late), 0u);

    EXPECT_EQ(errorOf([&] { pool.getOrNote(dir.file("gone.wav")); }), dir.file("gone.wav") + ": cannot open");
    writeWav(dir, "gone.wav", 1, 10);
    pool.getOrNote(dir.file("gone.wav"));
    EXPECT_EQ(pool.failures().count(dir.file("gone.wav")), 0u);
}

TEST(SamplePool, HeadFramesAndStoredFormats)
{
    test::TempDir dir;
    // Both files hold 1500 frames of tone and 1000 of silence, so trimming should end near 1500
    // and no trimming gives 2500.
    const auto store = writeStore(dir, "Kit.hsamples", {entry("s.wav", 1500, 1, 1000)});
    const auto wav = writeWav(dir, "w.wav", 1, 1500, 1000);
    struct Case
    {
        PoolSettings settings;
        int expectedFrames, expectedHead;
    };
    const Case cases[] = {
        {{0, 90.0f, 0}, 1500, 1500},    // whole playable length in memory
        {{1, 90.0f, 700}, 1500, 700},   // the head only
        {{2, 90.0f, 5000}, 1500, 1500}, // more than the playable length
        {{1, 0.0f, 0}, 2500, 2500},     // no trim keeps the silent tail
    };
    for (const auto& c : cases)
    {
        SamplePool pool(c.settings);
        for (const auto& path : {store + "/s.wav", wav})
        {
            const auto s = pool.get(path);
            // The trim keeps every frame up to the last loud one, never more than the tone.
            EXPECT_LE(s->frames, c.expectedFrames) << path;
            // A few frames at the end of the tone may be too quiet to count as loud, so the length
            // may fall short by less than 100 frames.
            EXPECT_GT(s->frames, c.expectedFrames - 100) << path;
            // The head is the smaller of the requested and the playable length: a request of 700
            // out of about 1500 keeps 700, while a request of 5000 keeps just the playable frames.
            EXPECT_EQ(s->channels[0].frames, std::min(c.expectedHead, s->frames)) << path;
            EXPECT_EQ(s->channels[0].format, c.settings.storedFormat);
        }
        // A packed head, whether its last loud block lies within it or past it, holds the entry's own first frames,
        // and its length is the one the tail rule gives.
        const auto s = pool.get(store + "/s.wav");
        const auto file = pool.samplesFile(store);
        const auto* e = file->find("s.wav");
        sampler::BlockDecoder decoder;
        EXPECT_EQ(s->frames, pool.playableFrames(*file, *e, decoder));
        const auto blockFrames = static_cast<std::size_t>(e->blockFrames);
        const auto kept = head(*s, 0);
        // decodeBlock fills whole blocks, so the buffer is rounded up to a multiple of
        // blockFrames. A head of 700 frames needs (700 + 255) / 256 = 3 blocks, which is 768
        // frames.
        std::vector<float> decoded((kept.size() + blockFrames - 1) / blockFrames * blockFrames), other(blockFrames);
        for (std::size_t at = 0; at < kept.size(); at += blockFrames)
        {
            // The entry is stereo, so the decoder needs two outputs. The second channel is not
            // compared, and its one-block buffer is reused for each block.
            float* outputs[] = {decoded.data() + at, other.data()};
            ASSERT_TRUE(decoder.decodeBlock(*file, *e, static_cast<int>(at / blockFrames), outputs));
        }
        // The decoded frames go through the same stored format as the pool's head, so both sides
        // carry the same rounding and can be compared exactly.
        const sampler::StoredAudio stored(decoded.data(), static_cast<std::int32_t>(kept.size()),
                                          c.settings.storedFormat, nullptr, 24);
        std::vector<float> want(kept.size());
        stored.readFrames(0, static_cast<std::int32_t>(kept.size()), want.data());
        EXPECT_EQ(kept, want) << "format " << c.settings.storedFormat;
    }
}

TEST(SamplePool, PoolsShareOneLoadedSampleThroughTheProcessCache)
{
    test::TempDir dir;
    const auto store = writeStore(dir, "Kit.hsamples", {entry("a.wav", 1000)});
    const auto wav = writeWav(dir, "w.wav", 2, 800);
    // Declared before the pools that point to it, so it is destroyed after them.
    SharedSamples shared;
    SamplePool first({1, 90.0f, 256}, nullptr, nullptr, &shared);
    SamplePool second({1, 90.0f, 256}, nullptr, nullptr, &shared);
    SamplePool otherSettings({2, 90.0f, 256}, nullptr, nullptr, &shared);

    for (const auto& path : {store + "/a.wav", wav})
    {
        const auto a = first.get(path);
        const auto b = second.get(path);
        ASSERT_NE(a->source, nullptr);
        EXPECT_EQ(a->source, b->source) << path;
        // Each pool has its own record, but both records refer to one source and to the same
        // sample memory.
        EXPECT_NE(a, b);
        EXPECT_EQ(a->channels[0].external, b->channels[0].external);
        EXPECT_EQ(head(*a, 1), head(*b, 1));
        // This pool differs in the stored format alone, and sharing its samples with format 1
        // would hand out data in the wrong layout.
        EXPECT_NE(otherSettings.get(path)->source, a->source) << "settings are part of the key";
    }
    EXPECT_NE(first.get(store + "/a.wav")->store, nullptr);
}

TEST(SamplePool, ChangedFilesAreReadAgain)
{
    test::TempDir dir;
    const auto storePath = writeStore(dir, "Kit.hsamples", {entry("a.wav", 1000)});
    const auto wav = writeWav(dir, "w.wav", 1, 500);
    SamplePool pool({1, 90.0f, 0});

    const auto firstStore = pool.samplesFile(storePath);
    // As long as the file is unchanged, the pool returns the store object it has already opened.
    EXPECT_EQ(pool.samplesFile(storePath), firstStore);
    const auto packed = pool.get(storePath + "/a.wav");
    const auto plain = pool.get(wav);
    EXPECT_EQ(pool.get(storePath + "/a.wav"), packed);
    EXPECT_EQ(pool.get(wav), plain);

    // Replaced on disk with another size: a new store object and new records.
    writeStore(dir, "Kit.hsamples", {entry("a.wav", 1200), entry("b.wav", 10)});
    writeWav(dir, "w.wav", 1, 600);
    const auto secondStore = pool.samplesFile(storePath);
    EXPECT_NE(secondStore, firstStore);
    const auto packedAgain = pool.get(storePath + "/a.wav");
    EXPECT_NE(packedAgain, packed);
    // The new record must point to the new store object, because entry positions of the old file
    // need not hold in the new one.
    EXPECT_EQ(packedAgain->store, secondStore);
    EXPECT_EQ(packedAgain->frames, 1200);
    const auto plainAgain = pool.get(wav);
    EXPECT_NE(plainAgain, plain);
    EXPECT_EQ(plainAgain->frames, 600);
    // The old records stay intact for whoever still holds them.
    EXPECT_EQ(packed->frames, 1000);
    // Reading the old head after the replacement shows that its samples do not depend on the file
    // now on disk. This matters for a voice or piece that still holds the earlier record.
    EXPECT_EQ(head(*packed, 0).size(), 1000u);
}

TEST(SamplePool, HeadMemoryComesFromSharedAlignedChunks)
{
    SamplePool pool({1, 90.0f, 0});
    // 40 MiB is a multiple of 64, so the next aligned position is exactly big bytes after the
    // start.
    const std::size_t big = 40u * 1024 * 1024;
    const auto a = pool.allocateHead("/s.hsamples", big);
    // The chunk is made for this request with 64 bytes to spare, and that rest is what the 10-byte
    // request below uses.
    EXPECT_EQ(a.owner->capacity, big + 64);
    EXPECT_EQ(a.data, a.owner->memory);
    const auto b = pool.allocateHead("/s.hsamples", 10); // fits behind, at a 64-byte boundary
    EXPECT_EQ(b.owner, a.owner);
    EXPECT_EQ(b.data, a.data + big);
    const auto c = pool.allocateHead("/s.hsamples", 100); // does not fit any more
    EXPECT_NE(c.owner, a.owner);
    // A small request opens a chunk of the usual size, which leaves room for later heads of the
    // same store.
    EXPECT_EQ(c.owner->capacity, SamplePool::headChunkBytes);
    const auto d = pool.allocateHead("/s.hsamples", 1);
    // The 100 bytes before it end at 100, and the next multiple of 64 is 128.
    EXPECT_EQ(d.data, c.data + 128);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d.data) % 64, 0u);
    // Chunks are kept per store path, so another store does not get memory from this one even
    // though there is room.
    EXPECT_NE(pool.allocateHead("/other.hsamples", 1).owner, c.owner);
}

TEST(SamplePool, TrimDropsWhatOnlyThePoolHolds)
{
    test::TempDir dir;
    const auto a = writeWav(dir, "a.wav", 1, 100);
    const auto b = writeWav(dir, "b.wav", 1, 100);
    SamplePool pool({1, 90.0f, 0});
    // Keeping the pointer is what protects this record from trim. The pointer returned for b is
    // dropped at once, which leaves the pool as its sole holder.
    auto held = pool.get(a);
    pool.declare(b);
    EXPECT_EQ(pool.recordCount(), 2u);
    pool.trim();
    EXPECT_EQ(pool.recordCount(), 1u);
    // The dropped record was still pending, so it has to leave the pending list as well, or a
    // later load pass would read a sample nobody wants.
    EXPECT_EQ(pool.pendingCount(), 0u);
    EXPECT_EQ(pool.get(a), held);
}

TEST(SamplePool, SecondLoadTakesTheCachedHeadPath)
{
    test::TempDir dir;
    const auto wav = writeWav(dir, "snare.wav", 2, 5000, 2000);
    // Only the file name is made from the kit path, so the kit itself does not have to exist.
    const auto cacheFile = dir.file(drums::loadCacheFileName("/kits/Rock/kit.json"));
    std::vector<float> firstHead;
    // The scope below ends the first cache and pool, so the second pair can know the sample only
    // from the saved cache file.
    int firstFrames = 0;
    {
        drums::LoadCache cache(cacheFile);
        SamplePool pool({1, 90.0f, 1024}, &cache, nullptr, nullptr);
        const auto s = pool.get(wav);
        firstHead = head(*s, 1);
        firstFrames = s->frames;
        EXPECT_EQ(cache.hits(), 0);
        EXPECT_TRUE(cache.changed());
        // The cache reaches the disk through this call. Without it the second cache would have no
        // entry and the hit below would not happen.
        EXPECT_TRUE(cache.save());
    }
    drums::LoadCache cache(cacheFile);
    ASSERT_EQ(cache.size(), 1u);
    SamplePool pool({1, 90.0f, 1024}, &cache, nullptr, nullptr);
    const auto s = pool.get(wav);
    EXPECT_EQ(cache.hits(), 1);
    // A hit adds nothing new, so the cache file would not have to be written again.
    EXPECT_FALSE(cache.changed());
    EXPECT_EQ(s->frames, firstFrames);
    EXPECT_EQ(s->channels[1].frames, 1024);
    // The head read by way of the cached facts must equal the one from the full first read,
    // including where the silent tail was cut.
    EXPECT_EQ(head(*s, 1), firstHead);
    EXPECT_EQ(s->dataOffset, 44);
    // The full sample is still there for whole-sample decoding.
    EXPECT_EQ(sampler::decodeToFloat(*s, 1 << 20)[0].size(), static_cast<std::size_t>(firstFrames));
}

TEST(SamplePool, CachedFactsThatDoNotFitTheFileAreAMiss)
{
    test::TempDir dir;
    const auto wav = writeWav(dir, "hat.wav", 1, 1000);
    // The cache entries below carry the file's real size and time. They therefore pass as current,
    // and each is refused for its one wrong fact alone.
    const auto stamp = detail::fileStamp(wav);
    ASSERT_TRUE(stamp);
    struct Case
    {
        const char* what;
        drums::LoadCache::Entry entry;
    };
    const drums::LoadCache::Entry good{stamp->size, stamp->modified, 44100, 1000, 1, 16, false, 44};
    auto withOffset = good;
    // The WAVE file is 44 + 1000 * 2 = 2044 bytes long, so this offset is 2054, past its end.
    withOffset.dataOffset = static_cast<std::int64_t>(stamp->size) + 10;
    auto withFrames = good;
    withFrames.frames = 1 << 30;
    auto withBits = good;
    withBits.bits = 8;
    auto withChannels = good;
    withChannels.channels = 6;
    auto nearEnd = good;
    // The offset 2040 lies inside the file, but a head of 512 mono 16-bit frames needs 1024 bytes
    // and only 4 are left.
    nearEnd.dataOffset = static_cast<std::int64_t>(stamp->size) - 4; // head runs past the end
    const Case cases[] = {{"offset past the end", withOffset},
                          {"too many frames", withFrames},
                          {"8 bits", withBits},
                          {"6 channels", withChannels},
                          {"head past the end", nearEnd}};
    for (const auto& c : cases)
    {
        drums::LoadCache cache(dir.file("x.cache"));
        cache.put(wav, c.entry);
        SamplePool pool({1, 90.0f, 512}, &cache, nullptr, nullptr);
        const auto s = pool.get(wav);
        // After a refused entry the pool reads the file itself, so the result is the true length
        // and a full head of 512 frames.
        EXPECT_EQ(s->frames, 1000) << c.what;
        EXPECT_EQ(s->channels[0].frames, 512) << c.what;
    }
}

TEST(SharedSamplesConcurrency, ConcurrentRequestsForOneKeyDecodeOnce)
{
    test::TempDir dir;
    const auto store = writeStore(dir, "Kit.hsamples", {entry("a.wav", 20000)});
    SharedSamples shared;
    std::atomic<int> loads{0};
    // One slot per thread, sized before the threads start, so each thread writes its own element
    // and needs no lock. The slots also keep the sample alive: a thread that comes late finds it
    // still in use and does not load again.
    std::vector<std::shared_ptr<const SampleData>> results(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back(
            [&, t]
            {
                results[t] = shared.getOrLoad("key",
                                              [&]
                                              {
                                                  ++loads;
                                                  // Gives the other threads a chance to ask for the
                                                  // key while this load is still running, which is the
                                                  // case under test.
                                                  std::this_thread::yield();
                                                  auto s = std::make_shared<SampleData>();
                                                  s->frames = 7;
                                                  return std::shared_ptr<const SampleData>(s);
                                              });
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(loads.load(), 1);
    for (const auto& r : results)
        EXPECT_EQ(r, results[0]);

    // Released by everybody: the next request loads again.
    const auto* first = results[0].get();
    // Drops the last owners. SharedSamples does not keep a sample alive by itself, so the same key
    // has to run its loader once more.
    results.clear();
    int again = 0;
    auto fresh = shared.getOrLoad("key",
                                  [&]
                                  {
                                      ++again;
                                      return std::make_shared<const SampleData>();
                                  });
    EXPECT_EQ(again, 1);
    (void)first;

    // A loader that throws leaves nothing behind.
    EXPECT_THROW(shared.getOrLoad("bad", []() -> std::shared_ptr<const SampleData> { throw std::runtime_error("x"); }),
                 std::runtime_error);
    // The failed key can be used again: the next caller runs its own loader instead of waiting
    // for, or receiving, the failed result.
    EXPECT_NE(shared.getOrLoad("bad", [] { return std::make_shared<const SampleData>(); }), nullptr);

    // Two pools on two threads asking for one packed sample share its decode.
    SamplePool a({1, 90.0f, 0}, nullptr, nullptr, &shared);
    SamplePool b({1, 90.0f, 0}, nullptr, nullptr, &shared);
    std::shared_ptr<SampleData> fromA, fromB;
    std::thread ta([&] { fromA = a.get(store + "/a.wav"); });
    std::thread tb([&] { fromB = b.get(store + "/a.wav"); });
    ta.join();
    tb.join();
    // The records belong to different pools, but their shared source shows that the entry was
    // decoded for both at once or found ready by the second.
    EXPECT_EQ(fromA->source, fromB->source);
}

TEST(SamplePoolConcurrency, LoaderThreadsDeclareAndLoadTogether)
{
    test::TempDir dir;
    std::vector<fixtures::EntrySpec> specs;
    std::vector<std::string> paths;
    // Each entry gets its own length, from 600 to 710 frames.
    for (int i = 0; i < 12; ++i)
        specs.push_back(entry("s" + std::to_string(i) + ".wav", 600 + 10 * i));
    const auto store = writeStore(dir, "Kit.hsamples", specs);
    for (int i = 0; i < 12; ++i)
    {
        paths.push_back(store + "/s" + std::to_string(i) + ".wav");
        paths.push_back(writeWav(dir, "w" + std::to_string(i) + ".wav", 1, 300 + i));
    }
    sampler::LoadProgress progress;
    SharedSamples shared;
    SamplePool pool({1, 90.0f, 128}, nullptr, &progress, &shared);
    std::vector<std::thread> threads;
    std::atomic<int> errors{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (std::size_t i = 0; i < paths.size(); ++i)
                {
                    // The threads start 5 paths apart, at 0, 5, 10 and 15 of the 24, and wrap
                    // around at the end. Each thread asks for every path, so the same record is
                    // requested by several threads, some early and some late.
                    const auto& p = paths[(i + static_cast<std::size_t>(t) * 5) % paths.size()];
                    // An exception that leaves a thread function ends the process, so it is caught
                    // here and counted for the check after the join.
                    try
                    {
                        auto r = pool.readOrNote(p);
                        // The record may be loaded already, by this thread or another one. load
                        // then has nothing to read, and the frame count must be there when it
                        // returns.
                        pool.load(r);
                        if (r->frames <= 0)
                            ++errors;
                    }
                    catch (const std::exception&)
                    {
                        ++errors;
                    }
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(pool.recordCount(), paths.size());
    EXPECT_EQ(pool.pendingCount(), 0u);
    // Four threads make 96 requests, but each of the 24 files counts once, so no sample was read
    // twice.
    EXPECT_EQ(progress.files.load(), static_cast<int>(paths.size()));
}

TEST(SamplePool, PreloadEstimateCountsHeadsAtTheStoredFormat)
{
    test::TempDir dir;
    const auto store = writeStore(dir, "Kit.hsamples", {entry("s.wav", 1500)});
    const auto wav = writeWav(dir, "w.wav", 1, 1000);
    struct Case
    {
        // Format 0 takes 4 bytes a sample, 1 takes 3 and 2 takes 2. A frames value of 0 or below
        // asks for whole samples: 3 * (2 * 1500 + 1000) = 12000 bytes. With 1200 the mono sample
        // counts its full 1000 frames: 3 * (2 * 1200 + 1000) = 10200.
        std::int32_t format, frames;
        std::int64_t bytes;
    };
    // A stereo sample of 1500 frames and a mono one of 1000; a head never counts more than the sample holds.
    const Case cases[] = {
        {0, 700, 4 * (2 * 700 + 700)},    {1, 700, 3 * (2 * 700 + 700)},  {2, 700, 2 * (2 * 700 + 700)},
        {1, 0, 3 * (2 * 1500 + 1000)},    {1, -5, 3 * (2 * 1500 + 1000)}, {1, 1200, 3 * (2 * 1200 + 1000)},
        {1, 5000, 3 * (2 * 1500 + 1000)},
    };
    for (const auto& c : cases)
    {
        // The pool keeps whole untrimmed samples, so the estimate depends on the length passed to
        // preloadBytes and not on the head length in the settings.
        SamplePool pool({c.format, 0.0f, 0});
        EXPECT_EQ(pool.preloadBytes(c.frames), 0) << "an empty pool";
        const auto stereo = pool.get(store + "/s.wav");
        const auto mono = pool.get(wav);
        ASSERT_EQ(stereo->frames, 1500);
        ASSERT_EQ(mono->frames, 1000);
        EXPECT_EQ(pool.preloadBytes(c.frames), c.bytes) << c.format << " " << c.frames;
    }
}

TEST(SamplePoolConcurrency, PreloadEstimateNeverWaitsForABusyPool)
{
    test::TempDir dir;
    const auto wav = writeWav(dir, "w.wav", 2, 1000);
    SamplePool pool({1, 0.0f, 0});
    pool.get(wav);
    // This first answer, taken while the pool is free, is the one that must come back later while
    // the mutex is held.
    const auto known = pool.preloadBytes(500);
    ASSERT_EQ(known, 3 * 2 * 500);

    std::atomic<bool> held{false}, release{false};
    std::thread loader(
        [&]
        {
            // The lock lasts until the thread function returns, so the pool stays busy through the
            // whole wait for release.
            const auto lock = pool.holdMutex();
            held = true;
            while (! release)
                std::this_thread::yield();
        });
    // The estimate must not be asked for before the other thread really has the mutex, or the test
    // would prove nothing.
    while (! held)
        std::this_thread::yield();
    // The last answer for the same length, and 0 for a length never asked for.
    EXPECT_EQ(pool.preloadBytes(500), known);
    // If this call waited for the mutex, the test would hang, because release is set only after it
    // returns.
    EXPECT_EQ(pool.preloadBytes(0), 0);
    // Must come before the join, since the thread spins until it sees this flag.
    release = true;
    loader.join();
    // With the mutex free again the estimate is worked out properly: 3 bytes * 2 channels * 1000
    // frames. The 0 given while the pool was busy is not kept as the answer.
    EXPECT_EQ(pool.preloadBytes(0), 3 * 2 * 1000);
}
