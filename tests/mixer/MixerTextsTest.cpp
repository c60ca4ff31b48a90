// The mixer's JSON texts (insert chains, mixes, kit setups, tweaks, embedded assets) come from presets and
// sessions that anyone may have written: hostile ones read as nothing instead of crashing.
#include "mixer/InsertChains.h"
#include "mixer/KitSetups.h"
#include "mixer/MixSetup.h"
#include "mixer/Tweaks.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace halvek::drums
{
namespace
{
juce::String deepArrays(int levels)
{
    return juce::String::repeatedString("[", levels) + juce::String::repeatedString("]", levels);
}

juce::String deepInObject(const juce::String& key, int levels)
{
    return "{\"" + key + "\": " + deepArrays(levels) + "}";
}
} // namespace

TEST(MixerTexts, DeeplyNestedTextReadsAsNothing)
{
    const int levels = 100000;
    const juce::String texts[] = {deepArrays(levels), deepInObject("master", levels), deepInObject("Mixed", levels),
                                  deepInObject("kits", levels), deepInObject("trims", levels)};
    for (const auto& text : texts)
    {
        SCOPED_TRACE(text.substring(0, 20).toStdString());
        EXPECT_TRUE(chainFromJson(text).empty());
        EXPECT_TRUE(parseMixSetup(text).mixed.empty());
        EXPECT_TRUE(readKitSetups(text).kits.empty());
        EXPECT_EQ(Tweaks::fromJson(text), TweaksData{});
        EXPECT_TRUE(Tweaks::curvesFromJson(text).empty());
        AssetStore store;
        readEmbeddedAssets(store, text);
        EXPECT_TRUE(store.assets.empty());
    }
}

TEST(MixerTexts, IntegersOfTwentyDigitsReadAsNumbers)
{
    // The framework's reader overflows a signed integer on these; the values are defined now.
    const auto chains = chainFromJson(R"({"master": [{"uid": 12345678901234567890, "type": "tape", )"
                                      R"("params": {"drive": 99999999999999999999}}]})");
    ASSERT_EQ(chains.at("master").size(), 1u);
    EXPECT_EQ(chains.at("master")[0].type, "tape");
    EXPECT_EQ(chains.at("master")[0].uid, INT64_MAX);
    EXPECT_EQ(chains.at("master")[0].params.at("drive"), 1e20f);

    const auto setup = parseMixSetup(R"({"Mixed": {"mics": {"kick.in": -9223372036854775809}}})");
    EXPECT_EQ(setup.mixed.mics.size(), 1u);
}
} // namespace halvek::drums
