/*
 * Checks the way from mix JSON to a MixSetup and back. parseMixSetup flattens the nested objects
 * into maps keyed by control id, and mixSetupText nests those keys again on one line.
 * storeMixValue puts a single value into a MixVariant under similar limits and reports whether it
 * took it.
 */
#include "mixer/MixSetup.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{

TEST(MixSetup, ValuesAreRoundedSnappedAndWrittenBack)
{
    // The kick's solo and output, the snare's pan, the return's sends and the bus volume under
    // "setup" are dropped in parsing. Setup and mic numbers are rounded to four decimals rather
    // than to the control's step, so pitch 0.12345 becomes 0.1235 and the mic's -3.000049 becomes
    // -3.
    const auto setup = parseMixSetup(
        R"({"Mixed":{"master":{"volume":-3.123456},"buses":{"kick":{"volume":20,"mute":0.7,"solo":1,"output":3,)"
        R"("sends":{"room":{"level":-6,"pre":1}}}},"pieces":{"snare":{"sends":{"room":-12},"pan":0.5}},)"
        R"("returns":{"room":{"volume":-4,"sends":{"hall":-3}}},"mics":{"snare.top":-3.000049}},)"
        R"("setup":{"piece:snare.pitch":0.12345,"bus:kick.volume":-3,"piece:snare.phase":true}})");
    const std::map<std::string, float> expected{
        {"master.volume", -3.1f},      {"bus:kick.volume", 12.0f},      {"bus:kick.mute", 1.0f},
        {"bus:kick.send:room", -6.0f}, {"bus:kick.sendPre:room", 1.0f}, {"piece:snare.send:room", -12.0f},
        {"return:room.volume", -4.0f},
    };
    // The loop looks up expected keys, so without the size check an extra key would go unnoticed.
    ASSERT_EQ(setup.mixed.values.size(), expected.size());
    for (const auto& [key, value] : expected)
        EXPECT_NEAR(setup.mixed.values.at(key), value, 1e-5f) << key;
    EXPECT_EQ(setup.setup.size(), 2u);
    EXPECT_FLOAT_EQ(setup.setup.at("piece:snare.pitch"), 0.1235f);
    EXPECT_EQ(setup.setup.at("piece:snare.phase"), 1.0f);
    EXPECT_FLOAT_EQ(setup.mixed.mics.at("snare.top"), -3.0f);
    EXPECT_TRUE(setup.natural.empty());

    // Switches under "Mixed" are written as booleans, but in "setup" as numbers, so phase is 1.0.
    // The empty natural variant is left out.
    EXPECT_EQ(mixSetupText(setup),
              R"({"Mixed": {"master": {"volume": -3.1}, "buses": {"kick": {"mute": true, "sends": {"room": )"
              R"({"level": -6.0, "pre": true}}, "volume": 12.0}}, "pieces": {"snare": {"sends": {"room": -12.0}}}, )"
              R"("returns": {"room": {"volume": -4.0}}, "mics": {"snare.top": -3.0}}, "setup": )"
              R"({"piece:snare.phase": 1.0, "piece:snare.pitch": 0.1235}})");
}

TEST(MixSetup, RoundTripKeepsEverything)
{
    MixSetup setup;
    // The bus name "oh.l" has a dot of its own, so the name must be split from the control at the
    // last dot.
    setup.mixed.values = {{"bus:oh.l.pan", -0.25f}, {"bus:oh.l.hold", 223.0f}, {"piece:kick.mute", 1.0f}};
    setup.mixed.mics = {{"kick.in", -2.5f}};
    setup.mixed.inserts = juce::JSON::parse(R"({"master":[{"type":"tape"}]})");
    setup.natural.values = {{"master.volume", -6.0f}};
    setup.setup = {{"master.link:toms", 1.0f}};
    const auto text = mixSetupText(setup);
    EXPECT_FALSE(text.containsChar('\n'));
    const auto back = parseMixSetup(text);
    EXPECT_EQ(back.mixed.values, setup.mixed.values);
    EXPECT_EQ(back.mixed.mics, setup.mixed.mics);
    EXPECT_EQ(juce::JSON::toString(back.mixed.inserts, true), juce::JSON::toString(setup.mixed.inserts, true));
    EXPECT_EQ(back.natural.values, setup.natural.values);
    EXPECT_EQ(back.setup, setup.setup);
    EXPECT_EQ(mixSetupText(back), text);
}

TEST(MixSetup, EmptyOrDamagedTextGivesAnEmptySetup)
{
    // Covers no text, cut-off JSON, a wrong root type and members of the wrong type.
    for (const char* text : {"", "{", "[1,2]", "\"Mixed\"", R"({"Mixed":3,"setup":[1]})"})
    {
        const auto setup = parseMixSetup(text);
        EXPECT_TRUE(setup.mixed.empty()) << text;
        EXPECT_TRUE(setup.natural.empty()) << text;
        EXPECT_TRUE(setup.setup.empty()) << text;
    }
    EXPECT_EQ(mixSetupText({}), R"({"Mixed": {}})");
}

TEST(MixSetup, StoreMixValueTakesOnlyPerFlavourControls)
{
    MixVariant variant;
    // 3.14159 snaps to the 0.1 step and the switch value 0.4 becomes 0. Refused ids leave the map
    // alone, hence two entries.
    EXPECT_TRUE(storeMixValue(variant, "bus:kick.volume", 3.14159f));
    EXPECT_TRUE(storeMixValue(variant, "bus:kick.env", 0.4f));
    EXPECT_FALSE(storeMixValue(variant, "bus:kick.solo", 1.0f));
    EXPECT_FALSE(storeMixValue(variant, "bus:kick.output", 1.0f));
    EXPECT_FALSE(storeMixValue(variant, "piece:kick.pitch", 1.0f));
    EXPECT_FALSE(storeMixValue(variant, "bus:kick", 1.0f));
    EXPECT_EQ(variant.values.size(), 2u);
    EXPECT_NEAR(variant.values.at("bus:kick.volume"), 3.1f, 1e-5f);
    EXPECT_EQ(variant.values.at("bus:kick.env"), 0.0f);
}

} // namespace
} // namespace halvek::drums
