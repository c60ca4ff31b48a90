/*
 * Tests the preset bar from menu to disk: building the preset menu, loading, saving, deleting,
 * importing, exporting and stepping through presets. Most tests use a manager over a temporary
 * folder, with a scripted file chooser and an editor whose dialog layer is searched for open
 * dialogs. A test calls the controller, answers the dialog that appears, and then compares the
 * files, the active slot and the state's lane value, which serves as the recognisable content of a
 * preset. The stepping tests use a whole processor instead, because a failed step reports to its
 * message center.
 */
#include "ui/PresetBarController.h"

#include "library/PresetFixture.h"
#include "state/StateFixture.h"
#include "support/MessagePump.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "ui/DialogFixtures.h"
#include "ui/EditorFixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace halvek::test
{
namespace
{
// One row of a built menu: its label with its submenus before it ("Author/Title"), and its flags.
struct Row
{
    juce::String label;
    int kind = 0;
    bool enabled = true, ticked = false, custom = false, headed = false;
};

// Walks the menu depth first and puts a submenu's own row before its children. A submenu "Halvek"
// holding "Open Room" gives the rows "Halvek" and "Halvek/Open Room", so one flat search can tell
// where an item sits.
void flatten(const Menu<PresetId>& menu, const juce::String& prefix, std::vector<Row>& out)
{
    for (const auto& item : menu.items)
    {
        out.push_back({prefix + item.label, item.kind, item.enabled, item.ticked, (bool)item.customRow, item.headed});
        if (item.subMenu != nullptr)
            flatten(*item.subMenu, prefix + item.label + "/", out);
    }
}

std::vector<Row> rowsOf(const Menu<PresetId>& menu)
{
    std::vector<Row> rows;
    flatten(menu, {}, rows);
    return rows;
}

// Returns the first match, or null when the label is absent. The pointer refers into the vector
// passed in, so that vector must outlive it and the lookup must be repeated after rows is assigned
// again.
const Row* findRow(const std::vector<Row>& rows, const juce::String& label)
{
    for (const auto& row : rows)
        if (row.label == label)
            return &row;
    return nullptr;
}

// Separators become "---", so that a comparison of the whole list also checks where the groups are
// divided.
juce::StringArray labelsOf(const std::vector<Row>& rows)
{
    juce::StringArray labels;
    for (const auto& row : rows)
        labels.add(row.kind == Menu<PresetId>::separatorKind ? juce::String("---") : row.label);
    return labels;
}

// A chooser that answers at once with the file the test set, and keeps what it was asked.
struct ScriptedChooser : FileChooserPort
{
    // Calls back before returning, so a test can check the result directly after importPreset or
    // exportPreset. The answer must be set before the call.
    void choose(const Request& request, std::function<void(const juce::File&)> onChosen) override
    {
        asked.push_back(request);
        onChosen(answer);
    }
    std::vector<Request> asked;
    juce::File answer;
};

// The dialog on top of the editor's layer; null when none is open.
Dialog* openDialog(TestEditor& editor)
{
    // Searches from the last child to the first because later children lie on top. The dialog is a
    // grandchild of the layer, inside a component that holds it, so the layer's direct children
    // are not tested themselves.
    for (int i = editor.layer.getNumChildComponents(); --i >= 0;)
        for (auto* child : editor.layer.getChildComponent(i)->getChildren())
            if (auto* dialog = dynamic_cast<Dialog*>(child))
                return dialog;
    return nullptr;
}

// Answers the open dialog with the button of a role, after typing text when it has a field.
void answer(TestEditor& editor, int role, const juce::String& text = {})
{
    // A failed ASSERT leaves this helper but not the calling test, which then runs on with its
    // next line. An empty text leaves the field's proposed name as it is. In these tests role 0
    // confirms, 1 cancels and 2 is the delete button.
    auto* dialog = openDialog(editor);
    ASSERT_NE(dialog, nullptr);
    if (text.isNotEmpty() && dialog->textField() != nullptr)
        dialog->textField()->setText(text);
    dialog->finish(dialog->firstOfRole(role));
}

struct PresetBarControllerTest : testing::Test
{
    PresetBarControllerTest() { juce::MessageManager::getInstance(); }

    // The order of these members matters: the spec is built from the folder, the manager from the
    // state and the spec, and the controller from the manager. Destruction runs in reverse, so the
    // manager goes before the state, the spec and the factory texts.
    TempDir dir;
    StateWithParams f;
    PresetSpec spec = presetSpecAt(dir);
    // Factory entries carry raw pointers into these strings. A deque leaves existing elements in
    // place when one is added at the end, whereas a growing vector could move them and leave
    // earlier entries pointing at freed text.
    std::deque<std::string> texts;
    PresetManager manager{f.state, spec};
    PresetBarController controller{manager};
    ScopedDialogState dialogState;
    TestEditor editor;
    ScriptedChooser* chooser = nullptr;

    void SetUp() override
    {
        auto scripted = std::make_unique<ScriptedChooser>();
        // Keeps a plain pointer before ownership passes to the controller, so that tests can set
        // the answer and read the requests.
        chooser = scripted.get();
        controller.setFileChooser(std::move(scripted));
        controller.dialogHost = &editor;
    }

    const SlotPreset& active() const { return manager.slotPreset(f.state.activeSlot()); }
    juce::File userFile(const juce::String& path) const { return spec.userPresetFile(path); }

    std::string presetText(const juce::String& lane)
    {
        // Writing the lane is a lasting side effect: the state still holds this value afterwards.
        // Tests that compare the lane later set it again after calling this, directly or through
        // writeUser or addFactory.
        f.state.lane.set(lane);
        juce::ValueTree root("HALVEK_PRESET");
        root.setProperty("product", "TAVU_DRUMS", nullptr);
        root.appendChild(f.state.writePreset(), nullptr);
        return root.toXmlString().toStdString();
    }

    void addFactory(std::vector<std::pair<juce::String, juce::String>> kitAndTitle)
    {
        std::vector<PresetLibrary::FactoryEntry> entries;
        for (const auto& [kit, title] : kitAndTitle)
        {
            // The title doubles as the lane value, so presets differ in content as well as in
            // name.
            texts.push_back(presetText(title));
            entries.push_back({kit, title, texts.back().data(), (int)texts.back().size()});
        }
        manager.presetLibrary().addFactoryGroup("Factory", std::move(entries));
    }

    void writeUser(const juce::String& path, const juce::String& lane)
    {
        // Puts the file on disk without going through the manager, so the active slot stays as it
        // was, although the state's lane takes the given value.
        const auto file = userFile(path);
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        const auto text = presetText(lane);
        ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
    }

    static drums::PresetAccess productAccess()
    {
        drums::PresetAccess access;
        access.shortFactoryNames = true;
        access.kitDefaults = true;
        // Drops a leading "Dorv" of four characters: "DorvGrande" is labelled "User Presets
        // Grande", while another name is kept whole.
        access.userFolderLabel = [](const juce::String& kit)
        { return "User Presets " + (kit.startsWith("Dorv") ? kit.substring(4) : kit); };
        return access;
    }
};
} // namespace

TEST_F(PresetBarControllerTest, AKitWithoutPresetsShowsItsHeadingTheEmptyRowAndTheActions)
{
    const auto rows = rowsOf(drums::kitPresetMenu(controller, manager.presetLibrary().list(), "DorvGrande", {}, {}));
    EXPECT_EQ(labelsOf(rows), juce::StringArray({"DorvGrande", "No Presets Saved Yet", "---", "Save", "Save As...",
                                                 "Rename...", "Delete...", "Revert To Saved", "---", "Import...",
                                                 "Export...", "Open User Presets Folder"}));
    EXPECT_EQ(rows[0].kind, Menu<PresetId>::headingKind);
    EXPECT_FALSE(rows[1].enabled);
    // These four act on a current preset, and none has been loaded or saved yet. Save As needs no
    // such preset and stays enabled.
    for (const char* off : {"Save", "Rename...", "Delete...", "Revert To Saved"})
        EXPECT_FALSE(findRow(rows, off)->enabled) << off;
    EXPECT_TRUE(findRow(rows, "Save As...")->enabled);
}

TEST_F(PresetBarControllerTest, TheProductsMenuShowsTitlesUnderAuthorsAndUserPresetsInTheirOwnSubmenu)
{
    addFactory({{"DorvGrande", "Halvek - Open Room"}, {"DorvGrande", "Dry"}, {"DorvGroove", "Funk"}});
    writeUser("DorvGrande/Mine", "mine");
    // The load makes the preset current, which gives it the tick in the menu and the proposed name
    // in the Save As dialog.
    ASSERT_EQ(manager.load({PresetId::factory, "Factory/DorvGrande/Halvek - Open Room"}), 0);

    const auto rows =
        rowsOf(drums::kitPresetMenu(controller, manager.presetLibrary().list(), "DorvGrande", {}, productAccess()));
    // The factory title "Halvek - Open Room" is split at the dash into an author submenu and a
    // title. "Dry" has no author part and stays at the top level.
    const auto* title = findRow(rows, "Halvek/Open Room");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->ticked);
    EXPECT_TRUE(title->custom) << "the kit's first factory preset is its default";
    EXPECT_FALSE(findRow(rows, "Dry")->custom);
    ASSERT_NE(findRow(rows, "User Presets Grande/Mine"), nullptr);
    EXPECT_EQ(findRow(rows, "Mine"), nullptr);
    // Another kit's presets sit in a headed folder of their own.
    ASSERT_NE(findRow(rows, "DorvGroove"), nullptr);
    EXPECT_TRUE(findRow(rows, "DorvGroove")->headed);
    ASSERT_NE(findRow(rows, "DorvGroove/Funk"), nullptr);
    // The other kit has a factory preset but no user presets, so the empty row belongs in its user
    // submenu and must not appear at the top level as well.
    EXPECT_EQ(findRow(rows, "DorvGroove/User Presets Groove/No Presets Saved Yet")->enabled, false);
    EXPECT_EQ(findRow(rows, "No Presets Saved Yet"), nullptr);

    // The proposed name of Save As is the title alone.
    ASSERT_EQ(openDialog(editor), nullptr);
    // Here items is a data member of the returned menu, so the loop keeps that temporary menu
    // alive while the action runs.
    for (const auto& item :
         drums::kitPresetMenu(controller, manager.presetLibrary().list(), "DorvGrande", {}, productAccess()).items)
        if (item.label == "Save As...")
            item.action();
    ASSERT_NE(openDialog(editor), nullptr);
    EXPECT_EQ(openDialog(editor)->textField()->getText(), "Open Room");
}

TEST_F(PresetBarControllerTest, APresetThatFailedStaysDisabledUntilALaterLoadWorks)
{
    writeUser("Kick", "kick");
    const auto file = userFile("Kick");
    // Moving the file away makes the load fail with status 1. Putting it back is not enough to
    // enable the row again: the failure is remembered until a load returns 0.
    ASSERT_TRUE(file.moveFileTo(file.getSiblingFile("away")));
    EXPECT_EQ(manager.load({PresetId::user, "Kick"}), 1);
    ASSERT_TRUE(file.getSiblingFile("away").moveFileTo(file));
    auto rows = rowsOf(drums::kitPresetMenu(controller, manager.presetLibrary().list(), {}, {}, {}));
    ASSERT_NE(findRow(rows, "Kick"), nullptr);
    EXPECT_FALSE(findRow(rows, "Kick")->enabled);

    EXPECT_EQ(manager.load({PresetId::user, "Kick"}), 0);
    rows = rowsOf(drums::kitPresetMenu(controller, manager.presetLibrary().list(), {}, {}, {}));
    EXPECT_TRUE(findRow(rows, "Kick")->enabled);
    EXPECT_TRUE(findRow(rows, "Kick")->ticked);
}

TEST_F(PresetBarControllerTest, GroupingSortsFactoryBeforeUserAndPutsOtherKitsInFolders)
{
    const auto info = [](int kind, const juce::String& name, const juce::String& folder)
    {
        PresetInfo p;
        p.kind = kind;
        p.name = name;
        p.path = folder.isEmpty() ? name : folder + "/" + name;
        p.folder = folder;
        return p;
    };
    const std::vector<PresetInfo> presets = {
        info(PresetId::user, "Root", ""),      info(PresetId::user, "Deep", "Kit_A/Sub"),
        info(PresetId::user, "Own", "Kit_A"),  info(PresetId::factory, "Fact", "Factory/Kit_A"),
        info(PresetId::user, "Else", "Other"),
    };
    // The kit name "Kit:A" has to match the folder "Kit_A", and "Factory/Kit_A" counts as that kit
    // too. A preset without a folder stays loose, and so does one in a subfolder of the kit;
    // "Other" alone becomes a folder. "Deep" comes after "Own" in the result although it is given
    // first.
    const auto grouped = drums::groupPresets(presets, "Kit:A");
    juce::StringArray loose;
    for (const auto& p : grouped.loose)
        loose.add(p.name);
    EXPECT_EQ(loose, juce::StringArray({"Fact", "Root", "Own", "Deep"}));
    ASSERT_EQ(grouped.folders.size(), 1u);
    EXPECT_EQ(grouped.folders.begin()->first, "Other");
}

TEST_F(PresetBarControllerTest, ButtonTextNamesThePresetMarksChangesAndFallsBackToPresets)
{
    EXPECT_EQ(controller.buttonText(), "Presets");
    manager.markDefault();
    EXPECT_EQ(controller.buttonText(), "Default Preset");
    writeUser("Kick", "kick");
    ASSERT_EQ(manager.load({PresetId::user, "Kick"}), 0);
    EXPECT_EQ(controller.buttonText(), "Kick");
    // Changing the lane after the load makes the state differ from the loaded preset, which adds
    // the " *".
    f.state.lane.set("changed");
    EXPECT_EQ(controller.buttonText(), "Kick *");

    // Deleting the current preset keeps the sound, and the button reads "Presets".
    controller.deletePreset();
    answer(editor, 2);
    EXPECT_FALSE(userFile("Kick").exists());
    EXPECT_EQ(f.state.lane.get(), "changed");
    EXPECT_EQ(controller.buttonText(), "Presets");
}

TEST_F(PresetBarControllerTest, SaveAsAsksBeforeOverwritingAndReopensAfterABrokenName)
{
    // The kit name supplies the folder for saved presets, with the colon turned into an
    // underscore. Typing "Kick" therefore collides with the file written on the next line.
    drums::useKitFolders(controller, [] { return juce::String("Kit:A"); });
    writeUser("Kit_A/Kick", "old");

    // Must come after writeUser, which left "old" in the lane. The two values show which version
    // the file holds.
    f.state.lane.set("new");
    controller.savePresetAs({});
    answer(editor, 0, "Kick");
    auto* confirm = openDialog(editor);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->title, "Overwrite Preset");
    EXPECT_EQ(confirm->message, "\"Kick\" already exists. Replace it?");
    // Cancelling the overwrite leaves the old file alone and does not attach the preset to the
    // slot either.
    answer(editor, 1);
    EXPECT_EQ(spec.readPresetFile(userFile("Kit_A/Kick")).body.getChildWithName("FIELDS")["lane"].toString(), "old");
    EXPECT_EQ(active().origin, SlotPreset::none);

    controller.savePresetAs({});
    // The first answer closes the name dialog, which opens the overwrite question, so the second
    // answer goes to that question.
    answer(editor, 0, "Kick");
    answer(editor, 0); // Overwrite
    EXPECT_EQ(spec.readPresetFile(userFile("Kit_A/Kick")).body.getChildWithName("FIELDS")["lane"].toString(), "new");
    EXPECT_EQ(active().path, "Kit_A/Kick");
    EXPECT_FALSE(manager.isModified());

    // A broken rule shows its message, then the dialog again with the typed text.
    controller.savePresetAs({});
    // The part before the dot is the reserved name, so the message quotes "NUL" and not the whole
    // text. The reopened dialog keeps "NUL.x" for the user to correct.
    answer(editor, 0, "NUL.x");
    auto* message = openDialog(editor);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->title, "Couldn't save preset");
    EXPECT_EQ(message->message, "\"NUL\" can't be used as a name. Choose another one.");
    answer(editor, 0);
    auto* again = openDialog(editor);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->title, "Save Preset");
    EXPECT_EQ(again->textField()->getText(), "NUL.x");
    answer(editor, 1);

    // A typed slash stays in the file name.
    controller.savePresetAs({});
    // The slash is replaced by the similar character U+2215, so it cannot act as a folder
    // separator and the preset stays directly in the kit's folder.
    answer(editor, 0, "a/b");
    EXPECT_TRUE(userFile("Kit_A/a" + juce::String::charToString(0x2215) + "b").existsAsFile());
    EXPECT_FALSE(userFile("Kit_A/a").exists());
}

TEST_F(PresetBarControllerTest, ImportTwiceKeepsBothAndExportProposesASafeNameAndWritesThePreset)
{
    const auto outside = juce::File(juce::String(dir.path().string())).getChildFile("Kick.tdpreset");
    const auto text = presetText("imported");
    ASSERT_TRUE(outside.replaceWithData(text.data(), text.size()));
    // Building the text left "imported" in the lane. Setting another value makes the later check
    // prove that the import really loaded the preset.
    f.state.lane.set("before");
    int changes = 0;
    controller.onChanged = [&changes] { ++changes; };

    chooser->answer = outside;
    controller.importPreset();
    // The same file again: the name "Kick" is taken, so the copy becomes "Kick 2" instead of
    // replacing the first, and the latest import is the active preset.
    controller.importPreset();
    EXPECT_TRUE(userFile("Kick").existsAsFile());
    EXPECT_TRUE(userFile("Kick 2").existsAsFile());
    EXPECT_EQ(active().path, "Kick 2");
    EXPECT_EQ(f.state.lane.get(), "imported");
    // A lower bound, because one import may report more than one change.
    EXPECT_GE(changes, 2);
    EXPECT_EQ(chooser->asked[0].title, "Import Preset");
    EXPECT_EQ(chooser->asked[0].patterns, "*.tdpreset");
    EXPECT_FALSE(chooser->asked[0].save);

    // A fresh home has no desktop folder: the dialog proposes one that exists (saving into a missing one failed).
    manager.slotPreset(f.state.activeSlot()).name = "AUX";
    const auto documents = juce::File(juce::String(dir.path().string())).getChildFile("Documents");
    ASSERT_TRUE(documents.createDirectory().wasOk());
    // The desktop variable names a folder that was not created, while the documents folder exists.
    // The request must therefore start in the documents folder.
    const ScopedEnv desktopEnv("XDG_DESKTOP_DIR", documents.getSiblingFile("Desktop").getFullPathName().toRawUTF8());
    const ScopedEnv documentsEnv("XDG_DOCUMENTS_DIR", documents.getFullPathName().toRawUTF8());
    const auto exported = juce::File(juce::String(dir.path().string())).getChildFile("out.tdpreset");
    chooser->answer = exported;
    controller.exportPreset();
    // Refers into the chooser's list, which can move its elements at the next request, so it is
    // read before the import further down.
    const auto& request = chooser->asked.back();
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.start, documents.getChildFile("AUX Preset.tdpreset"));
    EXPECT_EQ(spec.readPresetFile(exported).status, 0);

    // A file that is no preset is refused with its message, under the file's name.
    const auto junk = outside.getSiblingFile("Junk.tdpreset");
    ASSERT_TRUE(junk.replaceWithText("junk"));
    // Refusing the file must leave no copy among the user presets, and the alert names the file
    // with its extension.
    chooser->answer = junk;
    controller.importPreset();
    auto* alert = openDialog(editor);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title, "Couldn't import Junk.tdpreset");
    EXPECT_EQ(alert->message, "The file is not a valid preset.");
    EXPECT_FALSE(userFile("Junk").exists());
}

TEST_F(PresetBarControllerTest, TheFileWatchTurnsADeletedPresetOrphanSoSaveRecreatesIt)
{
    f.state.lane.set("kick");
    // An empty string means that the save succeeded. The file is then deleted behind the manager's
    // back, and checkFiles is called directly so that the test need not wait for the watch.
    ASSERT_EQ(manager.saveAs("Kick", {}), juce::String());
    ASSERT_TRUE(userFile("Kick").deleteFile());
    controller.checkFiles();
    EXPECT_EQ(active().origin, SlotPreset::orphan);
    const auto rows = rowsOf(drums::kitPresetMenu(controller, manager.presetLibrary().list(), {}, {}, {}));
    EXPECT_TRUE(findRow(rows, "Save")->enabled);
    // The orphan slot still knows its path, so Save writes the file again without asking for a
    // name.
    for (const auto& item : drums::kitPresetMenu(controller, manager.presetLibrary().list(), {}, {}, {}).items)
        if (item.label == "Save")
            item.action();
    EXPECT_TRUE(userFile("Kick").existsAsFile());
}

TEST_F(PresetBarControllerTest, TheLibraryWarningIsShownOnceAndOnlyOnTheMessageThread)
{
    // Joining guarantees that the warning was raised before the check below. The dialog is still
    // absent, because it opens when the message thread handles its messages, which pumpMessages
    // does.
    std::thread([this] { manager.presetLibrary().warn("too many presets"); }).join();
    EXPECT_EQ(openDialog(editor), nullptr) << "nothing opens on another thread";
    pumpMessages(50);
    auto* alert = openDialog(editor);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title, "Preset library");
    EXPECT_EQ(alert->message, "too many presets");
    answer(editor, 0);
    pumpMessages(20);
    // With the first alert gone, a null result after the second warning means that no new dialog
    // opened, and not that the old one was found.
    ASSERT_EQ(openDialog(editor), nullptr);
    manager.presetLibrary().warn("again");
    EXPECT_EQ(openDialog(editor), nullptr);
    EXPECT_TRUE(controller.libraryErrorWasShown());
}

struct PresetStepping : testing::Test
{
    // Declared first because the controller refers to the processor's preset manager and the root
    // is read from it.
    std::unique_ptr<EditorProcessor> processor = makeProcessor();
    PresetBarController controller{processor->presetManager()};
    juce::File root = processor->presetManager().presetSpec().userPresetRoot();

    // Removes the whole user preset folder, so presets written by one test do not appear in the
    // next. The body runs before the members are destroyed, while the processor still exists.
    ~PresetStepping() override { root.deleteRecursively(); }

    // Writes the manager's current data as a preset file and leaves the active slot alone. The
    // presets share the same content, as stepping is judged by path.
    void write(const juce::String& name)
    {
        auto& m = processor->presetManager();
        const auto file = m.presetSpec().userPresetFile(name);
        file.getParentDirectory().createDirectory();
        ASSERT_EQ(m.presetSpec().writePresetFile(file, m.presetData(), {}), juce::String());
    }
    juce::String current() const
    {
        auto& m = processor->presetManager();
        return m.slotPreset(m.presetState().activeSlot()).path;
    }
};

TEST_F(PresetStepping, StepsWrapAroundAndStartFromTheEndsWhenTheCurrentIsNotListed)
{
    // Starts from an empty folder so that the list holds exactly A, B and C.
    root.deleteRecursively();
    for (const char* name : {"A", "B", "C"})
        write(name);
    // No listed preset is current, so a step back lands on the last one, C. The next step forward
    // wraps to A, then reaches B; two steps back go to A and wrap to C.
    drums::stepPreset(*processor, controller, -1);
    EXPECT_EQ(current(), "C");
    drums::stepPreset(*processor, controller, 1);
    EXPECT_EQ(current(), "A");
    drums::stepPreset(*processor, controller, 1);
    EXPECT_EQ(current(), "B");
    drums::stepPreset(*processor, controller, -1);
    drums::stepPreset(*processor, controller, -1);
    EXPECT_EQ(current(), "C");

    // A preset that cannot load becomes a "preset-load" notice.
    ASSERT_TRUE(root.getChildFile("A.tdpreset").replaceWithText("broken"));
    drums::stepPreset(*processor, controller, 1);
    const auto reported = processor->messageCenter().pendingNotices();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].id, "preset-load");
    EXPECT_EQ(reported[0].title, "Couldn't load preset");
    EXPECT_EQ(reported[0].text, "The file is not a valid preset.");
}
} // namespace halvek::test
