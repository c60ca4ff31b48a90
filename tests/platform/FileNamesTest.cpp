/*
 * Fills temporary folders with ordinary, broken and linked names and checks how listing, path
 * conversion and display treat their raw bytes. One shared set of unreadable names goes through
 * both the listing test and the display test. Skipped names are reported to a registered listener,
 * so a Heard object must exist before the listing whose reports it is to collect. Listings are
 * compared as plain vectors of names, which makes their order part of what is checked.
 */
#include "platform/FileNames.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace halvek::platform
{
namespace
{
// Names a kit maker's zip from another system, or one made on purpose, leaves in a folder. The framework's own
// listing and its strings write past their buffer on the overlong form and loop for ever on the last two.
struct BadName
{
    const char* what;
    std::string bytes;
};

const std::vector<BadName>& badNames()
{
    // The entry FF 61 62 63 AF is split into two adjacent literals because a hex escape swallows
    // every hex digit that follows it, and a, b and c are hex digits.
    static const std::vector<BadName> names = {
        {"an overlong zero", "Kick \xC0\x80" + std::string(200, 'A') + ".wav"},
        {"an overlong slash", "Snare \xC0\xAF.wav"},
        {"a stray continuation byte", "Tom \x80.wav"},
        {"a lone FF", "\xFF"},
        {"FF 61 62 63 AF", "\xFF"
                           "abc\xAF"},
        {"a surrogate", "Hat \xED\xA0\x80.json"},
        {"a cut sequence", "Ride \xE2\x82"},
    };
    return names;
}

void touch(const std::filesystem::path& path)
{
    // The temporary stream closes at the end of this statement, so the byte is written out before
    // the caller lists the folder.
    std::ofstream(path, std::ios::binary) << "x";
}

std::vector<std::string> namesOf(const std::vector<juce::File>& files)
{
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.getFileName().toStdString());
    return names;
}

struct Heard
{
    std::vector<std::string> lines;
    // Declared after lines, so the vector exists before the listener can be called. The lambda
    // keeps this, so a Heard has to stay where it was made: a copy's destructor would remove the
    // same id again.
    int id = addSkippedNameListener([this](const std::string& line) { lines.push_back(line); });
    ~Heard() { removeSkippedNameListener(id); }
};

TEST(FileNames, AFolderOfBadNamesListsTheRestAndTellsEachOnce)
{
    test::TempDir dir;
    const auto root = dir.path();
    touch(root / "Kick.wav");
    touch(root / "\xC3\xA9t\xC3\xA9.json");
    touch(root / "~home.hkit");
    touch(root / "control \x01 name.wav");
    std::filesystem::create_directory(root / "Sub");
    for (const auto& bad : badNames())
    {
        touch(root / bad.bytes);
        // With the prefix the same bytes also name a folder, so each bad name gives two reports
        // when both kinds are listed.
        std::filesystem::create_directory(root / ("dir " + bad.bytes));
    }

    Heard heard;
    const juce::File folder(juce::String(root.string()));
    const auto files = namedChildren(folder, ChildKinds::files);
    // The expected order is that of the bytes: K is 4B, c is 63, ~ is 7E, and the accented name
    // starts with C3.
    EXPECT_EQ(namesOf(files),
              (std::vector<std::string>{"Kick.wav", "control \x01 name.wav", "~home.hkit", "\xC3\xA9t\xC3\xA9.json"}));
    // A leading "~" is part of the name, not the home folder.
    EXPECT_EQ(files[2].getParentDirectory(), folder);
    EXPECT_EQ(namesOf(namedChildren(folder, ChildKinds::folders)), std::vector<std::string>{"Sub"});
    // Four files and one folder.
    EXPECT_EQ(namedChildren(folder, ChildKinds::both).size(), 5u);

    ASSERT_EQ(heard.lines.size(), 2 * badNames().size());
    for (const auto& bad : badNames())
    {
        SCOPED_TRACE(bad.what);
        // The folder's name has its own hex string because of the "dir " prefix, so the line for
        // the file alone must be found exactly once.
        const auto hex = hexOf(bad.bytes);
        EXPECT_EQ(std::count(heard.lines.begin(), heard.lines.end(),
                             "skipped a file name it cannot read: " + hex + " in " + root.string()),
                  1);
    }
    // Listing again tells nothing new; a listener added later hears each name once more.
    namedChildren(folder, ChildKinds::both);
    EXPECT_EQ(heard.lines.size(), 2 * badNames().size());
    Heard later;
    namedChildren(folder, ChildKinds::files);
    // Only files are listed this time, so the later listener hears 7 names, not 14.
    EXPECT_EQ(later.lines.size(), badNames().size());
}

TEST(FileNames, LinksAreLeftOutOnlyWhenAsked)
{
    test::TempDir dir;
    const auto root = dir.path();
    touch(root / "real.wav");
    std::filesystem::create_symlink(root / "real.wav", root / "link.wav");
    std::filesystem::create_directory_symlink("/usr", root / "usr");
    std::filesystem::create_symlink(root / "gone", root / "dangling");
    const juce::File folder(juce::String(root.string()));

    // A link is listed as the kind of thing it points at, and one whose target is missing counts
    // as a file.
    EXPECT_EQ(namesOf(namedChildren(folder, ChildKinds::files)),
              (std::vector<std::string>{"dangling", "link.wav", "real.wav"}));
    EXPECT_EQ(namesOf(namedChildren(folder, ChildKinds::folders)), std::vector<std::string>{"usr"});
    EXPECT_EQ(namesOf(namedChildren(folder, ChildKinds::both, Links::skip)), std::vector<std::string>{"real.wav"});
    EXPECT_TRUE(namedChildren(folder.getChildFile("missing"), ChildKinds::both).empty());
}

TEST(FileNames, PathsBecomeFilesOnlyWhenTheyAreNames)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool named;
    };
    // For the last case the length of 8 keeps the zero byte and the b after it; without it the
    // string would end at "/tmp/a" and be a plain path.
    const Case cases[] = {
        {"a plain path", "/tmp/kits/Kit.hkit", true},
        {"accents and a control character", "/tmp/k\xC3\xADts/\x01/Kit.json", true},
        {"empty", "", false},
        {"relative", "kits/Kit.hkit", false},
        {"home-relative", "~/Kit.hkit", false},
        {"FF 61 62 63 AF in the middle",
         "/tmp/\xFF"
         "abc\xAF/Kit.hkit",
         false},
        {"an overlong zero", "/tmp/Kick \xC0\x80.wav", false},
        {"a zero byte", std::string("/tmp/a\0b", 8), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto file = fileOfPath(c.bytes);
        // This must be an ASSERT, since an empty optional is not to be dereferenced below.
        ASSERT_EQ(file.has_value(), c.named);
        if (c.named)
        {
            EXPECT_EQ(file->getFullPathName().toStdString(), c.bytes);
        }
    }
}

TEST(FileNames, ShownTextIsAlwaysWholeText)
{
    EXPECT_EQ(shownText("Dorv \xC3\xA9").toStdString(), "Dorv \xC3\xA9");
    // The length of 8 passes the zero byte on; the shown text ends in front of it.
    EXPECT_EQ(shownText(std::string("cut\0here", 8)).toStdString(), "cut");
    for (const auto& bad : badNames())
    {
        SCOPED_TRACE(bad.what);
        const auto text = shownText(bad.bytes);
        // Whatever the bytes, the result is strict UTF-8 that the framework can copy and measure.
        const auto bytes = text.toStdString();
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(bytes.c_str(), (int)bytes.size()));
        // Unreadable input yields one character for each byte, its plain letters included: FF 61
        // 62 63 AF comes out 5 characters long.
        EXPECT_EQ(text.length(), (int)bad.bytes.size());
    }
}
} // namespace
} // namespace halvek::platform
