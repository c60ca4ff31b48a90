/*
 * Checks how a kit's content version becomes a short text, and how version and label are read from
 * the content.json member of a kit file. The second test writes a real file for each case and
 * reads it back, so broken descriptions take the same path as good ones.
 */
#include "product/InstalledContent.h"

#include "tools/KitFileWriter.h"

#include "product/ProductFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace halvek::test
{
namespace
{
TEST(InstalledContent, VersionTextsPreferTheLabel)
{
    struct Case
    {
        int version;
        const char* label;
        const char* text;
    };
    // A label wins even where the version is known. Without one, -1 stands for no version and
    // gives an empty text, while 0 is a version like others and gives v0.
    for (const auto& c :
         {Case{25, "2.0", "v2.0"}, Case{25, "", "v25"}, Case{-1, "", ""}, Case{-1, "1.1", "v1.1"}, Case{0, "", "v0"}})
        EXPECT_EQ(tavu::formatContentVersion(c.version, c.label), c.text) << c.version << " " << c.label;
}

TEST(InstalledContent, TheContentDescriptionIsReadFromTheKitFile)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        std::vector<fixtures::KitMember> members;
        bool read;
        int version;
        const char* label;
        const char* text;
    };
    const Case cases[] = {
        {"labelled",
         {member("kit", "{}"), member("content.json", R"({"version": 25, "label": "2.0"})")},
         true,
         25,
         "2.0",
         "v2.0"},
        {"unlabelled", {member("content.json", R"({"version": 25})")}, true, 25, "", "v25"},
        {"no version", {member("content.json", R"({"label": "1.3"})")}, true, -1, "1.3", "v1.3"},
        {"no description", {member("kit", "{}")}, false, -1, "", ""},
        {"not an object", {member("content.json", "[25]")}, false, -1, "", ""},
        {"not JSON", {member("content.json", "version 25")}, false, -1, "", ""},
        {"too deep", {member("content.json", std::string(3000, '['))}, false, -1, "", ""},
    };
    for (const auto& c : cases)
    {
        const auto path = dir.file(std::string(c.name) + ".hkit");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is read.
        std::ofstream(path, std::ios::binary) << kitFileBytes(c.members);
        // A fresh record for each case shows that a failed read leaves version -1 and empty texts.
        tavu::ContentInfo info;
        EXPECT_EQ(tavu::readContentDescription(path, info), c.read) << c.name;
        EXPECT_EQ(info.version, c.version) << c.name;
        EXPECT_EQ(info.label, c.label) << c.name;
        EXPECT_EQ(info.versionText, c.text) << c.name;
    }
    tavu::ContentInfo none;
    EXPECT_FALSE(tavu::readContentDescription(dir.file("missing.hkit"), none));
}
} // namespace
} // namespace halvek::test
