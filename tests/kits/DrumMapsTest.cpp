/*
 * Checks how drum maps are parsed, stored, selected and edited against a three-trigger kit: kick,
 * snare and ride_choke. Text and files both become rows of up to two notes per trigger, with -1
 * for an empty slot in a map's rows. Most tests set plain fixture variables such as applied, name
 * and user, call into maps, then look at the same variables, which the maps read and write through
 * hooks. The writes counter shows how often a new map was applied. The last test swaps those
 * variables for the fields of a PluginState, to count the change callbacks of one edit.
 */
#include "kits/DrumMaps.h"

#include "MapsFixture.h"
#include "state/PluginState.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halvek::drums
{
namespace
{
using test::FakeKitHost;
using test::FakeLiveKit;
using test::MapsFixture;
using test::threeTriggerKit;

TEST_F(MapsFixture, MapTextRoundTripsAndParsesStrictly)
{
    // The text names each trigger of the kit, in kit order, so nothing is left for a fallback and
    // the output can equal the input letter for letter.
    const juce::String text = "kick=36\nsnare=38,40\nride_choke=-\n";
    EXPECT_EQ(mapText(DrumMap::fromKit(kit(), parseNoteList(kit(), -1, text))), text);

    struct Case
    {
        const char* text;
        // Index of the kit mapping that serves as fallback; -1 means there is none, so triggers
        // the text leaves out get no entry.
        int mapping;
        // Pairs of trigger index and notes, in the order the text names them, followed by those
        // the fallback adds. In the fourth case mapping 1 gives ride_choke only 53, because its
        // other note, 36, is taken by the kick line.
        std::vector<NoteEntry> expected;
    };
    const Case cases[] = {
        // at most two notes, blanks ignored
        {" snare = 38 , 40 , 41 \n", -1, {{1, {38, 40}}}},
        // a bad note is skipped, the rest of the line counts; CR LF and CR end lines
        {"snare=300,x,39\r\nkick=\rride_choke", -1, {{1, {39}}, {0, {}}, {2, {}}}},
        // the first line of a trigger counts; unknown ids are ignored
        {"kick=36\nkick=35\nnope=40\n", -1, {{0, {36}}}},
        // the fallback fills triggers the text does not name, without notes the text uses
        {"kick=36\n", 1, {{0, {36}}, {1, {38}}, {2, {53}}}},
        // "-" or nothing after "=" keeps the fallback away
        {"kick=-\nsnare=\n", 0, {{0, {}}, {1, {}}, {2, {52}}}},
        // two lines may share a note; both keep it
        {"kick=38\nsnare=38\n", -1, {{0, {38}}, {1, {38}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseNoteList(kit(), c.mapping, c.text), c.expected) << c.text;
}

TEST_F(MapsFixture, MapFilesReadAgainstTheKit)
{
    test::TempDir dir;
    const auto file = juce::File(dir.path().string()).getChildFile("m.hmap");
    struct Case
    {
        const char* json;
        bool accepted;
        // One row per trigger of the kit, also for those the file doesn't name.
        std::vector<std::array<int, 2>> rows;
        int cc;
        std::vector<juce::String> unknown;
    };
    // In the first case the snare list keeps its first two values: "38" is read from a string,
    // "127.9" is cut to 127, and 40 finds no slot. The controller 300 is limited to 127, and -3 in
    // the second case to 0. Row 2 comes from the fallback notes 36 and 53: the first case uses 36
    // for the kick, so 53 stands alone, while the second names the kick without a valid note, so
    // both remain.
    const Case cases[] = {
        {R"({"format":"halvek-drum-map","notes":{"kick":36.0,"snare":["38","127.9",40],"zz":1},"hihatCC":300})",
         true,
         {{36, -1}, {38, 127}, {53, -1}},
         127,
         {"zz"}},
        {R"({"format":"halvek-drum-map","version":1,"notes":{"kick":[128,-1]},"hihatCC":-3,"invertCC":true})",
         true,
         {{-1, -1}, {38, -1}, {36, 53}},
         0,
         {}},
        {R"({"format":"halvek-drum-map","version":2,"notes":{}})", false, {}, 0, {}},
        {R"({"format":"other","notes":{}})", false, {}, 0, {}},
        {R"({"format":"halvek-drum-map","version":1e20,"notes":{}})", false, {}, 0, {}},
        {R"({"format":"halvek-drum-map","notes":[]})", false, {}, 0, {}},
        {"not json", false, {}, 0, {}},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(file.replaceWithText(c.json));
        const auto map = maps.readMapFile(file);
        ASSERT_EQ(map.has_value(), c.accepted) << c.json;
        // A refused file has no rows to compare; going on would dereference an empty optional.
        if (! map)
            continue;
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(map->rows.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(map->rows[i].notes, c.rows[i]) << c.json << " row " << i;
        EXPECT_EQ(map->hihatCC, c.cc);
        EXPECT_EQ(map->unknown, c.unknown);
    }
    EXPECT_FALSE(maps.readMapFile(juce::File(dir.path().string()).getChildFile("missing.hmap")));

    // A hostile nesting depth is refused before the recursive parser sees it.
    std::string deep = R"({"format":"halvek-drum-map","notes":{},"x":)";
    // The brackets are balanced, so the text is well-formed JSON with a valid format field and
    // only its depth can be the reason for the refusal.
    deep += std::string(100000, '[') + std::string(100000, ']') + "}";
    ASSERT_TRUE(file.replaceWithText(deep));
    EXPECT_FALSE(maps.readMapFile(file));
}

TEST_F(MapsFixture, ArrayFilesNeedTwoLinesPerTriggerAndAHeader)
{
    test::TempDir dir;
    const auto file = juce::File(dir.path().string()).getChildFile("Other.NKA");
    // This format holds nothing but notes, so the map read below has to take its controller value
    // from the current setting, 11.
    cc = 11;
    // Blank lines don't count, which leaves six values for three triggers: first the first notes
    // of all triggers, 36, 38 and 200, then their second notes, -1, 40 and -1. Snare thus gets 38
    // and 40, and the 200 is out of range and becomes an empty slot.
    ASSERT_TRUE(file.replaceWithText("%notes\n\n36\n 38 \n200\n  \n-1\n40\n-1\n"));
    const auto map = maps.readMapFile(file);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->rows[0].notes, (std::array<int, 2>{36, -1}));
    EXPECT_EQ(map->rows[1].notes, (std::array<int, 2>{38, 40}));
    EXPECT_EQ(map->rows[2].notes, (std::array<int, 2>{-1, -1}));
    EXPECT_EQ(map->hihatCC, 11);
    // The format has no name field either; the file name without its extension stands in, and the
    // upper-case extension is still recognised.
    EXPECT_EQ(map->name, "Other");

    // In turn: five values, seven values, a header without its percent sign, and a value that is
    // not a number. Three triggers need exactly six.
    for (const char* bad : {"%notes\n36\n38\n1\n2\n3\n", "%n\n1\n2\n3\n4\n5\n6\n7\n", "notes\n1\n2\n3\n4\n5\n6\n",
                            "%n\n1\n2\nx\n4\n5\n6\n"})
    {
        ASSERT_TRUE(file.replaceWithText(bad));
        EXPECT_FALSE(maps.readMapFile(file)) << bad;
    }
}

TEST_F(MapsFixture, UserFilesStayInsideTheFolderAndOldNamesMove)
{
    test::TempDir dir;
    maps.userFolder = juce::File(dir.path().string()).getChildFile("MIDI Maps");
    ASSERT_TRUE(maps.userFolder.createDirectory());

    // Names never reach another folder.
    for (const char* mapName : {"../escape", "a/b", "..", "x\\..\\y"})
    {
        const auto file = maps.fileFor(mapName);
        // A name may be refused with an empty File or reduced to a harmless one; both pass as long
        // as the file would sit directly in the folder.
        EXPECT_TRUE(file == juce::File() || file.getParentDirectory() == maps.userFolder) << mapName;
    }
    EXPECT_EQ(maps.fileFor(""), juce::File());

    // An old-style file moves; with both present the old one stays and the name is listed once.
    ASSERT_TRUE(maps.userFolder.getChildFile("Old.tavumap").replaceWithText("{}"));
    ASSERT_TRUE(maps.userFolder.getChildFile("Both.tavumap").replaceWithText("{}"));
    ASSERT_TRUE(maps.userFolder.getChildFile("Both.hmap").replaceWithText("{}"));
    ASSERT_TRUE(maps.userFolder.getChildFile("Looked.tavumap").replaceWithText("{}"));
    // Looking up a single name moves its old-style file too. This has to come before the listing
    // below, which would otherwise have moved it already.
    EXPECT_EQ(maps.fileFor("Looked"), maps.userFolder.getChildFile("Looked.hmap"));
    EXPECT_TRUE(maps.userFolder.getChildFile("Looked.hmap").existsAsFile());
    // Listing is what moves Old. Both keeps its two files, since moving the old one would replace
    // the new one.
    EXPECT_EQ(maps.userMapFiles(), (std::vector<juce::String>{"Both", "Looked", "Old"}));
    EXPECT_FALSE(maps.userFolder.getChildFile("Old.tavumap").exists());
    EXPECT_TRUE(maps.userFolder.getChildFile("Both.tavumap").exists());

    // A name that starts with a dot is a user map like any other, though its file is hidden here.
    EXPECT_EQ(maps.fileFor(".backup"), maps.userFolder.getChildFile(".backup.hmap"));
    ASSERT_TRUE(maps.userFolder.getChildFile(".backup.hmap").replaceWithText("{}"));
    // The dot sorts before letters, so the new name leads the list.
    EXPECT_EQ(maps.userMapFiles(), (std::vector<juce::String>{".backup", "Both", "Looked", "Old"}));
}

// The file through which an older version renamed a map, left by a kill between its two moves, is a map come back
// under the name saved in it, never one to be moved over: a name taken already, a kit map's name or none gives
// another.
TEST_F(MapsFixture, AMapLeftInAnOlderRenamesFileComesBackUnderAFreeName)
{
    struct Case
    {
        const char* saved;    // the file's text
        const char* existing; // a user map there already, or none
        const char* listedAs;
    };
    // Names collide regardless of letter case, so "Funk" next to "funk" becomes "Funk 2". "GM"
    // belongs to a kit map and, like a missing name, yields "Recovered map", while "a/b:c" only
    // loses the characters a name can't have.
    for (const Case c :
         {Case{R"({"format":"halvek-drum-map","name":"Funk","notes":{}})", nullptr, "Funk"},
          Case{R"({"format":"halvek-drum-map","name":"Funk","notes":{}})", "funk", "Funk 2"},
          Case{R"({"format":"halvek-drum-map","name":"GM","notes":{}})", nullptr, "Recovered map"},
          Case{R"({"format":"halvek-drum-map","name":"a/b:c","notes":{}})", nullptr, "abc"},
          Case{"{}", nullptr, "Recovered map"}, Case{"not even JSON", "Recovered map", "Recovered map 2"}})
    {
        SCOPED_TRACE(c.saved);
        // A new folder for each case, so a map recovered in one doesn't take a name in the next.
        test::TempDir dir;
        maps.userFolder = juce::File(dir.path().string()).getChildFile("MIDI Maps");
        ASSERT_TRUE(maps.userFolder.createDirectory());
        const auto orphan = maps.userFolder.getChildFile(".renaming.hmap");
        ASSERT_TRUE(orphan.replaceWithText(c.saved));
        std::vector<juce::String> expected{c.listedAs};
        if (c.existing != nullptr)
        {
            // The existing map has to be in place before the listing, which is the call that picks
            // a free name for the left-over file.
            ASSERT_TRUE(maps.fileFor(c.existing).replaceWithText("mine"));
            expected.push_back(c.existing);
        }
        // Byte order puts capitals first: "Funk 2" comes before "funk". The listing is expected in
        // the same order.
        std::sort(expected.begin(), expected.end(),
                  [](const juce::String& a, const juce::String& b) { return a.toStdString() < b.toStdString(); });
        EXPECT_EQ(maps.userMapFiles(), expected);
        // Recovery moves the file without rewriting it, so "Funk 2" still has "Funk" as the name
        // in its text.
        EXPECT_EQ(maps.fileFor(c.listedAs).loadFileAsString(), c.saved);
        if (c.existing != nullptr)
        {
            EXPECT_EQ(maps.fileFor(c.existing).loadFileAsString(), "mine");
        }
        EXPECT_FALSE(orphan.exists());
    }
}

TEST_F(MapsFixture, SavedMapReadsBackAndUserMapsAreCachedByTime)
{
    test::TempDir dir;
    // The folder doesn't exist yet; saving has to create it.
    maps.userFolder = juce::File(dir.path().string()).getChildFile("maps");
    applied = "kick=36\nsnare=38,40\nride_choke=-\n";
    cc = 9;
    const auto file = maps.fileFor("Mine");
    ASSERT_TRUE(maps.saveMapFile(file, "Mine"));
    const auto saved = file.loadFileAsString();
    EXPECT_TRUE(saved.contains("\r\n"));
    // With the CR LF pairs taken out no line feed may remain, so no line ends in a bare one.
    EXPECT_FALSE(saved.replace("\r\n", "").containsChar('\n'));

    // From here the stored selection points at the saved file. It counts as a user map only while
    // the flag is set and that file is there, as the deletion below shows.
    name = "Mine";
    user = true;
    EXPECT_TRUE(maps.currentKind());
    EXPECT_EQ(maps.currentName(), "Mine");
    auto map = maps.currentMap();
    ASSERT_TRUE(map);
    EXPECT_EQ(mapText(map->rows), applied);
    EXPECT_EQ(map->hihatCC, 9);
    EXPECT_FALSE(maps.isModified());

    // A rewrite with a new time is read again.
    ASSERT_TRUE(file.replaceWithText(R"({"format":"halvek-drum-map","notes":{"kick":[35]}})"));
    // Both writes can fall within the resolution of the file's time stamp. Moving it ten seconds
    // ahead makes sure the cached copy no longer matches.
    file.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(10));
    map = maps.currentMap();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->rows[0].notes, (std::array<int, 2>{35, -1}));
    // The file now says kick 35, while the applied text still has 36 from before: the map differs
    // from its file without an edit.
    EXPECT_TRUE(maps.isModified());

    // The file gone: the kit mapping of that name, else the default mapping.
    ASSERT_TRUE(file.deleteFile());
    EXPECT_FALSE(maps.currentKind());
    EXPECT_EQ(maps.currentName(), "Tavu Drums");
    map = maps.currentMap();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->name, "Tavu Drums");
}

TEST_F(MapsFixture, SelectingAndAssigningWriteTheAppliedMapOnce)
{
    maps.select("GM");
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(applied, "kick=36\nsnare=38,40\nride_choke=52\n");
    EXPECT_EQ(name, "GM");
    // An unknown name is ignored and leaves the applied map alone.
    maps.select("nothing");
    EXPECT_EQ(writes, 1);

    // Note 40 moves from snare to kick in one write.
    maps.assignNote("kick", 1, 40);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(applied, "kick=36,40\nsnare=38\nride_choke=52\n");
    EXPECT_TRUE(maps.isModified());

    // The other slot already holds the note: nothing is written.
    maps.assignNote("kick", 0, 40);
    EXPECT_EQ(writes, 2);
    for (int clearing : {-5, 200})
    {
        // A value outside 0 to 127, on either side, empties the slot instead of being stored.
        maps.assignNote("snare", 0, clearing);
        EXPECT_EQ(maps.noteForPiece("snare"), (std::array<int, 2>{-1, -1}));
    }
    maps.assignNote("nope", 0, 50);
    maps.assignNote("kick", 2, 50);
    // The two clearings and the two calls above add just two writes: an unknown piece and a third
    // slot offer nothing to change.
    EXPECT_EQ(writes, 4);

    // A map with other hi-hat settings sets them through the hooks.
    DrumMap map = *maps.kitMap("GM");
    map.hihatCC = 7;
    map.invertCC = true;
    // Applying also stores the name and the user flag given here, whatever name the map itself
    // carries.
    maps.apply(map, "Mine", true);
    EXPECT_EQ(cc, 7);
    EXPECT_TRUE(invert);
    EXPECT_TRUE(user);
}

TEST_F(MapsFixture, FillListFillsOnlyEmptyEntriesFromTheChosenMapping)
{
    maps.fillList = {"ride_choke"};
    name = "GM";
    applied = "kick=36\nsnare=38\nride_choke=\n";
    // Only a listed trigger with nothing after its equals sign is filled, here with GM's 52.
    EXPECT_EQ(maps.effectiveText(), "kick=36\nsnare=38\nride_choke=52\n");
    applied = "kick=52\nsnare=38\nride_choke=\n"; // 52 is used already
    EXPECT_EQ(maps.effectiveText(), applied);
    // A dash is a deliberate silence and stays, and the missing snare line is not added, since
    // snare isn't in the fill list.
    applied = "kick=36\nride_choke=-\n";
    EXPECT_EQ(maps.effectiveText(), applied);
    // The name is still GM, but a user map stands on its own text, so even a listed empty entry
    // stays empty.
    user = true;
    applied = "ride_choke=\n";
    EXPECT_EQ(maps.effectiveText(), applied);
}

TEST_F(MapsFixture, NoteNamesFollowTheFirstTriggerOfANote)
{
    // Without a fallback mapping only the two triggers of the text have notes.
    host.live->mapping = -1;
    applied = "kick=40,36\nsnare=40\n";
    const auto names = maps.noteNames();
    // Three assignments give two entries, because 40 is shared. They are ordered by note, and 40
    // takes the name of kick, the earlier of its two triggers.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], std::make_pair(36, juce::String("kick name")));
    EXPECT_EQ(names[1], std::make_pair(40, juce::String("kick name")));
}

TEST_F(MapsFixture, NoKitIsAnOrdinaryState)
{
    host.live.reset();
    // With no kit there is nothing to check the stored name against, so it is reported as it is
    // and not replaced by a default.
    name = "Stored";
    EXPECT_FALSE(maps.currentMap());
    EXPECT_TRUE(maps.pieceNotes().empty());
    EXPECT_FALSE(maps.isModified());
    EXPECT_EQ(maps.currentName(), "Stored");
    EXPECT_TRUE(maps.kitMapNames().empty());
}

TEST_F(MapsFixture, KitNamesAndDefaults)
{
    EXPECT_EQ(maps.kitMapNames(), (std::vector<juce::String>{"Tavu Drums", "GM"}));
    EXPECT_EQ(maps.defaultMapName(), "Tavu Drums");
    // An index beyond the kit's mappings falls back to the same default name.
    host.live->mapping = 5;
    EXPECT_EQ(maps.defaultMapName(), "Tavu Drums");
    name = "Gone";
    EXPECT_EQ(maps.currentName(), "Tavu Drums");
    // The display name is for showing only; maps are selected and stored as "GM".
    EXPECT_EQ(DrumMaps::mapDisplayName("GM"), "General MIDI");

    // The target is slot 1 of snare, waiting for a note and not a controller.
    maps.learnTarget = {"snare", 1, false};
    EXPECT_TRUE(maps.learnNote(45));
    // The first note used up the target, so a second one is not taken.
    EXPECT_FALSE(maps.learnNote(46));
    EXPECT_EQ(maps.noteForPiece("snare"), (std::array<int, 2>{45, -1})); // the text keeps no empty slot
    // The same target can be armed again for a controller by its flag alone.
    maps.learnTarget.controller = true;
    EXPECT_TRUE(maps.learnController(11));
    EXPECT_EQ(cc, 11);
}

TEST(MapNotice, IdHashesTitleAndText)
{
    const auto a = DrumMaps::mapNotice("Skipped", "zz");
    EXPECT_EQ(a.kind, 1);
    EXPECT_EQ(a.seenScope, 1);
    EXPECT_TRUE(a.id.startsWith("map-"));
    // Repeats the id's hash by hand: each byte is added after multiplying by 101, with unsigned
    // wrap-around on overflow. The letters "zz" alone would give 122 * 101 + 122 = 12444. Title
    // and text run together with no separator.
    std::uint64_t h = 0;
    for (char c : std::string("Skippedzz"))
        h = h * 101 + static_cast<unsigned char>(c);
    EXPECT_EQ(a.id, "map-" + juce::String(std::to_string(h)));
    EXPECT_NE(DrumMaps::mapNotice("Skipped", "zy").id, a.id);
}

TEST(DrumMapsState, MovingANoteIsOneWriteOfTheNoteMapField)
{
    PluginState state("TAVU_DRUMS");
    FakeKitHost host;
    host.live = std::make_shared<FakeLiveKit>(threeTriggerKit());
    // Declared after the state and the host, so it is destroyed before both, which its hooks and
    // its reference rely on.
    DrumMaps maps(host);
    maps.text = [&] { return state.noteMap.get(); };
    maps.mapName = [&] { return state.mapName.get(); };
    maps.mapUser = [&] { return state.mapUser.get(); };
    // One call sets the current fields and their default counterparts, so both have to agree after
    // any edit.
    maps.setMap = [&](const juce::String& t, const juce::String& n, bool u)
    {
        state.noteMap.set(t);
        state.mapName.set(n);
        state.mapUser.set(u);
        state.defaultNoteMap.set(t);
        state.defaultMapName.set(n);
        state.defaultMapUser.set(u);
    };
    int changes = 0;
    // Hooked up before the first selection, so that the selection itself is counted.
    state.noteMap.onChange = [&](juce::String) { ++changes; };
    maps.select("GM");
    ASSERT_EQ(changes, 1);
    maps.assignNote("kick", 0, 40);
    // The edit changes two lines, replacing 36 on kick and taking 40 from snare, yet the field
    // must change once. Two changes would expose a state with the note on both triggers or on
    // neither.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(state.noteMap.get(), "kick=40\nsnare=38\nride_choke=52\n");
    EXPECT_EQ(state.defaultNoteMap.get(), state.noteMap.get());
}
} // namespace
} // namespace halvek::drums
