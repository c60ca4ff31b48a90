/*
 * Checks a lock known by its name: one object holds it at a time, may take it repeatedly, and
 * gives it back by matching exits or by its destruction. tryEnter() answers false when the name is
 * held elsewhere or cannot be used.
 */
#include "platform/NamedLock.h"

#include "platform/KnownFolders.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace halvek::platform
{
TEST(NamedLock, OneHolderAtATimeWithCountedTakes)
{
    NamedLock first("HalvekTest_counted");
    // Another object of the same name competes for the lock even within one process and thread.
    NamedLock second("HalvekTest_counted");
    ASSERT_TRUE(first.tryEnter());
    EXPECT_TRUE(first.tryEnter()); // the holder may take it again
    EXPECT_FALSE(second.tryEnter());
    first.exit();
    EXPECT_TRUE(first.isHeld());
    EXPECT_FALSE(second.tryEnter()); // still held once
    first.exit();
    EXPECT_FALSE(first.isHeld());
    first.exit(); // one exit too many changes nothing
    EXPECT_TRUE(second.tryEnter());
    {
        NamedLock third("HalvekTest_other");
        EXPECT_TRUE(third.tryEnter()); // another name is another lock
    }
}

TEST(NamedLock, GoneWithItsObject)
{
    {
        NamedLock held("HalvekTest_scoped");
        ASSERT_TRUE(held.tryEnter());
    }
    NamedLock next("HalvekTest_scoped");
    EXPECT_TRUE(next.tryEnter());
}

TEST(NamedLock, KeysThatAreNoPlainFileNameNeverLock)
{
    // The empty key, slashes, spaces and dots are refused, so a key cannot lead out of the lock
    // folder.
    for (const char* key : {"", "../escape", "a/b", "with space", "dot.name"})
    {
        NamedLock lock(key);
        EXPECT_FALSE(lock.tryEnter()) << key;
    }
    // The longest key accepted has 200 characters.
    EXPECT_FALSE(NamedLock(std::string(201, 'a')).tryEnter());
    EXPECT_TRUE(NamedLock(std::string(200, 'a')).tryEnter());
}

TEST(NamedLock, LocksLiveInAPrivateFolderOfTheUser)
{
    {
        NamedLock lock("HalvekTest_where");
        ASSERT_TRUE(lock.tryEnter());
        const auto folder = NamedLock::folder();
        EXPECT_EQ(folder, std::string(std::getenv("XDG_RUNTIME_DIR")) + "/halvek-locks");
        struct stat st;
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        // Only the owner may enter or list the folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Without the runtime folder, locks move to the user's cache folder.
    const test::ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(NamedLock::folder(), knownFolder(KnownFolder::cache) + "/halvek-locks");
    NamedLock lock("HalvekTest_fallback");
    EXPECT_TRUE(lock.tryEnter());
}
} // namespace halvek::platform
