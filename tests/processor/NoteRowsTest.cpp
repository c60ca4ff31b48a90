#include "processor/NoteRows.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "LoneSession.h"
#include "ProcessorWithKeyboard.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;

struct NoteRowsTest : ProcessorWithKeyboard
{
};

TEST_F(NoteRowsTest, ASilencedPieceFallsBackAndTheVariantsTextStaysCanonical)
{
    const auto kit =
        writeKit("Fallback Kit", object({{"fallbacks", object({{"kick", juce::Array<juce::var>{"snare"}}})}}));
    auto p = makeProcessor();
    load(*p, kit);
    auto& s = p->pluginState();
    const int kickTrigger = tableEntry(*p, 36), snareTrigger = tableEntry(*p, 38);
    ASSERT_GE(kickTrigger, 0);
    ASSERT_NE(kickTrigger, snareTrigger);

    // Silencing the kick: its notes play the kit's fallback piece, the field names every piece.
    s.variants.set("kick=");
    p->tick();
    EXPECT_EQ(tableEntry(*p, 36), snareTrigger);
    const auto text = s.variants.get();
    EXPECT_TRUE(text.startsWith("kick=\nsnare=Studio\n")) << text;
    EXPECT_EQ(p->noteName(36), "Kick"); // the mapped trigger still names the key

    // The same choice in another line order is rewritten to the canonical form.
    juce::StringArray lines = juce::StringArray::fromLines(text.trimEnd());
    std::reverse(lines.begin(), lines.end());
    s.variants.set(lines.joinIntoString("\n"));
    EXPECT_EQ(s.variants.get(), text);

    // The kick back: once its sound is prepared, its own trigger plays again.
    s.variants.set("kick=Studio");
    for (int i = 0; i < 2000 && tableEntry(*p, 36) != kickTrigger; ++i)
    {
        juce::Thread::sleep(1);
        p->tick();
    }
    EXPECT_EQ(tableEntry(*p, 36), kickTrigger);
    EXPECT_TRUE(s.variants.get().startsWith("kick=Studio\n"));
}

TEST_F(NoteRowsTest, NoteKindsFollowTheAppliedMap)
{
    auto p = makeProcessor();
    EXPECT_EQ(p->noteKinds(), (std::array<int, 128>{})); // no kit, nothing plays

    load(*p, writeKit("Kinds Kit"));
    // The hi-hat controller trigger on 60 and 61, then the kick on 61 and 62.
    p->chooseNoteMap("hihat=60,61\nkick=61,62\n", "Mine", true);
    p->tick();
    const auto kinds = p->noteKinds();
    EXPECT_EQ(kinds[60], 3);
    EXPECT_EQ(kinds[61], 3); // the first row that names a note decides
    EXPECT_EQ(kinds[62], 0);
    EXPECT_EQ(kinds[38], 0); // the kit's own rows fill the rest
    EXPECT_EQ(kinds[36], 0); // the kick left its kit notes
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 3), 2);
}

TEST_F(NoteRowsTest, LearnedNotesAssignTheArmedSlotOnce)
{
    auto p = makeProcessor();
    load(*p, writeKit("Learn Kit"));
    auto& maps = p->kitSurface().drumMaps();
    maps.learnTarget = {"snare", 1, false};
    maps.learning.store(true);
    p->tick(); // the render path starts passing played events on
    auto& played = p->blockRenderer().playedNotes;
    played.push({0, 0xB0, 11, 64}); // not what is learned
    played.push({0, 0x90, 50, 100});
    played.push({0, 0x90, 54, 100}); // the learn was taken already
    p->tick();
    EXPECT_EQ(maps.noteForPiece("snare"), (std::array<int, 2>{38, 50}));
    EXPECT_FALSE(maps.learning.load());
    EXPECT_TRUE(maps.learnTarget.triggerId.isEmpty());
    EXPECT_EQ(p->pluginState().hihatCC.get(), 4);
    EXPECT_EQ(tableEntry(*p, 50), tableEntry(*p, 38));
    EXPECT_EQ(tableEntry(*p, 54), -1);
}

TEST_F(NoteRowsTest, KitFoldersListTheKitsAndNameTheCurrentOne)
{
    const juce::File a(dir.path().string() + "/A"), b(dir.path().string() + "/B");
    auto small = fixtures::smallKitOptions("Tavu Demo", 0.05);
    const auto first = fixtures::writeDemoKit(a.getFullPathName().toStdString(), small);
    const auto second = fixtures::writeDemoKit(b.getFullPathName().toStdString(), small);

    auto p = makeProcessor();
    auto& s = p->pluginState();
    // The folders are application settings: later processors of this test program must not see them.
    struct Restore
    {
        drums::PluginState& state;
        ~Restore()
        {
            state.libraryFolder.set({});
            state.kitFolders.set({});
        }
    } restore{s};
    s.libraryFolder.set(a.getFullPathName());
    s.kitFolders.set(b.getFullPathName() + "\n" + a.getFullPathName() + "\n\n" + b.getFullPathName());
    ASSERT_EQ(p->installedKits().folders().size(), 2u);
    const auto entries = p->kitSurface().kitEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].menuLabel(), "Tavu Demo");
    EXPECT_EQ(entries[1].menuLabel(), "Tavu Demo (B)");
    EXPECT_EQ(p->kitSurface().findKit("Tavu Demo")->path, juce::String(first.description));

    s.kitPath.set(juce::String(second.description));
    EXPECT_EQ(p->currentKitTitle(), "Tavu Demo (B)");
    s.kitPath.set(dir.path().string() + "/elsewhere/Loose Kit/kit.json");
    EXPECT_EQ(p->currentKitTitle(), "Loose Kit");

    // Nothing is missing from the last load, so no folder is taken as the home of its samples.
    EXPECT_FALSE(p->locateSamples(b.getFullPathName()));
}
TEST_F(NoteRowsTest, GroovesPlayThroughTheMapInEffect)
{
    auto gm =
        object({{"name", "GM"},
                {"notes", object({{"kick", juce::Array<juce::var>{35, 36}}, {"snare", juce::Array<juce::var>{38}}})}});
    auto own =
        object({{"name", "Tavu Drums"},
                {"notes", object({{"kick", juce::Array<juce::var>{36}}, {"snare", juce::Array<juce::var>{38}}})}});
    const auto kit = writeKit("Groove Kit", object({{"mappings", juce::Array<juce::var>{own, gm}}}));
    const auto grooves = juce::File(kit).getSiblingFile("grooves");
    ASSERT_TRUE(grooves.createDirectory().wasOk());
    fixtures::writeDemoGroove(grooves.getChildFile("Rock.mid").getFullPathName().toStdString(), 1, 120.0);

    auto p = makeProcessor();
    load(*p, kit);
    auto& s = p->pluginState();

    // A groove that is not there is reported, and play is switched off at the next tick.
    s.groove.set("Nothing.mid");
    EXPECT_EQ(p->grooveSession().currentGroove(), nullptr);
    EXPECT_EQ(p->messageCenter().pendingNotices().back().id, "groove-load");
    const int changes = p->kitSurface().grooveChangeCounter;
    p->parameters().groovePlay->setValueNotifyingHost(1.0f);
    p->tick();
    EXPECT_LT(p->parameters().groovePlay->get(), 0.5f);
    EXPECT_EQ(p->kitSurface().grooveChangeCounter, changes + 1);
    p->tick();
    EXPECT_EQ(p->kitSurface().grooveChangeCounter, changes + 1);

    // The kit's grooves are offered, read at once where the thread may wait for the disk.
    const auto listed = p->kitSurface().grooves();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "Rock.mid");

    p->grooveSession().chooseGroove("Rock.mid");
    ASSERT_NE(p->grooveSession().currentGroove(), nullptr);
    EXPECT_EQ(p->kitSurface().grooveName, "Rock");
    const auto kicks = [&]
    {
        int n = 0;
        for (const auto& e : p->grooveSession().currentGroove()->events)
            n += (e.status & 0xf0) == 0x90 && e.data1 == 36 ? 1 : 0;
        return n;
    };
    EXPECT_GT(kicks(), 0);

    // The groove plays its hits through the render path.
    p->parameters().groovePlay->setValueNotifyingHost(1.0f);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 200; ++i)
        p->processBlock(buffer, midi);
    p->tick();
    EXPECT_GE(p->parameters().groovePlay->get(), 0.5f);
    EXPECT_GT(p->playedCount(36), 0);

    // Another map moves the kick: the groove is built again and plays it where the map now has it.
    const auto* before = p->grooveSession().currentGroove();
    p->kitSurface().drumMaps().assignNote("kick", 0, 24);
    EXPECT_NE(p->grooveSession().currentGroove(), before);
    EXPECT_EQ(kicks(), 0);
    int moved = 0;
    for (const auto& e : p->grooveSession().currentGroove()->events)
        moved += (e.status & 0xf0) == 0x90 && e.data1 == 24 ? 1 : 0;
    EXPECT_GT(moved, 0);
}
TEST_F(NoteRowsTest, LoneRowsPlayTheKitsFallbackForASilencedPiece)
{
    const auto kit =
        writeKit("Lone Rows", object({{"fallbacks", object({{"kick", juce::Array<juce::var>{"snare"}}})}}));
    LoneSession lone;
    drums::NoteRows rows(lone.kitHost, lone.surface, lone.state, lone.session->kitOptions());
    lone.state.variants.onChange = [&rows](juce::String text) { rows.variantsFieldChanged(text); };
    lone.surface.variantsChanged = [&rows] { rows.variantsChanged(); };
    EXPECT_TRUE(rows.mappedRows().empty()); // no kit yet
    lone.session->loadKit(juce::String(kit));
    ASSERT_TRUE(lone.kitHost.waitUntilLoaded());
    rows.writeNoteTable();
    auto& table = lone.kitHost.liveKit()->noteTable();
    const int kick = table[36].load(), snare = table[38].load();
    ASSERT_GE(kick, 0);
    ASSERT_NE(kick, snare);
    EXPECT_EQ(rows.resolveTrigger(kick), kick);

    lone.state.variants.set("kick=");
    lone.surface.loadVariant(); // the tick's step: the surface reports its new choice
    EXPECT_EQ(rows.resolveTrigger(kick), snare);
    EXPECT_EQ(table[36].load(), snare);
    EXPECT_TRUE(lone.state.variants.get().startsWith("kick=\nsnare=Studio\n")) << lone.state.variants.get();
    // The mapped rows still name the kick's own trigger; only what plays moved.
    const auto mapped = rows.mappedRows();
    EXPECT_TRUE(std::any_of(mapped.begin(), mapped.end(), [kick](const auto& row) { return row.trigger == kick; }));
}
} // namespace
} // namespace halvek::test
