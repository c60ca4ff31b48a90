/*
 * Checks the life of user maps as files: saving, naming, renaming, deleting and importing them.
 * Each test gets its own temporary root with a map folder inside it; files to import are written
 * beside that folder, and messages raised by the maps are collected in a list. Tests then compare
 * three things that have to stay in step: the files in the folder, the applied map with its name
 * and user flag, and the reports. Failed operations are checked for leaving files and selection as
 * they were.
 */
#include "kits/DrumMaps.h"

#include "MapsFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{
// Drum maps with a user folder of their own and the reports they raise.
struct UserMaps : test::MapsFixture
{
    test::TempDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in order of
    // declaration.
    juce::File root{juce::String(dir.path().string())};
    std::vector<std::pair<juce::String, juce::String>> reports;

    void SetUp() override
    {
        MapsFixture::SetUp();
        maps.userFolder = root.getChildFile("MIDI Maps");
        ASSERT_TRUE(maps.userFolder.createDirectory());
        maps.report = [this](const juce::String& title, const juce::String& text)
        { reports.emplace_back(title, text); };
    }

    // Joins the path directly and not through the maps' own lookup, so a test can place a file
    // under any spelling.
    juce::File mapFile(const juce::String& fileName) const { return maps.userFolder.getChildFile(fileName); }
    // The default text is no valid map, which is enough where only the file's name matters.
    void writeUserMap(const juce::String& fileName, const juce::String& json = "{}") const
    {
        ASSERT_TRUE(mapFile(fileName).replaceWithText(json));
    }
    juce::File writeOutside(const juce::String& fileName, const juce::String& text) const
    {
        const auto file = root.getChildFile(fileName);
        // A fatal assertion can't be used in a function that returns a value, hence the non-fatal
        // check.
        EXPECT_TRUE(file.replaceWithText(text));
        return file;
    }
    std::vector<juce::String> folderFiles() const
    {
        std::vector<juce::String> names;
        // Files only, without subfolders. Hidden files are not filtered out, so a temporary file
        // left behind by a save or rename would show up in the comparison.
        for (const auto& file : maps.userFolder.findChildFiles(juce::File::findFiles, false))
            names.push_back(file.getFileName());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(UserMaps, WrittenFilesReadBackWithEmptyPiecesUnset)
{
    // Snare has its notes in falling order on purpose: the order of the slots has to survive the
    // file.
    applied = "kick=36\nsnare=40,38\nride_choke=-\n";
    cc = 12;
    invert = true;
    const auto file = mapFile("Written.hmap");
    ASSERT_TRUE(maps.saveMapFile(file, "Written"));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE(text.contains("\r\n"));
    EXPECT_FALSE(text.replace("\r\n", "").containsAnyOf("\r\n"));
    juce::var json;
    ASSERT_TRUE(juce::JSON::parse(text, json).wasOk());
    EXPECT_EQ(json["format"].toString(), "halvek-drum-map");
    EXPECT_EQ(static_cast<int>(json["version"]), 1);
    EXPECT_EQ(json["name"].toString(), "Written");
    const auto* empty = json["notes"]["ride_choke"].getArray();
    ASSERT_NE(empty, nullptr);
    // An unset piece is written as an empty list and not left out; a piece missing from the file
    // would get the kit's fallback notes when read.
    EXPECT_TRUE(empty->isEmpty());

    // Changes the current settings, so that the values checked below can only come from the file.
    cc = 4;
    invert = false;
    const auto map = maps.readMapFile(file);
    ASSERT_TRUE(map);
    EXPECT_EQ(mapText(map->rows), applied);
    EXPECT_EQ(map->hihatCC, 12);
    EXPECT_TRUE(map->invertCC);
}

TEST_F(UserMaps, NoteValuesOfAFileCountOnlyAsPlainNumbersBelow128)
{
    struct Case
    {
        const char* value;
        int note;
    };
    // A value that doesn't count leaves the slot empty. It doesn't bring back the kit's own kick
    // note, since the file does name the piece.
    const Case cases[] = {{"36", 36}, {"\"36\"", 36}, {"36.0", 36},   {"[36]", 36},
                          {"-1", -1}, {"128", -1},    {"\"C1\"", -1}, {"[]", -1}};
    for (const auto& c : cases)
    {
        writeUserMap("Values.hmap", juce::String(R"({"format":"halvek-drum-map","notes":{"kick":)") + c.value + "}}");
        const auto map = maps.readMapFile(mapFile("Values.hmap"));
        ASSERT_TRUE(map) << c.value;
        EXPECT_EQ(map->rows[0].notes[0], c.note) << c.value;
    }
}

TEST_F(UserMaps, NamesFollowTheRules)
{
    writeUserMap("rock.hmap");
    const juce::String forbidden = "Names can't use \\ / : * ? \" < > |";
    struct Case
    {
        juce::String name;
        // Accepts the current user map's own name, as a rename needs.
        bool keepCurrent;
        juce::String problem;
    };
    // An empty problem means the name is accepted. Surrounding blanks are dropped and letter case
    // is ignored, so " TAVU drums " meets the kit's "Tavu Drums". "General MIDI" is free because
    // it is only how GM is displayed. The length limit is 48 characters, and the message about an
    // existing map quotes the spelling of its file.
    const Case cases[] = {
        {"  ", false, "Enter a name"},
        {juce::String::repeatedString("a", 48), false, ""},
        {juce::String::repeatedString("a", 49), false, "That name is too long"},
        // 48 letters of two bytes each are still 48 characters
        {juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa4"), 48), false, ""},
        {"a:b", false, forbidden},
        {"x|", false, forbidden},
        {"gm", false, "A built-in map has that name. Try another."},
        {" TAVU drums ", true, "A built-in map has that name. Try another."},
        {"General MIDI", false, ""},
        {"Rock", false, "\"rock\" already exists."},
        {"Jazz", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maps.validateName(c.name, c.keepCurrent), c.problem) << c.name;

    // Keeping the current name accepts it in any letter case, but not another map's.
    name = "rock";
    user = true;
    writeUserMap("Other.hmap");
    EXPECT_EQ(maps.validateName("ROCK", true), "");
    EXPECT_EQ(maps.validateName("ROCK", false), "\"rock\" already exists.");
    EXPECT_EQ(maps.validateName("other", true), "\"Other\" already exists.");
    EXPECT_TRUE(maps.isKitMapName("gM"));
    EXPECT_FALSE(maps.isKitMapName("General MIDI"));
}

TEST_F(UserMaps, SavingUnderAnotherSpellingLeavesOnlyTheNewFile)
{
    writeUserMap("rock.hmap");
    maps.select("GM");
    maps.assignNote("kick", 0, 41);
    // The blanks around the name are dropped, and a map that differs only in case is replaced, not
    // kept beside the new one.
    ASSERT_TRUE(maps.saveUserMap(" Rock "));
    EXPECT_EQ(folderFiles(), (std::vector<juce::String>{"Rock.hmap"}));
    EXPECT_EQ(name, "Rock");
    EXPECT_TRUE(user);
    EXPECT_TRUE(maps.currentKind());
    // Saving also selects the new map, so the edited kick note now agrees with the file.
    EXPECT_FALSE(maps.isModified());
    EXPECT_EQ(maps.noteForPiece("kick"), (std::array<int, 2>{41, -1}));
    EXPECT_EQ(maps.readMapFile(mapFile("Rock.hmap"))->name, "Rock");
}

TEST_F(UserMaps, SavingAKitMapKeepsNotesItFilledFromTheKit)
{
    // The applied text leaves ride_choke to the chosen kit mapping; the user map must keep that note.
    maps.fillList = {"ride_choke"};
    name = "GM";
    applied = "kick=36\nsnare=38\nride_choke=\n";
    ASSERT_TRUE(maps.saveUserMap("Filled"));
    // Fill lists don't apply to user maps, so the 52 can only be here if saving wrote it into the
    // map itself.
    EXPECT_EQ(maps.noteForPiece("ride_choke"), (std::array<int, 2>{52, -1}));
    EXPECT_FALSE(maps.isModified());
}

TEST_F(UserMaps, AFailedWriteChangesNothing)
{
    // The new file cannot replace what stands at its name: the old spelling's file stays.
    writeUserMap("rock.hmap", "kept");
    // Creates a folder with a file inside under the target name; a folder that isn't empty can't
    // be replaced by a file.
    ASSERT_TRUE(mapFile("Rock.hmap").getChildFile("inside").create());
    const auto before = writes;
    EXPECT_FALSE(maps.saveUserMap("Rock"));
    EXPECT_EQ(writes, before);
    EXPECT_EQ(mapFile("rock.hmap").loadFileAsString(), "kept");
    EXPECT_FALSE(user);

    // A folder that cannot be made: a file stands where it would go.
    maps.userFolder = writeOutside("not a folder", "x").getChildFile("maps");
    EXPECT_FALSE(maps.saveUserMap("Mine"));
    EXPECT_EQ(writes, before);
}

TEST_F(UserMaps, SaveCurrentWritesOnlyAUserMap)
{
    // A kit map is current at the start, and there is no user file to write it to.
    EXPECT_FALSE(maps.saveCurrent());
    EXPECT_TRUE(folderFiles().empty());

    ASSERT_TRUE(maps.saveUserMap("Mine"));
    maps.assignNote("snare", 1, 60);
    EXPECT_TRUE(maps.isModified());
    const auto before = writes;
    ASSERT_TRUE(maps.saveCurrent());
    // Only the file is written. The applied map was already right, so it isn't set again.
    EXPECT_EQ(writes, before);
    // Moves the time stamp on, so the copy cached by the check above is read again even if both
    // writes fall within one tick.
    mapFile("Mine.hmap").setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(5));
    EXPECT_FALSE(maps.isModified());
    EXPECT_EQ(maps.readMapFile(mapFile("Mine.hmap"))->rows[1].notes, (std::array<int, 2>{38, 60}));
}

TEST_F(UserMaps, RenamingMovesTheFileAndKeepsOtherMaps)
{
    EXPECT_FALSE(maps.renameCurrent("Anything")); // a kit map has no file to rename

    // The texts are not valid maps: renaming moves a file as it is and doesn't need to read it.
    writeUserMap("rock.hmap", "rock map");
    writeUserMap("Jazz.hmap", "jazz map");
    name = "rock";
    user = true;
    // Only the letter case changes. The map must not be refused as a duplicate of itself, nor end
    // up as two files.
    ASSERT_TRUE(maps.renameCurrent(" Rock "));
    EXPECT_EQ(folderFiles(), (std::vector<juce::String>{"Jazz.hmap", "Rock.hmap"}));
    EXPECT_EQ(mapFile("Rock.hmap").loadFileAsString(), "rock map");
    EXPECT_EQ(name, "Rock");
    EXPECT_TRUE(user);

    // Another map's name is refused and nothing moves.
    EXPECT_FALSE(maps.renameCurrent("Jazz"));
    EXPECT_EQ(mapFile("Jazz.hmap").loadFileAsString(), "jazz map");
    EXPECT_EQ(mapFile("Rock.hmap").loadFileAsString(), "rock map");
    EXPECT_EQ(name, "Rock");

    // The second move fails (an empty name has no file): the file is back under its old name.
    EXPECT_FALSE(maps.renameCurrent(":"));
    EXPECT_EQ(folderFiles(), (std::vector<juce::String>{"Jazz.hmap", "Rock.hmap"}));
}

TEST_F(UserMaps, DeletingMovesTheFileToTheTrashAndSelectsTheDefault)
{
    // On Linux the trash lies below this folder, so the deleted file lands in the temporary root,
    // where it can be checked, and not in the user's real trash.
    test::ScopedEnv dataHome("XDG_DATA_HOME", root.getChildFile("data").getFullPathName().toRawUTF8());
    EXPECT_FALSE(maps.deleteCurrent());

    writeUserMap("Gone.hmap", "gone map");
    name = "Gone";
    user = true;
    ASSERT_TRUE(maps.deleteCurrent());
    EXPECT_TRUE(folderFiles().empty());
    EXPECT_EQ(root.getChildFile("data/Trash/files/Gone.hmap").loadFileAsString(), "gone map");
    // The selection can't stay on a map without a file; the kit's default takes over and the user
    // flag is cleared.
    EXPECT_EQ(name, "Tavu Drums");
    EXPECT_FALSE(user);
}

TEST_F(UserMaps, ImportsTakeAFreeNameMadeFromTheirOwn)
{
    writeUserMap("rock.hmap");
    const auto mapJson = [](const juce::String& mapName)
    {
        // The name goes through the JSON writer, which adds the quotes and any escapes it needs.
        return R"({"format":"halvek-drum-map","name":)" + juce::JSON::toString(mapName) +
               R"(,"notes":{"kick":[44]},"hihatCC":9,"invertCC":true})";
    };
    struct Case
    {
        juce::String fileName;
        juce::String mapName;
        juce::String expected;
    };
    const auto sixty = juce::String::repeatedString("x", 60);
    // The cases build on each other: "Rock" meets rock.hmap and becomes "Rock 2", which pushes the
    // next one to "Rock 3". A blank name gives way to the file's name, and one made only of
    // forbidden characters to "Imported map". Sixty letters are cut to 44, which leaves room
    // within the 48 allowed for a suffix up to " 999".
    const Case cases[] = {
        {"a.hmap", "Rock", "Rock 2"},
        {"b.hmap", "Rock", "Rock 3"},
        {"c.hmap", "gm", "gm 2"},
        {"d.hmap", " <|*> ", "Imported map"},
        {"From File.json", " ", "From File"},
        {"e.hmap", sixty, sixty.substring(0, 44)},
        {"f.hmap", "a/b:c", "abc"},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(maps.importMap(writeOutside(c.fileName, mapJson(c.mapName)).getFullPathName())) << c.fileName;
        EXPECT_EQ(name, c.expected);
        EXPECT_TRUE(user);
        EXPECT_TRUE(mapFile(c.expected + ".hmap").existsAsFile());
        EXPECT_EQ(maps.noteForPiece("kick"), (std::array<int, 2>{44, -1}));
        EXPECT_EQ(cc, 9);
        EXPECT_TRUE(invert);
        EXPECT_FALSE(maps.isModified());
    }
    // All pieces in these files belong to the kit, so a successful import has nothing to report.
    EXPECT_TRUE(reports.empty());
}

TEST_F(UserMaps, ImportFailuresAreReportedAndChangeNothing)
{
    struct Case
    {
        juce::String fileName;
        juce::String text;
        juce::String reason;
    };
    // The reason depends on how far reading got: no known format, a known format with a later
    // version, or a note list of the wrong length, here one value where three triggers need six.
    const Case cases[] = {
        {"other.json", R"({"format":"something else","notes":{}})", "other.json isn't a drum map"},
        {"plain.txt", "not json at all", "plain.txt isn't a drum map"},
        {"future.hmap", R"({"format":"halvek-drum-map","version":3,"notes":{}})", "future.hmap needs a newer version"},
        {"kit.nka", "%notes\n36\n", "kit.nka is for another kit"},
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, so the count below shows exactly one report per failure.
        reports.clear();
        EXPECT_FALSE(maps.importMap(writeOutside(c.fileName, c.text).getFullPathName()));
        ASSERT_EQ(reports.size(), 1u) << c.fileName;
        EXPECT_EQ(reports[0].first, "Couldn't import the map");
        EXPECT_EQ(reports[0].second, c.reason);
    }
    // Only a full path is accepted.
    EXPECT_FALSE(maps.importMap("relative/path.hmap"));
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(folderFiles().empty());

    // Unknown pieces are named, the known ones imported.
    reports.clear();
    const auto file =
        writeOutside("Skips.hmap", R"({"format":"halvek-drum-map","notes":{"cowbell":[56],"kick":[44],"gong":1}})");
    ASSERT_TRUE(maps.importMap(file.getFullPathName()));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(juce::String("Some map entries were skipped"),
                                         juce::String("This kit has no cowbell, gong")));
    // The file holds no name of its own, so the map is called after the file.
    EXPECT_EQ(name, "Skips");
}

TEST_F(UserMaps, TheFreeNameSearchEndsOnceNamesGetTooLong)
{
    const auto base = juce::String::repeatedString("n", 44);
    writeUserMap(base + ".hmap");
    // Takes the plain name and all suffixes that fit: 44 letters plus " 999" make 48 characters,
    // and " 1000" would make 49. The search therefore has to give up instead of counting on.
    for (int number = 2; number <= 999; ++number)
        writeUserMap(base + " " + juce::String(number) + ".hmap");
    const auto file = writeOutside("Many.hmap", R"({"format":"halvek-drum-map","name":")" + base + R"(","notes":{}})");
    EXPECT_FALSE(maps.importMap(file.getFullPathName()));
    // With no name to save under, the map isn't applied either and the kit map stays selected.
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(user);
}
} // namespace
} // namespace halvek::drums
