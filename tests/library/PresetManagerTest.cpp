/*
 * Runs a PresetManager against real files in a temporary folder and a live parameter state, then
 * checks what each operation leaves behind. The fixture owns the folder, the state and the preset
 * spec; a test builds its manager on these, writes preset or index files below the folder, and
 * compares the state fields, the slot records and the error texts. Session tests pass the records
 * through the state's own session data into a second state and manager, so the order in which
 * files are written and managers are built matters. The last test needs no files and checks the
 * grouping of presets by kit.
 */
#include "library/PresetManager.h"

#include "library/PresetFixture.h"
#include "state/StateFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

namespace halvek::test
{
namespace
{
// U+2215, which looks like a slash but does not split a path. A preset shown as "My/Preset" has it
// in its file name.
const juce::String divisionSlash = juce::String::charToString((juce::juce_wchar)0x2215);
// U+FF1F, which the start-up clean-up puts in place of "?" in a file name.
const juce::String fullwidthQuestion = juce::String::charToString((juce::juce_wchar)0xFF1F);

// A preset body that sets the lane field, with a "KIT" child when a kit is named.
juce::ValueTree bodyWith(const juce::String& lane, const juce::String& kit = {})
{
    juce::ValueTree body("TAVU_DRUMS_PRESET");
    body.setProperty("schemaVersion", 6, nullptr);
    juce::ValueTree fields("FIELDS");
    fields.setProperty("lane", lane, nullptr);
    body.appendChild(fields, nullptr);
    if (kit.isNotEmpty())
    {
        juce::ValueTree kitChild("KIT");
        kitChild.setProperty("name", kit, nullptr);
        body.appendChild(kitChild, nullptr);
    }
    return body;
}

// The preset file around a body, as the preset bar saves it.
std::string presetFile(const juce::ValueTree& body, const juce::String& product = "TAVU_DRUMS")
{
    juce::ValueTree root("HALVEK_PRESET");
    root.setProperty("formatVersion", 1, nullptr);
    root.setProperty("product", product, nullptr);
    // A tree can have one parent at a time, so a copy goes in and the caller's body stays free for
    // further use.
    root.appendChild(body.createCopy(), nullptr);
    return root.toXmlString().toStdString();
}

// A failed ASSERT returns from this helper but not from the test that called it; the test is
// marked as failed and runs on.
void writeFile(const juce::File& file, const std::string& text)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
}

// Members are built in the order they are declared, and makeSpec() reads dir, so dir has to stay
// above spec. A manager made inside a test body is destroyed before these members, so the state,
// the spec and the factory bytes outlive it.
struct PresetManagerTest : testing::Test
{
    TempDir dir;
    StateWithParams f;
    PresetSpec spec = makeSpec();
    std::deque<std::string> texts; // factory preset bytes; a deque keeps them in place

    PresetSpec makeSpec() const
    {
        auto s = presetSpecAt(dir);
        // Small enough for a test to exceed with a padded body: 5000 characters of padding go over
        // 4096 bytes, while the other presets here stay well below.
        s.maxPresetBytes = 4096;
        return s;
    }

    // The path may contain "/" for subfolders, as in "Sub/Missing"; writeFile() creates those
    // folders. The extension has to match the one in presetSpecAt().
    juce::File userFile(const juce::String& path) const
    {
        return spec.userPresetRoot().getChildFile(path + ".tdpreset");
    }
    juce::File libraryFile() const { return spec.dataFolder().getChildFile("library.xml"); }

    PresetLibrary::FactoryEntry entry(const juce::String& kit, const juce::String& title, std::string text)
    {
        // The entry returned below points into the stored string. A short text such as "<notxml"
        // may lie inside the string object itself, so moving the object, as a growing vector
        // would, could leave that pointer dangling.
        texts.push_back(std::move(text));
        return {kit, title, texts.back().data(), (int)texts.back().size()};
    }

    void addFactory(PresetManager& m)
    {
        // One loadable preset, one saved for another product and one that is not XML. An entry's
        // id is group, kit and title joined by "/", and an empty kit is left out, which gives
        // "factory:Factory/Broken".
        m.presetLibrary().addFactoryGroup("Factory", {entry("Kit A", "Crisp", presetFile(bodyWith("crisp", "Kit A"))),
                                                      entry("Kit A", "Other", presetFile(bodyWith("x"), "OTHER")),
                                                      entry("", "Broken", "<notxml")});
    }
};

// Each case first puts known values in the state and the slot record, then loads one id. A success
// must replace both, while a failure must leave both as they were and still report itself through
// the status, the error text and the failed list.
TEST_F(PresetManagerTest, LoadsEachOriginAndRecordsFailuresWithoutChangingAnything)
{
    PresetManager m(f.state, spec);
    addFactory(m);
    int changed = 0;
    m.onChanged = [&] { ++changed; };
    juce::ValueTree kitSeen;
    int kitReads = 0;
    // The initialiser gives the child's type, its writer (empty here), its reader and a function
    // for the extra's current value. The 7 must later turn up in the record's extrasValues.
    m.addExtra({"KIT",
                {},
                [&](const juce::ValueTree& child)
                {
                    kitSeen = child;
                    ++kitReads;
                },
                [] { return 7; }});

    writeFile(userFile("Sub/My" + divisionSlash + "Preset"), presetFile(bodyWith("mine")));
    auto big = bodyWith("big");
    big.setProperty("padding", juce::String::repeatedString("x", 5000), nullptr);
    writeFile(userFile("Big"), presetFile(big));
    writeFile(userFile("Alien"), presetFile(bodyWith("alien"), "OTHER_DRUMS"));
    // Well-formed XML with the wrong root gives the same status, 3, as text that is not XML at
    // all.
    writeFile(userFile("Junk"), "<SOMETHING_ELSE/>");

    struct Case
    {
        const char* id;
        // As the cases show: 0 is loaded, 1 not found (also for an empty path), 2 over the size
        // limit, 3 not readable as a preset, 4 saved for another product.
        int status;
        const char* name; // on success
        int origin;
        const char* lane;
        const char* kit; // the "KIT" child the extra's reader got; empty for none
    };
    const Case cases[] = {
        {"factory:Factory/Kit A/Crisp", 0, "Crisp", SlotPreset::factory, "crisp", "Kit A"},
        {"factory:Factory/Kit A/Crisq", 1, "", 0, "", ""},
        {"factory:Factory/Kit A/Other", 4, "", 0, "", ""},
        {"factory:Factory/Broken", 3, "", 0, "", ""},
        {"user:Sub/My\xe2\x88\x95Preset", 0, "My/Preset", SlotPreset::user, "mine", ""},
        {"user:Sub/Missing", 1, "", 0, "", ""},
        {"user:Big", 2, "", 0, "", ""},
        {"user:Alien", 4, "", 0, "", ""},
        {"user:Junk", 3, "", 0, "", ""},
        {"user:", 1, "", 0, "", ""},
    };
    for (const auto& c : cases)
    {
        // The id with the division slash holds UTF-8 bytes beyond ASCII, which need an explicit
        // conversion.
        const auto idText = juce::String::fromUTF8(c.id);
        SCOPED_TRACE(idText);
        f.state.lane.set("before");
        auto& record = m.slotPreset(0);
        // Cleared first, because an earlier successful case leaves its path and reference in the
        // record.
        record = {};
        record.name = "sentinel";
        record.origin = SlotPreset::orphan;
        // Both counters run on through all cases, so each case compares against its own starting
        // point.
        const int changedBefore = changed, readsBefore = kitReads;

        EXPECT_EQ(m.load(PresetId::parse(idText)), c.status);
        // A failed load notifies once too, since it changes the failed list and the error text.
        EXPECT_EQ(changed, changedBefore + 1);
        EXPECT_EQ(m.hasFailed(idText), c.status != 0);
        if (c.status != 0)
        {
            EXPECT_TRUE(m.lastLoadError().isNotEmpty());
            EXPECT_EQ(f.state.lane.get(), "before");
            EXPECT_EQ(m.slotPreset(0).name, "sentinel");
            EXPECT_EQ(m.slotPreset(0).origin, SlotPreset::orphan);
            EXPECT_EQ(kitReads, readsBefore);
            continue;
        }
        const auto& loaded = m.slotPreset(0);
        EXPECT_EQ(f.state.lane.get(), c.lane);
        EXPECT_EQ(loaded.id().toString(), idText);
        EXPECT_EQ(loaded.name, juce::String::fromUTF8(c.name));
        EXPECT_EQ(loaded.origin, c.origin);
        ASSERT_TRUE(loaded.reference.isValid());
        EXPECT_EQ(loaded.reference.getChildWithName("FIELDS").getProperty("lane").toString(), c.lane);
        EXPECT_EQ(loaded.extrasValues, juce::Array<juce::var>({7}));
        // The reader runs once per successful load, even when the preset has no "KIT" child. It
        // then gets an invalid tree, as in the "mine" case, and has to cope with that.
        EXPECT_EQ(kitReads, readsBefore + 1);
        EXPECT_EQ(kitSeen.isValid(), *c.kit != 0);
        // An invalid tree yields an empty property, so this also holds for a preset without a kit.
        EXPECT_EQ(kitSeen.getProperty("name").toString(), c.kit);
    }

    // A later successful load of a failed id takes it off the failed list.
    writeFile(userFile("Sub/Missing"), presetFile(bodyWith("found")));
    EXPECT_EQ(m.load(PresetId::parse("user:Sub/Missing")), 0);
    EXPECT_FALSE(m.hasFailed("user:Sub/Missing"));
    EXPECT_EQ(m.slotPreset(0).name, "Missing");
    // The success cleared its own id and left the other failures listed.
    EXPECT_TRUE(m.hasFailed("user:Junk"));

    writeFile(userFile("Hostile"), "<HALVEK_PRESET><?xml version=\"1.0\"?>x</HALVEK_PRESET>");
    EXPECT_EQ(m.load(PresetId::parse("user:Hostile")), 3);
    // The message starts with the full path of the file, followed by the XML reader's reason.
    EXPECT_EQ(m.lastLoadError(), spec.userPresetFile("Hostile").getFullPathName() +
                                     ": declaration or processing instruction inside the document");
}

TEST_F(PresetManagerTest, KeptFieldsStayWhateverThePresetHolds)
{
    PresetManager m(f.state, spec);
    auto body = bodyWith("theirs");
    // getChildWithName() returns a handle to the shared node, so this changes body itself.
    body.getChildWithName("FIELDS").setProperty("kitName", "Their Kit", nullptr);
    writeFile(userFile("Theirs"), presetFile(body));

    struct Case
    {
        juce::Array<juce::Identifier> kept;
        const char* kitName;
    };
    // "kitPath" is kept although the preset does not contain it, so a kept name need not occur in
    // the file. With an empty list the preset's own kit name gets through.
    const Case cases[] = {
        {{"kitName", "kitPath"}, "Our Kit"},
        {{}, "Their Kit"},
    };
    for (const auto& c : cases)
    {
        // Set again for each case, since the load before it overwrote the lane and possibly the
        // kit name.
        f.state.kitName.set("Our Kit");
        f.state.lane.set("ours");
        ASSERT_EQ(m.load(PresetId::parse("user:Theirs"), c.kept), 0);
        EXPECT_EQ(f.state.lane.get(), "theirs");
        EXPECT_EQ(f.state.kitName.get(), c.kitName);
        // The record's reference is what the slot now holds.
        EXPECT_EQ(m.slotPreset(0).reference.getChildWithName("FIELDS")["kitName"].toString(), c.kitName);
    }
}

// The two extras are opposites: "KIT" can write but has no value, "NOTES" has a value but no
// writer. writeExtras() adds a child just for the first.
TEST_F(PresetManagerTest, ExtrasFillTheirChildrenOfABody)
{
    PresetManager m(f.state, spec);
    m.addExtra({"KIT", [](juce::ValueTree& child) { child.setProperty("name", "Kit A", nullptr); }, {}, {}});
    m.addExtra({"NOTES", {}, {}, [] { return juce::var("n"); }});
    auto body = f.state.writePreset();
    m.writeExtras(body);
    EXPECT_EQ(body.getChildWithName("KIT").getProperty("name").toString(), "Kit A");
    EXPECT_FALSE(body.getChildWithName("NOTES").isValid()); // no writer
    // One value per extra in the order they were added, with a void var for an extra that has no
    // value function. The positions therefore still match the extras.
    EXPECT_EQ(m.extrasValues(), juce::Array<juce::var>({juce::var(), juce::var("n")}));
}

// The first block saves a session with a factory preset in slot 0 and a user preset named
// "Odd?Name" in slot 1. Each case then reads that session into a new state and manager, after the
// user file has been renamed or deleted.
TEST_F(PresetManagerTest, SlotRecordsSurviveASessionRoundTrip)
{
    const auto oddPath = juce::String("Odd?Name");
    juce::MemoryBlock session;
    juce::ValueTree referenceA;
    {
        PresetManager m(f.state, spec);
        addFactory(m);
        ASSERT_EQ(m.load(PresetId::parse("factory:Factory/Kit A/Crisp")), 0);
        // The handle shares ownership of the tree, so it stays usable after this manager is gone.
        referenceA = m.slotPreset(0).reference;
        // Written after the manager started, so the start-up clean-up has not renamed it yet.
        writeFile(userFile(oddPath), presetFile(bodyWith("odd")));
        // load() fills the selected slot, so the second preset lands in slot 1 and the first
        // record remains.
        f.state.selectSlot(1);
        ASSERT_EQ(m.load({PresetId::user, oddPath}), 0);
        f.state.writeSession(session);
    }

    struct Case
    {
        const char* what;
        bool deleteFile;
        juce::String path;
        juce::String name;
        int origin;
    };
    // The order matters: the manager of the first case renames the file, and the second case
    // deletes it under that new name. After the rename the record follows to the new path but
    // keeps the name with "?". After the deletion it keeps the saved path and becomes an orphan.
    const Case cases[] = {
        {"renamed by the clean-up", false, "Odd" + fullwidthQuestion + "Name", "Odd?Name", SlotPreset::user},
        {"deleted", true, oddPath, "Odd?Name", SlotPreset::orphan},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.deleteFile)
        {
            ASSERT_TRUE(userFile("Odd" + fullwidthQuestion + "Name").deleteFile());
        }
        StateWithParams g;
        PresetManager m(g.state, spec); // renames the unsafe file name
        int changed = 0;
        m.onChanged = [&] { ++changed; };
        // Nothing here calls the manager: the state hands it the section. Restoring both slots
        // counts as one change.
        ASSERT_TRUE(g.state.readSession(session.getData(), (int)session.getSize()));
        EXPECT_EQ(changed, 1);

        const auto& a = m.slotPreset(0);
        EXPECT_EQ(a.id().toString(), "factory:Factory/Kit A/Crisp");
        EXPECT_EQ(a.name, "Crisp");
        // This manager has no factory groups, so the origin comes from the session and not from a
        // lookup.
        EXPECT_EQ(a.origin, SlotPreset::factory);
        // Compares contents, as the tree read from the session is a different node from the saved
        // one.
        EXPECT_TRUE(a.reference.isEquivalentTo(referenceA));

        const auto& b = m.slotPreset(1);
        EXPECT_EQ(b.kind, PresetId::user);
        EXPECT_EQ(b.path, c.path);
        EXPECT_EQ(b.name, c.name);
        EXPECT_EQ(b.origin, c.origin);
        // The reference travels in the session itself, so it survives even when the file is gone.
        EXPECT_EQ(b.reference.getChildWithName("FIELDS").getProperty("lane").toString(), "odd");
    }

    // A session without the section leaves the records alone.
    StateWithParams plain;
    juce::MemoryBlock noPresets;
    // No manager is attached to this state, so the session gets no preset section.
    plain.state.writeSession(noPresets);
    StateWithParams g;
    PresetManager m(g.state, spec);
    m.slotPreset(1).name = "kept";
    ASSERT_TRUE(g.state.readSession(noPresets.getData(), (int)noPresets.getSize()));
    EXPECT_EQ(m.slotPreset(1).name, "kept");
}

// Replaces the two saved slots with three handmade ones, X0 to X2. The state has two slots, so X0
// and X1 are read and X2 has no place to go.
TEST_F(PresetManagerTest, SessionSectionReadsOnlyAsManySlotsAsTheStateHas)
{
    PresetManager m(f.state, spec);
    auto root = f.state.makeSessionTree();
    auto section = root.getChildWithName("PRESETS");
    ASSERT_TRUE(section.isValid());
    ASSERT_EQ(section.getNumChildren(), 2);
    EXPECT_EQ(section.getChild(0).getProperty("origin").toString(), "none");
    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree slot("SLOT");
        slot.setProperty("id", "factory:Factory/X" + juce::String(i), nullptr);
        slot.setProperty("name", "X" + juce::String(i), nullptr);
        slot.setProperty("origin", i == 0 ? "default" : "bogus", nullptr);
        section.appendChild(slot, nullptr);
    }
    // Index 0 twice, because the children move down after the first removal. This drops the two
    // original slots and leaves the three appended ones.
    section.removeChild(0, nullptr);
    section.removeChild(0, nullptr);
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    root.writeToStream(out);
    // Until the flush the block may be larger than the data, and its size is passed to
    // readSession() below.
    out.flush();
    ASSERT_TRUE(f.state.readSession(block.getData(), (int)block.getSize()));
    EXPECT_EQ(m.slotPreset(0).origin, SlotPreset::byDefault);
    EXPECT_EQ(m.slotPreset(1).name, "X1");
    // "bogus" is not a known origin and reads as none, while the rest of the slot is still taken
    // over.
    EXPECT_EQ(m.slotPreset(1).origin, SlotPreset::none);
    EXPECT_FALSE(m.slotPreset(1).reference.isValid());
}

TEST_F(PresetManagerTest, StartupPresetComesFromTheLibraryIndexElseFactoryDefaultsAsOneEdit)
{
    struct Case
    {
        const char* library; // null: no index file
        bool loaded;
        juce::String name;
        int origin;
        juce::String lane;
    };
    // Only the first index names a preset that can be loaded. The others cover a missing file, an
    // id that does not parse, no default attribute, broken XML and no index at all, and they all
    // end in the factory defaults.
    const Case cases[] = {
        {"<HALVEK_LIBRARY default=\"factory:Factory/Kit A/Crisp\"/>", true, "Crisp", SlotPreset::factory, "crisp"},
        {"<HALVEK_LIBRARY default=\"user:Gone\"/>", false, "Default", SlotPreset::byDefault, ""},
        {"<HALVEK_LIBRARY default=\"nonsense\"/>", false, "Default", SlotPreset::byDefault, ""},
        {"<HALVEK_LIBRARY/>", false, "Default", SlotPreset::byDefault, ""},
        {"<HALVEK_LIBRARY", false, "Default", SlotPreset::byDefault, ""},
        {nullptr, false, "Default", SlotPreset::byDefault, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.library != nullptr ? c.library : "no index");
        // Removes the index of the case before, which the case without one would otherwise find.
        libraryFile().deleteFile();
        if (c.library != nullptr)
            writeFile(libraryFile(), c.library);
        StateWithParams g;
        PresetManager m(g.state, spec);
        // Has to come before applyStartupPreset(), since the first case names one of these
        // presets.
        addFactory(m);
        g.state.lane.set("before");
        g.state.mix.set("{\"a\":1}");
        g.state.solo.set("snare"); // not in presets
        // Read after the three set() calls, so that any undo steps they make are not counted as
        // part of the start-up edit.
        const int undoBefore = g.state.undoCount(0);

        EXPECT_EQ(m.applyStartupPreset(), c.loaded);
        EXPECT_EQ(g.state.lane.get(), c.lane);
        EXPECT_EQ(g.state.solo.get(), "snare");
        const auto& record = m.slotPreset(0);
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.origin, c.origin);
        EXPECT_TRUE(record.reference.isValid());
        // Several fields change, yet they form a single undo step, whether a preset or the
        // defaults were applied.
        EXPECT_EQ(g.state.undoCount(0), undoBefore + 1);
        if (c.loaded)
            continue;
        EXPECT_TRUE(record.path.isEmpty());
        EXPECT_EQ(g.state.mix.get(), "");
        EXPECT_EQ(g.state.undoNames(0).strings.getLast(), ""); // the edit has no label
        // Going back one step must bring back the lane and the mix together.
        EXPECT_EQ(g.state.undo(1), 1);
        EXPECT_EQ(g.state.lane.get(), "before");
        EXPECT_EQ(g.state.mix.get(), "{\"a\":1}");
    }
}

TEST_F(PresetManagerTest, LibraryIndexIsReadAgainOnlyWhenItChanged)
{
    PresetManager m(f.state, spec);
    // Asks for the index anew on each call, since a reload may put another tree in its place.
    const auto defaultOf = [&] { return m.libraryIndex().getProperty("default").toString(); };

    writeFile(libraryFile(), "<HALVEK_LIBRARY default=\"user:A\"><PRESET id=\"user:Kit A/Mine\" kit=\"Kit B\"/>"
                             "<GROUP><PRESET id=\"user:Deep\" kit=\"Kit C\"/></GROUP></HALVEK_LIBRARY>");
    m.reloadLibraryIndex();
    EXPECT_EQ(defaultOf(), "user:A");
    EXPECT_EQ(m.libraryEntry(PresetId::parse("user:Kit A/Mine")).getProperty("kit").toString(), "Kit B");
    // The entry lies inside a "GROUP", so the lookup goes below the root's direct children.
    EXPECT_EQ(m.libraryEntry(PresetId::parse("user:Deep")).getProperty("kit").toString(), "Kit C");
    EXPECT_FALSE(m.libraryEntry(PresetId::parse("user:Other")).isValid());
    EXPECT_FALSE(m.libraryEntry(PresetId::parse("user:")).isValid());

    // Same size and time: the file is not read again, so the old content stays.
    const auto stamp = libraryFile().getLastModificationTime();
    // Differs from the first text in one letter, A to B, so the size in bytes is the same. With
    // the old time put back as well, nothing reveals the change.
    writeFile(libraryFile(), "<HALVEK_LIBRARY default=\"user:B\"><PRESET id=\"user:Kit A/Mine\" kit=\"Kit B\"/>"
                             "<GROUP><PRESET id=\"user:Deep\" kit=\"Kit C\"/></GROUP></HALVEK_LIBRARY>");
    ASSERT_TRUE(libraryFile().setLastModificationTime(stamp));
    m.reloadLibraryIndex();
    EXPECT_EQ(defaultOf(), "user:A");

    // A new time is a change.
    ASSERT_TRUE(libraryFile().setLastModificationTime(stamp + juce::RelativeTime::seconds(10)));
    m.reloadLibraryIndex();
    EXPECT_EQ(defaultOf(), "user:B");

    // So is a new size; the root keeps the file's own name.
    writeFile(libraryFile(), "<MY_INDEX default=\"user:Longer name\"/>");
    // The same time as at the last reload, so the size is the one thing that differs.
    ASSERT_TRUE(libraryFile().setLastModificationTime(stamp + juce::RelativeTime::seconds(10)));
    m.reloadLibraryIndex();
    EXPECT_EQ(defaultOf(), "user:Longer name");
    EXPECT_EQ(m.libraryIndex().getType().toString(), "MY_INDEX");

    // An index the XML reader refuses reads as an empty one, and says why.
    writeFile(libraryFile(), "<HALVEK_LIBRARY default=\"user:A\"><?xml version=\"1.0\"?>x</HALVEK_LIBRARY>");
    m.reloadLibraryIndex();
    // The default read earlier is gone too: a refused index does not leave the previous one in
    // force.
    EXPECT_EQ(m.libraryIndex().getNumProperties(), 0);
    EXPECT_EQ(m.libraryIndexError(),
              libraryFile().getFullPathName() + ": declaration or processing instruction inside the document");

    // A deleted index leaves an empty one.
    ASSERT_TRUE(libraryFile().deleteFile());
    m.reloadLibraryIndex();
    EXPECT_EQ(m.libraryIndex().getType().toString(), "HALVEK_LIBRARY");
    EXPECT_EQ(m.libraryIndex().getNumProperties(), 0);
    EXPECT_FALSE(libraryFile().exists()); // never written
}

TEST_F(PresetManagerTest, ScannedUserPresetsCarryTheirLibraryData)
{
    PresetManager m(f.state, spec);
    writeFile(userFile("Kit A/Mine"), presetFile(bodyWith("mine")));
    writeFile(userFile("Loose"), presetFile(bodyWith("loose")));
    // Written after the manager was built and without a call to reloadLibraryIndex(), so the scan
    // has to pick up the index itself.
    writeFile(libraryFile(), "<HALVEK_LIBRARY><PRESET id=\"user:Kit A/Mine\" kit=\"Kit B\"/></HALVEK_LIBRARY>");

    const auto collected = m.scanUserPresets();
    ASSERT_EQ(collected.size(), 2u);
    // The preset at the root comes before the one in a folder, although "Kit A/Mine" would sort
    // first by path.
    EXPECT_EQ(collected[0].info.path, "Loose");
    EXPECT_EQ(collected[0].displayName, "Loose");
    EXPECT_FALSE(collected[0].data.isValid());
    EXPECT_EQ(collected[1].info.path, "Kit A/Mine");
    EXPECT_EQ(collected[1].displayName, "Mine");
    EXPECT_EQ(collected[1].data.getProperty("kit").toString(), "Kit B");
}

TEST(IndexPresetsByKit, GroupsFactoryThenUserPresetsByKit)
{
    const char* text = "<x/>";
    // The 4 is the length of text without its terminator, the same way entry() passes a size.
    const auto factoryEntry = [&](const char* kit, const char* title) {
        return PresetLibrary::FactoryEntry{kit, title, text, 4};
    };
    const std::vector<PresetLibrary::FactoryGroup> factory = {
        {"Factory",
         {factoryEntry("Kit A", "Crisp"), factoryEntry("Kit B", "Warm"), factoryEntry("Kit A", "Dry"),
          factoryEntry("", "Loose")}}};

    struct UserCase
    {
        const char* path;
        const char* folder;
        const char* display;
        const char* kit; // of the library data; null: no data
    };
    const UserCase users[] = {
        {"Kit A/Mine", "Kit A", "Mine", nullptr},         // kit from the folder
        {"Kit A/Deep/Two", "Kit A/Deep", "Two", nullptr}, // the folder's first component
        {"Other/X", "Other", "Named X", "Kit B"},         // the library data names the kit
        {"Root", "", "Root", nullptr},                    // at the root: no kit
        {"Kit C/Y", "Kit C", "Y", ""},                    // data without a kit: the folder
        {"Kit A/Z", "Kit A", "Z", "Kit D"},               // the data wins over the folder
    };
    std::vector<CollectedPreset> user;
    for (const auto& u : users)
    {
        CollectedPreset preset;
        preset.info.kind = PresetId::user;
        preset.info.path = u.path;
        preset.info.folder = u.folder;
        preset.displayName = u.display;
        // Keeps two cases apart: null leaves data invalid, while "" gives a valid "PRESET" tree
        // without a kit property. Both must fall back to the folder.
        if (u.kit != nullptr)
        {
            preset.data = juce::ValueTree("PRESET");
            if (*u.kit != 0)
                preset.data.setProperty("kit", u.kit, nullptr);
        }
        user.push_back(preset);
    }

    using Entries = std::vector<std::pair<juce::String, juce::String>>;
    // Within a kit the factory presets come first, then the user presets, both in the order given.
    // "Kit A" thus lists Crisp and Dry, then Mine and Two. The names are display names, so
    // "Other/X" appears as "Named X". The factory preset "Loose" has no kit and is left out.
    const PresetsByKit expected = {
        {"Kit A", Entries{{"Crisp", "factory:Factory/Kit A/Crisp"},
                          {"Dry", "factory:Factory/Kit A/Dry"},
                          {"Mine", "user:Kit A/Mine"},
                          {"Two", "user:Kit A/Deep/Two"}}},
        {"Kit B", Entries{{"Warm", "factory:Factory/Kit B/Warm"}, {"Named X", "user:Other/X"}}},
        {"Kit C", Entries{{"Y", "user:Kit C/Y"}}},
        {"Kit D", Entries{{"Z", "user:Kit A/Z"}}},
    };
    const auto index = indexPresetsByKit(factory, user);
    EXPECT_EQ(index, expected);
    // Looks for the user preset without a kit under each kit, so that a failure names the kit it
    // was wrongly put in.
    for (const auto& [kit, entries] : index)
        for (const auto& [name, id] : entries)
            EXPECT_NE(name, "Root") << kit;
}

} // namespace
} // namespace halvek::test
