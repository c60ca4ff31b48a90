/*
 * Tests how the program finds and remembers its installed kits, using a fake host whose settings
 * are plain values the tests set and read back. The first tests cover the text formats alone: the
 * list of kit files, the content cache and the rule for a missing drive. The fixture tests then
 * call InstalledKits through the host and check the settings it wrote, the kits it chose and the
 * notices it sent. Several of them depend on the order of calls, since one step works on the
 * settings the previous one left.
 */
#include "content/InstalledKits.h"

#include "ContentFixture.h"
#include "platform/FileFacts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using tavu::test::FakeContentHost;

namespace
{
juce::File makeFile(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText("kit");
    // The read comes after the write, so the shared FileFacts instance is asked about the file as
    // it is now and not before it existed.
    halvek::drums::FileFacts::instance().read(file.getFullPathName());
    return file;
}

struct InstalledKitsTest : ::testing::Test
{
    halvek::test::TempDir dir;
    juce::File root{juce::String(dir.path().string())};
    FakeContentHost host;
    // The host's own object, so what a call changes is visible in host.state and in the host's
    // counters.
    tavu::InstalledKits& kits = host.installed;
    std::vector<halvek::Notice> heard;

    InstalledKitsTest()
    {
        host.defaultFolder = root.getChildFile("Default");
        // Collects the notices as they come; a test clears the list between steps to count only
        // the new ones.
        host.notices.listener = [this](const halvek::Notice& n) { heard.push_back(n); };
    }
};
} // namespace

TEST(KitFiles, ReadsTrimmedAbsolutePathsAndWritesInNameOrder)
{
    // Spaces around name and path are trimmed, and both kinds of line end are accepted. The
    // relative path and the line without "=" are dropped. Of two lines for one kit the later wins,
    // and only the first "=" separates, so "/new/a=b.hkit" stays whole.
    const auto files = tavu::parseKitFiles(" DorvGroove = /kits/Groove.hkit \n"
                                           "DorvGrande=relative/Grande.hkit\n"
                                           "no separator /kits/x.hkit\r\n"
                                           "DorvGrande=/old/Grande.hkit\r\n"
                                           "DorvGrande =/new/a=b.hkit\n");
    const std::map<juce::String, juce::String> expected{{"DorvGrande", "/new/a=b.hkit"},
                                                        {"DorvGroove", "/kits/Groove.hkit"}};
    EXPECT_EQ(files, expected);
    EXPECT_EQ(tavu::kitFilesText(files), "DorvGrande=/new/a=b.hkit\nDorvGroove=/kits/Groove.hkit");
    EXPECT_TRUE(tavu::parseKitFiles("").empty());
}

TEST(KitFiles, ContentCacheKeepsOnlySevenFieldLines)
{
    // A line needs exactly seven tab-separated fields. The line for A counts because its empty
    // last field is still a field; the second line for B has eight and is dropped, so the first
    // one for B remains.
    const auto lines = tavu::parseContentCache("B\t/b.hkit\t10\t20\t24\t0\t1.2\n"
                                               "short\tline\n"
                                               "A\t/a.hkit\t1\t2\t-1\t0\t\n"
                                               "B\t/b2.hkit\t11\t21\t25\t0\t2.0\textra\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.at("A")[4], "-1");
    EXPECT_EQ(lines.at("A")[6], "");
    EXPECT_EQ(lines.at("B")[1], "/b.hkit");
    EXPECT_EQ(tavu::contentCacheText(lines), "A\t/a.hkit\t1\t2\t-1\t0\t\nB\t/b.hkit\t10\t20\t24\t0\t1.2");
}

TEST(KitFiles, DriveMissingIsATextRuleWithAnExistsTest)
{
    struct Case
    {
        const char* path;
        bool rootExists;
        bool missing;
    };
    // Only a path with a drive letter and a backslash after the colon can be missing its drive.
    // Network paths, paths starting with a slash, a bare "X:" and empty text never are, whatever
    // the exists test says.
    const Case cases[] = {
        {"X:\\Kits\\DorvGrande.hkit", false, true},
        {"C:\\Kits\\DorvGrande.hkit", true, false},
        {"\\\\server\\share\\a.hkit", false, false},
        {"/home/kits/DorvGrande.hkit", false, false},
        {"X:", false, false},
        {"", false, false},
    };
    for (const auto& c : cases)
    {
        // Records which folder the rule asked about: it must be the root of the drive, "X:\", and
        // not the kit's own folder.
        juce::String asked;
        const bool missing = tavu::driveMissing(c.path,
                                                [&](const juce::String& folder)
                                                {
                                                    asked = folder;
                                                    return c.rootExists;
                                                });
        EXPECT_EQ(missing, c.missing) << c.path;
        if (c.missing)
        {
            EXPECT_EQ(asked, "X:\\");
        }
    }
    // Without a test of its own the rule looks at the real disk, yet a missing folder on a path
    // without a drive letter is still not a missing drive.
    EXPECT_FALSE(tavu::driveMissing("/no/such/folder/DorvGrande.hkit"));
}

TEST_F(InstalledKitsTest, KitFileInPrefersThePackedFileThenTheSourceForm)
{
    const auto packed = makeFile(root.getChildFile("DorvGrande.hkit"));
    // The source form is a JSON file inside a folder of the kit's name, while the packed file lies
    // directly in the root.
    makeFile(root.getChildFile("DorvGroove").getChildFile("DorvGroove.json"));
    EXPECT_EQ(tavu::kitFileIn(root, "DorvGrande"), packed);
    EXPECT_EQ(tavu::kitFileIn(root, "DorvGroove"), root.getChildFile("DorvGroove").getChildFile("DorvGroove.json"));
    // Not there at all: still the source form, for the caller's existence test.
    EXPECT_EQ(tavu::kitFileIn(root, "Other"), root.getChildFile("Other").getChildFile("Other.json"));
    // Names that could leave the folder resolve to nothing.
    for (const char* bad : {"../DorvGrande", "a/b", ".hidden", "", "C:x"})
        EXPECT_EQ(tavu::kitFileIn(root, bad), juce::File()) << bad;
    EXPECT_EQ(tavu::kitFileIn(juce::File(), "DorvGrande"), juce::File());
}

TEST_F(InstalledKitsTest, RememberedKitFilesAreReplacedAndForgotten)
{
    // Remembered in reverse order on purpose: the setting is written by name, not in the order of
    // the calls.
    kits.rememberKitFile("DorvGroove", "/b/DorvGroove.hkit");
    kits.rememberKitFile("DorvGrande", "/a/DorvGrande.hkit");
    EXPECT_EQ(host.state.kitFiles.get(), "DorvGrande=/a/DorvGrande.hkit\nDorvGroove=/b/DorvGroove.hkit");
    // An empty path removes the kit's entry. This call counts among the three forgets below as
    // well.
    kits.rememberKitFile("DorvGrande", {});
    EXPECT_EQ(host.state.kitFiles.get(), "DorvGroove=/b/DorvGroove.hkit");
    EXPECT_EQ(host.forgets, 3);
}

TEST_F(InstalledKitsTest, SettingsMapLookupNamesOnlyAMissingRememberedFile)
{
    const auto present = makeFile(root.getChildFile("DorvGrande.hkit"));
    const auto folder = root.getChildFile("Folder");
    folder.createDirectory();
    kits.rememberKitFile("DorvGrande", present.getFullPathName());
    // Empty for a remembered file that is there and, on the next line, for a kit that has no entry
    // at all.
    EXPECT_EQ(halvek::drums::settingsMapLookup(host.state, "DorvGrande"), "");
    EXPECT_EQ(halvek::drums::settingsMapLookup(host.state, "DorvGroove"), "");
    kits.rememberKitFile("DorvGroove", root.getChildFile("gone.hkit").getFullPathName());
    EXPECT_EQ(halvek::drums::settingsMapLookup(host.state, "DorvGroove"),
              root.getChildFile("gone.hkit").getFullPathName());
    // A folder at the remembered path is no kit file, so the lookup names it like a missing one.
    kits.rememberKitFile("DorvGroove", folder.getFullPathName());
    EXPECT_EQ(halvek::drums::settingsMapLookup(host.state, "DorvGroove"), folder.getFullPathName());
}

TEST_F(InstalledKitsTest, AdoptTakesOnlyAnExactFactoryKitFileName)
{
    // The two spellings get a folder each, since on a disk that ignores case they would be one
    // file.
    const auto lower = makeFile(root.getChildFile("lower").getChildFile("dorvgrande.hkit"));
    const auto exact = makeFile(root.getChildFile("exact").getChildFile("DorvGrande.hkit"));
    EXPECT_FALSE(kits.adoptKitFile(lower));
    EXPECT_FALSE(kits.adoptKitFile(root.getChildFile("DorvGroove.hkit"))); // not on the disk
    EXPECT_EQ(host.state.kitFiles.get(), "");

    // With the kit installed and named as the current one, adopting its file also chooses it
    // again, which chosenKits records.
    host.install("DorvGrande", 24);
    host.state.kitName.set("DorvGrande");
    EXPECT_TRUE(kits.adoptKitFile(exact));
    EXPECT_EQ(host.state.kitFiles.get(), "DorvGrande=" + exact.getFullPathName());
    EXPECT_EQ(host.chosenKits, std::vector<juce::String>{"DorvGrande"});
}

TEST_F(InstalledKitsTest, ScanMovesKitFoldersIntoRememberedFilesOnce)
{
    const auto first = root.getChildFile("First");
    const auto grande = makeFile(first.getChildFile("DorvGrande.hkit"));
    const auto second = root.getChildFile("Second");
    makeFile(second.getChildFile("DorvGrande.hkit"));
    const auto gone = root.getChildFile("Unplugged");
    // The blank line and the relative path are ignored, and the spaces around the first folder are
    // trimmed.
    host.state.kitFolders.set("  \nrelative/folder\n " + first.getFullPathName() + " \n" + second.getFullPathName() +
                              "\n" + gone.getFullPathName());
    kits.scanInstalledKits();

    // The first folder holding a kit wins; a folder that is not there is taken for the kits still not found.
    const auto files = tavu::parseKitFiles(host.state.kitFiles.get());
    EXPECT_EQ(files.at("DorvGrande"), grande.getFullPathName());
    EXPECT_EQ(files.at("DorvGroove"), gone.getChildFile("DorvGroove.hkit").getFullPathName());
    EXPECT_EQ(host.state.kitFolders.get(), "");

    // The scan emptied the folder list, so a second scan has no source left from which to fill the
    // cleared setting.
    host.state.kitFiles.set({});
    kits.scanInstalledKits();
    EXPECT_EQ(host.state.kitFiles.get(), "");
}

TEST_F(InstalledKitsTest, KitFoldersTheUserAddsAfterTheFirstScanSurviveLaterStarts)
{
    kits.scanInstalledKits(); // the first start, with nothing to take over
    EXPECT_FALSE(host.state.kitFoldersScanned.get()) << "nothing written at a start with nothing to do";
    const auto mine = root.getChildFile("My Kits");
    makeFile(mine.getChildFile("DorvGrande.hkit"));
    // As the settings menu adds a folder.
    host.state.kitFoldersScanned.set(true);
    host.state.kitFolders.set(mine.getFullPathName());

    kits.scanInstalledKits(); // the next start
    EXPECT_EQ(host.state.kitFolders.get(), mine.getFullPathName());
    EXPECT_EQ(host.state.kitFiles.get(), "") << "a user's folder is a kit root, not an installed factory kit";
}

TEST_F(InstalledKitsTest, ScanSkipsAnEmptyFolderThatExists)
{
    const auto empty = root.getChildFile("Empty");
    empty.createDirectory();
    // Unlike a folder that is not there, an existing one without kits is not taken as the place of
    // any kit; it just leaves the list.
    host.state.kitFolders.set(empty.getFullPathName());
    kits.scanInstalledKits();
    EXPECT_EQ(host.state.kitFiles.get(), "");
    EXPECT_EQ(host.state.kitFolders.get(), "");
}

TEST_F(InstalledKitsTest, RememberedContentIsWrittenInNameOrderAndReadBack)
{
    // Rewriting the cache for one kit keeps the valid line of the other and loses the broken one.
    host.state.kitContent.set("broken line\nDorvGroove\t/g.hkit\t5\t6\t23\t0\t1.0");
    tavu::ContentInfo info;
    info.path = "/a/DorvGrande.hkit";
    info.size = 1203;
    info.modified = 1700000000000;
    info.version = 24;
    info.label = "1.2.9";
    kits.rememberContent("DorvGrande", info);
    // Fields are name, path, size, modification time and version, then a 0, then the label; the
    // label is therefore index 6 below.
    EXPECT_EQ(host.state.kitContent.get(), "DorvGrande\t/a/DorvGrande.hkit\t1203\t1700000000000\t24\t0\t1.2.9\n"
                                           "DorvGroove\t/g.hkit\t5\t6\t23\t0\t1.0");
    const auto back = tavu::parseContentCache(host.state.kitContent.get());
    EXPECT_EQ(back.at("DorvGrande")[6], "1.2.9");
}

TEST_F(InstalledKitsTest, KitFolderChoiceStoresTheDefaultAsEmpty)
{
    kits.setKitFolder(root.getChildFile("Mine"));
    EXPECT_EQ(host.state.downloadFolder.get(), root.getChildFile("Mine").getFullPathName());
    // Choosing the default clears the setting, so no fixed path is stored for it.
    kits.setKitFolder(host.defaultFolder);
    EXPECT_EQ(host.state.downloadFolder.get(), "");
    EXPECT_EQ(host.forgets, 2);
}

TEST_F(InstalledKitsTest, FocusKitFollowsChoiceThenKitNameThenLastKit)
{
    EXPECT_EQ(kits.focusKit(), "");
    host.state.lastKit.set("/kits/DorvGroove/DorvGroove.json");
    EXPECT_EQ(kits.focusKit(), "DorvGroove");
    // "Jazz Kit" is no factory kit, so the last kit still decides.
    host.state.kitName.set("Jazz Kit");
    EXPECT_EQ(kits.focusKit(), "DorvGroove");
    host.state.kitName.set("DorvGrande");
    EXPECT_EQ(kits.focusKit(), "DorvGrande");
    host.chosen = "DorvGroove";
    EXPECT_EQ(kits.focusKit(), "DorvGroove");
    host.chosen = {};
    // Names are compared with their case, so "dorvgrande" does not count, and "Other" is no
    // factory kit either: no focus is left.
    host.state.kitName.set("dorvgrande");
    host.state.lastKit.set("/kits/Other.hkit");
    EXPECT_EQ(kits.focusKit(), "");
}

TEST_F(InstalledKitsTest, ContentNoticesByVersionOncePerKitChange)
{
    struct Case
    {
        int version;
        const char* id;
        const char* title;
    };
    // Version 24 is the one that needs no notice. Lower ones, 0 included, mean an update for the
    // kit and a higher one an update for the program, while -1 stays silent.
    const Case cases[] = {
        {23, "content-outdated-DorvGrande", "DorvGrande has an update"},
        {0, "content-outdated-DorvGrande", "DorvGrande has an update"},
        {24, nullptr, nullptr},
        {-1, nullptr, nullptr},
        {25, "content-newer-DorvGrande", "DorvGrande needs a newer Tavu Drums"},
    };
    for (const auto& c : cases)
    {
        heard.clear();
        // Installing again is the change that allows a new notice: versions 23 and 0 share an id,
        // yet both are heard. The repeated call further down adds nothing.
        host.install("DorvGrande", c.version);
        kits.noticeContentState("Other");
        kits.noticeContentState("DorvGrande");
        kits.noticeContentState("DorvGrande");
        if (c.id == nullptr)
        {
            EXPECT_TRUE(heard.empty()) << c.version;
            continue;
        }
        ASSERT_EQ(heard.size(), 1u) << c.version;
        EXPECT_EQ(heard[0].id, c.id);
        EXPECT_EQ(heard[0].title, c.title);
        EXPECT_EQ(heard[0].kind, 1);
        EXPECT_EQ(heard[0].seenScope, 1);
    }
    // Still the notice of the last row, version 25, so that row has to stay last.
    EXPECT_EQ(heard[0].text, "Update Tavu Drums so DorvGrande sounds the way it should.");
    host.install("DorvGroove", 23);
    heard.clear();
    kits.noticeContentState("DorvGroove");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].text, "Update it in Manage Kits, in the menu at the top right.");
    kits.noticeContentState("");
    EXPECT_EQ(heard.size(), 1u);
}
