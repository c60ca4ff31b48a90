/*
 * Builds small store files and folder trees in a temporary directory and checks which path
 * SampleLocator settles on for a wanted source. storeSource describes the wanted store by its id,
 * and writeStore puts a file with that id, or with another version or first id byte, on disk. The
 * tests then ask matches about one file, searchFolder about a tree, or resolve for the final
 * answer. resolve tries the expected path first, then the remembered location, then the search
 * folders, and a chooser may decide among what the search finds.
 */
#include "sampler/SampleLocator.h"

#include "support/TempDir.h"
#include "tools/StoreWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace halvek;
using halvek::sampler::SampleLocator;
using halvek::sampler::SampleSource;

namespace
{
const char* const storeId = "00112233445566778899aabbccddeeff";

// The id bytes count up in steps of 0x11, so byte 1 is 0x11 and byte 15 is 15 * 0x11 = 0xFF, which
// spells storeId in hex. With the default firstIdByte the file matches storeSource(); another
// value makes it a different store. Missing parent folders are created, and an existing file is
// replaced.
std::string writeStore(const std::string& path, std::uint32_t version = 2, std::uint8_t firstIdByte = 0x00)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fixtures::StoreImage image;
    image.header.version = version;
    for (int i = 0; i < 16; ++i)
        image.header.id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 0x11);
    image.header.id[0] = firstIdByte;
    if (! fixtures::writeFile(path, fixtures::buildStore(image).bytes))
        throw std::runtime_error("cannot write " + path);
    return path;
}

SampleSource storeSource(const std::string& id = storeId)
{
    SampleSource s;
    s.id = id;
    s.name = "Rock";
    return s;
}
} // namespace

TEST(SampleLocator, StoreIdMatchesOnlyInLowerCaseAndKnownVersions)
{
    test::TempDir dir;
    const auto good = writeStore(dir.file("good.hsamples"));
    const auto v3 = writeStore(dir.file("v3.hsamples"), 3);
    const auto other = writeStore(dir.file("other.hsamples"), 2, 0x01);
    // The length of 8 is passed because a plain literal would end at its first zero byte. Eight
    // bytes cannot hold a 16-byte id.
    ASSERT_TRUE(fixtures::writeFile(dir.file("short.hsamples"), std::string("HSMP\2\0\0\0", 8)));

    EXPECT_TRUE(storeSource().matches(good));
    // The same id bytes in upper case do not match: the comparison is by text, not by value.
    EXPECT_FALSE(storeSource("00112233445566778899AABBCCDDEEFF").matches(good));
    EXPECT_FALSE(storeSource().matches(v3));
    EXPECT_FALSE(storeSource().matches(other));
    EXPECT_FALSE(storeSource().matches(dir.file("short.hsamples")));
}

TEST(SampleLocator, SearchReachesThreeLevelsBelowEachRoot)
{
    test::TempDir dir;
    const auto root = dir.file("samples");
    writeStore(root + "/a/b/c/Deep.hsamples");       // depth 3: found
    writeStore(root + "/a/b/c/d/TooDeep.hsamples");  // depth 4: not found
    writeStore(root + "/x/Wrong.hsamples", 2, 0x42); // another store
    writeStore(root + "/x/Kit.hkit");                // a kit file carrying the store
    ASSERT_TRUE(fixtures::writeFile(root + "/x/notes.txt", "HSMP"));

    SampleLocator locator;
    locator.folders = {root};
    std::vector<std::pair<std::string, std::string>> remembered;
    locator.onLocated = [&](const std::string& key, const std::string& path) { remembered.emplace_back(key, path); };

    std::vector<std::string> results;
    int visits = 0;
    SampleLocator::searchFolder(storeSource(), root, 0, visits, results);
    // Directory iteration has no fixed order, so the results are sorted before they are compared.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{root + "/a/b/c/Deep.hsamples", root + "/x/Kit.hkit"}));

    // Two candidates: without a chooser the first in byte order wins and is remembered.
    EXPECT_EQ(locator.resolve(storeSource(), dir.file("moved.hsamples")), root + "/a/b/c/Deep.hsamples");
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(remembered[0].first, SampleLocator::sourceKey(storeSource()));

    // The find above went to onLocated and is not copied into locations, so the next resolve
    // searches again and the chooser takes the last candidate.
    locator.choose = [](const SampleSource&, const std::vector<std::string>& candidates) { return candidates.back(); };
    EXPECT_EQ(locator.resolve(storeSource(), ""), root + "/x/Kit.hkit");
}

TEST(SampleLocator, ExpectedThenRememberedThenSearched)
{
    test::TempDir dir;
    const auto expected = writeStore(dir.file("expected/Rock.hsamples"));
    const auto remembered = writeStore(dir.file("remembered/Rock.hsamples"));
    const auto searched = writeStore(dir.file("roots/one/Rock.hsamples"));

    SampleLocator locator;
    locator.folders = {dir.file("roots")};
    locator.locations[SampleLocator::sourceKey(storeSource())] = remembered;
    int located = 0;
    locator.onLocated = [&](const std::string&, const std::string&) { ++located; };

    // All three places hold a matching store here, so each answer shows the precedence alone.
    // Neither of these two calls raises located, which is 1 only after the search below.
    EXPECT_EQ(locator.resolve(storeSource(), expected), expected);
    EXPECT_EQ(locator.resolve(storeSource(), dir.file("gone.hsamples")), remembered);
    // The remembered store was replaced by another one: scan again.
    writeStore(remembered, 2, 0x99);
    EXPECT_EQ(locator.resolve(storeSource(), dir.file("gone.hsamples")), searched);
    EXPECT_EQ(located, 1);

    // Nothing anywhere: "" and nothing remembered; a chooser is asked with no candidates.
    EXPECT_EQ(locator.resolve(storeSource("ffffffffffffffffffffffffffffffff"), ""), "");
    EXPECT_EQ(located, 1);
    locator.choose = [](const SampleSource&, const std::vector<std::string>& c)
    { return c.empty() ? std::string("/picked") : c[0]; };
    EXPECT_EQ(locator.resolve(storeSource("ffffffffffffffffffffffffffffffff"), ""), "/picked");

    // A source with neither id nor probes is never searched for.
    SampleSource any;
    // The chooser is still set and would answer "/picked" to an empty list, so "" shows that it is
    // not asked for such a source.
    EXPECT_EQ(locator.resolve(any, dir.file("nothing")), "");
    EXPECT_EQ(locator.resolve(any, expected), expected);
}

TEST(SampleLocator, FolderSourcesNeedEveryProbe)
{
    test::TempDir dir;
    const auto root = dir.file("lib");
    // Kit B has the first probe but lacks Snare/s1.wav, so one matching probe is not enough.
    for (const auto* f : {"/Kit A/Kick/k1.wav", "/Kit A/Snare/s1.wav", "/Kit B/Kick/k1.wav"})
    {
        std::filesystem::create_directories(std::filesystem::path(root + f).parent_path());
        ASSERT_TRUE(fixtures::writeFile(root + f, "RIFF"));
    }
    SampleSource folder;
    folder.name = "Kit A";
    folder.probes = {"Kick/k1.wav", "Snare/s1.wav"};
    SampleLocator locator;
    locator.folders = {root};
    EXPECT_EQ(locator.resolve(folder, dir.file("old")), root + "/Kit A");
    EXPECT_NE(SampleLocator::sourceKey(folder), SampleLocator::sourceKey(storeSource()));
}

TEST(SampleLocator, SearchStopsAtTheVisitLimit)
{
    test::TempDir dir;
    const auto root = dir.file("wide");
    // Counting from 100 keeps the names at three digits, so f129 is also the last in text order.
    for (int i = 0; i < 30; ++i)
        std::filesystem::create_directories(root + "/f" + std::to_string(100 + i) + "/inner");
    writeStore(root + "/f129/inner/Late.hsamples");

    std::vector<std::string> results;
    int visits = 0;
    SampleLocator::searchFolder(storeSource(), root, 0, visits, results, 20);
    EXPECT_TRUE(results.empty());
    EXPECT_GT(visits, 20);
    EXPECT_LT(visits, 61);

    visits = 0;
    // A full walk visits the root, 30 folders and 30 inner folders: 1 + 30 + 30 = 61. A limit of
    // exactly 61 still lets it finish.
    SampleLocator::searchFolder(storeSource(), root, 0, visits, results, 61);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(visits, 61);
    EXPECT_EQ(SampleLocator::maxVisits, 20000);
}
