/*
 * Checks the cache of audio file properties that is kept on disk between loads, keyed by path and
 * valid only while the file's size and modification time still match. Constructing a cache reads
 * its file, put and find work in memory, and save writes the changes back. Some tests build the
 * file's bytes by hand, so the layout is pinned independently of the code that saves it. A file
 * that cannot be used counts as an empty cache, not as an error.
 */
#include "sampler/LoadCache.h"

#include "sampler/LittleEndian.h"
#include "support/TempDir.h"
#include "tools/StoreWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvek;
using halvek::drums::LoadCache;

namespace
{
// The time is derived from the size, so a lookup can be written without keeping the entry:
// entry(100, 10) is found with size 100 and time 1700000100.
LoadCache::Entry entry(std::uint64_t size, std::int32_t frames)
{
    return {size, 1700000000 + static_cast<std::int64_t>(size), 48000.0, frames, 2, 24, false, 44};
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One entry in the file's own layout.
std::string entryBytes(const std::string& key, const LoadCache::Entry& e, std::uint32_t keyLength)
{
    std::string out;
    // The length is the caller's and need not be the key's own, which lets a case claim a key
    // longer than the bytes that follow.
    sampler::le::append(out, keyLength);
    out += key;
    sampler::le::append(out, e.size);
    sampler::le::append(out, e.modified);
    sampler::le::appendDouble(out, e.sampleRate);
    sampler::le::append(out, e.frames);
    sampler::le::append(out, e.channels);
    sampler::le::append(out, e.bits);
    out += static_cast<char>(e.isFloat ? 7 : 0); // any non-zero byte reads as float
    sampler::le::append(out, e.dataOffset);
    return out;
}

// Builds the 12-byte header of magic, version and count, then the entries. The count is written as
// given, so it can disagree with them.
std::string fileOf(std::uint32_t version, std::uint32_t count, const std::string& entries, const char* magic = "HKLC")
{
    std::string out = magic;
    sampler::le::append(out, version);
    sampler::le::append(out, count);
    return out + entries;
}
} // namespace

TEST(LoadCache, SavesAndReadsBackEveryEntry)
{
    test::TempDir dir;
    const auto path = dir.file("a.cache");
    {
        LoadCache cache(path);
        EXPECT_EQ(cache.size(), 0u);
        cache.put("/s/b.wav", entry(200, 20));
        cache.put("/s/a.wav", entry(100, 10));
        auto floatEntry = entry(300, 30);
        floatEntry.isFloat = true;
        floatEntry.bits = 32;
        cache.put("/s/\xC3\xA4.wav", floatEntry);
        ASSERT_TRUE(cache.save());
        EXPECT_FALSE(cache.changed());
    }
    const auto bytes = readAll(path);
    EXPECT_EQ(bytes.substr(0, 4), "HKLC");
    // The 12-byte header, then 49 bytes for each entry besides its key, then keys of 8, 8 and 9
    // bytes, as the umlaut takes two: 184 in all.
    EXPECT_EQ(bytes.size(), 12u + 3 * 49 + 8 + 8 + 9);
    // Keys in ascending byte order.
    EXPECT_EQ(bytes.substr(16, 8), "/s/a.wav");

    LoadCache cache(path);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find("/s/a.wav", 100, 1700000100), entry(100, 10));
    EXPECT_EQ(cache.hits(), 1);
    EXPECT_TRUE(cache.find("/s/\xC3\xA4.wav", 300, 1700000300)->isFloat);
    // A changed size or time is a miss.
    EXPECT_FALSE(cache.find("/s/a.wav", 101, 1700000100));
    EXPECT_FALSE(cache.find("/s/a.wav", 100, 1700000101));
    EXPECT_FALSE(cache.find("/s/c.wav", 100, 1700000100));
    // The two successful lookups counted; the three misses did not.
    EXPECT_EQ(cache.hits(), 2);
}

// Loading is all or nothing: when the last entry is cut by one byte, the intact first one is
// dropped too. Bytes beyond the stated count do no harm.
TEST(LoadCache, AnythingWrongInTheFileGivesAnEmptyCache)
{
    const auto e = entry(100, 10);
    const std::string one = entryBytes("/a.wav", e, 6);
    const std::string two = entryBytes("/b.wav", entry(7, 7), 6);
    struct Case
    {
        const char* what;
        std::string bytes;
        std::size_t expected;
    };
    const std::string longKey(65536, 'k');
    const Case cases[] = {
        {"two entries", fileOf(3, 2, one + two), 2},
        {"bytes after the last entry are ignored", fileOf(3, 1, one + "junk"), 1},
        {"count 0", fileOf(3, 0, ""), 0},
        {"repeated key keeps the later", fileOf(3, 2, one + entryBytes("/a.wav", entry(5, 5), 6)), 1},
        {"key of 65536 bytes", fileOf(3, 1, entryBytes(longKey, e, 65536)), 1},
        {"key of 65537 bytes", fileOf(3, 1, entryBytes(longKey + "k", e, 65537)), 0},
        {"cut inside the last entry", fileOf(3, 2, one + two.substr(0, two.size() - 1)), 0},
        {"claims more entries", fileOf(3, 3, one + two), 0},
        {"version 2", fileOf(2, 2, one + two), 0},
        {"wrong magic", fileOf(3, 2, one + two, "HKLD"), 0},
        {"header cut", std::string("HKLC\3\0\0", 7), 0},
        {"key length past the end", fileOf(3, 1, entryBytes("/a.wav", e, 60000)), 0},
    };
    test::TempDir dir;
    const auto path = dir.file("c.cache");
    for (const auto& c : cases)
    {
        ASSERT_TRUE(fixtures::writeFile(path, c.bytes));
        LoadCache cache(path);
        EXPECT_EQ(cache.size(), c.expected) << c.what;
        // Loading never marks the cache as changed, even if the file was unusable, so a save
        // without a put leaves that file alone.
        EXPECT_FALSE(cache.changed()) << c.what;
    }
    ASSERT_TRUE(fixtures::writeFile(path, fileOf(3, 2, one + entryBytes("/a.wav", entry(5, 5), 6))));
    // The count of 1 above cannot tell which of two repeated keys survived; the size, time and
    // frames of the second one can.
    EXPECT_EQ(LoadCache(path).find("/a.wav", 5, 1700000005)->frames, 5);

    // A foreign file is replaced by a version-3 file at the next save.
    ASSERT_TRUE(fixtures::writeFile(path, fileOf(2, 2, one + two)));
    LoadCache cache(path);
    cache.put("/x.wav", e);
    ASSERT_TRUE(cache.save());
    // Only the new entry is there: nothing of the version 2 file is carried over.
    EXPECT_EQ(LoadCache(path).size(), 1u);
    EXPECT_EQ(readAll(path).substr(4, 1), "\3");

    EXPECT_EQ(LoadCache(dir.file("missing.cache")).size(), 0u);
    EXPECT_EQ(LoadCache(dir.path().string()).size(), 0u);
}

TEST(LoadCache, SavingTouchesTheDiskOnlyForChanges)
{
    test::TempDir dir;
    const auto path = dir.file("u.cache");
    ASSERT_TRUE(fixtures::writeFile(path, "not a cache"));
    LoadCache cache(path);
    // Nothing was put, so save has no work to do: it reports success and the foreign bytes stay.
    EXPECT_TRUE(cache.save());
    EXPECT_EQ(readAll(path), "not a cache");

    // A folder that cannot be written: false, old file kept, no temporary file.
    cache.put("/a.wav", entry(1, 1));
    const auto locked = dir.file("locked");
    std::filesystem::create_directory(locked);
    LoadCache unwritable(locked + "/k.cache");
    unwritable.put("/a.wav", entry(1, 1));
    ::chmod(locked.c_str(), 0500);
    // The result is kept and the folder's mode restored before anything is checked, so a failed
    // check cannot leave the folder locked.
    const bool saved = unwritable.save();
    ::chmod(locked.c_str(), 0700);
    if (::geteuid() != 0) // root writes anyway
    {
        EXPECT_FALSE(saved);
        // A failed save keeps the changes pending, so a later save can try again.
        EXPECT_TRUE(unwritable.changed());
    }
    LoadCache intoMissingFolder(dir.file("nowhere/k.cache"));
    intoMissingFolder.put("/a.wav", entry(1, 1));
    // save does not create missing parent folders.
    EXPECT_FALSE(intoMissingFolder.save());
    EXPECT_TRUE(intoMissingFolder.changed());

    ASSERT_TRUE(cache.save());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"locked", "u.cache"}));
}

// The expected name is computed here step by step, so a change to the seed or the hash fails the
// test. Such a change would rename the cache of every kit and leave the existing files unused.
TEST(LoadCache, FileNameIsTheSeededHashOfTheKitPath)
{
    const std::string kit = "/home/u/Kits/Rock/kit.json";
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (char c : kit)
    {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed,
        // and would flip the upper bits of the hash as well.
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x100000001B3ull;
    }
    char expected[32];
    std::snprintf(expected, sizeof expected, "%016llx.cache", static_cast<unsigned long long>(h));
    EXPECT_EQ(drums::loadCacheFileName(kit), expected);
    // With no characters to mix in, the name is the seed itself in lower-case hex.
    EXPECT_EQ(drums::loadCacheFileName(""), "14650fb0739d0383.cache");
    // 16 hex digits, padded with zeros, plus the 6 characters of ".cache".
    EXPECT_EQ(drums::loadCacheFileName(kit).size(), 22u);
}
