/*
 * Checks which rows the map menu and the note picker offer, and what choosing them does to the
 * current map, the stored files and the questions asked. The fixture puts a MapMenus over a
 * KitSurface on a fake host and replaces its dialog presenter and file chooser, so a question
 * waits in a list until the test answers it. A typical test edits or selects a map, chooses a row,
 * answers by button label, calls settle() where a follow-up question is deferred, and then reads
 * the map, the plain fields or the files in a temporary directory. The last test uses the menus'
 * own dialog presentation instead and looks at the painted result.
 */
#include "skin/MapMenus.h"

#include "kithost/KitSurface.h"
#include "kits/MapsFixture.h"
#include "support/MessagePump.h"
#include "support/RecordingShell.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedChooser.h"
#include "support/TempDir.h"
#include "ui/DialogFixtures.h"
#include "ui/DrawingProbe.h"

#include <gtest/gtest.h>

namespace halvek::drums::skin
{
namespace
{
using Row = Menu<std::string>::Item;

// A map menu over the three-trigger kit with the processor's map fields as plain values. Dialogs are kept for the
// test to answer; files are chosen by the test.
struct MapMenusFixture : ::testing::Test, test::MapFields
{
    test::ScopedDialogState dialogState;
    test::TempDir dir;
    juce::File root{juce::String(dir.path().string())};
    // Sends the documents folder into the temporary directory, because the export tests start or
    // write there. It needs root, so it is declared after it.
    test::ScopedEnv documents{"XDG_DOCUMENTS_DIR", root.getChildFile("Documents").getFullPathName().toRawUTF8()};
    // Declaration order matters from here on: the surface is built on the host and the menus on
    // the page and surface, and destruction runs the other way, so the menus go before what they
    // were built on.
    test::FakeKitHost host;
    KitSurface surface{host, {}, {}};
    juce::Component page;
    std::unique_ptr<MapMenus> menus;
    // Owned by the menus through fileChooser, so it is valid only as long as the menus that
    // makeMenus built.
    test::ScriptedChooser* chooser = nullptr;
    // Answered dialogs stay in the list, so its size counts all questions asked so far in a test.
    std::vector<std::unique_ptr<Dialog>> dialogs;
    const juce::Colour menuText{0xff102030};

    void SetUp() override
    {
        host.live = std::make_shared<test::FakeLiveKit>(test::threeTriggerKit());
        host.live->mapping = 1;
        wire(maps());
        maps().userFolder = root.getChildFile("MIDI Maps");
        ASSERT_TRUE(maps().userFolder.createDirectory());
        makeMenus();
    }

    void makeMenus()
    {
        menus = std::make_unique<MapMenus>(page, surface, menuText);
        // Keeps the dialog instead of showing it. The callback is stored in the dialog, so
        // finishing it later runs the menus' own handling of the answer.
        menus->showDialog = [this](std::unique_ptr<Dialog> dialog, std::function<void(Dialog::Result)> onResult)
        {
            dialog->onResult = std::move(onResult);
            dialogs.push_back(std::move(dialog));
        };
        auto scripted = std::make_unique<test::ScriptedChooser>();
        // Taken before ownership moves to the menus; the object itself stays where it is.
        chooser = scripted.get();
        menus->fileChooser = std::move(scripted);
    }

    DrumMaps& maps() { return surface.drumMaps(); }
    Dialog& lastDialog() { return *dialogs.back(); }

    // Ends the newest dialog with the button of that label, its text field holding text when given.
    void answer(const juce::String& label, const juce::String& text = {})
    {
        // Refers to the dialog itself, not to its slot in the list, so it stays valid even if
        // finishing it adds another dialog and the list grows.
        auto& dialog = lastDialog();
        // Empty text leaves the proposed name alone, so this helper cannot clear a field.
        if (text.isNotEmpty())
            dialog.textField()->setText(text);
        for (std::size_t i = 0; i < dialog.buttonSpecs.size(); ++i)
            if (dialog.buttonSpecs[i].label == label)
            {
                // finish takes the button's position in buttonSpecs.
                dialog.finish(static_cast<int>(i));
                return;
            }
        // Marks the test as failed without ending it.
        ADD_FAILURE() << "no button " << label;
    }
    // Lets deferred questions come up.
    void settle()
    {
        // The condition never holds, so the message loop runs for the whole 50 ms.
        test::pumpUntil([] { return false; }, 50);
    }

    void userMap(const juce::String& mapName)
    {
        // Written straight to disk, without making the map current. Its kick note 35 differs from
        // the 36 of the kit's GM map, so a test can tell which of the two is in use.
        ASSERT_TRUE(maps().fileFor(mapName).replaceWithText(R"({"format":"halvek-drum-map","notes":{"kick":[35]}})"));
    }
    void useUserMap(const juce::String& mapName)
    {
        userMap(mapName);
        // Applied directly instead of through chooseMap, so no question can come first.
        maps().apply(*maps().readMapFile(maps().fileFor(mapName)), mapName, true);
    }

    // Looks at the top level only and returns the first match or null. The pointer leads into the
    // given menu, so a temporary menu may be used only within the same expression.
    static const Row* find(const Menu<std::string>& menu, const juce::String& label)
    {
        for (const auto& row : menu.items)
            if (row.label == label)
                return &row;
        return nullptr;
    }
    // Separators become "--", so one comparison checks the rows, their order and their grouping.
    static std::vector<juce::String> labels(const Menu<std::string>& menu)
    {
        std::vector<juce::String> out;
        for (const auto& row : menu.items)
            out.push_back(row.kind == Menu<std::string>::separatorKind ? juce::String("--") : row.label);
        return out;
    }
};

TEST_F(MapMenusFixture, WithoutAKitTheMenuStartsWithTheUserMaps)
{
    userMap("Mine");
    name = "Mine";
    user = true;
    host.live.reset();
    const auto menu = menus->mapMenu();
    EXPECT_EQ(labels(menu), (std::vector<juce::String>{"User maps", "Mine", "Show Maps Folder", "--", "Save",
                                                       "Save as...", "Rename...", "Revert changes", "Delete...", "--",
                                                       "Import Map...", "Export Map...", "Export to Pro Tools..."}));
    EXPECT_TRUE(find(menu, "Mine")->ticked);
    EXPECT_FALSE(find(menu, "Save")->enabled);
    EXPECT_FALSE(find(menu, "Revert changes")->enabled);
}

TEST_F(MapMenusFixture, AnUneditedKitMapIsTickedAndOffersSavingAsAUserMap)
{
    maps().select("GM");
    auto menu = menus->mapMenu();
    EXPECT_EQ(labels(menu),
              (std::vector<juce::String>{"Tavu Drums", "General MIDI", "User maps", "No maps of your own yet",
                                         "Show Maps Folder", "--", "Save as user map...", "Revert changes", "--",
                                         "Import Map...", "Export Map...", "Export to Pro Tools..."}));
    EXPECT_TRUE(find(menu, "General MIDI")->ticked);
    // The row shows the label "General MIDI" but carries the map's name "GM", which is what
    // chooseMap and select take.
    EXPECT_EQ(find(menu, "General MIDI")->value, "GM");
    EXPECT_FALSE(find(menu, "Tavu Drums")->ticked);
    EXPECT_FALSE(find(menu, "No maps of your own yet")->enabled);
    // The row stays listed and is only disabled while there is nothing to revert.
    EXPECT_FALSE(find(menu, "Revert changes")->enabled);

    find(menu, "Save as user map...")->action();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(lastDialog().title, "Save MIDI map");
    EXPECT_EQ(lastDialog().textField()->getText(), "General MIDI custom");

    // A user map of the same name as a kit map: only the current kind is ticked.
    userMap("GM");
    // A menu is a snapshot, so the new file shows up only in a freshly built one.
    menu = menus->mapMenu();
    EXPECT_TRUE(find(menu, "General MIDI")->ticked);
    EXPECT_FALSE(find(menu, "GM")->ticked);
    // The "user:" prefix keeps a user map apart from a kit map of the same name when the value
    // reaches chooseMap.
    EXPECT_EQ(find(menu, "GM")->value, "user:GM");

    // The folder row makes the folder and shows it.
    test::RecordingShell shell;
    // Removed first, so that the row's action has to make the folder again.
    ASSERT_TRUE(maps().userFolder.deleteRecursively());
    find(menu, "Show Maps Folder")->action();
    EXPECT_TRUE(maps().userFolder.isDirectory());
    EXPECT_EQ(shell.opened, juce::StringArray(maps().userFolder.getFullPathName()));
}

TEST_F(MapMenusFixture, SwitchingFromAnEditedUserMapAsksToSaveIt)
{
    useUserMap("Mine");
    // Slots count from 0, so this sets the snare's second note.
    maps().assignNote("snare", 1, 60);
    ASSERT_TRUE(menus->mapMenu().items.size() > 0);
    EXPECT_TRUE(find(menus->mapMenu(), "Save")->enabled);

    menus->chooseMap("GM");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(lastDialog().title, "Save changes to \"Mine\"?");
    EXPECT_EQ(lastDialog().message, "Your changes are lost if you switch without saving.");
    ASSERT_EQ(lastDialog().buttonSpecs.size(), 3u);
    EXPECT_EQ(lastDialog().buttonSpecs[0].label, "Cancel");
    EXPECT_EQ(lastDialog().buttonSpecs[1].label, "Don't Save");
    EXPECT_EQ(lastDialog().buttonSpecs[2].label, "Save");
    // Role 0 marks the button that carries out the action; the painting test finds its button by
    // this role.
    EXPECT_EQ(lastDialog().buttonSpecs[2].role, 0);

    answer("Cancel");
    EXPECT_EQ(name, "Mine");
    // Cancel drops the switch and keeps the edit, so the next chooseMap asks again.
    EXPECT_EQ(maps().noteForPiece("snare")[1], 60);

    menus->chooseMap("GM");
    answer("Save");
    EXPECT_EQ(name, "GM");
    EXPECT_FALSE(user);
    // Read back from disk: rows[1] is the snare, and its second note 60 was stored before the
    // switch to GM.
    EXPECT_EQ(maps().readMapFile(maps().fileFor("Mine"))->rows[1].notes[1], 60);

    // Choosing the current map again with edits, without saving, puts the stored map back.
    maps().assignNote("kick", 0, 70);
    menus->chooseMap("GM");
    answer("Don't Save");
    // GM stores 36 for the kick and 70 was only an edit, so 36 shows that the map was loaded again
    // although its name did not change.
    EXPECT_EQ(maps().noteForPiece("kick")[0], 36);
}

TEST_F(MapMenusFixture, AFailedSaveInTheQuestionKeepsTheEditedMapCurrent)
{
    useUserMap("Mine");
    maps().assignNote("snare", 1, 60);
    menus->chooseMap("GM");
    ASSERT_TRUE(maps().fileFor("Mine").deleteFile()); // the file went while the question was open
    answer("Save");
    // The pending switch to GM is dropped along with the failed save; carrying on would lose the
    // snare's note 60.
    EXPECT_EQ(name, "Mine");
    EXPECT_EQ(maps().noteForPiece("snare")[1], 60);
}

TEST_F(MapMenusFixture, AnEditedKitMapIsSavedAsTheUsersOwnBeforeSwitching)
{
    userMap("Other");
    maps().select("GM");
    maps().assignNote("kick", 0, 41);
    menus->chooseMap("user:Other");
    // A kit map cannot be saved in place, so this question differs from the one for a user map,
    // and its save button leads on to a name question.
    EXPECT_EQ(lastDialog().title, "Keep your changes?");
    EXPECT_EQ(lastDialog().message, "Save your edits as your own map, or they're lost when you switch.");
    answer("Save as My Map...");
    EXPECT_EQ(dialogs.size(), 1u); // the name question comes once the first one has gone
    settle();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(lastDialog().title, "Save MIDI map");
    // This path builds the proposal from the map's name, whereas the menu's save row builds it
    // from the label and proposes "General MIDI custom".
    EXPECT_EQ(lastDialog().textField()->getText(), "GM custom");

    answer("Cancel");
    // Cancelling the name question abandons the whole switch, not just the saving.
    EXPECT_EQ(name, "GM");
    EXPECT_EQ(maps().noteForPiece("kick")[0], 41);

    menus->chooseMap("user:Other");
    answer("Save as My Map...");
    settle();
    answer("Save", "Kept");
    EXPECT_TRUE(maps().fileFor("Kept").existsAsFile());
    // The switch asked for first still goes through after the save: "Kept" is written, then
    // "Other" becomes current, and its file gives the kick 35.
    EXPECT_EQ(name, "Other");
    EXPECT_TRUE(user);
    EXPECT_EQ(maps().noteForPiece("kick")[0], 35);
}

TEST_F(MapMenusFixture, ANameTakenInAnotherSpellingIsReplacedOnlyWhenConfirmed)
{
    userMap("rock");
    menus->saveMapAs("Proposal", nullptr);
    answer("Save", "Rock");
    settle();
    ASSERT_EQ(dialogs.size(), 2u);
    // Names are compared without regard to case, and the message quotes the spelling already on
    // disk.
    EXPECT_EQ(lastDialog().message, "Give your map a name.\n\n\"rock\" already exists. Click Replace to overwrite it.");
    EXPECT_EQ(lastDialog().buttonSpecs.back().label, "Replace");

    // An edited name is checked again from the start.
    answer("Replace", "ROCK");
    settle();
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(lastDialog().textField()->getText(), "ROCK");
    // A confirmation counts only for the name it was shown for. "ROCK" differed from the "Rock"
    // asked about, so the question came back; "Rock" now differs from "ROCK", so it comes back
    // once more, and only the unchanged "Rock" after that is written.
    answer("Replace", "Rock");
    settle();
    answer("Replace", "Rock");
    // One file remains, in the new spelling, rather than two that differ only in case.
    EXPECT_EQ(maps().userMapFiles(), (std::vector<juce::String>{"Rock"}));
    EXPECT_EQ(name, "Rock");

    // Problems other than a taken name come back with the problem and the given button.
    menus->saveMapAs("x", nullptr);
    answer("Save", "gm");
    settle();
    // "gm" clashes with the kit map GM. A kit map cannot be overwritten, so the button stays
    // "Save" and no replacing is offered.
    EXPECT_EQ(lastDialog().message, "Give your map a name.\n\nA built-in map has that name. Try another.");
    EXPECT_EQ(lastDialog().buttonSpecs.back().label, "Save");
}

TEST_F(MapMenusFixture, RenamingAcceptsTheCurrentNameInAnyCaseButNotAnotherMap)
{
    useUserMap("rock");
    userMap("Jazz");
    menus->renameMap();
    EXPECT_EQ(lastDialog().title, "Rename map");
    EXPECT_EQ(lastDialog().message, "Give \"rock\" a new name.");
    answer("Rename", "Jazz");
    settle();
    // Renaming onto another map is refused outright; unlike saving, it offers no Replace.
    EXPECT_EQ(lastDialog().message, "Give \"rock\" a new name.\n\n\"Jazz\" already exists.");
    EXPECT_EQ(lastDialog().buttonSpecs.back().label, "Rename");
    answer("Rename", "Rock");
    // "Rock" matches only the map being renamed, so it is no clash, and the file takes the new
    // spelling too.
    EXPECT_EQ(name, "Rock");
    EXPECT_EQ(maps().userMapFiles(), (std::vector<juce::String>{"Jazz", "Rock"}));
}

TEST_F(MapMenusFixture, DeletingAsksFirst)
{
    // Keeps whatever deleting may put into the user's data folder inside the temporary directory.
    test::ScopedEnv dataHome("XDG_DATA_HOME", root.getChildFile("data").getFullPathName().toRawUTF8());
    useUserMap("Gone");
    menus->deleteMap();
    EXPECT_EQ(lastDialog().title, "Delete \"Gone\"?");
    answer("Cancel");
    EXPECT_TRUE(maps().fileFor("Gone").existsAsFile());
    menus->deleteMap();
    answer("Delete");
    EXPECT_FALSE(maps().fileFor("Gone").exists());
    // With the current map deleted, the kit's first listed map takes over.
    EXPECT_EQ(name, "Tavu Drums");
}

TEST_F(MapMenusFixture, RevertPutsTheStoredMapBack)
{
    maps().select("GM");
    maps().assignNote("kick", 0, 41);
    cc = 9;
    const auto menu = menus->mapMenu();
    ASSERT_TRUE(find(menu, "Revert changes")->enabled);
    find(menu, "Revert changes")->action();
    // 36 is the note GM stores for the kick; 41 existed only as an edit.
    EXPECT_EQ(maps().noteForPiece("kick")[0], 36);
    EXPECT_EQ(cc, 4);
    EXPECT_EQ(name, "GM");
    EXPECT_FALSE(maps().isModified());
}

TEST_F(MapMenusFixture, TheNotePickerGroupsNotesByOctaveAndNamesTheirUsers)
{
    maps().select("GM"); // kick 36, snare 38 and 40
    // A binding without a slot gives no menu.
    EXPECT_FALSE(menus->noteMenu("map:snare"));
    EXPECT_EQ(menus->noteValue("map:snare.1"), "40");
    // A piece has slots 0 and 1. A slot past them and an unknown trigger both read as "-1", the
    // same value as an empty slot.
    EXPECT_EQ(menus->noteValue("map:snare.2"), "-1");
    EXPECT_EQ(menus->noteValue("map:gone.0"), "-1");

    const auto menu = menus->noteMenu("map:snare.0");
    ASSERT_TRUE(menu);
    // Two leading rows and eleven octaves, -2 to 8, make 13.
    ASSERT_EQ(menu->items.size(), 13u);
    EXPECT_EQ(menu->items[0].label, "----");
    EXPECT_FALSE(menu->items[0].ticked);
    EXPECT_EQ(menu->items[2].label, "Octave -2 (0-11)");
    const auto& last = menu->items[12];
    EXPECT_EQ(last.label, "Octave 8 (120-127)");
    // 128 notes fill ten octaves of 12 and leave 8 for the last one, 120 to 127.
    EXPECT_EQ(last.subMenu->items.size(), 8u);
    EXPECT_EQ(last.subMenu->items.back().label, "G8");

    // Note 36 lies in octave row 36 / 12 = 3, and the two leading rows move that to index 5.
    const auto& octave1 = *menu->items[5].subMenu;
    EXPECT_EQ(menu->items[5].label, "Octave 1 (36-47)");
    EXPECT_TRUE(octave1.containsTicked());
    const auto& c1 = octave1.items[0];
    // A note held by another piece carries that piece's name and a dimmed colour. The snare's own
    // D1, 36 + 2 = 38, gets neither.
    EXPECT_EQ(c1.label, juce::String::fromUTF8("C1 \xc2\xb7 kick name"));
    EXPECT_EQ(c1.keyText, "36");
    EXPECT_EQ(c1.value, "36");
    EXPECT_EQ(c1.colour, menuText.withMultipliedAlpha(0.45f));
    EXPECT_TRUE(octave1.items[2].ticked); // D1, the snare's own note
    EXPECT_EQ(octave1.items[2].label, "D1");
    EXPECT_TRUE(octave1.items[2].colour.isTransparent());
    EXPECT_EQ(octave1.items[1].label, "C#1");

    // Taking the kick's note moves it; the map then has unsaved changes; "----" clears the slot.
    menus->chooseNote("map:snare.0", "36");
    // A note belongs to one piece at a time, so giving 36 to the snare leaves the kick's slot at
    // -1.
    EXPECT_EQ(maps().noteForPiece("kick")[0], -1);
    EXPECT_EQ(maps().noteForPiece("snare")[0], 36);
    EXPECT_TRUE(find(menus->mapMenu(), "Revert changes")->enabled);
    menus->chooseNote("map:snare.1", "-1");
    EXPECT_EQ(maps().noteForPiece("snare"), (std::array<int, 2>{36, -1}));
    EXPECT_TRUE(menus->noteMenu("map:snare.1")->items[0].ticked);
    // The two bindings below have no slot or one past the end, and the unchanged count shows that
    // choosing a note for them writes nothing.
    const auto writesBefore = writes;
    menus->chooseNote("map:snare", "50");
    menus->chooseNote("map:snare.3", "50");
    EXPECT_EQ(writes, writesBefore);
}

TEST_F(MapMenusFixture, BindingsAndNoteNamesParse)
{
    struct Case
    {
        std::string text;
        bool parses;
        std::string trigger;
        int slot;
    };
    // A binding needs the "map:" prefix and a dot after it. The trigger ends at the first dot and
    // the rest is read as a number: "map:a.b.2x" gives "a" and "b.2x", which reads as 0. An empty
    // trigger and a negative slot still parse, so whoever uses the result has to check them.
    const Case cases[] = {
        {"map:Snare.1", true, "Snare", 1}, {"map:Snare", false, "", 0}, {"map:.0", true, "", 0},
        {"map:a.b.2x", true, "a", 0},      {"map:a.-3", true, "a", -3}, {"map", false, "", 0},
        {"mop:a.1", false, "", 0},         {"map:a.", true, "a", 0},
    };
    for (const auto& c : cases)
    {
        const auto bound = parseMapBinding(c.text);
        ASSERT_EQ(bound.has_value(), c.parses) << c.text;
        if (bound)
        {
            EXPECT_EQ(bound->trigger, c.trigger) << c.text;
            EXPECT_EQ(bound->slot, c.slot) << c.text;
        }
    }
    // The octave is the note divided by 12, minus 2: 61 gives 5 - 2 = 3 with remainder 1, hence
    // C#3, and 127 gives 10 - 2 = 8 with remainder 7, hence G8.
    EXPECT_EQ(midiNoteName(0), "C-2");
    EXPECT_EQ(midiNoteName(36), "C1");
    EXPECT_EQ(midiNoteName(61), "C#3");
    EXPECT_EQ(midiNoteName(127), "G8");
}

TEST_F(MapMenusFixture, ImportAndExportGoThroughTheChooser)
{
    menus->chooseMap("export");
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests[0].title, "Export Map");
    EXPECT_TRUE(chooser->requests[0].save);
    EXPECT_EQ(chooser->requests[0].start, root.getChildFile("Documents/Tavu Drums.hmap"));
    chooser->answer(root.getChildFile("Out.txt"));
    // The chosen extension is replaced, not added to, so "Out.txt" is written as "Out.hmap".
    EXPECT_TRUE(root.getChildFile("Out.hmap").existsAsFile());
    EXPECT_FALSE(root.getChildFile("Out.txt").exists());

    // An import with edits settles them first; Cancel abandons it.
    maps().assignNote("kick", 0, 41);
    menus->chooseMap("import");
    EXPECT_EQ(chooser->requests[1].title, "Import Map");
    EXPECT_EQ(chooser->requests[1].patterns, "*.hmap;*.json;*.nka");
    EXPECT_FALSE(chooser->requests[1].save);
    chooser->answer(root.getChildFile("Out.hmap"));
    // The file is chosen first and the question about the edits comes after it, so Cancel here
    // drops a file already picked.
    ASSERT_EQ(dialogs.size(), 1u);
    answer("Cancel");
    EXPECT_TRUE(maps().userMapFiles().empty());
    menus->chooseMap("import");
    chooser->answer(root.getChildFile("Out.hmap"));
    answer("Don't Save");
    // The name comes from the exported map rather than from "Out", and gains a 2 because the kit
    // already has a map of that name.
    EXPECT_EQ(maps().userMapFiles(), (std::vector<juce::String>{"Tavu Drums 2"}));
    EXPECT_EQ(name, "Tavu Drums 2");

    // Nothing chosen: nothing happens.
    menus->chooseMap("import");
    chooser->answer(juce::File());
    // Both dialogs belong to the two imports above; an empty file, the answer of a chooser closed
    // without a choice, adds none.
    EXPECT_EQ(dialogs.size(), 2u);
}

TEST_F(MapMenusFixture, ProToolsExportReportsWhereItWroteOrWhyNot)
{
    maps().select("GM");
    menus->chooseMap("protools");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(lastDialog().title, "Exported to Pro Tools");
    EXPECT_EQ(lastDialog().message,
              "In Pro Tools, open the MIDI Editor and pick Test Kit - GM.ptpreset from the Note Labels menu.");
    // The test never makes the documents folder, so the export has to create the whole chain of
    // folders.
    EXPECT_TRUE(root.getChildFile("Documents/Pro Tools/Pro Tools Presets/MIDI Custom Settings/Note Labels/"
                                  "Test Kit - GM.ptpreset")
                    .existsAsFile());

    // Set behind the maps' back: all three triggers are listed, but none has a note, which leaves
    // the export nothing to write.
    applied = "kick=-\nsnare=-\nride_choke=-\n";
    menus->exportToProTools();
    EXPECT_EQ(lastDialog().title, "Couldn't export to Pro Tools");
    EXPECT_EQ(lastDialog().message, "This map has no drums on any keys yet.");
    EXPECT_EQ(lastDialog().buttonSpecs.size(), 1u);
}

TEST_F(MapMenusFixture, TheMenusGuardMapSwitchesWhileTheyLive)
{
    maps().select("GM");
    maps().assignNote("kick", 0, 41);
    // The request goes to the maps, not to the menus, yet the menus' question comes up and holds
    // the switch back until it is answered.
    maps().whenAllowed([this] { maps().select("Tavu Drums"); });
    ASSERT_EQ(dialogs.size(), 1u);
    answer("Don't Save");
    EXPECT_EQ(name, "Tavu Drums");

    // An answer after the menus have gone does nothing; later switches run at once.
    maps().assignNote("kick", 0, 41);
    maps().whenAllowed([this] { maps().select("GM"); });
    auto open = std::move(dialogs.back());
    menus.reset();
    open->finish(1);
    EXPECT_EQ(name, "Tavu Drums");
    // The kick's edit is still unsaved, but the question left with the menus, so the switch runs
    // immediately.
    maps().whenAllowed([this] { maps().select("GM"); });
    EXPECT_EQ(name, "GM");
}

TEST_F(MapMenusFixture, TheReplaceQuestionPaintsItsMessageNoteAndButtonInsideTheCard)
{
    test::TestEditor editor(800, 500);
    editor.addAndMakeVisible(page);
    page.setBounds(editor.getLocalBounds());
    // The page's own presentation: dialogs over the editor.
    menus.reset();
    // The old menus are reset beforehand because a plain assignment would build the new ones first
    // and destroy the old ones afterwards, while both hook into the same maps. showDialog is left
    // as constructed, so the real presentation runs.
    menus = std::make_unique<MapMenus>(page, surface, menuText);
    userMap("rock");
    menus->saveMapAs("Proposal", nullptr);
    // The presentation puts an overlay into the editor's layer, with the dialog as the overlay's
    // first child.
    auto* overlay = editor.layer.getNumChildComponents() > 0 ? editor.layer.getChildComponent(0) : nullptr;
    ASSERT_NE(overlay, nullptr);
    auto* first = dynamic_cast<Dialog*>(overlay->getChildComponent(0));
    ASSERT_NE(first, nullptr);
    first->textField()->setText("Rock");
    first->finish(first->firstOfRole(0));
    Dialog* dialog = nullptr;
    ASSERT_TRUE(test::pumpUntil(
        [&]
        {
            // The first dialog has the same title and may still be in the layer, so it is ruled
            // out by its address.
            for (auto* child : editor.layer.getChildren())
                if (auto* d = dynamic_cast<Dialog*>(child->getNumChildComponents() > 0 ? child->getChildComponent(0)
                                                                                       : nullptr);
                    d != nullptr && d != first && d->title == "Save MIDI map")
                    dialog = d;
            return dialog != nullptr;
        },
        2000));

    EXPECT_EQ(dialog->message, "Give your map a name.\n\n\"rock\" already exists. Click Replace to overwrite it.");
    auto* replace = dialog->button(dialog->firstOfRole(0));
    ASSERT_NE(replace, nullptr);
    EXPECT_EQ(replace->getButtonText(), "Replace");

    // Everything is converted to editor coordinates, which are also the pixel positions in the
    // painted image.
    const auto card = editor.getLocalArea(dialog, dialog->getLocalBounds());
    EXPECT_TRUE(editor.getLocalBounds().contains(card));
    const auto message = editor.getLocalArea(dialog, dialog->messageBounds());
    const auto button = editor.getLocalArea(replace, replace->getLocalBounds());
    EXPECT_TRUE(card.contains(message));
    EXPECT_TRUE(card.contains(button));
    EXPECT_TRUE(card.contains(editor.getLocalArea(dialog->textField(), dialog->textField()->getLocalBounds())));

    // The message's first line and the note under the blank line are both drawn in the card.
    const auto image = test::paintComponent(editor, juce::Colours::black);
    // A point 4 pixels in from the card's lower left corner, taken as the card's plain fill.
    const auto background = image.getPixelAt(card.getX() + 4, card.getBottom() - 4);
    const auto inked = [&](juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += test::near(image.getPixelAt(x, y), background, 24) ? 0 : 1;
        return count;
    };
    // The message is a line, a blank line and the note, so the outer thirds hold the two texts: of
    // a height of 60, rows 0 to 19 and 40 to 59. Checking both catches a note that was cut off.
    const int third = message.getHeight() / 3;
    EXPECT_GT(inked(message.withHeight(third)), 20);
    EXPECT_GT(inked(message.withTrimmedTop(message.getHeight() - third)), 20);
    EXPECT_GT(inked(button), 20);
}
} // namespace
} // namespace halvek::drums::skin
