#include "processor/KitPresets.h"
#include "mixer/KitSetups.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "LoneSession.h"
#include "PrivateSettings.h"
#include "support/MessagePump.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;

// The kit a preset was saved with.
struct SavedWith
{
    juce::String kitName, kitPath;
};

SavedWith savedWith(const fixtures::DemoKit& kit)
{
    return {juce::File(kit.description).getParentDirectory().getFileName(), juce::String(kit.description)};
}

// A preset file: its "lane" value tells which preset was applied; "variants" and the kit it was saved with (name,
// path) only when given.
std::string presetText(const juce::String& lane, const juce::String& variants = {}, const SavedWith& kit = {})
{
    juce::ValueTree fields("FIELDS");
    if (kit.kitName.isNotEmpty())
        fields.setProperty("kitName", kit.kitName, nullptr);
    if (kit.kitPath.isNotEmpty())
        fields.setProperty("kitPath", kit.kitPath, nullptr);
    fields.setProperty("lane", lane, nullptr);
    if (variants.isNotEmpty())
        fields.setProperty("variants", variants, nullptr);
    juce::ValueTree body("TAVU_DRUMS_PRESET");
    body.setProperty("schemaVersion", 6, nullptr);
    body.appendChild(fields, nullptr);
    juce::ValueTree root("HALVEK_PRESET");
    root.setProperty("product", "TAVU_DRUMS", nullptr);
    root.appendChild(body, nullptr);
    return root.toXmlString().toStdString();
}

// The drum layer with an access rule the test sets before it loads anything.
class KitPresetsProcessor : public DrumProcessor
{
public:
    explicit KitPresetsProcessor(drums::DrumProduct product) : DrumProcessor(std::move(product)) {}
    drums::PresetAccess access;
    drums::PresetAccess presetAccess() override { return access; }
};

// Kits Alpha (start preset "Crisp"), Beta (start preset "Warm") and Gamma (none) in a kit folder of their own;
// factory presets for Alpha, Beta and a kit "Ghost" that is not installed; user presets in a data folder of the
// test's own.
struct KitPresetsTest : testing::Test
{
    KitPresetsTest()
    {
        juce::MessageManager::getInstance();
        alpha = writeKit("Alpha", "Crisp");
        beta = writeKit("Beta", "Warm");
        gamma = writeKit("Gamma", "");

        auto product = drums::tavuProduct();
        product.spec.rootOverride = juce::String(dir.file("data"));
        product.factoryPresets = {
            {"Alpha", "Crisp Extra", presetText("alpha extra")},
            {"Alpha", "Alpha - Crisp", presetText("alpha crisp", "kick=Studio")},
            {"Beta", "Warm", presetText("beta warm")},
            {"Beta", "Beta Other", presetText("beta other", "snare=Studio")},
            {"Ghost", "Ghosted", presetText("ghosted")},
            {"Ghost", "Haunted", presetText("haunted", {}, {"Ghost", juce::String(dir.file("gone/Ghost/Ghost.json"))})},
        };
        p = std::make_unique<KitPresetsProcessor>(std::move(product));
        p->pluginState().kitFolders.set(juce::String(dir.file("kits")));
    }

    ~KitPresetsTest() override
    {
        // The folders are application settings: later processors of this test program must not see them.
        p->pluginState().kitFolders.set({});
        p.reset();
    }

    fixtures::DemoKit writeKit(const std::string& name, const std::string& startPreset)
    {
        auto small = fixtures::smallKitOptions(name, 0.05);
        auto kit = fixtures::writeDemoKit(dir.file("kits"), small);
        if (! startPreset.empty())
        {
            nlohmann::json doc;
            std::ifstream(kit.description) >> doc;
            doc["startPreset"] = startPreset;
            std::ofstream(kit.description) << doc.dump();
        }
        return kit;
    }

    void writeUserPreset(const juce::String& relative, const juce::String& lane, const juce::String& variants = {},
                         const SavedWith& kit = {})
    {
        const auto file = p->presetManager().presetSpec().userPresetRoot().getChildFile(relative + ".tdpreset");
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(file.replaceWithText(juce::String(presetText(lane, variants, kit))));
    }

    void load(const fixtures::DemoKit& kit)
    {
        p->kitSession().loadKit(juce::String(kit.description));
        ASSERT_TRUE(p->kits().waitUntilLoaded());
        ASSERT_TRUE(p->kitSession().isKitReady());
    }

    drums::PluginState& state() { return p->pluginState(); }
    juce::String slotPath() { return p->presetManager().slotPreset(state().activeSlot()).path; }
    juce::String lane() { return state().lane.get(); }

    PrivateSettings settings;
    TempDir dir;
    fixtures::DemoKit alpha, beta, gamma;
    std::unique_ptr<KitPresetsProcessor> p;
};

TEST_F(KitPresetsTest, KitLoadBringsInTheKitsStartPreset)
{
    EXPECT_EQ(p->kitPresets().kitDefaultPreset("Alpha"), PresetId{}); // no kit loaded: no start preset known yet

    load(alpha);
    EXPECT_EQ(state().kitName.get(), "Alpha");
    // "Crisp Extra" comes first but only "... - Crisp" names the start preset.
    EXPECT_EQ(slotPath(), "Factory/Alpha/Alpha - Crisp");
    EXPECT_EQ(lane(), "alpha crisp");
    EXPECT_EQ(p->kitPresets().kitDefaultPreset("Alpha"), (PresetId{PresetId::factory, "Factory/Alpha/Alpha - Crisp"}));

    // A kit without a start preset loads no preset: the slot keeps what it had, and the kit stays.
    load(gamma);
    EXPECT_EQ(state().kitName.get(), "Gamma");
    EXPECT_EQ(p->kitPresets().kitDefaultPreset("Gamma"), PresetId{});
    EXPECT_EQ(slotPath(), "Factory/Alpha/Alpha - Crisp");
    EXPECT_EQ(lane(), "alpha crisp");
}

TEST_F(KitPresetsTest, ReturningToAKitBringsBackItsPresetAndMix)
{
    writeUserPreset("Mine", "mine");
    load(alpha);
    ASSERT_EQ(p->kitPresets().loadChosenPreset({PresetId::user, "Mine"}), 0);
    EXPECT_EQ(lane(), "mine");
    const auto kickVolume = drums::mixer::parseControlId("bus:kick.volume").value();
    p->mixerHost().setValue(kickVolume, -6.0f, "Volume");

    load(beta);
    EXPECT_EQ(lane(), "beta warm");
    EXPECT_EQ(p->kitPresets().presetRememberedFor("Alpha"), "user:Mine");
    EXPECT_EQ(p->kitPresets().presetRememberedFor("Nobody"), "");
    EXPECT_EQ(p->mixerHost().mix().mixed.values.count("bus:kick.volume"), 0u);

    const auto& s = state();
    load(alpha);
    EXPECT_EQ(lane(), "mine");
    EXPECT_EQ(slotPath(), "Mine");
    EXPECT_FLOAT_EQ(p->mixerHost().mix().mixed.values.at("bus:kick.volume"), -6.0f);
    EXPECT_EQ(p->kitPresets().presetRememberedFor("Beta"), "factory:Factory/Beta/Warm");
    EXPECT_TRUE(s.undoNames(s.historySlot()).contains("Load kit"));

    // The remembered preset was deleted meanwhile: the kit's default preset comes instead.
    load(beta);
    ASSERT_TRUE(p->presetManager().presetSpec().userPresetFile("Mine").deleteFile());
    load(alpha);
    EXPECT_EQ(lane(), "alpha crisp");
    EXPECT_EQ(slotPath(), "Factory/Alpha/Alpha - Crisp");
}

TEST_F(KitPresetsTest, FindKitPresetKeepsToTheKitAndTheAccessRule)
{
    writeUserPreset("Anywhere", "anywhere");
    writeUserPreset("Beta/Fat", "fat");
    struct Case
    {
        const char* kit;
        const char* id;
        bool found;
    };
    const std::vector<Case> cases{
        {"Alpha", "user:Anywhere", true},
        {"Beta", "user:Anywhere", true},
        {"Alpha", "user:Beta/Fat", false},
        {"Beta", "user:Beta/Fat", true},
        {"Alpha", "factory:Factory/Alpha/Crisp Extra", true},
        {"Alpha", "factory:Factory/Beta/Warm", false},
        {"Beta", "factory:Factory/Beta/Warm", true},
        {"Beta", "factory:Factory/Beta/Nothing", false},
        {"Beta", "user:Missing", false},
        {"Beta", "Anywhere", false},
        {"Beta", "", false},
    };
    for (const auto& c : cases)
    {
        const auto id = p->kitPresets().findKitPreset(c.kit, c.id);
        EXPECT_EQ(! id.isEmpty(), c.found) << c.kit << " " << c.id;
        if (c.found)
        {
            EXPECT_EQ(id.toString(), c.id);
        }
    }

    p->access.canLoad = [](const PresetInfo& info) { return info.name != "Anywhere"; };
    EXPECT_TRUE(p->kitPresets().findKitPreset("Beta", "user:Anywhere").isEmpty());
    EXPECT_FALSE(p->kitPresets().findKitPreset("Beta", "user:Beta/Fat").isEmpty());
    p->access.canLoad = nullptr;
    p->access.visible = [](const PresetInfo& info) { return info.kind == PresetId::factory; };
    EXPECT_TRUE(p->kitPresets().findKitPreset("Beta", "user:Anywhere").isEmpty());
    EXPECT_FALSE(p->kitPresets().findKitPreset("Beta", "factory:Factory/Beta/Warm").isEmpty());
}

TEST_F(KitPresetsTest, RefusedRememberedPresetFallsBackToTheDefault)
{
    writeUserPreset("Locked", "locked");
    load(alpha);
    ASSERT_EQ(p->kitPresets().loadChosenPreset({PresetId::user, "Locked"}), 0);
    EXPECT_EQ(lane(), "locked");
    load(beta);
    EXPECT_EQ(p->kitPresets().presetRememberedFor("Alpha"), "user:Locked");

    p->access.canLoad = [](const PresetInfo& info) { return info.name != "Locked"; };
    load(alpha);
    EXPECT_EQ(lane(), "alpha crisp");
    EXPECT_EQ(slotPath(), "Factory/Alpha/Alpha - Crisp");
}

TEST_F(KitPresetsTest, ChosenPresetOfAnotherKitSwitchesTheKitFirst)
{
    load(alpha);
    ASSERT_EQ(p->kitPresets().loadChosenPreset({PresetId::factory, "Factory/Beta/Beta Other"}), 0);
    // Nothing applied yet: the preset waits for its kit.
    EXPECT_EQ(lane(), "alpha crisp");
    EXPECT_EQ(state().kitName.get(), "Alpha");
    // Its variants are what the kit starts loading with.
    EXPECT_EQ(p->kitPresets().kitStart(beta.description).text, std::optional<std::string>("snare=Studio"));

    ASSERT_TRUE(p->kits().waitUntilLoaded());
    EXPECT_EQ(state().kitName.get(), "Beta");
    EXPECT_EQ(lane(), "beta other"); // not Beta's start preset
    EXPECT_EQ(slotPath(), "Factory/Beta/Beta Other");
    EXPECT_EQ(p->kitPresets().presetRememberedFor("Alpha"), "factory:Factory/Alpha/Alpha - Crisp");

    // A preset of this kit, or of a kit that is not installed, loads into the kit that plays.
    EXPECT_EQ(p->kitPresets().loadChosenPreset({PresetId::factory, "Factory/Beta/Warm"}), 0);
    EXPECT_EQ(lane(), "beta warm");
    EXPECT_EQ(p->kitPresets().loadChosenPreset({PresetId::factory, "Factory/Ghost/Ghosted"}), 0);
    EXPECT_EQ(lane(), "ghosted");
    EXPECT_EQ(state().kitName.get(), "Beta");
    EXPECT_FALSE(p->kitSession().isKitLoading());
    // Even when it names the kit it was saved with: the kit that plays stays, and no kit is missing.
    EXPECT_EQ(p->kitPresets().loadChosenPreset({PresetId::factory, "Factory/Ghost/Haunted"}), 0);
    EXPECT_EQ(lane(), "haunted");
    EXPECT_EQ(state().kitName.get(), juce::String("Beta"));
    EXPECT_EQ(state().kitPath.get(), juce::String(beta.description));
    EXPECT_TRUE(p->kitSession().isKitReady());
    for (const auto& notice : p->messageCenter().pendingNotices())
        EXPECT_NE(notice.id, "kit-missing");
    // An unknown preset reports the manager's status and changes nothing.
    EXPECT_NE(p->kitPresets().loadChosenPreset({PresetId::user, "Gone"}), 0);
    EXPECT_EQ(lane(), "haunted");
}

// Presets keep the kit they were saved with. The preset bar's choice of one brings that kit; a preset that comes in
// because a kit finished loading leaves the kit alone.
TEST_F(KitPresetsTest, KitLinkedPresetsSavedWithAnotherKitKeepTheLoadedKit)
{
    const auto settle = [this]
    {
        // A kit the preset named would be requested now: give it the chance to come in.
        ASSERT_TRUE(p->kits().waitUntilLoaded());
        ASSERT_FALSE(p->kitSession().isKitLoading());
    };
    const auto expectKit = [this](const fixtures::DemoKit& kit, const char* name, const char* step)
    {
        EXPECT_EQ(state().kitName.get(), juce::String(name)) << step;
        EXPECT_EQ(state().kitPath.get(), juce::String(kit.description)) << step;
        const auto* live = p->kits().loadedKit();
        ASSERT_NE(live, nullptr) << step;
        EXPECT_EQ(live->path, kit.description) << step;
    };
    writeUserPreset("Mine", "mine", {}, savedWith(alpha));
    writeUserPreset("Beta/Odd", "odd", {}, savedWith(alpha));

    // Gamma has no start preset: the slot stays on Mine, and leaving Gamma remembers Mine for it.
    load(alpha);
    ASSERT_EQ(p->kitPresets().loadChosenPreset({PresetId::user, "Mine"}), 0);
    settle();
    load(gamma);
    settle();
    load(beta);
    settle();
    ASSERT_EQ(p->kitPresets().presetRememberedFor("Gamma"), "user:Mine");

    struct Case
    {
        const char* step;
        std::function<void()> act;
        const fixtures::DemoKit* kit;
        const char* kitName;
        const char* lane;
        const char* slot;
    };
    const std::vector<Case> cases{
        {"remembered preset saved with Alpha", [&] { load(gamma); }, &gamma, "Gamma", "mine", "Mine"},
        {"pending preset filed under Beta, saved with Alpha",
         [&] {
             ASSERT_EQ(p->kitPresets().loadChosenPreset({PresetId::user, "Beta/Odd"}), 0);
         },
         &beta, "Beta", "odd", "Beta/Odd"},
        {"preset bar choice of a preset saved with Alpha",
         [&] {
             ASSERT_EQ(p->kitPresets().loadChosenPreset({PresetId::user, "Mine"}), 0);
         },
         &alpha, "Alpha", "mine", "Mine"},
    };
    for (const auto& c : cases)
    {
        c.act();
        settle();
        expectKit(*c.kit, c.kitName, c.step);
        EXPECT_EQ(lane(), c.lane) << c.step;
        EXPECT_EQ(slotPath(), c.slot) << c.step;
    }
}

// A preset file names its kit by name and path; only the name counts, and only for an installed kit. A crafted
// path (to a kit outside the kit folders, or beside a name of no installed kit) is never loaded.
TEST_F(KitPresetsTest, PresetsFindTheirKitByNameAmongTheInstalledKits)
{
    const auto rogue = fixtures::writeDemoKit(dir.file("elsewhere"), fixtures::smallKitOptions("Rogue", 0.05));
    const auto alphaElsewhere = fixtures::writeDemoKit(dir.file("away"), fixtures::smallKitOptions("Alpha", 0.05));
    // A second listed kit named Beta: the preset's path picks between the two.
    const auto betaTwin = fixtures::writeDemoKit(dir.file("kits2"), fixtures::smallKitOptions("Beta", 0.05));
    state().kitFolders.set(juce::String(dir.file("kits")) + "\n" + juce::String(dir.file("kits2")));

    struct Case
    {
        const char* what;
        SavedWith saved;
        const fixtures::DemoKit* kit; // the kit that plays afterwards
        const char* kitName;
    };
    const std::vector<Case> cases{
        {"the name of an installed kit, its own path", savedWith(alpha), &alpha, "Alpha"},
        {"the name of an installed kit, the path of a copy outside the kit folders",
         {"Alpha", juce::String(alphaElsewhere.description)},
         &alpha,
         "Alpha"},
        {"the name of no installed kit, the path of a real kit",
         {"Nowhere", juce::String(rogue.description)},
         &gamma,
         "Gamma"},
        {"the name of the kit that plays, the path of another kit",
         {"Gamma", juce::String(rogue.description)},
         &gamma,
         "Gamma"},
        {"a path without a name", {{}, juce::String(rogue.description)}, &gamma, "Gamma"},
        {"two listed kits of the name: the one at the path",
         {"Beta", juce::String(betaTwin.description)},
         &betaTwin,
         "Beta"},
        {"two listed kits of the name, the path of neither: the first listed",
         {"Beta", juce::String(rogue.description)},
         &beta,
         "Beta"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        load(gamma);
        writeUserPreset("Saved", c.what, {}, c.saved);
        ASSERT_EQ(p->kitPresets().loadChosenPreset({PresetId::user, "Saved"}), 0);
        ASSERT_TRUE(p->kits().waitUntilLoaded());
        EXPECT_EQ(lane(), c.what);
        EXPECT_EQ(state().kitName.get(), juce::String(c.kitName));
        EXPECT_EQ(state().kitPath.get(), juce::String(c.kit->description));
        const auto* live = p->kits().loadedKit();
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(live->path, c.kit->description);
        for (const auto& notice : p->messageCenter().pendingNotices())
            EXPECT_NE(notice.id, "kit-missing");
    }
}

// A preset chosen for a kit that never came in (another kit was picked meanwhile, or the load failed) is not loaded
// into the next kit in place of that kit's own remembered preset.
TEST_F(KitPresetsTest, PendingPresetBelongsToTheKitItWasChosenFor)
{
    writeUserPreset("Mine", "mine");
    drums::KitSetups setups;
    setups.presets["Gamma"] = "user:Mine";
    state().otherMixes.set(drums::writeKitSetups(setups));

    struct Case
    {
        const char* what;
        bool breakBeta;
    };
    const Case cases[] = {{"another kit picked while Beta loads", false}, {"Beta fails to load", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        load(alpha);
        ASSERT_EQ(lane(), "alpha crisp");
        if (c.breakBeta)
        {
            ASSERT_TRUE(juce::File(beta.description).replaceWithText("{ not a kit"));
            ASSERT_EQ(p->kitPresets().loadChosenPreset({PresetId::factory, "Factory/Beta/Beta Other"}), 0);
            ASSERT_TRUE(p->kits().waitUntilLoaded());
            EXPECT_EQ(state().kitName.get(), juce::String("Alpha"));
        }
        else
        {
            ASSERT_EQ(p->kitPresets().loadChosenPreset({PresetId::factory, "Factory/Beta/Beta Other"}), 0);
        }
        load(gamma);
        EXPECT_EQ(state().kitName.get(), juce::String("Gamma"));
        EXPECT_EQ(lane(), "mine");
        EXPECT_EQ(slotPath(), "Mine");
    }
}

TEST_F(KitPresetsTest, KitStartNamesTheVariantsToLoadWith)
{
    // No kit yet, nothing remembered: the kit's factory presets with their variants, in embedded order.
    auto start = p->kitPresets().kitStart(alpha.description);
    EXPECT_FALSE(start.text.has_value());
    using Entries = std::vector<std::pair<juce::String, std::string>>;
    EXPECT_EQ(start.entries, (Entries{{"Crisp Extra", ""}, {"Alpha - Crisp", "kick=Studio"}}));
    // A kit file is named after the file; a kit without factory presets starts with none.
    EXPECT_EQ(p->kitPresets().kitStart("/somewhere/Beta.hkit").entries,
              (Entries{{"Warm", ""}, {"Beta Other", "snare=Studio"}}));
    EXPECT_TRUE(p->kitPresets().kitStart(gamma.description).entries.empty());

    // The kit's remembered preset gives the variants.
    writeUserPreset("Beta/Fat", "fat", "kick=Studio\nsnare=Studio");
    drums::KitSetups setups;
    setups.presets["Beta"] = "user:Beta/Fat";
    setups.presets["Gamma"] = "user:Beta/Fat"; // filed under another kit: not Gamma's
    state().otherMixes.set(drums::writeKitSetups(setups));
    EXPECT_EQ(p->kitPresets().kitStart(beta.description).text, std::optional<std::string>("kick=Studio\nsnare=Studio"));
    EXPECT_FALSE(p->kitPresets().kitStart(gamma.description).text.has_value());

    // The same kit again keeps the session's variants.
    load(alpha);
    state().variants.set("kick=Studio");
    start = p->kitPresets().kitStart(alpha.description);
    EXPECT_EQ(start.text, std::optional<std::string>(state().variants.get().toStdString()));
}

// The kit loader's start record lists the presets on its worker: a scan warning of that listing reaches the
// library's handler on the message thread only. (Not a concurrency suite: delivering it runs the message loop,
// which starts the framework's timer thread for the processor.)
TEST_F(KitPresetsTest, AWarningOfAKitStartScanArrivesOnTheMessageThread)
{
    juce::String nine;
    for (int i = 1; i <= PresetLibrary::maxFolderDepth + 1; ++i)
        nine += "d" + juce::String(i) + "/";
    writeUserPreset(nine + "Deep", "deep");
    std::atomic<int> here{0}, elsewhere{0};
    auto& library = p->presetManager().presetLibrary();
    library.setWarningHandler(
        [&](const juce::String& text)
        {
            EXPECT_EQ(text, "preset folder deeper than 8 levels; skipped");
            (juce::MessageManager::existsAndIsCurrentThread() ? here : elsewhere).fetch_add(1);
        });

    std::thread([this] { p->kitPresets().kitStart(beta.description); }).join();
    EXPECT_EQ(here.load() + elsewhere.load(), 0) << "handed over, not called on the worker";
    EXPECT_TRUE(pumpUntil([&] { return here.load() > 0; }));
    EXPECT_EQ(elsewhere.load(), 0);
    library.setWarningHandler(nullptr);
}

TEST(KitPresetsVariants, VariantsAreTheFirstFoundDepthFirst)
{
    const auto tree = [](const char* xml) { return juce::ValueTree::fromXml(xml); };
    struct Case
    {
        const char* body;
        int status;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"<B><FIELDS variants=\"kick=a\"/></B>", 0, "kick=a"},
        {"<B variants=\"own\"><FIELDS variants=\"kick=a\"/></B>", 0, "own"},
        {"<B><FIELDS lane=\"x\"/><EXTRA><DEEP variants=\"deep\"/></EXTRA><LATE variants=\"late\"/></B>", 0, "deep"},
        {"<B><FIELDS/><KIT variants=\"\"/><LATE variants=\"late\"/></B>", 0, ""},
        {"<B><FIELDS lane=\"x\"/></B>", 0, ""},
        {"<B><FIELDS variants=\"kick=a\"/></B>", 1, std::nullopt},
        {"<B><FIELDS variants=\"kick=a\"/></B>", 3, std::nullopt},
    };
    for (const auto& c : cases)
    {
        PresetReadResult result;
        result.status = c.status;
        result.body = tree(c.body);
        EXPECT_EQ(drums::KitPresets::variantsIn(result), c.expected) << c.body << " " << c.status;
    }
}

// Kit presets with real parts and no processor: a preset manager over a data folder of the test's own with the
// factory presets of one kit, and the kit options read straight from a kit description.
TEST(KitPresetsAlone, AKitsFactoryPresetsGiveItsStartPresetAndItsStartRecord)
{
    TempDir dir;
    LoneSession lone;
    auto product = drums::tavuProduct();
    product.spec.rootOverride = juce::String(dir.file("data"));
    product.factoryPresets = {{"Alpha", "Crisp Extra", presetText("alpha extra")},
                              {"Alpha", "Alpha - Crisp", presetText("alpha crisp", "kick=Studio")}};
    PresetManager presets(lone.state, product.spec);
    std::vector<PresetLibrary::FactoryEntry> entries;
    for (const auto& preset : product.factoryPresets)
        entries.push_back({preset.kitName, preset.title, preset.text.data(), (int)preset.text.size()});
    presets.presetLibrary().addFactoryGroup("Factory", std::move(entries));
    drums::PresetAccess rule;
    drums::KitPresets kitPresets(
        {presets, lone.state, lone.kitHost, lone.surface, lone.mixer, *lone.session}, [&rule] { return rule; },
        product);

    const PresetId crisp{PresetId::factory, "Factory/Alpha/Alpha - Crisp"};
    EXPECT_EQ(kitPresets.kitDefaultPreset("Alpha"), PresetId{}); // no kit options known yet
    const auto options = juce::File(juce::String(dir.file("Alpha/Alpha.json")));
    ASSERT_TRUE(options.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(options.replaceWithText(R"({"format":"halvek-kit","startPreset":"Crisp"})"));
    lone.session->applyKitOptions(options.getFullPathName());
    EXPECT_EQ(kitPresets.kitDefaultPreset("Alpha"), crisp);

    using Entries = std::vector<std::pair<juce::String, std::string>>;
    const auto start = kitPresets.kitStart("/somewhere/Alpha.hkit");
    EXPECT_FALSE(start.text.has_value());
    EXPECT_EQ(start.entries, (Entries{{"Crisp Extra", ""}, {"Alpha - Crisp", "kick=Studio"}}));

    // The product's rule decides what may load for the kit.
    EXPECT_EQ(kitPresets.findKitPreset("Alpha", crisp.toString()), crisp);
    rule.canLoad = [](const PresetInfo& info) { return info.name != "Alpha - Crisp"; };
    EXPECT_TRUE(kitPresets.findKitPreset("Alpha", crisp.toString()).isEmpty());
    EXPECT_FALSE(kitPresets.findKitPreset("Alpha", "factory:Factory/Alpha/Crisp Extra").isEmpty());
}

// The kit loader asks for start records off the message thread while the message thread loads and remembers
// presets and switches kits.
struct KitPresetsConcurrency : KitPresetsTest
{
};

TEST_F(KitPresetsConcurrency, KitStartOnAWorkerWhileTheMessageThreadChangesPresets)
{
    writeUserPreset("Mine", "mine");
    writeUserPreset("Beta/Fat", "fat", "snare=Studio");
    drums::KitSetups setups;
    setups.presets["Beta"] = "user:Beta/Fat";
    state().otherMixes.set(drums::writeKitSetups(setups));
    load(alpha);

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0}, wrong{0};
    std::thread worker(
        [&]
        {
            while (! stop.load())
            {
                const auto b = p->kitPresets().kitStart(beta.description);
                const auto g = p->kitPresets().kitStart(gamma.description);
                // Until Beta plays (and it stays once it does), its remembered and pending presets start it with
                // the same variants.
                const bool betaPlays = p->pluginState().kitPath.get() == juce::String(beta.description);
                if ((! betaPlays && (b.entries.size() != 2 || b.text != std::optional<std::string>("snare=Studio"))) ||
                    ! g.entries.empty() || g.text.has_value())
                    wrong.fetch_add(1);
                p->kitPresets().kitStart(alpha.description);
                rounds.fetch_add(1);
            }
        });

    const PresetId mine{PresetId::user, "Mine"}, crisp{PresetId::factory, "Factory/Alpha/Alpha - Crisp"};
    PresetId last;
    for (int i = 0; i < 40 || rounds.load() < 20; ++i)
    {
        const auto& id = i % 2 == 0 ? mine : crisp;
        last = id;
        EXPECT_EQ(p->kitPresets().loadChosenPreset(id), 0);
        p->kitPresets().rememberKitPreset();
        EXPECT_EQ(p->kitPresets().presetRememberedFor("Alpha"), id.toString());
        std::this_thread::yield();
    }
    // A preset of another kit: pending while the worker reads it, then consumed by the finished load.
    EXPECT_EQ(p->kitPresets().loadChosenPreset({PresetId::factory, "Factory/Beta/Beta Other"}), 0);
    const int seen = rounds.load();
    while (rounds.load() < seen + 5)
        std::this_thread::yield();
    EXPECT_TRUE(p->kits().waitUntilLoaded());
    stop.store(true);
    worker.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(state().kitName.get(), "Beta");
    EXPECT_EQ(lane(), "beta other");
    EXPECT_EQ(p->kitPresets().presetRememberedFor("Alpha"), last.toString());
}

} // namespace
} // namespace halvek::test
