/*
 * Checks how a kit name resolves to a file in a kits folder, how the text of remembered kit
 * locations is parsed and written back, and how dotted version labels compare. The tests share no
 * state. The first works on real files in a temporary folder, the others on plain values.
 */
#include "content/KitFiles.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace halvek::test
{
namespace
{
TEST(KitFiles, AKitIsItsPackedFileWhenThereElseItsSourceDescription)
{
    TempDir dir;
    const juce::File folder(dir.path().string());
    std::ofstream(dir.file("DorvGrande.hkit")) << "kit";
    std::filesystem::create_directories(dir.path() / "DorvGroove.hkit"); // a folder is no kit file

    EXPECT_EQ(tavu::kitFileIn(folder, "DorvGrande"), folder.getChildFile("DorvGrande.hkit"));
    // A directory with the packed name doesn't count, so this falls through to the source
    // description. Other gets the same kind of path with nothing on disk, so a result is no proof
    // of a file.
    EXPECT_EQ(tavu::kitFileIn(folder, "DorvGroove"), folder.getChildFile("DorvGroove/DorvGroove.json"));
    EXPECT_EQ(tavu::kitFileIn(folder, "Other"), folder.getChildFile("Other/Other.json"));

    // Names that could reach another file resolve to nothing.
    for (const char* name : {"", "..", "../DorvGrande", "a/b", "a\\b", "C:kit", ".hidden", "bad\nname"})
        EXPECT_EQ(tavu::kitFileIn(folder, name), juce::File()) << name;
    EXPECT_EQ(tavu::kitFileIn(juce::File(), "DorvGrande"), juce::File());
}

TEST(KitFiles, RememberedFilesKeepAbsolutePathsAndTheLastLineOfAName)
{
    // The name ends at the first equals sign and both sides are trimmed, so the fourth line gives
    // DorvGrande the path /kits/a=b.hkit and replaces old.hkit.
    const auto files = tavu::parseKitFiles("DorvGrande = /kits/old.hkit\n"
                                           "no equals sign\n"
                                           "DorvGroove=relative/DorvGroove.hkit\n"
                                           " DorvGrande =/kits/a=b.hkit \n"
                                           "=/kits/nameless.hkit\n"
                                           "Custom=/kits/Custom/Custom.json");
    const std::map<juce::String, juce::String> expected{{"Custom", "/kits/Custom/Custom.json"},
                                                        {"DorvGrande", "/kits/a=b.hkit"}};
    EXPECT_EQ(files, expected);
    EXPECT_EQ(tavu::kitFilesText(files), "Custom=/kits/Custom/Custom.json\nDorvGrande=/kits/a=b.hkit");
    EXPECT_EQ(tavu::parseKitFiles(tavu::kitFilesText(files)), files);
    EXPECT_EQ(tavu::kitFilesText({}), "");
}

TEST(KitFiles, LabelsCompareAsNumbersPartByPart)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order;
    };
    // Missing parts count as 0 and trailing letters are ignored, so 1.2b equals 1.2 and 1.x equals
    // 1.0.
    const Case cases[] = {
        {"1.2", "1.10", -1},
        {"1.2", "1.2.0", 0},
        {"1.2.10", "1.2.9", 1},
        {"2.0", "2", 0},
        {"", "0.0", 0},
        {"1.2b", "1.2", 0},
        {"1.x", "1.0", 0},
        {" 3", "3", 0},
        {"-1", "0", -1},
        {"+4", "4", 0},
        {"1.02", "1.2", 0},
        {"", "0.1", -1},
        {"99999999999999999999", "1", 1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(tavu::compareContentLabels(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(tavu::compareContentLabels(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}
} // namespace
} // namespace halvek::test
