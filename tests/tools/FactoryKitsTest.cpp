// The factory kits that tavu-factory-kits writes, as the product finds, loads, plays and shows them: the build writes
// them once into TAVU_TEST_FACTORY_KITS with the tool, and every test points the product's kit folder there.
#include "tools/FactoryKits.h"
#include "tools/DemoKitWriter.h"
#include "tools/FactorySkins.h"

#include "kits/KitModel.h"
#include "kits/KitReader.h"
#include "library/PresetLibrary.h"
#include "mixer/MixerControlIds.h"
#include "processor/KitPresets.h"
#include "processor/SettingTexts.h"
#include "product/HeaderWidgets.h"
#include "product/ProductResources.h"
#include "product/TavuEditor.h"
#include "product/TavuHeader.h"
#include "product/TavuProcessor.h"
#include "skin/SheetButton.h"
#include "skin/SkinView.h"
#include "skin/SkinWidgets.h"

#include "support/HostHarness.h"
#include "support/MessagePump.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace halvek::test
{
namespace
{
const juce::File factoryKits(TAVU_TEST_FACTORY_KITS);

juce::File kitFileOf(const juce::String& kit)
{
    return factoryKits.getChildFile(kit + ".hkit");
}

drums::KitModel modelOf(const juce::String& kit)
{
    return drums::readKit(kitFileOf(kit).getFullPathName().toStdString());
}

// The variants of every piece of a kit, by piece id.
std::map<std::string, std::set<std::string>> variantsOf(const drums::KitModel& kit)
{
    std::map<std::string, std::set<std::string>> variants;
    for (const auto& piece : kit.pieces)
        for (const auto& variant : piece.variants)
            variants[piece.id].insert(variant.id);
    return variants;
}

// A product processor that finds the factory kits where the product looks for its kits, at a first start: nothing
// remembered yet.
class FactoryKitsTest : public ::testing::Test
{
protected:
    FactoryKitsTest()
        : kitsEnv("TAVU_DRUMS_KITS", factoryKits.getFullPathName().toRawUTF8()),
          groovesEnv("TAVU_DRUMS_GROOVES", (dir.path() / "Grooves").c_str()),
          configEnv("HALVEK_DRUMS_APP_CONFIG", (dir.path() / "config.xml").c_str()),
          cacheEnv("HALVEK_DRUMS_CACHE", (dir.path() / "cache").c_str())
    {
        juce::MessageManager::getInstance();
    }

    ~FactoryKitsTest() override
    {
        editor.reset();
        processor.reset();
    }

    // Ticks the processor (and the editor when there is one) until the condition holds, at most about 30 s.
    template <typename Condition> bool tickUntil(Condition condition, int timeoutMs = 30000)
    {
        return pumpUntil(
            [&]
            {
                if (editor != nullptr)
                    editor->tick(juce::Time::getMillisecondCounterHiRes());
                processor->tick();
                return condition();
            },
            timeoutMs);
    }

    bool kitReady(const juce::String& name)
    {
        return tickUntil(
            [&]
            {
                return processor->kitSurface().loadedKitName() == name &&
                       processor->kitSession().kitStatus() == drums::KitHost::ready &&
                       ! processor->kitSession().isKitLoading();
            });
    }

    // Chooses the kit with the editor open, closes the kit manager and ticks until the kit's skin page shows with
    // its art in; null when it does not.
    drums::skin::SkinView* showKitPage(const char* kitName)
    {
        processor->chooseKit(kitName);
        if (! kitReady(kitName))
            return nullptr;
        editor->kitManager().model().closeManager();
        editor->syncContentPanel();
        const bool shown = tickUntil(
            [&]
            {
                auto* page = dynamic_cast<drums::skin::SkinView*>(editor->kitPage());
                return page != nullptr && editor->kitPages().shownKitName() == kitName && ! page->artBusy();
            });
        return shown ? dynamic_cast<drums::skin::SkinView*>(editor->kitPage()) : nullptr;
    }

public:
    // Ticks until the kit is in and every piece plays its chosen variant.
    bool waitUntilSettled(const juce::String& name)
    {
        if (! kitReady(name))
            return false;
        const auto model = modelOf(name);
        return tickUntil(
            [&]
            {
                if (processor->kitSurface().loadedKitName() != name)
                    return false;
                for (const auto& piece : model.pieces)
                    if (processor->kitSurface().pieceLoading(piece.id))
                        return false;
                return true;
            });
    }

protected:
    juce::StringArray log()
    {
        processor->diagnostics().drain();
        juce::StringArray lines;
        for (const auto& line : processor->diagnostics().getHistory())
            lines.add(line);
        return lines;
    }

    TempDir dir;
    ScopedEnv kitsEnv, groovesEnv, configEnv, cacheEnv;
    std::unique_ptr<TavuProcessor> processor = std::make_unique<TavuProcessor>();
    std::unique_ptr<TavuEditor> editor;
};

TEST_F(FactoryKitsTest, BothAreInstalledAndCurrentAndTheFirstStartPlaysDorvGrooveWithEverySample)
{
    for (const auto* kit : {"DorvGrande", "DorvGroove"})
    {
        SCOPED_TRACE(kit);
        EXPECT_TRUE(processor->factoryKitReady(kit));
        const auto content = processor->contentInfo(kit);
        EXPECT_EQ(content.path, kitFileOf(kit).getFullPathName());
        EXPECT_EQ(content.version, tavu::expectedContentVersion);
        EXPECT_EQ(content.label, fixtures::factoryKitLabel);
    }

    // Nothing chosen yet: the product's own start-up opens DorvGroove.
    ASSERT_TRUE(kitReady("DorvGroove"));
    EXPECT_EQ(processor->pluginState().kitPath.get(), kitFileOf("DorvGroove").getFullPathName());
    processor->chooseKit("DorvGrande");
    ASSERT_TRUE(kitReady("DorvGrande"));

    const auto lines = log();
    for (const auto* kit : {"DorvGroove", "DorvGrande"})
        EXPECT_TRUE(lines.joinIntoString("\n").contains("kit loaded: " + kitFileOf(kit).getFullPathName()))
            << lines.joinIntoString("\n");
    for (const auto& line : lines)
    {
        EXPECT_FALSE(line.contains("missing samples")) << line;
        EXPECT_FALSE(line.contains("kit incomplete")) << line;
    }
    for (const auto& notice : processor->messageCenter().pendingNotices())
        EXPECT_FALSE(notice.id.startsWith("kit-")) << notice.id << ": " << notice.text;
}

// Every variant of every kick, snare and tom has its analysis in the kit, so that no load measures them, whichever
// variant a preset picks.
TEST_F(FactoryKitsTest, TheAnalysisCoversEveryVariantOfTheNaturalPieces)
{
    for (const auto* name : {"DorvGrande", "DorvGroove"})
    {
        SCOPED_TRACE(name);
        const auto kit = modelOf(name);
        ASSERT_NE(kit.natural, nullptr);
        int covered = 0;
        for (int p = 0; p < (int)kit.pieces.size(); ++p)
        {
            const auto& piece = kit.pieces[(size_t)p];
            const bool natural = piece.type == drums::PieceType::kick || piece.type == drums::PieceType::snare ||
                                 piece.type == drums::PieceType::tom;
            for (int v = 0; v < (int)piece.variants.size(); ++v)
                if (natural)
                {
                    EXPECT_NE(kit.factsFor(p, v), nullptr) << piece.id << " " << piece.variants[(size_t)v].id;
                    ++covered;
                }
        }
        EXPECT_EQ(covered, (int)kit.natural->size());
    }
}

// The choke rule matches "Closed", "Foot" and "Open" in the articulation names: on each factory kit with a hi-hat
// (every kit's hi-hat piece is checked to have the three), a closed or foot hit stops the open hat at once, and the
// open hat alone rings on.
TEST_F(FactoryKitsTest, AClosedOrFootHiHatChokesTheOpenOneOnEachKit)
{
    HostHarness host(*processor);
    host.prepare(48000.0, 256);
    // The level of the main output from 0.45 s to 0.6 s after the open hat: the closed and foot hits (0.35 s,
    // 0.1 s after it) have ended by then.
    const auto tailLevel = [&host](const std::vector<HostHarness::Midi>& notes)
    {
        host.render(48000, {256}); // whatever rang before has died away
        const auto audio = host.render(28800, {256}, notes);
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 21600; i < 28800; ++i)
                sum += (double)audio[(size_t)c][i] * audio[(size_t)c][i];
        return std::sqrt(sum / (2 * 7200));
    };
    int kits = 0;
    for (const auto* kitName : {"DorvGroove", "DorvGrande"})
    {
        SCOPED_TRACE(kitName);
        const auto model = modelOf(kitName);
        const auto hihat = std::find_if(model.pieces.begin(), model.pieces.end(),
                                        [](const drums::KitPiece& p) { return p.type == drums::PieceType::hihat; });
        if (hihat == model.pieces.end())
            continue;
        for (const auto& variant : hihat->variants)
        {
            std::set<std::string> names;
            for (const auto& articulation : variant.articulations)
                names.insert(articulation.id);
            EXPECT_EQ(names, (std::set<std::string>{"Closed", "Foot", "Open"})) << variant.id;
        }
        processor->chooseKit(kitName);
        ASSERT_TRUE(kitReady(kitName));
        const double open = tailLevel({{0, 0x99, 46, 110}});
        ASSERT_GT(open, 1e-3) << "the open hat rings on";
        for (const int closing : {42, 44})
        {
            SCOPED_TRACE(closing);
            const double choked = tailLevel({{0, 0x99, 46, 110}, {4800, 0x99, (std::uint8_t)closing, 90}});
            EXPECT_LT(choked, open * 0.1) << "the open hat still rings";
        }
        ++kits;
    }
    EXPECT_EQ(kits, 2);
    EXPECT_EQ(host.allocations(), 0u);
    EXPECT_EQ(host.locks(), 0u);
}

// The demo groove, played through the product's groove loading with a factory kit, loops on the bar: its loop is
// a whole number of bars and all of its hits fall inside it.
TEST_F(FactoryKitsTest, TheDemoGrooveLoopsOnTheBar)
{
    ASSERT_TRUE(kitReady("DorvGroove"));
    const auto folder = juce::File((dir.path() / "Grooves").string());
    ASSERT_TRUE(folder.createDirectory().wasOk());
    struct Case
    {
        int bars;
        double bpm;
    };
    for (const auto& c : {Case{1, 120.0}, Case{2, 96.0}, Case{4, 120.0}})
    {
        SCOPED_TRACE(c.bars);
        const auto name = "Demo " + std::to_string(c.bars) + ".mid";
        const auto notes =
            fixtures::writeDemoGroove(folder.getChildFile(name).getFullPathName().toStdString(), c.bars, c.bpm);
        processor->grooveSession().chooseGroove(name);
        const auto* groove = processor->grooveSession().currentGroove();
        ASSERT_NE(groove, nullptr);
        EXPECT_EQ(groove->loopTicks, (std::uint64_t)(c.bars * 4 * groove->ticksPerBeat));
        int hits = 0;
        for (const auto& event : groove->events)
        {
            EXPECT_LT(event.time, (double)groove->loopTicks);
            hits += (event.status & 0xf0) == 0x90 && event.data2 > 0 ? 1 : 0;
        }
        EXPECT_EQ(hits, (int)notes.size());
        const double barSeconds = 4 * 60.0 / c.bpm;
        for (const auto& note : notes)
            EXPECT_LT(note.seconds, c.bars * barSeconds - 1e-9);
    }
}

// Each factory preset names a variant for every piece of its kit, and each is one the kit has; each preview
// recording is named after a variant of its kit, and each variant has one.
TEST_F(FactoryKitsTest, PresetsAndPreviewsNameTheVariantsTheKitsHave)
{
    const std::map<juce::String, std::map<std::string, std::set<std::string>>> kits = {
        {"DorvGrande", variantsOf(modelOf("DorvGrande"))}, {"DorvGroove", variantsOf(modelOf("DorvGroove"))}};
    const auto& spec = processor->presetManager().presetSpec();
    std::map<juce::String, int> presets;
    for (const auto& preset : processor->product().factoryPresets)
    {
        SCOPED_TRACE((preset.kitName + " " + preset.title).toStdString());
        ASSERT_EQ(kits.count(preset.kitName), 1u);
        const auto& kit = kits.at(preset.kitName);
        ++presets[preset.kitName];
        const auto text = drums::KitPresets::variantsIn(spec.parsePreset(preset.text.data(), preset.text.size()));
        ASSERT_TRUE(text.has_value());
        const auto chosen = drums::parseVariants(juce::String::fromUTF8(text->c_str()));
        EXPECT_EQ(chosen.size(), kit.size());
        for (const auto& [piece, variant] : chosen)
        {
            const auto found = kit.find(piece.toStdString());
            ASSERT_NE(found, kit.end()) << piece;
            EXPECT_EQ(found->second.count(variant.toStdString()), 1u) << piece << "=" << variant;
        }
    }
    EXPECT_EQ(presets["DorvGrande"], 18);
    EXPECT_EQ(presets["DorvGroove"], 17);

    std::map<juce::String, std::set<juce::String>> previews;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String file = BinaryData::originalFilenames[i];
        if (file.endsWith(".ogg"))
            previews[file.upToFirstOccurrenceOf(".", false, false)].insert(
                file.fromFirstOccurrenceOf(".", false, false).upToLastOccurrenceOf(".", false, false));
    }
    for (const auto& [kitName, pieces] : kits)
    {
        SCOPED_TRACE(kitName);
        std::set<juce::String> names;
        for (const auto& [piece, variants] : pieces)
            for (const auto& variant : variants)
            {
                names.insert(juce::String(variant));
                EXPECT_NE(tavu::findPreviewSample(kitName, juce::String(variant)).data, nullptr)
                    << piece << " " << variant;
            }
        EXPECT_EQ(previews[kitName], names);
    }
    EXPECT_EQ(previews["DorvGrande"].size(), 27u);
    EXPECT_EQ(previews["DorvGroove"].size(), 22u);
}

// Loads a factory preset of the kit that plays, through the product's preset manager, and waits until its
// variants play.
bool loadFactoryPreset(FactoryKitsTest& test, TavuProcessor& processor, const juce::String& kit,
                       const juce::String& title)
{
    if (processor.presetManager().load({PresetId::factory, "Factory/" + kit + "/" + title}) != 0)
        return false;
    return test.waitUntilSettled(kit);
}

// Every factory preset on its kit sets the mix its title promises, and replaces the mix it found: a value the user
// set that no factory preset names is back at the kit's own after the load.
TEST_F(FactoryKitsTest, EveryFactoryPresetSetsTheMixItsTitlePromisesAndReplacesTheOneBefore)
{
    using Value = std::function<float(const std::string&)>;
    struct Promise
    {
        const char* title;
        // What the mix must hold; the kit's buses, and whether it has a room microphone.
        std::function<void(const Value&, const drums::KitModel&, bool room)> check;
    };
    const auto sendsOff = [](const Value& v, const drums::KitModel& kit)
    {
        for (const auto& bus : kit.buses)
            for (const auto& r : kit.returns)
                EXPECT_LE(v("bus:" + bus.id + ".send:" + r.id), -60.0f) << bus.id << " to " << r.id;
    };
    const auto anySend = [](const Value& v, const drums::KitModel& kit)
    {
        for (const auto& bus : kit.buses)
            for (const auto& r : kit.returns)
                if (v("bus:" + bus.id + ".send:" + r.id) > -60.0f)
                    return true;
        return false;
    };
    const auto roomUp = [&](const Value& v, const drums::KitModel& kit, bool room, float atLeast)
    {
        if (room)
        {
            EXPECT_GE(v("bus:room.volume"), atLeast);
            EXPECT_LT(v("bus:room.mute"), 0.5f);
        }
        else
        {
            EXPECT_TRUE(anySend(v, kit)) << "a kit without a room microphone sends to its room effect";
        }
    };
    const auto roomDown = [](const Value& v, bool room)
    {
        if (room)
        {
            EXPECT_TRUE(v("bus:room.mute") > 0.5f || v("bus:room.volume") <= -3.0f);
        }
    };
    const Promise promises[] = {
        {"Natural",
         [](const Value& v, const drums::KitModel& kit, bool)
         {
             for (const auto& bus : kit.buses)
             {
                 EXPECT_EQ(v("bus:" + bus.id + ".volume"), 0.0f) << bus.id;
                 EXPECT_LT(v("bus:" + bus.id + ".mute"), 0.5f) << bus.id;
             }
         }},
        {"Overheads Only",
         [&](const Value& v, const drums::KitModel& kit, bool)
         {
             for (const auto& bus : kit.buses)
                 EXPECT_EQ(v("bus:" + bus.id + ".mute") > 0.5f, bus.id != "oh") << bus.id;
             sendsOff(v, kit);
         }},
        {"Dry",
         [&](const Value& v, const drums::KitModel& kit, bool room)
         {
             if (room)
             {
                 EXPECT_GT(v("bus:room.mute"), 0.5f);
             }
             sendsOff(v, kit);
         }},
        {"Tight",
         [&](const Value& v, const drums::KitModel& kit, bool room)
         {
             roomDown(v, room);
             sendsOff(v, kit);
         }},
        {"Ambient",
         [&](const Value& v, const drums::KitModel& kit, bool room)
         {
             roomUp(v, kit, room, 3.0f);
             EXPECT_TRUE(anySend(v, kit)) << "an ambient mix sends to a reverb";
         }},
        {"Heavy Room", [&](const Value& v, const drums::KitModel& kit, bool room) { roomUp(v, kit, room, 6.0f); }},
        {"Live Room", [&](const Value& v, const drums::KitModel& kit, bool room) { roomUp(v, kit, room, 1.0f); }},
        {"Open", [&](const Value& v, const drums::KitModel&, bool) { EXPECT_GT(v("bus:oh.volume"), 0.0f); }},
        {"Studio", [&](const Value& v, const drums::KitModel&, bool room) { roomDown(v, room); }},
        {"Modern", [&](const Value& v, const drums::KitModel&, bool room) { roomDown(v, room); }},
        {"Funk", [&](const Value& v, const drums::KitModel&, bool room) { roomDown(v, room); }},
        {"Hip Hop", [&](const Value& v, const drums::KitModel&, bool) { EXPECT_GT(v("bus:kick_in.volume"), 0.0f); }},
        {"Metal", [&](const Value& v, const drums::KitModel&, bool) { EXPECT_GT(v("bus:kick_in.volume"), 0.0f); }},
        {"Rock", [&](const Value& v, const drums::KitModel&, bool) { EXPECT_GT(v("bus:snare_top.volume"), 0.0f); }},
        {"Jazz Brushes",
         [&](const Value& v, const drums::KitModel&, bool)
         {
             EXPECT_LT(v("bus:kick_in.volume"), 0.0f);
             EXPECT_GT(v("bus:oh.volume"), 0.0f);
         }},
        {"Vintage", [&](const Value& v, const drums::KitModel&, bool) { EXPECT_GT(v("bus:oh.volume"), 0.0f); }},
        {"Ballad", [&](const Value& v, const drums::KitModel& kit, bool)
         { EXPECT_TRUE(anySend(v, kit)) << "a ballad's snare and toms ring in a reverb"; }},
        {"Pop", [&](const Value& v, const drums::KitModel& kit, bool) { EXPECT_TRUE(anySend(v, kit)); }},
        {"Soul", [&](const Value& v, const drums::KitModel& kit, bool) { EXPECT_TRUE(anySend(v, kit)); }},
        {"Indie", [&](const Value& v, const drums::KitModel&, bool) { EXPECT_GT(v("bus:oh.volume"), 0.0f); }},
    };

    auto& mixer = processor->mixerHost();
    int checked = 0;
    for (const auto* kitName : {"DorvGroove", "DorvGrande"})
    {
        processor->chooseKit(kitName);
        ASSERT_TRUE(kitReady(kitName));
        for (const auto& preset : processor->product().factoryPresets)
        {
            if (preset.kitName != kitName)
                continue;
            SCOPED_TRACE((preset.kitName + " " + preset.title).toStdString());
            const auto* promise = std::find_if(std::begin(promises), std::end(promises),
                                               [&](const Promise& p) { return preset.title == p.title; });
            ASSERT_NE(promise, std::end(promises)) << "a factory preset whose title promises no mix";
            // The user's own mix before: a pan no factory preset sets, and the overheads muted.
            mixer.setValue(*drums::mixer::parseControlId("bus:hihat.pan"), 0.9f, "Pan");
            mixer.setValue(*drums::mixer::parseControlId("bus:oh.mute"), 1.0f, "Mute");
            ASSERT_TRUE(loadFactoryPreset(*this, *processor, kitName, preset.title));
            const auto model = modelOf(kitName);
            const auto* kit = &model;
            const Value v = [&](const std::string& id) { return mixer.value(*drums::mixer::parseControlId(id), *kit); };
            EXPECT_EQ(v("bus:hihat.pan"), mixer.kitDefault(*drums::mixer::parseControlId("bus:hihat.pan"), *kit));
            if (preset.title != "Overheads Only")
            {
                EXPECT_LT(v("bus:oh.mute"), 0.5f) << "the overheads sound again";
            }
            bool room = false;
            for (const auto& bus : kit->buses)
                room = room || bus.id == "room";
            promise->check(v, *kit, room);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 35);
}

// Every factory preset keeps the reverbs its kit puts on its returns, as loading the kit gives them, so that what it
// plays is what the program restores: loaded, it reads as unchanged, and so it does after its session is restored
// into a new processor, as at a restart (where the kit's load puts back any chain of the kit the mix leaves out).
TEST_F(FactoryKitsTest, AFactoryPresetKeepsTheKitsReturnReverbsAndIsUnchangedAfterARestore)
{
    auto& presets = processor->presetManager();
    int checked = 0;
    for (const auto* kitName : {"DorvGroove", "DorvGrande"})
    {
        processor->chooseKit(kitName);
        ASSERT_TRUE(kitReady(kitName));
        const auto model = modelOf(kitName);
        ASSERT_FALSE(model.chains.empty()) << "the kit's returns carry reverbs";
        for (const auto& preset : processor->product().factoryPresets)
        {
            if (preset.kitName != kitName)
                continue;
            SCOPED_TRACE((preset.kitName + " " + preset.title).toStdString());
            ASSERT_TRUE(loadFactoryPreset(*this, *processor, kitName, preset.title));
            for (const auto& chain : model.chains)
            {
                const auto inserts = processor->insertHost().chain(chain.target);
                ASSERT_EQ(inserts.size(), chain.modules.size()) << chain.target;
                for (std::size_t i = 0; i < inserts.size(); ++i)
                {
                    EXPECT_EQ(inserts[i].type, chain.modules[i].type) << chain.target;
                    EXPECT_EQ(inserts[i].bypass, chain.modules[i].bypass) << chain.target;
                    EXPECT_EQ(inserts[i].params, chain.modules[i].params) << chain.target;
                }
            }
            EXPECT_FALSE(presets.isModified());
            ++checked;
        }
    }
    EXPECT_EQ(checked, 35);

    // A preset whose mix sends to both of the kit's reverbs, its session restored into a new processor.
    ASSERT_TRUE(loadFactoryPreset(*this, *processor, "DorvGrande", "Ambient"));
    juce::MemoryBlock session;
    processor->getStateInformation(session);
    const auto mix = processor->pluginState().mix.get();
    processor.reset();
    processor = std::make_unique<TavuProcessor>();
    processor->setStateInformation(session.getData(), (int)session.getSize());
    ASSERT_TRUE(waitUntilSettled("DorvGrande"));
    for (int i = 0; i < 10; ++i)
        processor->tick();
    EXPECT_EQ(processor->pluginState().mix.get(), mix);
    const auto& record = processor->presetManager().slotPreset(processor->pluginState().activeSlot());
    EXPECT_EQ(record.name, "Ambient");
    EXPECT_FALSE(processor->presetManager().isModified());
}

// A preset written by hand names the kit and nothing of the mix: the kit's return reverbs stay as they do at the
// next start, rather than going until the program starts again.
TEST_F(FactoryKitsTest, AHandWrittenPresetWithoutChainsKeepsTheKitsReturnReverbs)
{
    processor->chooseKit("DorvGrande");
    ASSERT_TRUE(kitReady("DorvGrande"));
    const auto model = modelOf("DorvGrande");
    ASSERT_FALSE(model.chains.empty()) << "the kit's returns carry reverbs";
    const auto file = processor->product().spec.userPresetRoot().getChildFile("DorvGrande/By Hand.tdpreset");
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithText(R"(<?xml version="1.0" encoding="UTF-8"?>
<HALVEK_PRESET formatVersion="1" product="TAVU_DRUMS">
  <TAVU_DRUMS_PRESET schemaVersion="6"><FIELDS kitName="DorvGrande" mix="{&quot;Mixed&quot;: {}}"/></TAVU_DRUMS_PRESET>
</HALVEK_PRESET>
)"));
    ASSERT_EQ(processor->presetManager().load({PresetId::user, "DorvGrande/By Hand"}), 0);
    ASSERT_TRUE(waitUntilSettled("DorvGrande"));
    for (const auto& chain : model.chains)
    {
        const auto inserts = processor->insertHost().chain(chain.target);
        ASSERT_EQ(inserts.size(), chain.modules.size()) << chain.target;
        for (std::size_t i = 0; i < inserts.size(); ++i)
            EXPECT_EQ(inserts[i].type, chain.modules[i].type) << chain.target;
    }
    EXPECT_FALSE(processor->presetManager().isModified()) << "the kit's chains are the preset as loaded";
}

// "Overheads Only" on each factory kit, rendered through the product with one bus soloed at a time: the overheads
// sound, every other bus is silent. "Natural" with the same hits sounds on every bus.
TEST_F(FactoryKitsTest, OverheadsOnlyLeavesOnlyTheOverheadMicrophonesSounding)
{
    HostHarness host(*processor);
    host.prepare(48000.0, 256);
    auto& mixer = processor->mixerHost();
    for (const auto* kitName : {"DorvGroove", "DorvGrande"})
    {
        processor->chooseKit(kitName);
        ASSERT_TRUE(kitReady(kitName));
        const auto model = modelOf(kitName);
        const auto* kit = &model;
        // A hit on every note the kit's map plays, one after another.
        std::vector<HostHarness::Midi> hits;
        for (int note = 35; note <= 59; ++note)
            hits.push_back({(note - 35) * 2400, 0x99, (std::uint8_t)note, 110});
        for (const auto* title : {"Natural", "Overheads Only"})
        {
            SCOPED_TRACE(std::string(kitName) + " " + title);
            ASSERT_TRUE(loadFactoryPreset(*this, *processor, kitName, title));
            for (const auto& bus : kit->buses)
            {
                SCOPED_TRACE(bus.id);
                mixer.setSoloedBuses({bus.id});
                processor->tick();
                host.render(48000, {256}); // whatever rang before has died away
                const float peak = HostHarness::peak(host.render(26 * 2400, {256}, hits));
                const bool sounds = std::string(title) == "Natural" || bus.id == "oh";
                if (sounds)
                    EXPECT_GT(peak, 1.0e-3f);
                else
                    EXPECT_LT(peak, 1.0e-6f);
            }
            mixer.setSoloedBuses({});
        }
    }
    EXPECT_EQ(host.allocations(), 0u);
    EXPECT_EQ(host.locks(), 0u);
}

// The sample memory the footer shows, with one kit held at a time and with the other kit kept ready: after ten
// switches between the factory kits it is back within 10 % of what the same kits held the first time, so a kit
// switched away from leaves no samples behind.
TEST_F(FactoryKitsTest, SwitchingKitsTenTimesLeavesTheSampleMemoryWhereOneSwitchLeftIt)
{
    for (const bool both : {false, true})
    {
        SCOPED_TRACE(both ? "the other kit kept ready" : "one kit at a time");
        processor->pluginState().defaultBothKits.set(both);
        processor->chooseKit("DorvGroove");
        ASSERT_TRUE(waitUntilSettled("DorvGroove"));
        processor->chooseKit("DorvGrande");
        ASSERT_TRUE(waitUntilSettled("DorvGrande"));
        processor->chooseKit("DorvGroove");
        ASSERT_TRUE(waitUntilSettled("DorvGroove"));
        const auto settledBytes = [&]
        {
            // The released kit goes on the reaper's thread: a few ticks let it go.
            std::uint64_t bytes = 0;
            tickUntil(
                [&]
                {
                    bytes = processor->sampleMemoryBytes();
                    return false;
                },
                400);
            return bytes;
        };
        const auto first = settledBytes();
        ASSERT_GT(first, 0u);
        for (int i = 0; i < 10; ++i)
        {
            const auto* name = i % 2 == 0 ? "DorvGrande" : "DorvGroove";
            processor->chooseKit(name);
            ASSERT_TRUE(waitUntilSettled(name));
        }
        const auto after = settledBytes();
        std::printf("sample memory %s: %llu bytes after a switch, %llu after ten more\n",
                    both ? "(both kits)" : "(one kit)", (unsigned long long)first, (unsigned long long)after);
        EXPECT_LE((double)after, (double)first * 1.1);
        EXPECT_GE((double)after, (double)first * 0.9);

        // Presets that change every piece's variant, ten times, and back: the variants left go as well.
        ASSERT_TRUE(loadFactoryPreset(*this, *processor, "DorvGroove", "Natural"));
        const auto natural = settledBytes();
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(loadFactoryPreset(*this, *processor, "DorvGroove", i % 2 == 0 ? "Vintage" : "Natural"));
        const auto back = settledBytes();
        std::printf("sample memory %s: %llu bytes on Natural, %llu after ten preset loads\n",
                    both ? "(both kits)" : "(one kit)", (unsigned long long)natural, (unsigned long long)back);
        EXPECT_LE((double)back, (double)natural * 1.1);
    }
}

// Each kit's page, in the product's editor: its skin loads without a problem, its canvas leaves the header's preset
// bar room for every factory preset's title, and every page's controls are live: each binding names a control the
// kit or the host has, each meter a point the engine meters, each menu a list the kit fills.
TEST_F(FactoryKitsTest, EachKitsPageLoadsCleanlyAndItsControlsAreLive)
{
    processor->pluginState().skinScale.set(1.0f);
    editor.reset(dynamic_cast<TavuEditor*>(processor->createEditor()));
    ASSERT_NE(editor, nullptr);
    HostHarness host(*processor);
    host.prepare(48000.0, 256);
    for (const auto* kitName : {"DorvGroove", "DorvGrande"})
    {
        SCOPED_TRACE(kitName);
        auto* shown = showKitPage(kitName);
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(editor->kitPages().errors().isEmpty()) << editor->kitPages().errors();
        auto& page = *shown;
        EXPECT_EQ(page.getWidth(), fixtures::factorySkinWidth);
        EXPECT_EQ(page.getHeight(), fixtures::factorySkinHeight);

        auto& bar = editor->productHeader().presetButton();
        for (const auto& preset : processor->product().factoryPresets)
            EXPECT_LE(tavu::presetFont().getStringWidthFloat(preset.title + " *"), (float)bar.getWidth() - 60.0f)
                << preset.title << " in a preset bar " << bar.getWidth() << " wide";

        const auto kit = modelOf(kitName);
        auto& surface = processor->kitSurface();
        std::set<std::string> kinds;
        for (const auto* pageId : {"main", "mixer", "grooves"})
        {
            SCOPED_TRACE(pageId);
            page.goToPage("ui.page", pageId);
            ASSERT_TRUE(tickUntil([&] { return page.shownPage() == pageId && ! page.artBusy(); }));
            for (const auto& item : page.placedItems())
            {
                const auto& e = item->element;
                SCOPED_TRACE(e.id);
                kinds.insert(e.type + (e.list.empty() ? std::string() : ":" + e.list.substr(0, 6)));
                const auto bind = page.expandState(e.bind);
                if (bind.rfind("setting:", 0) == 0)
                {
                    const auto* parameter = page.controlAttachments().parameterOf(*item->widget);
                    ASSERT_NE(parameter, nullptr) << bind;
                    EXPECT_EQ(parameter->getParameterID(), drums::KitSurface::settingParameter(bind)) << bind;
                }
                else if (! bind.empty())
                {
                    EXPECT_TRUE(surface.isControl(bind)) << bind;
                }
                if (e.type == "meter")
                {
                    ASSERT_NE(item->meter, nullptr);
                    EXPECT_TRUE(item->meter->bound()) << e.meter;
                }
                if (e.list.rfind("piece:", 0) == 0)
                {
                    EXPECT_GE(surface.variants(e.list.substr(6, e.list.size() - 15)).size(), 2u) << e.list;
                }
                if (e.list == "effects")
                {
                    EXPECT_TRUE(drums::mixer::resolveRouteTarget(kit, e.slot.substr(0, e.slot.rfind('.')))) << e.slot;
                }
                for (const auto& light : e.lights)
                    for (const auto& piece : light.pieces)
                        EXPECT_GE(drums::indexByName(kit, piece), 0) << piece;
            }
        }
        for (const auto* kind : {"filmstrip", "meter", "image", "value", "button", "menu:piece:", "menu:output",
                                 "menu:effect", "menu:mapPre", "text", "dragsource", "filebrowser"})
            EXPECT_EQ(kinds.count(kind), 1u) << kind;

        // A snare hit moves the snare's meter on the kit page, and its knob sets the snare's level.
        page.goToPage("ui.page", "main");
        ASSERT_TRUE(tickUntil([&] { return page.shownPage() == "main" && ! page.artBusy(); }));
        const auto find = [&](const std::string& id) -> juce::Component*
        {
            for (const auto& item : page.placedItems())
                if (item->element.id == id)
                    return item->widget.get();
            return nullptr;
        };
        auto* meter = dynamic_cast<drums::skin::BarMeter*>(find("meter.bus:snare_top"));
        ASSERT_NE(meter, nullptr);
        host.render(4800, {256}, {{0, 0x99, 38, 120}});
        EXPECT_TRUE(tickUntil([&] { return meter->level > 1.0f; }));
        auto* knob = dynamic_cast<juce::Slider*>(find("knob.bus:snare_top"));
        ASSERT_NE(knob, nullptr);
        knob->setValue(-12.0, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(surface.controlValue("bus:snare_top.volume"), -12.0f);
        // A switch changes the processor's setting.
        auto* humanize = dynamic_cast<juce::Button*>(find("switchHumanize"));
        ASSERT_NE(humanize, nullptr);
        auto* setting = page.controlAttachments().parameterOf(*humanize);
        ASSERT_NE(setting, nullptr);
        const bool was = setting->getValue() > 0.5f;
        humanize->triggerClick();
        EXPECT_TRUE(tickUntil([&] { return (setting->getValue() > 0.5f) != was; }));
    }
}
// The share of the inked pixels' bounding box that ink fills in a button as it paints: about one half for a
// triangle, nearly all of it for a square.
float inkFill(juce::Component& button)
{
    const auto image = button.createComponentSnapshot(button.getLocalBounds(), false);
    juce::Rectangle<int> box;
    int ink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 128)
            {
                ++ink;
                box = box.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : box.getUnion({x, y, 1, 1});
            }
    return box.isEmpty() ? 0.0f : (float)ink / (float)(box.getWidth() * box.getHeight());
}

// The groove strip's play switch on each kit's page, in the product's editor: the triangle while no groove plays, the
// square that stops it while one plays, and the triangle again once the groove is stopped by a click or goes away.
TEST_F(FactoryKitsTest, ThePlaySwitchShowsTheStopSquareWhileAGroovePlays)
{
    processor->pluginState().skinScale.set(1.0f);
    editor.reset(dynamic_cast<TavuEditor*>(processor->createEditor()));
    ASSERT_NE(editor, nullptr);
    HostHarness host(*processor);
    host.prepare(48000.0, 256);
    // Written once the editor's first tick has put the factory grooves in place.
    ASSERT_TRUE(kitReady("DorvGroove"));
    const auto folder = juce::File((dir.path() / "Grooves").string());
    ASSERT_TRUE(folder.createDirectory().wasOk());
    fixtures::writeDemoGroove(folder.getChildFile("Demo.mid").getFullPathName().toStdString(), 1, 120.0);
    auto* play = static_cast<juce::AudioProcessorParameter*>(processor->parameters().groovePlay);
    for (const auto* kitName : {"DorvGroove", "DorvGrande"})
    {
        SCOPED_TRACE(kitName);
        auto* shown = showKitPage(kitName);
        ASSERT_NE(shown, nullptr);
        auto& page = *shown;
        drums::skin::SheetButton* button = nullptr;
        for (const auto& item : page.placedItems())
            if (item->element.id == "groovePlay")
                button = dynamic_cast<drums::skin::SheetButton*>(item->widget.get());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(page.tipFor(*button), "Play or stop the groove");
        EXPECT_LT(inkFill(*button), 0.7f) << "the triangle while nothing plays";

        processor->grooveSession().chooseGroove("Demo.mid");
        ASSERT_TRUE(tickUntil([&] { return processor->grooveSession().currentGroove() != nullptr; }));
        button->triggerClick();
        ASSERT_TRUE(tickUntil([&] { return play->getValue() >= 0.5f && button->getToggleState(); }));
        EXPECT_GT(HostHarness::peak(host.render(48000, {256})), 0.01f) << "the groove plays";
        EXPECT_GT(inkFill(*button), 0.85f) << "the square while the groove plays";

        button->triggerClick();
        ASSERT_TRUE(tickUntil([&] { return play->getValue() < 0.5f && ! button->getToggleState(); }));
        EXPECT_LT(inkFill(*button), 0.7f) << "the triangle once a click stopped it";

        // A groove that goes away while it plays switches the player off, and the button with it.
        button->triggerClick();
        ASSERT_TRUE(tickUntil([&] { return button->getToggleState(); }));
        processor->grooveSession().chooseGroove("");
        ASSERT_TRUE(tickUntil([&] { return play->getValue() < 0.5f && ! button->getToggleState(); }));
        EXPECT_LT(inkFill(*button), 0.7f) << "the triangle once the groove went away";
    }
}
} // namespace
} // namespace halvek::test
