/*
 * Runs the settings menu against a real processor and temporary folders, with a scripted chooser
 * in place of the file dialogs. Each test builds the menu, compares its rows as text, runs an
 * item's action and then reads the plugin state. Folder lists are kept in that state as text with
 * one path per line, and the submenus are made from it anew on each build, so a test opens the
 * submenu again to see a change. A chooser action does its work when the test answers the request.
 */
#include "settings/SettingsMenu.h"

#include "kithost/KitHost.h"
#include "kithost/LoadedKit.h"
#include "state/PluginState.h"
#include "support/MessagePump.h"
#include "support/ScriptedChooser.h"
#include "support/TempDir.h"
#include "ui/EditorFixture.h"
#include "ui/PlainHeader.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using drums::SettingsMenu;

// A processor whose product adds one entry of its own to the menu.
class ProductProcessor : public EditorProcessor
{
public:
    // Adds the entry twice: to the popup that the user sees, and to the separate list of entries
    // that build hands back.
    void addMenuItems(juce::PopupMenu& menu, std::vector<e2e::MenuEntry>& entries) override
    {
        menu.addItem("What's new", [] {});
        entries.push_back({"What's new", [] {}, true});
    }
};

// The rows of a menu, "---" for a separator.
juce::StringArray rows(const juce::PopupMenu& menu)
{
    juce::StringArray out;
    // The iterator does not go into submenus, so a submenu shows up as one row with its own text.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        out.add(it.getItem().isSeparator ? juce::String("---") : it.getItem().text);
    return out;
}

// Returns a pointer into the menu, so the menu must live as long as the pointer is used. Calling
// action on an item of a temporary menu works because the temporary lasts to the end of that
// statement. A missing text fails the test and gives null.
const juce::PopupMenu::Item* item(const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text == text)
            return &it.getItem();
    ADD_FAILURE() << "no item " << text;
    return nullptr;
}

class SettingsMenuFolders : public ::testing::Test
{
protected:
    SettingsMenuFolders()
    {
        // JUCE reads this type when a processor is constructed, so it has to be set before the
        // line that makes one. It is put back afterwards so that processors made later do not pass
        // for a VST3.
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<ProductProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        auto owned = std::make_unique<ScriptedChooser>();
        // Keeps a plain pointer before the ownership moves into the menu. It is valid as long as
        // the menu is.
        chooser = owned.get();
        menu = std::make_unique<SettingsMenu>(*processor, std::move(owned));
        anchor.setSize(40, 20);
    }

    juce::PopupMenu open(SettingsMenu::Options options = {true, true})
    {
        return menu->build(anchor, header, options, entries);
    }

    // Returns a copy of the submenu, because the whole menu it belongs to ends with this function.
    // A row without a submenu gives an empty menu.
    juce::PopupMenu sub(const juce::String& text)
    {
        const auto whole = open();
        const auto* found = item(whole, text);
        return found != nullptr && found->subMenu != nullptr ? *found->subMenu : juce::PopupMenu();
    }

    // Can be called again with the same name: the directory is then already there and the same
    // path comes back.
    juce::File folder(const juce::String& name)
    {
        const auto f = juce::File(juce::String(dir.path().string())).getChildFile(name);
        f.createDirectory();
        return f;
    }

    PrivateSettings settings;
    TempDir dir;
    // Declared before the menu, which refers to it, so the menu is destroyed first.
    std::unique_ptr<ProductProcessor> processor;
    ScriptedChooser* chooser = nullptr;
    std::unique_ptr<SettingsMenu> menu;
    PlainHeader header;
    juce::Component anchor;
    std::vector<e2e::MenuEntry> entries;
    drums::PluginState& state() { return processor->pluginState(); }
};

TEST_F(SettingsMenuFolders, TheMenuHoldsTheHooksFoldersSettingsAboutAndTheProductsEntries)
{
    header.editorMenuItems = [](juce::PopupMenu& m) { m.addItem("Kit view", [] {}); };
    header.productMenuItems = [](juce::PopupMenu& m) { m.addItem("Manage Kits...", [] {}); };
    EXPECT_EQ(rows(open()), juce::StringArray("Kit view", "---", "Kit folders", "Sample folders", "Manage Kits...",
                                              "---", "Settings...", "About...", "What's new"));
    // The list holds neither the folder submenus nor what the header's hooks add. Its order also
    // differs from the menu: the product's entry stands before "About..." here and after it in the
    // popup.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].label, "Settings...");
    EXPECT_EQ(entries[1].label, "What's new");
    EXPECT_EQ(entries[2].label, "About...");

    // The product header's menu: no folders; no editor entries means no separator at the top.
    header.editorMenuItems = nullptr;
    EXPECT_EQ(rows(open({false, false})),
              juce::StringArray("Manage Kits...", "---", "Settings...", "About...", "What's new"));
}

TEST_F(SettingsMenuFolders, WithoutKitFoldersTheSubmenuHoldsTheLibraryAndItsChoices)
{
    const auto library = folder("Library");
    state().libraryFolder.set(library.getFullPathName());
    const auto kits = sub("Kit folders");
    EXPECT_EQ(rows(kits), juce::StringArray("Library: " + library.getFullPathName(), "Choose library folder...", "---",
                                            "Add kit folder..."));
    // The row with the path is there to be read, not clicked, so it is disabled.
    EXPECT_FALSE(item(kits, "Library: " + library.getFullPathName())->isEnabled);

    // Deletes the folder but leaves the setting alone. The next build must look at the disk again
    // and mark the path, not drop it.
    ASSERT_TRUE(library.deleteRecursively());
    EXPECT_EQ(rows(sub("Kit folders"))[0], "Library: " + library.getFullPathName() + " (missing)");

    // Choosing the library folder; a pick that is not a folder, or none, changes nothing.
    item(sub("Kit folders"), "Choose library folder...")->action();
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests[0].title, "Choose the kit library folder");
    EXPECT_TRUE(chooser->requests[0].folder);
    const auto file = juce::File(juce::String(dir.path().string())).getChildFile("file.txt");
    // The file has to exist, so that the pick is refused for not being a folder rather than for
    // being missing.
    ASSERT_TRUE(file.replaceWithText("x"));
    chooser->answer(file);
    EXPECT_EQ(state().libraryFolder.get(), library.getFullPathName());
    const auto other = folder("Other Library");
    item(sub("Kit folders"), "Choose library folder...")->action();
    chooser->answer(other);
    EXPECT_EQ(state().libraryFolder.get(), other.getFullPathName());
}

TEST_F(SettingsMenuFolders, AKitFolderAddedTwiceIsStoredTwiceShownOnceAndRemovedWhole)
{
    const auto mine = folder("My Kits");
    for (int i = 0; i < 2; ++i)
    {
        item(sub("Kit folders"), "Add kit folder...")->action();
        EXPECT_EQ(chooser->requests.back().title, "Add a kit folder");
        chooser->answer(mine);
    }
    // Adding does not look for duplicates; the stored text simply has the same path on two lines.
    EXPECT_EQ(state().kitFolders.get(), mine.getFullPathName() + "\n" + mine.getFullPathName());
    EXPECT_TRUE(state().kitFoldersScanned.get()) << "the start-up scan leaves the user's folders alone";
    const auto gone = juce::File(juce::String(dir.path().string())).getChildFile("Unplugged");
    // Adds a blank line and a path padded with spaces, as text edited by hand might have, to show
    // that reading the list skips the one and trims the other.
    state().kitFolders.set(state().kitFolders.get() + "\n\n  " + gone.getFullPathName() + "  \n");

    const auto kits = sub("Kit folders");
    const auto shown = rows(kits);
    // Rows 0 to 2 are the library, its chooser and a separator, so the folders start at 3. With
    // the two paths and "Add kit folder..." that makes 6 rows, although the text has two lines for
    // the first path.
    EXPECT_EQ(shown.indexOf(mine.getFullPathName()), 3);
    EXPECT_EQ(shown.indexOf(gone.getFullPathName() + " (missing)"), 4);
    EXPECT_EQ(shown.size(), 6);

    // Points into kits, which is why the submenu was kept in a variable and not used as a
    // temporary.
    const auto* folderMenu = item(kits, mine.getFullPathName());
    ASSERT_NE(folderMenu->subMenu, nullptr);
    EXPECT_EQ(rows(*folderMenu->subMenu), juce::StringArray("Remove"));
    item(*folderMenu->subMenu, "Remove")->action();
    // Removing rewrites the whole text: both equal lines go, and the path that stays loses its
    // padding and the blank lines around it.
    EXPECT_EQ(state().kitFolders.get(), gone.getFullPathName()) << "both lines and the blank ones go";
}

TEST_F(SettingsMenuFolders, SampleFoldersShowTheirLinesAndARemovalNeedsTheExactText)
{
    const auto there = folder("Samples");
    // Starts with a line break and has padding and a blank line, none of which may show up as a
    // row.
    state().sampleFolders.set("\n  " + there.getFullPathName() + "  \n\n/not/here\n");
    const auto samples = sub("Sample folders");
    EXPECT_EQ(rows(samples), juce::StringArray(there.getFullPathName(), "/not/here (missing)", "Add sample folder..."));

    // The comparison is case-sensitive: "/a" goes and "/A" stays. The lines that stay are trimmed,
    // so " /b " becomes "/b".
    EXPECT_EQ(SettingsMenu::withoutSampleFolder("/a\n/A\n /b \n\n", "/a"), "/A\n/b");
    // Kit folders compare more loosely than sample folders: "/a/" with its closing slash counts as
    // "/a" too, so both lines go. A relative path is kept, trimmed.
    EXPECT_EQ(SettingsMenu::withoutKitFolder("/a\n/a/\n relative \n\n", "/a"), "relative");
    // Text of blanks counts as an empty list, so the new path gets no line break in front of it.
    EXPECT_EQ(SettingsMenu::withLine("  \n", "/x"), "/x");
    EXPECT_EQ(SettingsMenu::withLine(" /a \n", "/x"), "/a\n/x");

    // The row's text ends in "(missing)" but the stored line does not, so the removal has to use
    // the path and not the text on show.
    item(*item(samples, "/not/here (missing)")->subMenu, "Remove")->action();
    EXPECT_EQ(state().sampleFolders.get(), there.getFullPathName());
    item(sub("Sample folders"), "Add sample folder...")->action();
    EXPECT_EQ(chooser->requests.back().title, "Add a sample folder");
    chooser->answer(folder("More"));
    EXPECT_EQ(state().sampleFolders.get(), there.getFullPathName() + "\n" + folder("More").getFullPathName());
}

TEST_F(SettingsMenuFolders, AKitWithoutItsSamplesOffersTheirSearchAndTheCopyOfTheList)
{
    EXPECT_EQ(rows(sub("Sample folders")), juce::StringArray("Add sample folder...")) << "nothing loaded yet";

    fixtures::DemoKitOptions small;
    // One layer, one robin and a short length keep the kit quick to write and load.
    small.name = "Lost Kit";
    small.layers = 1;
    small.robins = 1;
    small.lengthScale = 0.05;
    const auto kitFolder = folder("Kits");
    const auto kit = fixtures::writeDemoKit(kitFolder.getFullPathName().toStdString(), small);
    const juce::File store(juce::String(kit.store));
    const auto moved = folder("Elsewhere").getChildFile(store.getFileName());
    // Moves the samples away but leaves the kit's description where it was, so the kit can be
    // opened while its samples are not found.
    ASSERT_TRUE(store.moveFileTo(moved));

    processor->kitSession().loadKit(juce::String(kit.description));
    processor->waitUntilReady(60.0);
    // Loading goes on in the background and needs tick as well as messages to finish. Waiting for
    // a name in the report too avoids stopping before the load has begun, when isKitLoading could
    // still be false.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            processor->tick();
            return ! processor->kitSession().isKitLoading() && ! processor->kits().lastReport().displayName.empty();
        },
        30000));
    // The report holds UTF-8. Decoding it explicitly keeps letters outside ASCII intact, since the
    // name is compared with menu texts below.
    const auto name = juce::String::fromUTF8(processor->kits().lastReport().displayName.c_str());
    const auto samples = sub("Sample folders");
    const auto shown = rows(samples);
    ASSERT_TRUE(shown.contains("Locate samples for " + name + "...")) << shown.joinIntoString("|");
    if (const auto* kitNow = processor->kits().loadedKit(); kitNow != nullptr && ! kitNow->missingSamples.empty())
    {
        EXPECT_TRUE(shown.contains("Copy missing samples list (" + juce::String(kitNow->missingSamples.size()) + ")"));
    }

    std::vector<Notice> heard;
    // The listener refers to the local list, while the processor lives on after this test body. It
    // is therefore cleared at the end.
    processor->messageCenter().listener = [&](const Notice& n) { heard.push_back(n); };
    item(samples, "Locate samples for " + name + "...")->action();
    ASSERT_FALSE(chooser->requests.empty());
    EXPECT_EQ(chooser->requests.back().title, "Locate the samples for " + name);
    EXPECT_EQ(chooser->requests.back().patterns, "*.hsamples");
    EXPECT_TRUE(chooser->requests.back().either);
    // An item that is gone by the time it is looked at holds no samples.
    const auto wrong = juce::File(juce::String(dir.path().string())).getChildFile("Wrong.hsamples");
    // The file was not created, so the answer names something that does not exist. That must raise
    // one notice and must not pass as a cancelled dialog.
    chooser->answer(wrong);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, "locate-samples");
    EXPECT_EQ(heard[0].kind, 1);
    EXPECT_EQ(heard[0].title, "Not the right samples");
    EXPECT_EQ(heard[0].text, "Wrong.hsamples does not hold the samples for " + name);
    EXPECT_EQ(heard[0].seenScope, 1);

    item(sub("Sample folders"), "Locate samples for " + name + "...")->action();
    chooser->answer(moved);
    EXPECT_EQ(heard.size(), 1u) << "the right store raises nothing";
    // An empty file stands for a cancelled dialog, which is no mistake by the user and so raises
    // no notice.
    chooser->answer({});
    EXPECT_EQ(heard.size(), 1u);
    processor->messageCenter().listener = nullptr;
}
} // namespace
} // namespace halvek::test
