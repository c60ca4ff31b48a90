/*
 * Checks how stored parameter values are turned back into live ones, both for a whole tree and for
 * a single id. The fixture offers parameters of several kinds: a choice, a level, a switch and a
 * transient one that must stay out of storage. Stored values are in real units or choice names, so
 * each read matches text or limits a number before it reaches the parameter. Unknown ids and
 * transient parameters are passed over without disturbing the rest.
 */
#include "StateFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvek::test
{
namespace
{

TEST(ParamsTree, ChoiceValuesAreReadByTextOrIndex)
{
    StateWithParams f;
    const auto* entry = f.set.entryFor("rules");
    ASSERT_NE(entry, nullptr);
    struct Case
    {
        juce::var stored;
        int expectedIndex; // 1 is the default
    };
    // An exact choice name wins; other text is trimmed and read as a number, with halves rounded
    // to the even index. An index outside 0 to 2 is not clamped but falls back to the default, 1,
    // as do unknown words. "natural" gets 1 that way and not by matching, since case counts.
    for (const auto& c : std::vector<Case>{{"Natural", 1},
                                           {"Monophonic", 2},
                                           {"2", 2},
                                           {" 0 ", 0},
                                           {"2.5", 2}, // halves to even
                                           {"0.5", 0},
                                           {"1.5", 2},
                                           {0.0, 0},
                                           {1.5, 2},
                                           {"", 0},
                                           {"7", 1},
                                           {"-1", 1},
                                           {"Loud", 1},
                                           {"natural", 1}})
    {
        // The function returns a normalised value, so index 2 of three choices arrives as 1.0 and
        // is converted back for the comparison.
        const float normalised = detail::normalisedFromStored(*entry, c.stored);
        EXPECT_EQ(juce::roundToInt(f.rules.convertFrom0to1(normalised)), c.expectedIndex) << c.stored.toString();
    }
}

TEST(ParamsTree, TreeRoundTripsStoredParametersOnly)
{
    StateWithParams f;
    auto* backend = f.state.parameterBackend();
    f.rules.setValueNotifyingHost(f.rules.convertTo0to1(2.0f));
    f.output.setValueNotifyingHost(f.output.convertTo0to1(-30.0f));
    // Moved away from its default so that the reads below would show if the tree had touched this
    // transient parameter.
    f.master.setValueNotifyingHost(0.25f);

    const auto tree = backend->toTree();
    EXPECT_EQ(tree.getType().toString(), "PARAMS");
    EXPECT_EQ(tree.getNumProperties(), 0);
    juce::StringArray ids;
    for (const auto& child : tree)
        ids.add(child["id"].toString());
    EXPECT_EQ(ids, (juce::StringArray{"bypass", "output", "rules"}));
    // Choices are stored by name and levels in decibels, so neither entry depends on the
    // normalised scale.
    EXPECT_EQ(tree.getChildWithProperty("id", "rules")["value"].toString(), "Monophonic");
    EXPECT_DOUBLE_EQ((double)tree.getChildWithProperty("id", "output")["value"], -30.0);

    // An older tree without "rules", a level above the range, an unknown id and a transient one.
    juce::ValueTree older("PARAMS");
    for (const auto& [id, value] :
         std::vector<std::pair<juce::String, juce::var>>{{"output", 20.0}, {"unknown", 1.0}, {"master", 1.0}})
        older.appendChild(juce::ValueTree("PARAM", {{"id", id}, {"value", value}}), nullptr);
    backend->fromTree(older);
    // 20 dB is limited to the top of the range. A parameter missing from the tree goes to its
    // default, not to its last value: rules was at 2 and becomes 1, while the master keeps its
    // 0.25 although the tree names it.
    EXPECT_FLOAT_EQ(f.output.get(), 12.0f);
    EXPECT_EQ(f.rules.getIndex(), 1);
    EXPECT_FLOAT_EQ(f.master.get(), 0.25f);
    EXPECT_FALSE(f.bypass.get());

    // The first tree is a snapshot, unaffected by the read in between, so it brings back both
    // earlier values.
    backend->fromTree(tree);
    EXPECT_FLOAT_EQ(f.output.get(), -30.0f);
    EXPECT_EQ(f.rules.getIndex(), 2);
}

TEST(ParamsTree, SettingByIdSkipsUnknownAndTransientParameters)
{
    StateWithParams f;
    auto* backend = f.state.parameterBackend();
    EXPECT_TRUE(backend->set("rules", "Classic"));
    EXPECT_EQ(f.rules.getIndex(), 0);
    // False tells the caller that nothing was set, whether the id is transient or unknown.
    EXPECT_FALSE(backend->set("master", 0.5));
    EXPECT_FALSE(backend->set("nothing", 0.5));
    // valueFor only computes what a stored value would become. It limits 99 to 12, rounds -12.04
    // to the 0.1 dB step and turns a choice name into its index; for an unknown id it hands the
    // number back unchanged.
    EXPECT_FLOAT_EQ(backend->valueFor("output", 99.0), 12.0f);
    EXPECT_FLOAT_EQ(backend->valueFor("output", -12.04), -12.0f);
    EXPECT_FLOAT_EQ(backend->valueFor("rules", "Monophonic"), 2.0f);
    EXPECT_FLOAT_EQ(backend->valueFor("nothing", 3.5), 3.5f);
    EXPECT_EQ(f.set.find("rules"), &f.rules);
    EXPECT_EQ(f.set.find("Rules"), nullptr);
    EXPECT_FLOAT_EQ(f.set.value("rules"), 0.0f); // "Classic", set above
    // Still 0 dB, which shows that the valueFor calls above did not write to the parameter.
    EXPECT_FLOAT_EQ(f.set.value("output"), 0.0f);
    EXPECT_FLOAT_EQ(f.set.value("nothing"), 0.0f);
    f.output.setValueNotifyingHost(f.output.convertTo0to1(-6.5f));
    EXPECT_FLOAT_EQ(f.set.value("output"), -6.5f);
}

} // namespace
} // namespace halvek::test
