/*
 * Checks which files the kit cache treats as its own, and the helpers that turn settings texts and
 * kit lists into lookup records. A name decides whether a file may be deleted at all; the list of
 * kits still known and, for numbered temporary files, the age then decide whether it goes. The
 * cache folder can be shared, so much of this is about what must stay.
 */
#include "kithost/KitCacheFiles.h"
#include "kithost/KitHost.h"
#include "kits/SampleFolders.h"
#include "sampler/LoadCache.h"

#include "kits/KitFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace halvek::drums
{
namespace fs = std::filesystem;

namespace
{
// The set makes the comparison independent of the order in which the directory is read. Links are
// listed under their own names.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}
} // namespace

TEST(KitCacheFiles, NamesTheProgramMakes)
{
    const std::string cache = loadCacheFileName("/kits/Rock.json");
    struct Case
    {
        std::string name;
        bool cacheFile, tempFile;
    };
    // A cache name is 16 lower-case hex digits and ".cache"; 15 or 17 characters are refused. A
    // temporary name adds a dot, one to ten digits and ".tmp", so 4294967295 passes, while an
    // eleventh digit, a letter or an empty number does not.
    const Case cases[] = {
        {cache, true, false},
        {"0123456789abcdef.cache", true, false},
        {"0123456789ABCDEF.cache", false, false}, // the program writes lower case only
        {"0123456789abcde.cache", false, false},
        {"0123456789abcdefg.cache", false, false},
        {"0123456789abcdef.cachex", false, false},
        {cache + ".4294967295.tmp", false, true},
        {cache + ".7.tmp", false, true},
        {cache + "..tmp", false, false},
        {cache + ".12345678901.tmp", false, false},
        {cache + ".12a.tmp", false, false},
        {"notes.tmp", false, false},
        {"photo.cache", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isCacheFileName(c.name), c.cacheFile);
        EXPECT_EQ(isCacheTempName(c.name), c.tempFile);
    }
    EXPECT_EQ(kitCacheFolder(""), "");
    EXPECT_EQ(kitCacheFolder("/c"), std::string("/c/") + kitCachesFolderName);
}

TEST(KitCacheFiles, PruningDeletesOnlyItsOwnStaleFiles)
{
    test::TempDir dir;
    const fs::path folder = dir.path() / "caches";
    fs::create_directories(folder / "0000000000000000.cache"); // a folder with a cache name
    const std::string kept = loadCacheFileName("/kits/Kept.json");
    const std::string gone = loadCacheFileName("/kits/Gone.json");
    const std::string oldTemp = gone + ".123.tmp";
    const std::string newTemp = kept + ".456.tmp";
    // What a save of the checked writer left when its process died: no writer holds it.
    const std::string leftover = "." + kept + ".tmp-Ab12Cd";
    for (const auto& name : {kept, gone, oldTemp, newTemp, leftover, std::string("old.tmp"), std::string("readme.txt")})
        test::writeText((folder / name).string(), "x");
    // A link with a cache name that points at a file outside: neither it nor its target goes.
    test::writeText((dir.path() / "precious").string(), "keep me");
    fs::create_symlink(dir.path() / "precious", folder / "1111111111111111.cache");

    const auto now = fs::file_time_type::clock::now();
    // The limits are probed from both sides of an hour: 61 minutes is stale, 59 minutes may still
    // be a save in progress. The five hours of old.tmp do not matter, as its name is not one of
    // the cache's.
    fs::last_write_time(folder / oldTemp, now - std::chrono::minutes(61));
    fs::last_write_time(folder / "old.tmp", now - std::chrono::hours(5));
    fs::last_write_time(folder / newTemp, now - std::chrono::minutes(59));

    // The three are the cache of the kit no longer listed, the 61-minute temporary file and the
    // writer's leftover, which goes although it was written a moment ago.
    EXPECT_EQ(pruneCacheFiles(folder.string(), {"/kits/Kept.json"}, now), 3);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"0000000000000000.cache", "1111111111111111.cache", kept, newTemp,
                                                      "old.tmp", "readme.txt"}));
    EXPECT_TRUE(fs::exists(dir.path() / "precious"));
    EXPECT_EQ(pruneCacheFiles("", {}, now), 0);
    EXPECT_EQ(pruneCacheFiles((dir.path() / "none").string(), {}, now), 0);
}

TEST(KitCacheFiles, AHostKeepsItsCachesInAFolderOfTheirOwn)
{
    // The cache folder is shared with other programs: a file there that merely
    // looks like a cache stays.
    test::TempDir shared;
    const std::string foreign = shared.file("0123456789abcdef.cache");
    test::writeText(foreign, "someone else's");

    KitHost host;
    host.setCacheFolder(shared.path().string());
    EXPECT_EQ(host.cacheFolder(), kitCacheFolder(shared.path().string()));
    // The foreign file's name passes isCacheFileName, so it is the separate subfolder that
    // protects it, not the name check.
    EXPECT_EQ(pruneCacheFiles(host.cacheFolder(), {}), 0);
    EXPECT_TRUE(fs::exists(foreign));
}

TEST(SampleFolders, SettingsTextsBecomeTheSearchRecord)
{
    int located = 0;
    const auto locator = sampleLocatorFrom("/a\n\n   \r\n  /b  \r/c", "k1\t/x\n\tno-key\nnotab\nk1\t/y\nk2\t/z ",
                                           {"/kits", "/a"}, [&](const std::string&, const std::string&) { ++located; });
    // Either line-break character ends an entry, blank entries are dropped and spaces trimmed. The
    // extra folders follow in their order, and the second "/a" is kept.
    EXPECT_EQ(locator.folders, (std::vector<std::string>{"/a", "/b", "/c", "/kits", "/a"}));
    // Lines without a tab or with an empty key are skipped, and the later of two k1 lines wins.
    // Paths are not trimmed, so "/z " keeps its space.
    EXPECT_EQ(locator.locations, (std::map<std::string, std::string>{{"k1", "/y"}, {"k2", "/z "}}));
    ASSERT_TRUE(locator.onLocated);
    locator.onLocated("k", "p");
    EXPECT_EQ(located, 1);
    EXPECT_FALSE(locator.choose);

    const auto index = kitIndexFrom({{"Rock", "/custom/Rock.json", true},
                                     {"Rock", "/one/Rock.hkit", false},
                                     {"Rock", "/two/Rock.hkit", false},
                                     {"Jazz", "/one/Jazz.hkit", false}});
    // The entry flagged true is left out, and of two kits with the same name the first one listed
    // stays.
    EXPECT_EQ(index, (std::map<std::string, std::string>{{"Jazz", "/one/Jazz.hkit"}, {"Rock", "/one/Rock.hkit"}}));
}
} // namespace halvek::drums
