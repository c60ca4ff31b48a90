/*
 * Runs moveToTrash on real files in a temporary folder, with XDG_DATA_HOME pointing into it so
 * that the trash lies there too. The tests then read the moved files and their records back from
 * disk.
 */
#include "platform/Trash.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::platform
{
namespace
{
// Members initialise in the order declared, and each path builds on the one before: dir must stay
// first, and data must come before dataHome and trash.
struct TrashFixture : ::testing::Test
{
    test::TempDir dir;
    juce::File root{juce::String(dir.path().string())};
    juce::File data = root.getChildFile("data");
    test::ScopedEnv dataHome{"XDG_DATA_HOME", data.getFullPathName().toRawUTF8()};
    juce::File trash = data.getChildFile("Trash");
};

TEST_F(TrashFixture, ItemsMoveWithARecordAndTakenNamesGetANumber)
{
    const auto folder = root.getChildFile("My maps");
    ASSERT_TRUE(folder.createDirectory());
    const auto first = folder.getChildFile("Rock 100%.hmap");
    ASSERT_TRUE(first.replaceWithText("one"));
    ASSERT_TRUE(moveToTrash(first));
    EXPECT_FALSE(first.exists());
    EXPECT_EQ(trash.getChildFile("files/Rock 100%.hmap").loadFileAsString(), "one");
    const auto record = trash.getChildFile("info/Rock 100%.hmap.trashinfo").loadFileAsString();
    // The path is percent-encoded but keeps its slashes: a space becomes %20 and the percent sign
    // %25. The root is compared as it stands, so it must hold no character that needs encoding.
    EXPECT_TRUE(record.startsWith("[Trash Info]\nPath=" + root.getFullPathName() + "/My%20maps/Rock%20100%25.hmap\n"))
        << record;
    EXPECT_TRUE(record.contains("\nDeletionDate=20"));

    // A second item of the same name keeps the first one in the trash.
    ASSERT_TRUE(first.replaceWithText("two"));
    ASSERT_TRUE(moveToTrash(first));
    // The number goes before the extension, and the record takes the same numbered name, so file
    // and record still pair up.
    EXPECT_EQ(trash.getChildFile("files/Rock 100% 2.hmap").loadFileAsString(), "two");
    EXPECT_TRUE(trash.getChildFile("info/Rock 100% 2.hmap.trashinfo").existsAsFile());
    EXPECT_EQ(trash.getChildFile("files/Rock 100%.hmap").loadFileAsString(), "one");
}

TEST_F(TrashFixture, MissingItemsCountAsMovedAndAnUnusableTrashKeepsTheItem)
{
    EXPECT_TRUE(moveToTrash(root.getChildFile("never there")));
    EXPECT_FALSE(trash.exists());

    // The trash cannot be made where a file stands in its way: the item stays.
    ASSERT_TRUE(data.createDirectory());
    ASSERT_TRUE(trash.replaceWithText("in the way"));
    const auto item = root.getChildFile("keep.hmap");
    ASSERT_TRUE(item.replaceWithText("x"));
    EXPECT_FALSE(moveToTrash(item));
    EXPECT_TRUE(item.existsAsFile());
}
} // namespace
} // namespace halvek::platform
