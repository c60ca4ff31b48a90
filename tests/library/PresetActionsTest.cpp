/*
 * Checks what a user can do with the preset of the active slot: save, rename, delete, revert and
 * import. Each test works on a real preset folder in a temporary directory and a state whose
 * "lane" text stands for the sound. It changes that text, calls the manager, then compares the
 * slot's record, the state and the file read back from disk. Actions that return text give an
 * empty string on success and the message for the user on failure.
 */
#include "library/PresetManager.h"

#include "library/PresetFixture.h"
#include "state/StateFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// The order of the members matters: the folder must exist before the spec that points into it, and
// state and spec before the manager that is built from them.
struct PresetActionsTest : testing::Test
{
    TempDir dir;
    StateWithParams f;
    PresetSpec spec = presetSpecAt(dir);
    PresetManager m{f.state, spec};
    int changed = 0;

    PresetActionsTest()
    {
        m.onChanged = [this] { ++changed; };
    }

    // A reference to the live record, so each call shows the slot as it is after the last action.
    const SlotPreset& active() const { return m.slotPreset(f.state.activeSlot()); }
    juce::File userFile(const juce::String& path) const { return spec.userPresetFile(path); }
    // Reads the preset again from disk, so a test sees what was written and not what the manager
    // remembers.
    juce::String laneIn(const juce::File& file) const
    {
        return spec.readPresetFile(file).body.getChildWithName("FIELDS").getProperty("lane").toString();
    }
};
} // namespace

TEST_F(PresetActionsTest, SaveAsCleansTheNameAndSaveWritesOnlyWhatChanged)
{
    f.state.lane.set("one");
    EXPECT_FALSE(m.canSave()); // no preset yet
    EXPECT_EQ(m.saveCurrent(), "Nothing to save");

    // Spaces and dots around the name are removed, so " .Kick. " is stored as Kick in the folder
    // Grande.
    EXPECT_EQ(m.saveAs(" .Kick. ", "Grande"), juce::String());
    const auto file = userFile("Grande/Kick");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(laneIn(file), "one");
    EXPECT_EQ(active().path, "Grande/Kick");
    EXPECT_EQ(active().name, "Kick");
    EXPECT_EQ(active().origin, SlotPreset::user);
    EXPECT_FALSE(m.isModified());
    EXPECT_FALSE(m.canSave());

    f.state.lane.set("two");
    EXPECT_TRUE(m.isModified());
    EXPECT_TRUE(m.canSave());
    EXPECT_EQ(m.saveCurrent(), juce::String());
    EXPECT_EQ(laneIn(file), "two");
    EXPECT_FALSE(m.isModified());

    // A device name reserved on Windows, refused in lower case too, so that the preset folder
    // stays usable on every platform.
    EXPECT_EQ(m.saveAs("con", {}), "\"con\" can't be used as a name. Choose another one.");
    EXPECT_EQ(active().path, "Grande/Kick"); // a refused name changes nothing
}

TEST_F(PresetActionsTest, SavingOneSlotGivesTheOtherSlotHoldingThePresetTheNewReference)
{
    f.state.lane.set("one");
    ASSERT_EQ(m.saveAs("Shared", {}), juce::String());
    // Makes both slots hold the same preset by copying the record; nothing is loaded into slot 1.
    m.slotPreset(1) = active();
    f.state.lane.set("two");
    ASSERT_EQ(m.saveCurrent(), juce::String());
    // The reference is the saved content a slot remembers. The other slot must follow the file, or
    // it would still remember "one" after the file says "two".
    EXPECT_EQ(m.slotPreset(1).reference.getChildWithName("FIELDS").getProperty("lane").toString(), "two");
    EXPECT_EQ(m.slotPreset(1).name, "Shared");
}

TEST_F(PresetActionsTest, RenameMovesTheFileForEverySlotAndRefusesATakenName)
{
    ASSERT_EQ(m.saveAs("Taken", "Grande"), juce::String());
    // The second save makes Kick the active preset; Taken remains on disk as the name to collide
    // with.
    ASSERT_EQ(m.saveAs("Kick", "Grande"), juce::String());
    m.slotPreset(1) = active();

    EXPECT_EQ(m.renameCurrent("Taken"), "A preset named \"Taken\" already exists");
    EXPECT_EQ(m.renameCurrent("LPT3"), "\"LPT3\" can't be used as a name. Choose another one.");
    // Spaces are trimmed but the question mark is kept in the shown name. A file name cannot carry
    // it on every platform, so the file is looked up through recordFile() instead of being spelled
    // out here.
    EXPECT_EQ(m.renameCurrent(" Snare? "), juce::String());
    EXPECT_FALSE(userFile("Grande/Kick").exists());
    EXPECT_EQ(active().name, "Snare?");
    EXPECT_TRUE(m.recordFile(active()).existsAsFile());
    EXPECT_EQ(m.slotPreset(1).path, active().path);
    EXPECT_EQ(m.slotPreset(1).name, "Snare?");
}

TEST_F(PresetActionsTest, DeleteKeepsTheSoundAndLeavesTheSlotWithoutPreset)
{
    f.state.lane.set("kept");
    // Without a saved user preset there is nothing to delete or rename, and both calls say so
    // instead of failing silently.
    EXPECT_EQ(m.deleteCurrent(), "Only saved user presets can be deleted");
    EXPECT_EQ(m.renameCurrent("x"), "Only saved user presets can be renamed");
    ASSERT_EQ(m.saveAs("Kick", {}), juce::String());
    const auto file = userFile("Kick");
    EXPECT_EQ(m.deleteCurrent(), juce::String());
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(active().origin, SlotPreset::none);
    EXPECT_TRUE(active().path.isEmpty());
    EXPECT_EQ(f.state.lane.get(), "kept");
}

TEST_F(PresetActionsTest, AFileDeletedOutsideTurnsOrphanAndSaveRecreatesIt)
{
    ASSERT_EQ(m.saveAs("Kick", {}), juce::String());
    const auto file = userFile("Kick");
    EXPECT_FALSE(m.checkOrphan());
    ASSERT_TRUE(file.deleteFile());
    // Counting starts afresh, so that just the callback of the next check is seen.
    changed = 0;
    EXPECT_TRUE(m.checkOrphan());
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(active().origin, SlotPreset::orphan);
    EXPECT_TRUE(m.canSave());
    EXPECT_EQ(m.saveCurrent(), juce::String());
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(active().origin, SlotPreset::user);

    // A file restored outside turns an orphan back into a user preset.
    ASSERT_TRUE(file.copyFileTo(file.getSiblingFile("copy.tdpreset")));
    ASSERT_TRUE(file.deleteFile());
    EXPECT_TRUE(m.checkOrphan());
    ASSERT_TRUE(file.getSiblingFile("copy.tdpreset").moveFileTo(file));
    // The result says that the origin changed, not that the slot is an orphan: it is true here
    // although the slot becomes a user preset again.
    EXPECT_TRUE(m.checkOrphan());
    EXPECT_EQ(active().origin, SlotPreset::user);
}

TEST_F(PresetActionsTest, RevertLoadsTheSavedPresetAgain)
{
    f.state.lane.set("saved");
    ASSERT_EQ(m.saveAs("Kick", {}), juce::String());
    f.state.lane.set("edited");
    EXPECT_TRUE(m.revertToSaved());
    EXPECT_EQ(f.state.lane.get(), "saved");

    // Without its file the reference is applied.
    ASSERT_TRUE(userFile("Kick").deleteFile());
    f.state.lane.set("edited");
    // With the file gone the slot still has the content it remembered at the last save, and that
    // counts as success.
    EXPECT_TRUE(m.revertToSaved());
    EXPECT_EQ(f.state.lane.get(), "saved");
}

TEST_F(PresetActionsTest, ImportCopiesUnderAFreeNameAndNeverCopiesWhatIsNoPreset)
{
    f.state.lane.set("imported");
    const auto outside = juce::File(juce::String(dir.path().string())).getChildFile("out/Kick.tdpreset");
    ASSERT_TRUE(outside.getParentDirectory().createDirectory().wasOk());
    ASSERT_EQ(spec.writePresetFile(outside, m.presetData(), {}), juce::String());
    // Makes the current sound differ from the file, so that the check for "imported" proves that
    // the import also loaded the preset.
    f.state.lane.set("other");

    EXPECT_EQ(m.importFile(outside), juce::String());
    // The name is taken by the first import, so the second copy becomes Kick 2 and the first one
    // is left as it is.
    EXPECT_EQ(m.importFile(outside), juce::String());
    EXPECT_TRUE(userFile("Kick").existsAsFile());
    EXPECT_TRUE(userFile("Kick 2").existsAsFile());
    EXPECT_EQ(active().path, "Kick 2");
    EXPECT_EQ(f.state.lane.get(), "imported");

    struct Case
    {
        const char* name;
        std::string bytes;
        juce::String message;
    };
    juce::MemoryOutputStream binary;
    juce::ValueTree root("HALVEK_PRESET");
    root.appendChild(m.presetData(), nullptr);
    root.writeToStream(binary);
    const Case cases[] = {
        {"Junk.tdpreset", "not a preset", "The file is not a valid preset."},
        {"Alien.tdpreset", "<HALVEK_PRESET product=\"OTHER\"><OTHER_PRESET/></HALVEK_PRESET>",
         "That preset belongs to another plugin."},
        {"Binary.tdpreset", std::string((const char*)binary.getData(), binary.getDataSize()),
         "The file is not a valid preset."},
    };
    for (const auto& c : cases)
    {
        const auto file = outside.getSiblingFile(c.name);
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(m.importFile(file), c.message) << c.name;
        // The file is judged before it is copied: a refusal leaves nothing in the user folder.
        EXPECT_FALSE(userFile(file.getFileNameWithoutExtension()).exists()) << c.name;
    }
    EXPECT_EQ(m.importFile(outside.getSiblingFile("Missing.tdpreset")), "The preset file no longer exists.");
}

TEST(PresetLoadMessage, EachStatusHasItsSentence)
{
    // The numbers are the statuses that reading a preset file returns, with 0 for success. They
    // are spelled out here so that renumbering them on one side fails.
    EXPECT_EQ(presetLoadMessage(0), juce::String());
    EXPECT_EQ(presetLoadMessage(1), "The preset file no longer exists.");
    EXPECT_EQ(presetLoadMessage(2), "The file is too large to be a preset.");
    EXPECT_EQ(presetLoadMessage(3), "The file is not a valid preset.");
    EXPECT_EQ(presetLoadMessage(4), "That preset belongs to another plugin.");
}
} // namespace halvek::test
