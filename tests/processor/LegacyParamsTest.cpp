/*
 * Checks how old mixer parameters are taken out of a saved parameter tree: ids that match the
 * legacy grammar are removed and returned as one JSON object, and the others stay where they are.
 * The first test covers the extraction, the second the id grammar it depends on.
 */
#include "processor/LegacyParams.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvek::test
{
namespace
{

juce::ValueTree paramsWith(const std::vector<std::pair<juce::String, juce::var>>& entries)
{
    juce::ValueTree tree("PARAMS");
    for (const auto& [id, value] : entries)
        tree.appendChild(juce::ValueTree("PARAM", {{"id", id}, {"value", value}}), nullptr);
    return tree;
}

TEST(LegacyParams, MixerIdsLeaveTheTreeAsOneJsonObject)
{
    auto tree = paramsWith({{"bus2Vol", 0.75},
                            {"piece1Pan", 0.125},
                            {"auto01", 0.5},
                            {"return1Out", 3},
                            {"master", 0.1 + 0.2},
                            {"bus2Vol", 0.5}});
    // The tree is changed in place. Of the two bus2Vol entries the first value, 0.75, is kept and
    // both are removed; 0.1 + 0.2 is written as 0.3, and the object's keys do not follow the order
    // of the tree.
    const auto json = extractLegacyParams(tree);
    ASSERT_EQ(tree.getNumChildren(), 1);
    EXPECT_EQ(tree.getChild(0)["id"].toString(), "auto01");
    EXPECT_EQ(json, R"({"bus2Vol":0.75,"master":0.3,"return1Out":3,"piece1Pan":0.125})");
    const auto parsed = juce::JSON::parse(json);
    EXPECT_DOUBLE_EQ((double)parsed["bus2Vol"], 0.75);

    auto current = paramsWith({{"output", 0.0}, {"rules", "Natural"}, {"bypass", 1.0}});
    // Without a legacy id the result is an empty string, not an empty object, and the tree keeps
    // its children.
    EXPECT_EQ(extractLegacyParams(current), "");
    EXPECT_EQ(current.getNumChildren(), 3);
}

TEST(LegacyParams, IdGrammar)
{
    struct Case
    {
        const char* id;
        bool legacy;
    };
    // Numbers have limits that differ by kind: bus12 is accepted, return12 and Send12 are not. The
    // whole id must match, so a trailing space or a missing number rejects it.
    for (const auto& c : std::vector<Case>{{"master", true},
                                           {"bus12Width", true},
                                           {"piece3Send2Pre", true},
                                           {"piece3Send12", false},
                                           {"return1Mute", true},
                                           {"return1Pan", false},
                                           {"return12Vol", false},
                                           {"bus3Vol ", false},
                                           {"busVol", false},
                                           {"masterVol", false},
                                           {"auto01", false},
                                           {"doubleKick", false}})
        EXPECT_EQ(isLegacyParameterId(c.id), c.legacy) << c.id;
}

} // namespace
} // namespace halvek::test
