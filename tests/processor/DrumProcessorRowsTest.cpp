#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "FakeHidBus.h"
#include "PrivateSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;
// A processor whose keyboard lights reach a fake keyboard.
struct DrumProcessorRows : testing::Test
{
    DrumProcessorRows()
    {
        juce::MessageManager::getInstance();
        drums::KompleteKeyboard::discoveryTried().store(false);
        bus->entries = {{0x1360, "kontrol-a61"}};
    }

    // A small demo kit whose description carries extra top-level members.
    std::string writeKit(const juce::String& name, const juce::var& extra = {})
    {
        fixtures::DemoKitOptions small;
        small.name = name.toStdString();
        small.layers = 1;
        small.robins = 1;
        small.lengthScale = 0.05;
        const auto kit = fixtures::writeDemoKit(dir.path().string(), small);
        if (auto* members = extra.getDynamicObject())
        {
            const juce::File file(kit.description);
            auto doc = juce::JSON::parse(file);
            for (const auto& property : members->getProperties())
                doc.getDynamicObject()->setProperty(property.name, property.value);
            file.replaceWithText(juce::JSON::toString(doc));
        }
        return kit.description;
    }

    static void load(DrumProcessor& p, const std::string& description)
    {
        p.kitSession().loadKit(juce::String(description));
        ASSERT_TRUE(p.waitUntilReady(60.0));
        ASSERT_TRUE(p.kitSession().isKitReady());
    }

    static int tableEntry(DrumProcessor& p, int note) { return p.kits().liveKit()->noteTable()[(size_t)note].load(); }

    std::unique_ptr<DrumProcessor> makeProcessor()
    {
        auto p = std::make_unique<DrumProcessor>(drums::tavuProduct(), bus);
        p->prepareToPlay(48000.0, 256);
        return p;
    }

    PrivateSettings settings;
    TempDir dir;
    std::shared_ptr<FakeHidBus> bus = std::make_shared<FakeHidBus>();
};

// The keyboard lights run on their own thread.
using DrumProcessorKeyLightsConcurrency = DrumProcessorRows;

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        o->setProperty(key, value);
    return juce::var(o);
}

TEST_F(DrumProcessorKeyLightsConcurrency, KeyLightsShowTheMapInTheKitsColoursWhileTheSettingIsOn)
{
    const auto kit = writeKit("Lit Kit", object({{"keyColours", object({{"snare", "violet"}, {"ride", "nope"}})}}));
    auto p = makeProcessor();
    p->pluginState().keyLights.set(true);
    load(*p, kit);

    const auto colours = p->keyboardLights().keyColours();
    EXPECT_EQ(colours[36], 1);  // kick
    EXPECT_EQ(colours[38], 13); // the kit's own colour for the snare
    EXPECT_EQ(colours[51], 15); // ride: an unknown colour name keeps the piece's colour
    EXPECT_EQ(colours[60], 0);
    ASSERT_TRUE(p->keyboardLights().isRunning());

    // Off stops the light thread with the keys dark; on again does not look for the keyboard a second time.
    p->pluginState().keyLights.set(false);
    EXPECT_FALSE(p->keyboardLights().isRunning());
    EXPECT_TRUE(bus->device->closed);
    p->pluginState().keyLights.set(true);
    EXPECT_FALSE(p->keyboardLights().isRunning());
    EXPECT_EQ(bus->opens, 1);

    // The keyboard's play and stop buttons drive the groove-play parameter.
    p->keyboardLights().onPlayPressed();
    EXPECT_GE(p->parameters().groovePlay->get(), 0.5f);
    p->keyboardLights().onStopPressed();
    EXPECT_LT(p->parameters().groovePlay->get(), 0.5f);
}

TEST_F(DrumProcessorRows, ASilencedPieceFallsBackAndTheVariantsTextStaysCanonical)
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

TEST_F(DrumProcessorRows, LearnedNotesAssignTheArmedSlotOnce)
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
    played.push({0, 0x90, 52, 100}); // the learn was taken already
    p->tick();
    EXPECT_EQ(maps.noteForPiece("snare"), (std::array<int, 2>{38, 50}));
    EXPECT_FALSE(maps.learning.load());
    EXPECT_TRUE(maps.learnTarget.triggerId.isEmpty());
    EXPECT_EQ(p->pluginState().hihatCC.get(), 4);
    EXPECT_EQ(tableEntry(*p, 50), tableEntry(*p, 38));
    EXPECT_EQ(tableEntry(*p, 52), -1);
}

TEST_F(DrumProcessorRows, KitFoldersListTheKitsAndNameTheCurrentOne)
{
    const juce::File a(dir.path().string() + "/A"), b(dir.path().string() + "/B");
    fixtures::DemoKitOptions small;
    small.layers = 1;
    small.robins = 1;
    small.lengthScale = 0.05;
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
TEST_F(DrumProcessorRows, GroovesPlayThroughTheMapInEffect)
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
} // namespace
} // namespace halvek::test
