/*
 * Sets a file's modification time and reads it back through both query functions, then checks what
 * they give for a folder and for a missing path.
 */
#include "platform/FileTimes.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace halvek::platform
{
TEST(FileTimes, MillisecondsAreKeptAndSet)
{
    test::TempDir dir;
    const auto file = dir.file("a.xml");
    std::ofstream(file) << "1234";
    // The last three digits matter: a time kept in whole seconds would come back as 1700000000000.
    ASSERT_TRUE(setModificationTimeMs(file, 1700000000123));
    const auto t = fileTimes(file);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->modifiedMs, 1700000000123);
    EXPECT_EQ(t->size, 4u);
    EXPECT_TRUE(t->isRegular);
    EXPECT_EQ(modificationTimeMs(file), 1700000000123);

    EXPECT_TRUE(fileTimes(dir.path().string())->isFolder);
    EXPECT_EQ(modificationTimeMs(dir.path().string()), 0); // not a regular file
    EXPECT_FALSE(fileTimes(dir.file("missing")).has_value());
    EXPECT_EQ(modificationTimeMs(dir.file("missing")), 0);
    EXPECT_FALSE(setModificationTimeMs(dir.file("missing"), 1000));
}
} // namespace halvek::platform
