/*
 * Tests a cache of what the disk says about a path: whether it exists, whether it is a folder, its
 * modification time and its size. Outside a Scope, get reads the disk and updates the cache;
 * inside one, it answers from the cache where it can. The tests with their own object call
 * refresh() by hand and move a fake clock, while the last one uses the shared instance, which has
 * to catch up by itself.
 */
#include "platform/FileFacts.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace halvek::drums
{
namespace
{
// The clock is a plain function without captures, so its time is kept here, in milliseconds. The
// tests share it and only ever move it forward.
std::atomic<juce::uint32> fakeNow{1000};
juce::uint32 fakeClock()
{
    return fakeNow.load();
}

juce::String pathIn(const test::TempDir& dir, const std::string& name)
{
    return juce::String(dir.file(name));
}
} // namespace

TEST(FileFacts, FactsOfFilesFoldersAndMissingPaths)
{
    test::TempDir dir;
    const juce::File file(pathIn(dir, "Studio.hkit"));
    ASSERT_TRUE(file.replaceWithText("0123456789"));
    ASSERT_TRUE(file.setLastModificationTime(juce::Time(2024, 2, 3, 4, 5, 6, 0, false)));
    const juce::File folder(pathIn(dir, "Grooves"));
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(folder.setLastModificationTime(juce::Time(2023, 1, 1, 0, 0, 0, 0, false)));

    FileFacts facts(fakeClock, false);
    struct Case
    {
        juce::String path;
        FileFacts::Facts expected;
    };
    // The expected values are exists, is folder, time and size. A folder reports size 0, and an
    // empty or relative path counts as missing.
    const Case cases[] = {
        {file.getFullPathName(), {true, false, file.getLastModificationTime().toMilliseconds(), 10}},
        {folder.getFullPathName(), {true, true, folder.getLastModificationTime().toMilliseconds(), 0}},
        {pathIn(dir, "missing.hkit"), {false, false, 0, 0}},
        {"", {false, false, 0, 0}},
        {"relative/kit.hkit", {false, false, 0, 0}},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(facts.get(c.path) == c.expected) << c.path;
        // The call just above was outside a scope and filled the cache, so the same question can
        // now be answered from there.
        const FileFacts::Scope scope;
        EXPECT_TRUE(facts.get(c.path) == c.expected) << c.path << " (cached)";
    }
    EXPECT_EQ(facts.modifiedTime(file.getFullPathName().toRawUTF8()), file.getLastModificationTime().toMilliseconds());
}

TEST(FileFacts, InsideAScopeAnswersComeFromTheCacheUntilTheNextRefresh)
{
    test::TempDir dir;
    const auto path = pathIn(dir, "New Kit.hkit");
    FileFacts facts(fakeClock, false);
    // A missing path is cached too; the stale answer inside the scope below depends on this call.
    EXPECT_FALSE(facts.get(path).exists);

    ASSERT_TRUE(juce::File(path).replaceWithText("kit"));
    {
        const FileFacts::Scope scope;
        EXPECT_TRUE(FileFacts::Scope::active());
        EXPECT_FALSE(facts.get(path).exists); // still the cached answer
        facts.refresh();
        EXPECT_TRUE(facts.get(path).exists);
        EXPECT_EQ(facts.get(path).size, 3);
    }
    EXPECT_FALSE(FileFacts::Scope::active());

    // Outside a scope every answer is fresh, and refreshes the cache too.
    ASSERT_TRUE(juce::File(path).deleteFile());
    EXPECT_FALSE(facts.get(path).exists);
    const FileFacts::Scope scope;
    EXPECT_FALSE(facts.get(path).exists);
}

TEST(FileFacts, PathsNotAskedForIn30SecondsAreForgotten)
{
    test::TempDir dir;
    const auto kept = pathIn(dir, "kept");
    const auto dropped = pathIn(dir, "dropped");
    FileFacts facts(fakeClock, false);
    facts.read(kept);
    facts.read(dropped);
    EXPECT_EQ(facts.cachedCount(), 2u);

    // Both paths were asked for at the same moment. After 20 s only "kept" is asked for again, so
    // at the refresh 15 s later it is 15 s old and stays, while "dropped" is 35 s old and goes.
    fakeNow += 20000;
    {
        const FileFacts::Scope scope;
        facts.get(kept); // asking keeps a path alive
    }
    fakeNow += 15000;
    facts.refresh();
    EXPECT_EQ(facts.cachedCount(), 1u);

    // The forgotten path is read from disk again, even inside a scope.
    ASSERT_TRUE(juce::File(dropped).createDirectory());
    const FileFacts::Scope scope;
    // The earlier answer for this path was "missing", so seeing a folder means that the old entry
    // is really gone.
    EXPECT_TRUE(facts.get(dropped).isFolder);
    EXPECT_EQ(facts.cachedCount(), 2u);
}

TEST(FileFacts, ForgetMarksAKnownPathMissingUntilItIsReadAgain)
{
    test::TempDir dir;
    const auto moved = pathIn(dir, "Kit.hkit.part");
    const auto unknown = pathIn(dir, "never-asked");
    ASSERT_TRUE(juce::File(moved).replaceWithText("parts"));
    FileFacts facts(fakeClock, false);
    ASSERT_TRUE(facts.read(moved).exists);

    facts.forget(moved);
    facts.forget(unknown);
    EXPECT_EQ(facts.cachedCount(), 1u); // forgetting creates no entry
    {
        const FileFacts::Scope scope;
        EXPECT_TRUE(facts.get(moved) == FileFacts::Facts{}); // the file is still there, the cache says gone
    }
    // read goes to the disk whatever the cache holds, which undoes the forgetting.
    EXPECT_TRUE(facts.read(moved).exists);
}

TEST(FileFacts, ScopesNestPerThread)
{
    const FileFacts::Scope outer;
    {
        const FileFacts::Scope inner;
        EXPECT_TRUE(FileFacts::Scope::active());
    }
    EXPECT_TRUE(FileFacts::Scope::active());
    // Starts as true so that the false checked below can only have been written by the other
    // thread.
    bool otherThread = true;
    std::thread([&] { otherThread = FileFacts::Scope::active(); }).join();
    EXPECT_FALSE(otherThread);
}

TEST(FileFactsConcurrency, RefreshThreadCatchesUpWithTheDisk)
{
    test::TempDir dir;
    const auto path = pathIn(dir, "watched.hkit");
    auto& facts = FileFacts::instance();
    EXPECT_EQ(&facts, &FileFacts::instance());
    EXPECT_FALSE(facts.read(path).exists);

    std::vector<std::thread> askers;
    std::atomic<bool> stop{false};
    for (int i = 0; i < 3; ++i)
        askers.emplace_back(
            [&]
            {
                // A scope counts only for the thread that opened it, so each asker needs its own.
                // Together they keep the cache busy while it is being refreshed.
                const FileFacts::Scope scope;
                while (! stop.load())
                    facts.get(path);
            });
    ASSERT_TRUE(juce::File(path).replaceWithText("data"));
    bool seen = false;
    const auto until = juce::Time::getMillisecondCounter() + 10000;
    while (! seen && juce::Time::getMillisecondCounter() < until)
    {
        // Inside a scope get does not read this known path from the disk, so the answer can turn
        // true only through the refresh in the background. Without the scope the loop would
        // succeed at once and show nothing.
        const FileFacts::Scope scope;
        seen = facts.get(path).exists;
        std::this_thread::yield();
    }
    // Must come before the joins, as the askers loop until they see it.
    stop = true;
    for (auto& t : askers)
        t.join();
    EXPECT_TRUE(seen);
}
} // namespace halvek::drums
