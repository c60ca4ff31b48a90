/*
 * Writes the active slot of a state as a preset body with writePreset, alters or wraps that body,
 * and reads it back with readPreset. PresetState gives its parameters different traits, and these
 * decide which of them enter the PARAMS child next to FIELDS. A body that is accepted changes only
 * the values it holds and that fit, as one undo step. A refused body returns false and leaves
 * values, history and observers untouched. The later tests cover migration, the order of
 * notifications and the way through the XML file.
 */
#include "StateFixture.h"

#include "library/PresetSpec.h"
#include "platform/TreeIO.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvek::test
{
namespace
{

// A plug-in state whose parameters cover every preset case: two in presets (a level and a choice), one per slot
// but out of presets, and a transient one.
struct PresetState
{
    juce::AudioParameterFloat level{juce::ParameterID{"level", 1}, "Level",
                                    juce::NormalisableRange<float>(-60.0f, 12.0f), 0.0f};
    juce::AudioParameterChoice rules{juce::ParameterID{"rules", 1}, "Rules",
                                     juce::StringArray{"Classic", "Natural", "Monophonic"}, 1};
    juce::AudioParameterFloat width{juce::ParameterID{"width", 1}, "Width", juce::NormalisableRange<float>(0.0f, 1.0f),
                                    0.5f};
    juce::AudioParameterFloat meter{juce::ParameterID{"meter", 1}, "Meter", juce::NormalisableRange<float>(0.0f, 1.0f),
                                    0.0f};
    ParamSet set{nullptr, "PARAMS"};
    // Declared after the parameters and the set, so it is destroyed before them.
    drums::PluginState state{"TAVU_DRUMS"};

    PresetState()
    {
        const auto inPreset = Traits::slot().preset().undo();
        set.add(level, ParamSet::plain, inPreset, defaultOf(level));
        // The default is normalised: index 1 of three choices is 1 / 2 = 0.5, the same choice the
        // parameter starts with.
        set.add(rules, ParamSet::choice, inPreset, 0.5f);
        // Without the preset trait the width still belongs to a slot and to undo, but a preset
        // neither stores nor changes it.
        set.add(width, ParamSet::plain, Traits::slot().undo(), defaultOf(width));
        set.add(meter, ParamSet::plain, Traits::transientValue(), defaultOf(meter));
        state.attachParameters(set);
    }

    // Takes decibels and normalises them over the 72 dB range, so 3 dB becomes 63 / 72 = 0.875.
    void setLevel(float db) { level.setValueNotifyingHost(level.convertTo0to1(db)); }
    void setRules(int index) { rules.setValueNotifyingHost(rules.convertTo0to1((float)index)); }
    // Needs no conversion, because the range 0 to 1 makes plain and normalised values equal.
    void setWidth(float w) { width.setValueNotifyingHost(w); }
};

// Keeps the stored order, so a comparison checks the sequence of the properties as well as their
// names.
juce::StringArray propertyNames(const juce::ValueTree& tree)
{
    juce::StringArray names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.add(tree.getPropertyName(i).toString());
    return names;
}

juce::StringArray childIds(const juce::ValueTree& tree)
{
    juce::StringArray ids;
    for (const auto& child : tree)
        ids.add(child["id"].toString());
    return ids;
}

// Builds one parameter entry by hand. The value is a var, so a test can pass a number or the text
// that XML would give.
juce::ValueTree param(const juce::String& id, const juce::var& value)
{
    juce::ValueTree p("PARAM");
    p.setProperty("id", id, nullptr);
    p.setProperty("value", value, nullptr);
    return p;
}

TEST(StatePresets, BodyHoldsPresetFieldsAndPresetParametersOnly)
{
    PresetState f;
    f.state.kitName.set("Dorv Grande");
    f.state.lane.set("lane text");
    f.state.curves.set("not in presets");
    f.state.solo.set("snare");
    f.setLevel(0.1f);
    f.setRules(2);

    const auto body = f.state.writePreset();
    EXPECT_EQ(body.getType().toString(), "TAVU_DRUMS_PRESET");
    EXPECT_EQ((int)body["schemaVersion"], 6);
    ASSERT_EQ(body.getNumChildren(), 2);
    const auto fields = body.getChild(0);
    EXPECT_EQ(fields.getType().toString(), "FIELDS");
    // The list is exact, so it also proves that curves and solo stay out although both were set
    // above.
    EXPECT_EQ(propertyNames(fields), (juce::StringArray{"kitName", "kitPath", "variants", "inserts", "embeddedAssets",
                                                        "tweaks", "mix", "mixLegacy", "userSamples", "lane"}));
    EXPECT_EQ(fields["kitName"].toString(), "Dorv Grande");
    EXPECT_EQ(fields["lane"].toString(), "lane text");
    EXPECT_EQ(fields["kitPath"].toString(), ""); // never written: its default

    const auto params = body.getChild(1);
    EXPECT_EQ(params.getType().toString(), "PARAMS");
    EXPECT_EQ(childIds(params), (juce::StringArray{"level", "rules"}));
    // A choice is stored by its name, not by its index.
    EXPECT_EQ(params.getChild(1)["value"].toString(), "Monophonic");
    // The level is written as the shortest number that reads back to the parameter's float.
    const auto level = params.getChild(0)["value"];
    ASSERT_TRUE(level.isDouble());
    EXPECT_EQ((float)(double)level, f.level.get());
    EXPECT_EQ((double)level, platform::floatAsDouble(f.level.get()));
    // Widening 0.1f directly gives 0.10000000149011612. The limit of 12 characters tells such a
    // value from a short one.
    EXPECT_LE(platform::numberText((double)level).length(), 12);
}

TEST(StatePresets, ReadingRestoresPresetValuesAsOneUndoStep)
{
    PresetState a;
    a.state.kitName.set("Kit A");
    a.state.lane.set("lane A");
    a.setLevel(-12.0f);
    a.setRules(0);
    const auto body = a.state.writePreset();

    PresetState b;
    b.state.kitName.set("Kit B");
    b.state.curves.set("curves B");
    b.state.solo.set("kick");
    b.setLevel(3.0f);
    b.setRules(2);
    b.setWidth(0.25f);
    // Counted after the setup edits, so the check below does not depend on how many steps they
    // made.
    const int steps = b.state.undoCount(0);

    ASSERT_TRUE(b.state.readPreset(body));
    EXPECT_EQ(b.state.kitName.get(), "Kit A");
    EXPECT_EQ(b.state.lane.get(), "lane A");
    EXPECT_NEAR(b.level.get(), -12.0f, 1e-4f);
    EXPECT_EQ(b.rules.getIndex(), 0);
    // Session-only fields and parameters outside presets keep their values.
    EXPECT_EQ(b.state.curves.get(), "curves B");
    EXPECT_EQ(b.state.solo.get(), "kick");
    EXPECT_EQ(b.width.get(), 0.25f);
    EXPECT_EQ(b.state.undoCount(0), steps + 1);
    // The newest step is last, so the old count is its index. A preset read leaves its step
    // unnamed.
    EXPECT_EQ(b.state.undoNames(0)[steps], "");

    // A single undo must bring back fields and parameters together. The lane returns to empty
    // because this state never set it.
    ASSERT_EQ(b.state.undo(), 1);
    EXPECT_EQ(b.state.kitName.get(), "Kit B");
    EXPECT_EQ(b.state.lane.get(), "");
    EXPECT_NEAR(b.level.get(), 3.0f, 1e-4f);
    EXPECT_EQ(b.rules.getIndex(), 2);

    // Applying what is already there takes no step.
    const auto same = b.state.writePreset();
    // The body was just written from this state, so every value in it equals the live one.
    const int now = b.state.undoCount(0);
    ASSERT_TRUE(b.state.readPreset(same));
    EXPECT_EQ(b.state.undoCount(0), now);
}

TEST(StatePresets, AbsentValuesAndUnknownIdsLeaveTheStateAlone)
{
    PresetState f;
    f.state.lane.set("kept lane");
    f.state.kitName.set("Old");
    f.setLevel(-3.0f);
    f.setWidth(0.75f);

    juce::ValueTree body("TAVU_DRUMS_PRESET");
    juce::ValueTree fields("FIELDS");
    fields.setProperty("kitName", "New", nullptr);
    // The solo field exists in the state but lacks the preset trait, so the entry is skipped even
    // though its name is known.
    fields.setProperty("solo", "not a preset field", nullptr);
    body.appendChild(fields, nullptr);
    juce::ValueTree params("PARAMS");
    params.appendChild(param("nope", 1.0), nullptr);
    params.appendChild(param("width", 0.1), nullptr); // not in presets
    params.appendChild(param("meter", 0.9), nullptr); // transient
    params.appendChild(param("rules", "Classic"), nullptr);
    params.appendChild(param("level", "-6.5"), nullptr); // text, as XML gives it
    body.appendChild(params, nullptr);

    // Entries that cannot be used are passed over one by one. They do not make the whole body
    // fail.
    ASSERT_TRUE(f.state.readPreset(body));
    EXPECT_EQ(f.state.kitName.get(), "New");
    EXPECT_EQ(f.state.lane.get(), "kept lane");
    EXPECT_EQ(f.state.solo.get(), "");
    EXPECT_NEAR(f.level.get(), -6.5f, 1e-4f);
    EXPECT_EQ(f.rules.getIndex(), 0);
    EXPECT_EQ(f.width.get(), 0.75f);
    EXPECT_EQ(f.meter.get(), 0.0f);
}

TEST(StatePresets, AValueThatDoesNotFitItsFieldsTypeLeavesTheFieldAlone)
{
    PresetState f;
    const auto inPreset = Traits::slot().preset().undo();
    // These fields join the state for this test only. Being declared after it, they are destroyed
    // first.
    Field<int> count{f.state, "count", 3, inPreset};
    Field<bool> flag{f.state, "flag", true, inPreset};
    Field<float> amount{f.state, "amount", 0.5f, inPreset};

    struct Case
    {
        // The inputs are vars, so a row can hold native values or texts.
        juce::var count, flag, amount;
        int expectedCount;
        bool expectedFlag;
        float expectedAmount;
    };
    // A value is taken only if the whole text fits the type: " 9 " gives 9, but "7.5" is no
    // integer and leaves 3. "nan" and "1e999" are not finite numbers, so the amount stays 0.5.
    const Case cases[] = {
        {"7", "0", "0.25", 7, false, 0.25f}, // texts as XML gives them
        {8, false, 0.75, 8, false, 0.75f},     {"seven", "maybe", "a lot", 3, true, 0.5f},
        {"7.5", "yes", "nan", 3, true, 0.5f},  {"", "", "1e999", 3, true, 0.5f},
        {" 9 ", "true", "-2", 9, true, -2.0f},
    };
    for (const auto& c : cases)
    {
        // Each row starts from the same values, so a field left alone shows these and not the
        // result of the row before.
        count.set(3);
        flag.set(true);
        amount.set(0.5f);
        auto body = f.state.writePreset();
        // A ValueTree is a handle to shared data, so the changes made through fields appear in
        // body.
        auto fields = body.getChildWithName("FIELDS");
        fields.setProperty("count", c.count, nullptr);
        fields.setProperty("flag", c.flag, nullptr);
        fields.setProperty("amount", c.amount, nullptr);
        // A misfit affects its own field only, so the read still succeeds.
        ASSERT_TRUE(f.state.readPreset(body));
        EXPECT_EQ(count.get(), c.expectedCount) << c.count.toString();
        EXPECT_EQ(flag.get(), c.expectedFlag) << c.flag.toString();
        EXPECT_EQ(amount.get(), c.expectedAmount) << c.amount.toString();
    }
}

TEST(StatePresets, AnotherProductsBodyChangesNothing)
{
    PresetState f;
    int told = 0;
    f.state.onRestored = [&](int) { ++told; };
    f.state.addPresetObserver([&] { ++told; });
    f.state.addAfterReadObserver([&] { ++told; });
    auto body = f.state.writePreset();
    // Makes the body differ from the state, so that applying it by mistake would show.
    body.getChild(0).setProperty("kitName", "Other", nullptr);

    for (const auto& type : {"OTHER_PRESET", "TAVU_DRUMS_SESSION"})
    {
        juce::ValueTree other(type);
        // Copies everything except the type, which leaves the type name as the only reason to
        // refuse. The second name shares the state's prefix, and that is not enough either.
        other.copyPropertiesAndChildrenFrom(body, nullptr);
        EXPECT_FALSE(f.state.readPreset(other));
    }
    // An empty ValueTree has no type at all and is refused in the same way.
    EXPECT_FALSE(f.state.readPreset({}));
    EXPECT_EQ(f.state.kitName.get(), "");
    EXPECT_EQ(f.state.undoCount(0), 0);
    EXPECT_EQ(told, 0);
}

TEST(StatePresets, ABodyWithAJsonFieldTheReaderRefusesChangesNothing)
{
    PresetState f;
    int told = 0;
    f.state.addAfterReadObserver([&] { ++told; });
    f.state.mix.set("{\"Mixed\": {}}");
    auto body = f.state.writePreset();
    body.getChildWithName("FIELDS").setProperty("kitName", "Other", nullptr);
    // The brackets nest 100000 deep against a limit of 200. The kit name changed above must not
    // arrive either, which shows that a body is checked before any of it is applied.
    body.getChildWithName("FIELDS").setProperty(
        "mix", juce::String::repeatedString("[", 100000) + juce::String::repeatedString("]", 100000), nullptr);
    const int undoBefore = f.state.undoCount(0);

    EXPECT_FALSE(f.state.readPreset(body));
    EXPECT_EQ(f.state.lastReadRefusal(), "mix: nesting deeper than 200 levels");
    EXPECT_EQ(f.state.kitName.get(), "");
    EXPECT_EQ(f.state.mix.get(), "{\"Mixed\": {}}");
    EXPECT_EQ(f.state.undoCount(0), undoBefore);
    EXPECT_EQ(told, 0);

    EXPECT_FALSE(f.state.readPreset(juce::ValueTree("OTHER_PRESET")));
    // Each refusal replaces the reason of the one before.
    EXPECT_EQ(f.state.lastReadRefusal(), "not a preset body of this state");
}

TEST(StatePresets, OlderBodiesAreMigratedOnACopy)
{
    PresetState f;
    std::vector<int> versions;
    f.state.migratePreset = [&](int version, juce::ValueTree& body)
    {
        versions.push_back(version);
        // The body passed in has no FIELDS child, so the hook creates one. What it adds is then
        // read like any other field.
        body.getOrCreateChildWithName("FIELDS", nullptr).setProperty("tweaks", "{\"migrated\":true}", nullptr);
    };

    juce::ValueTree body("TAVU_DRUMS_PRESET");
    body.setProperty("schemaVersion", 4, nullptr);
    ASSERT_TRUE(f.state.readPreset(body));
    EXPECT_EQ(versions, std::vector<int>{4});
    EXPECT_EQ(f.state.tweaks.get(), "{\"migrated\":true}");
    EXPECT_EQ(body.getNumChildren(), 0); // the caller's body is left as it was

    // The current version, a newer one and a missing one all skip the hook. Only the 4 read above,
    // which is below the 6 that writePreset stores, reaches it.
    for (const auto& version : {juce::var(6), juce::var(7), juce::var()})
    {
        f.state.tweaks.set("{}");
        body = juce::ValueTree("TAVU_DRUMS_PRESET");
        if (! version.isVoid())
            body.setProperty("schemaVersion", version, nullptr);
        ASSERT_TRUE(f.state.readPreset(body));
        EXPECT_EQ(f.state.tweaks.get(), "{}") << version.toString();
    }
    EXPECT_EQ(versions, std::vector<int>{4});
}

// Writes to a log owned by the caller, so that its calls and those of the other observers end up
// in one sequence. The log must outlive the observer.
struct RecordingObserver : BulkEditObserver
{
    std::vector<juce::String>& log;
    explicit RecordingObserver(std::vector<juce::String>& l) : log(l) {}
    void begin(int kind) override { log.push_back("begin " + juce::String(kind)); }
    void end() override { log.push_back("end"); }
};

TEST(StatePresets, ObserversHearOfTheReadAfterTheEdit)
{
    PresetState f;
    // Switches before any observer is attached, so the log holds the read alone. Using slot 1 also
    // shows that the reported slot and the history are those of the active slot.
    f.state.selectSlot(1);
    std::vector<juce::String> log;
    RecordingObserver bulk(log);
    f.state.exchangeBulkObserver(&bulk);
    f.state.onRestored = [&](int slot)
    {
        // The suffixes appear only if an edit or a bulk edit is still open. The plain "restored 1"
        // expected below therefore proves that both have ended.
        log.push_back("restored " + juce::String(slot) + (f.state.isEditOpen() ? " open" : "") +
                      (f.state.bulkDepth() > 0 ? " bulk" : ""));
    };
    f.state.addPresetObserver([&] { log.push_back("preset"); });
    f.state.addAfterReadObserver([&] { log.push_back("after read"); });
    f.state.addListener([&] { log.push_back("listener " + f.state.kitName.get()); });

    auto body = f.state.writePreset();
    body.getChild(0).setProperty("kitName", "Read", nullptr);
    ASSERT_TRUE(f.state.readPreset(body));
    f.state.exchangeBulkObserver(nullptr);
    // The listener runs inside the bulk edit and already sees the new kit name. The other three
    // follow once the bulk edit has ended.
    EXPECT_EQ(log,
              (std::vector<juce::String>{"begin 1", "listener Read", "end", "restored 1", "preset", "after read"}));
    EXPECT_EQ(f.state.undoCount(1), 1);
    EXPECT_EQ(f.state.undoCount(0), 0);
}

// A body saved as a preset file and read back through the file reader restores the same values: XML gives
// every value as text.
TEST(StatePresets, BodiesSurviveThePresetFile)
{
    PresetState a;
    a.state.kitName.set("Kit & <Co>");
    // A line break in an XML attribute survives only when it is escaped, and so do the & and < in
    // the kit name.
    a.state.variants.set("kick=A\nsnare=B");
    a.setLevel(-7.3f);
    a.setRules(2);

    // Wraps the body as a preset file does, with the format version and the product on the root.
    // The product is the same text as the tag given to the reader below.
    juce::ValueTree root("HALVEK_PRESET");
    root.setProperty("formatVersion", 1, nullptr);
    root.setProperty("product", "TAVU_DRUMS", nullptr);
    root.appendChild(a.state.writePreset(), nullptr);
    const auto text = platform::createXmlClassic(root)->toString().toStdString();

    PresetSpec spec;
    spec.presetTag = "TAVU_DRUMS";
    const auto read = spec.parsePreset(text.data(), text.size());
    ASSERT_EQ(read.status, 0);

    PresetState b;
    ASSERT_TRUE(b.state.readPreset(read.body));
    EXPECT_EQ(b.state.kitName.get(), "Kit & <Co>");
    EXPECT_EQ(b.state.variants.get(), "kick=A\nsnare=B");
    // Compares exactly, since the shortest number written for a float reads back as the same
    // float.
    EXPECT_EQ(b.level.get(), a.level.get());
    EXPECT_EQ(b.rules.getIndex(), 2);
}

} // namespace
} // namespace halvek::test
