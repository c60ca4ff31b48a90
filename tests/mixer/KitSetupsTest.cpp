/*
 * Checks how the mixes, setups and preset names of several kits are stored as one JSON text and
 * read back. Setups go through writeKitSetups and readKitSetups; the first test runs the full
 * circle, the second pins the exact layout, and the third feeds in damaged text.
 */
#include "mixer/KitSetups.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{

TEST(KitSetups, RoundTripKeepsEveryKitAndPreset)
{
    KitSetups setups;
    setups.liveNatural = true;
    // These decibel and switch values are exact in binary and need at most two decimals, so they
    // survive the writer's rounding and can be compared for equality.
    setups.kits["Dorv Studio"].mixed.values = {{"bus:kick.volume", -3.5f}, {"piece:snare.mute", 1.0f}};
    setups.kits["Dorv Studio"].mixed.mics = {{"snare.top", -1.25f}};
    setups.kits["Dorv Studio"].natural.values = {{"master.volume", -6.0f}};
    setups.kits["Dorv Studio"].setup = {{"piece:snare.pitch", 0.5f}};
    // The quotes in the name have to be escaped in the JSON key and restored by the reader.
    setups.kits["Jazz \"Brushes\""].mixed.inserts = juce::JSON::parse(R"({"master":[{"type":"tape"}]})");
    setups.presets["Dorv Studio"] = "factory:Rock/Big Room.tdpreset";

    const auto text = writeKitSetups(setups);
    EXPECT_FALSE(text.containsChar('\n'));
    const auto back = readKitSetups(text);
    EXPECT_TRUE(back.liveNatural);
    ASSERT_EQ(back.kits.size(), 2u);
    const auto& studio = back.kits.at("Dorv Studio");
    EXPECT_EQ(studio.mixed.values, setups.kits["Dorv Studio"].mixed.values);
    EXPECT_EQ(studio.mixed.mics, setups.kits["Dorv Studio"].mixed.mics);
    EXPECT_EQ(studio.natural.values, setups.kits["Dorv Studio"].natural.values);
    EXPECT_EQ(studio.setup, setups.kits["Dorv Studio"].setup);
    // Compared as text because juce::var treats two objects as equal only when they are the same
    // object.
    EXPECT_EQ(juce::JSON::toString(back.kits.at("Jazz \"Brushes\"").mixed.inserts, true),
              R"({"master": [{"type": "tape"}]})");
    EXPECT_EQ(back.presets, setups.presets);
    EXPECT_EQ(writeKitSetups(back), text);
}

TEST(KitSetups, WrittenLayout)
{
    // Presets are left out when there are none, while "kits" is written even when empty.
    EXPECT_EQ(writeKitSetups({}), R"({"version": 1, "live": "Mixed", "kits": {}})");

    KitSetups setups;
    setups.kits["A"].mixed.values = {{"master.volume", -3.123456f}};
    setups.presets["B"] = "user:Mine.tdpreset";
    // The flat key "master.volume" is split at the dot into nested objects, and -3.123456 is
    // rounded to four decimals. The empty Natural mix and setup are not written.
    EXPECT_EQ(writeKitSetups(setups), R"({"version": 1, "live": "Mixed", "kits": {"A": {"Mixed": {"master": )"
                                      R"({"volume": -3.1235}}}}, "presets": {"B": "user:Mine.tdpreset"}})");
}

TEST(KitSetups, DamagedInputReadsWhatItCan)
{
    struct Case
    {
        const char* json;
        bool liveNatural;
        std::vector<std::string> kits;
        std::vector<std::string> presets;
    };
    // Only the exact spelling "Natural" selects that mix. A kit whose value is unusable still
    // counts by name, and a version that is text does not stop the reading.
    const std::vector<Case> cases{
        {"", false, {}, {}},
        {"{\"kits\":{\"A\":", false, {}, {}},
        {"[1,2,3]", false, {}, {}},
        {"\"Natural\"", false, {}, {}},
        {R"({"live":"natural","kits":[1],"presets":"x"})", false, {}, {}},
        {R"({"live":"Natural","kits":{"A":3,"B":{"Mixed":[]}},"presets":{"A":7}})", true, {"A", "B"}, {"A"}},
        {R"({"version":"nine","kits":{"A":{"Mixed":{"master":{"volume":"loud"}}}}})", false, {"A"}, {}},
    };
    for (const auto& c : cases)
    {
        const auto setups = readKitSetups(c.json);
        EXPECT_EQ(setups.liveNatural, c.liveNatural) << c.json;
        std::vector<std::string> kits, presets;
        for (const auto& [name, setup] : setups.kits)
        {
            kits.push_back(name);
            // Names may survive the damage, but none of these cases holds a usable value.
            EXPECT_TRUE(setup.mixed.empty() && setup.natural.empty() && setup.setup.empty()) << c.json;
        }
        for (const auto& entry : setups.presets)
            presets.push_back(entry.first);
        EXPECT_EQ(kits, c.kits) << c.json;
        EXPECT_EQ(presets, c.presets) << c.json;
    }
    // A preset that is a number is kept as its text.
    EXPECT_EQ(readKitSetups(R"({"presets":{"A":7}})").presets.at("A"), "7");
}

} // namespace
} // namespace halvek::drums
