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
        std::ofstream(path, std::ios::binary) << kitFileBytes(c.members);
        tavu::ContentInfo info;
        EXPECT_EQ(tavu::readContentDescription(path, info), c.read) << c.name;
        EXPECT_EQ(info.version, c.version) << c.name;
        EXPECT_EQ(info.label, c.label) << c.name;
        EXPECT_EQ(info.versionText, c.text) << c.name;
    }
    tavu::ContentInfo none;
    EXPECT_FALSE(tavu::readContentDescription(dir.file("missing.hkit"), none));
}

TEST(InstalledContent, RememberedLinesNeedSevenFieldsAndTheLastOneWins)
{
    tavu::ContentInfo info{"/kits/DorvGrande.hkit", 1234, 5678, 25, "v2.0", "2.0"};
    const auto line = tavu::contentLine("DorvGrande", info);
    const tavu::ContentLine expected{"DorvGrande", "/kits/DorvGrande.hkit", "1234", "5678", "25", "0", "2.0"};
    EXPECT_EQ(line, expected);

    const auto text = "DorvGroove\t/a.hkit\t1\t2\t24\t0\t\n"
                      "short\tline\n"
                      "DorvGrande\t/old.hkit\t1\t2\t23\t0\t1.0\n"
                      "too\tmany\t1\t2\t3\t4\t5\t6\n" +
                      juce::StringArray(line.data(), 7).joinIntoString("\t");
    const auto lines = tavu::parseContentCache(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.at("DorvGrande"), expected);
    EXPECT_EQ(lines.at("DorvGroove")[6], "");
    EXPECT_EQ(tavu::contentCacheText(lines), "DorvGrande\t/kits/DorvGrande.hkit\t1234\t5678\t25\t0\t2.0\n"
                                             "DorvGroove\t/a.hkit\t1\t2\t24\t0\t");
}

TEST(InstalledContent, ContentIsOutdatedBelowTheExpectedVersionOrBelowTheStoresLabel)
{
    struct Case
    {
        int installed;
        const char* installedLabel;
        int entryVersion;
        const char* entryLabel;
        bool outdated;
    };
    for (const auto& c :
         {Case{24, "1.2", 24, "1.10", true}, Case{24, "1.2", 24, "1.2.0", false}, Case{25, "1.0", 24, "9.9", false},
          Case{23, "9.9", 24, "1.0", true}, Case{24, "1.2.9", 24, "1.2.10", true}, Case{24, "2.0", 24, "1.9", false},
          Case{24, "1.0", 25, "2.0", false}, Case{0, "", 24, "", true}})
    {
        drums::content::StoreKit entry;
        entry.version = c.entryVersion;
        entry.label = c.entryLabel;
        EXPECT_EQ(tavu::contentOutdated(c.installed, c.installedLabel, entry), c.outdated)
            << c.installed << " " << c.installedLabel << " vs " << c.entryVersion << " " << c.entryLabel;
    }
}
} // namespace
} // namespace halvek::test
