/*
 * Checks how presets are listed, saved, loaded, chosen at startup and brought up from older
 * schemas. The helpers build a preset body as a tree and wrap it as file text, which serves either
 * as a built-in factory preset or as a user file below a temporary root. A processor made from
 * product() then reads it through its preset manager, and the tests look at the settings that come
 * out. Files meant for the startup scan or the startup choice must be on disk before the processor
 * is built.
 */
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"

#include "PrivateSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;
using drums::DrumProduct;

class PresetProcessor : public DrumProcessor
{
public:
    explicit PresetProcessor(drums::DrumProduct product) : DrumProcessor(std::move(product)) {}

protected:
    // Time stands still, so what the base class derives from nowMs() does not depend on how long a
    // test runs.
    double nowMs() const override { return 1000.0; }
};

// The default schema 6 is past both migrations tested below, so such a body applies as it stands.
// The nullptr arguments mean that no undo manager records the changes.
juce::ValueTree bodyWith(const juce::String& kit, const juce::String& lane, int schema = 6)
{
    juce::ValueTree body("TAVU_DRUMS_PRESET");
    body.setProperty("schemaVersion", schema, nullptr);
    juce::ValueTree fields("FIELDS");
    fields.setProperty("kitName", kit, nullptr);
    fields.setProperty("lane", lane, nullptr);
    body.appendChild(fields, nullptr);
    return body;
}

// A ValueTree can have one parent at a time, so a copy goes under the root and the caller's body
// stays free for further use.
std::string presetFile(const juce::ValueTree& body)
{
    juce::ValueTree root("HALVEK_PRESET");
    root.setProperty("formatVersion", 1, nullptr);
    root.setProperty("product", "TAVU_DRUMS", nullptr);
    root.appendChild(body.createCopy(), nullptr);
    return root.toXmlString().toStdString();
}

juce::ValueTree param(const juce::String& id, double value)
{
    juce::ValueTree p("PARAM");
    p.setProperty("id", id, nullptr);
    p.setProperty("value", value, nullptr);
    return p;
}

struct DrumProcessorPresets : testing::Test
{
    DrumProcessorPresets() { juce::MessageManager::getInstance(); }

    // Every call builds a new product with the same temporary root. The path helpers below can
    // therefore work out where files belong before any processor exists.
    DrumProduct product() const
    {
        auto made = drums::tavuProduct();
        made.spec.rootOverride = juce::String(dir.path().string());
        // The first two strings form the id: "Kit A" and "Crisp" are listed as
        // "factory:Factory/Kit A/Crisp".
        made.factoryPresets = {{"Kit A", "Crisp", presetFile(bodyWith("Kit A", "crisp"))},
                               {"Kit B", "Warm", presetFile(bodyWith("Kit B", "warm"))}};
        return made;
    }

    juce::File dataFolder() const { return product().spec.dataFolder(); }
    // Takes the path without its extension, as it appears in the id: "Kit A/Mine" is the file Kit
    // A/Mine.tdpreset and the preset "user:Kit A/Mine".
    juce::File userFile(const juce::String& path) const
    {
        return product().spec.userPresetRoot().getChildFile(path + ".tdpreset");
    }
    // Returns void because the ASSERT macros need that. A failed one marks the test as failed but
    // leaves this helper only.
    static void write(const juce::File& file, const juce::String& text)
    {
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(file.replaceWithText(text));
    }

    PrivateSettings settings;
    TempDir dir;
};

TEST_F(DrumProcessorPresets, FactoryPresetsAreListedAndIndexedByKitWithTheUserPresets)
{
    write(userFile("Kit A/Mine"), presetFile(bodyWith("Kit A", "mine")));
    write(userFile("Loose"), presetFile(bodyWith("Kit A", "loose")));
    PresetProcessor p(product());

    const auto listed = p.presetManager().presetLibrary().list();
    juce::StringArray ids;
    for (const auto& info : listed)
        ids.add(info.id().toString());
    // Factory presets come first, then the user's, with files at the top level ahead of those in
    // folders.
    EXPECT_EQ(ids.joinIntoString("|"), "factory:Factory/Kit A/Crisp|factory:Factory/Kit B/Warm|user:Loose|"
                                       "user:Kit A/Mine");

    using Entries = std::vector<std::pair<juce::String, juce::String>>;
    // The index goes by folder, not by the kit named in the body: "Loose" names Kit A but lies
    // outside any kit folder, so it is missing here.
    const PresetsByKit expected = {
        {"Kit A", Entries{{"Crisp", "factory:Factory/Kit A/Crisp"}, {"Mine", "user:Kit A/Mine"}}},
        {"Kit B", Entries{{"Warm", "factory:Factory/Kit B/Warm"}}},
    };
    const auto& index = p.presetsByKit();
    EXPECT_EQ(index, expected);
    // Comparing addresses shows that the second call returns the same map and not an equal new
    // one.
    EXPECT_EQ(&p.presetsByKit(), &index); // built once

    // The session names the preset records first, then the kit and the groove.
    juce::MemoryBlock block;
    p.getStateInformation(block);
    const auto session = juce::ValueTree::readFromData(block.getData(), block.getSize());
    juce::StringArray sections;
    // Slot and global sections are left out of the comparison, so it fixes the order of the
    // remaining ones alone.
    for (const auto& child : session)
        if (! child.getType().toString().startsWith("SLOT_") && child.getType().toString() != "GLOBAL")
            sections.add(child.getType().toString());
    EXPECT_EQ(sections.joinIntoString(","), "PRESETS,KIT,GROOVE");
}

TEST_F(DrumProcessorPresets, ASavedPresetLoadsItsValuesBack)
{
    PresetProcessor p(product());
    auto& state = p.pluginState();
    state.kitName.set("Kit Z");
    state.lane.set("saved lane");

    auto body = state.writePreset();
    // writePreset() covers the state's own values; the KIT section checked next is there once the
    // extras are written into the same body.
    p.presetManager().writeExtras(body);
    const auto kit = body.getChildWithName("KIT");
    EXPECT_EQ(kit.getProperty("name").toString(), "Kit Z");
    EXPECT_EQ((int)kit.getProperty("version"), -1); // the neutral content version
    write(userFile("Saved"), presetFile(body));

    // Both values are changed before loading, so the checks can tell what the preset brings back
    // (the lane) from what it leaves alone (the kit name).
    state.kitName.set("Kit Y");
    state.lane.set("other");
    ASSERT_EQ(p.presetManager().load(PresetId::parse("user:Saved")), 0);
    // No kit of its name is installed: it loads into the session's kit (the kit presets find installed ones).
    EXPECT_EQ(state.kitName.get(), "Kit Y");
    EXPECT_EQ(state.lane.get(), "saved lane");
    EXPECT_EQ(p.presetManager().slotPreset(0).origin, SlotPreset::user);
    EXPECT_EQ(p.presetManager().slotPreset(0).name, "Saved");

    // The factory body names "Kit B", which is not installed either, so again the lane changes and
    // the kit name stays.
    ASSERT_EQ(p.presetManager().load(PresetId::parse("factory:Factory/Kit B/Warm")), 0);
    EXPECT_EQ(state.kitName.get(), "Kit Y");
    EXPECT_EQ(state.lane.get(), "warm");
}

// The index can name a default preset. If that preset exists it is loaded into the first slot; if
// it does not, or there is no index, the slot starts as "Default". Under AAX the slot gets no
// preset at all, even with the index that works for VST3.
TEST_F(DrumProcessorPresets, StartupPresetFollowsTheLibraryIndexExceptUnderAax)
{
    struct Case
    {
        const char* library; // null: no index
        juce::AudioProcessor::WrapperType wrapper;
        int origin;
        juce::String name;
        juce::String lane;
    };
    const Case cases[] = {
        {"<HALVEK_LIBRARY default=\"factory:Factory/Kit B/Warm\"/>", juce::AudioProcessor::wrapperType_VST3,
         SlotPreset::factory, "Warm", "warm"},
        {"<HALVEK_LIBRARY default=\"factory:Factory/Kit B/Gone\"/>", juce::AudioProcessor::wrapperType_Standalone,
         SlotPreset::byDefault, "Default", ""},
        {nullptr, juce::AudioProcessor::wrapperType_VST3, SlotPreset::byDefault, "Default", ""},
        {"<HALVEK_LIBRARY default=\"factory:Factory/Kit B/Warm\"/>", juce::AudioProcessor::wrapperType_AAX,
         SlotPreset::none, "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.library != nullptr ? c.library : "no index") + " " +
                     juce::AudioProcessor::getWrapperTypeDescription(c.wrapper));
        const auto index = dataFolder().getChildFile("library.xml");
        // The cases share one temporary folder, so the index of the previous case has to go before
        // the one without an index runs.
        index.deleteFile();
        if (c.library != nullptr)
            write(index, c.library);
        // The AudioProcessor constructor picks its wrapper type up from this setting, so it must
        // come before construction. It is reset afterwards so that later processors do not take it
        // over.
        juce::AudioProcessor::setTypeOfNextNewPlugin(c.wrapper);
        auto p = std::make_unique<PresetProcessor>(product());
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ(p->wrapperType, c.wrapper);

        for (int slot = 0; slot < 2; ++slot)
        {
            const auto& record = p->presetManager().slotPreset(slot);
            // The startup choice concerns the first slot; the second stays without an origin or a
            // name in all four cases.
            EXPECT_EQ(record.origin, slot == 0 ? c.origin : SlotPreset::none) << slot;
            EXPECT_EQ(record.name, slot == 0 ? c.name : juce::String()) << slot;
        }
        EXPECT_EQ(p->pluginState().lane.get(), c.lane);
    }
}

// Two migrations with different limits. Schema 4 moves the old trims and mix volumes, schemas 4
// and 5 carry the old bypass value over to the parameter, and schema 6 does neither, so a stored
// "bypassed" of true is ignored there.
TEST_F(DrumProcessorPresets, LegacySessionsMoveTheirOldParameters)
{
    struct Case
    {
        int schema;
        bool bypassed;    // the old session value
        bool bypassAfter; // the parameter after the read
        bool tweaksMoved; // "trigger1Trim" reached the tweaks of both slots
        bool mixMoved;    // "bus3Vol" reached mixLegacy of both slots
    };
    const Case cases[] = {
        {4, true, true, true, true},     {4, false, false, true, true},  {5, true, true, false, false},
        {5, false, false, false, false}, {6, true, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("schema " + juce::String(c.schema) + (c.bypassed ? " bypassed" : ""));
        PresetProcessor p(product());
        juce::ValueTree session("TAVU_DRUMS_SESSION");
        session.setProperty("schemaVersion", c.schema, nullptr);
        session.setProperty("activeSlot", 0, nullptr);
        juce::ValueTree global("GLOBAL");
        global.setProperty("bypassed", c.bypassed, nullptr);
        session.appendChild(global, nullptr);
        // The slot sections carry no number of their own, so both slots are written in order and
        // with the same content.
        for (int slot = 0; slot < 2; ++slot)
            session.appendChild(juce::ValueTree("SLOT_FIELDS"), nullptr);
        for (int slot = 0; slot < 2; ++slot)
        {
            juce::ValueTree params("PARAMS");
            params.appendChild(param("trigger1Trim", 1.5), nullptr);
            params.appendChild(param("bus3Vol", 0.5), nullptr);
            juce::ValueTree slotParams("SLOT_PARAMS");
            slotParams.appendChild(params, nullptr);
            session.appendChild(slotParams, nullptr);
        }
        juce::MemoryBlock block;
        juce::MemoryOutputStream out(block, false);
        session.writeToStream(out);
        // The stream may grow the block beyond what it has written. flush() trims it to the real
        // length, which getSize() then passes on.
        out.flush();
        p.setStateInformation(block.getData(), (int)block.getSize());

        auto& state = p.pluginState();
        EXPECT_EQ(p.parameters().bypass->get(), c.bypassAfter);
        for (int slot = 0; slot < 2; ++slot)
        {
            const auto fields = state.slotFieldTree(slot);
            const auto trims = drums::Tweaks::fromJson(fields.getProperty("tweaks").toString()).trims;
            // Old names count from one and the new keys from zero, so "trigger1Trim" becomes "@0".
            // count() is tested first because at() throws when the key is missing, as it is for
            // schemas 5 and 6.
            EXPECT_EQ(trims.count("@0") == 1 && trims.at("@0") == 1.5f, c.tweaksMoved) << slot;
            EXPECT_EQ(fields.getProperty("mixLegacy").toString().contains("\"bus3Vol\":0.5"), c.mixMoved) << slot;
            const auto stored = state.slotParameterTree(slot);
            // A move and not a copy: once the value is in mixLegacy it must be gone from the
            // slot's parameters, and where nothing moved it must still be there.
            EXPECT_EQ(stored.getChildWithProperty("id", "bus3Vol").isValid(), ! c.mixMoved) << slot;
        }
    }
}

TEST_F(DrumProcessorPresets, OlderPresetBodiesMoveTheirOldParametersBeforeTheyApply)
{
    struct Case
    {
        int schema;
        bool moved;
    };
    // The limit lies between 4 and 5, as it does for the trims and volumes in sessions.
    for (const auto& c : {Case{3, true}, Case{4, true}, Case{5, false}, Case{6, false}})
    {
        SCOPED_TRACE(c.schema);
        PresetProcessor p(product());
        auto body = bodyWith("Kit A", "old");
        body.setProperty("schemaVersion", c.schema, nullptr);
        juce::ValueTree params("PARAMS");
        params.appendChild(param("trigger2Trim", -3.0), nullptr);
        params.appendChild(param("piece1Vol", 0.25), nullptr);
        body.appendChild(params, nullptr);
        // The same file is overwritten in each round, and each round loads it with a new
        // processor.
        write(userFile("Old"), presetFile(body));

        ASSERT_EQ(p.presetManager().load(PresetId::parse("user:Old")), 0);
        auto& state = p.pluginState();
        // Read from the live settings and not from the body, so the values must have been moved
        // before the preset was applied.
        const auto trims = drums::Tweaks::fromJson(state.tweaks.get()).trims;
        EXPECT_EQ(trims.count("@1") == 1 && trims.at("@1") == -3.0f, c.moved);
        EXPECT_EQ(state.mixLegacy.get().contains("\"piece1Vol\""), c.moved) << state.mixLegacy.get();
        EXPECT_EQ(state.lane.get(), "old");
    }
}

// Calls the migration directly on a body that has nowhere to put the moved values. The schema
// comes in as the argument 4; the body itself has no version property.
TEST_F(DrumProcessorPresets, PresetMigrationCreatesFieldsWhenTheBodyHasNone)
{
    PresetProcessor p(product());
    juce::ValueTree body("TAVU_DRUMS_PRESET");
    juce::ValueTree params("PARAMS");
    params.appendChild(param("trigger1Trim", 2.0), nullptr);
    params.appendChild(param("output", -6.0), nullptr);
    body.appendChild(params, nullptr);
    // Works on the body in place. A ValueTree is a handle to shared data, so params, taken before
    // the call, shows the result as well.
    p.migratePreset(4, body);
    const auto fields = body.getChildWithName("FIELDS");
    ASSERT_TRUE(fields.isValid());
    EXPECT_EQ(drums::Tweaks::fromJson(fields.getProperty("tweaks").toString()).trims.at("@0"), 2.0f);
    // A trim was the one old parameter here. With no old volume to move, the mix field is not
    // created, not even empty.
    EXPECT_FALSE(fields.hasProperty("mixLegacy"));
    ASSERT_EQ(params.getNumChildren(), 1); // what is not legacy stays
    EXPECT_EQ(params.getChild(0).getProperty("id").toString(), "output");
}

} // namespace
} // namespace halvek::test
