/*
 * Checks the text form of mixer control ids, the tables and names built on them, and the
 * conversion of older mixes. An id is parsed into scope, name, kind and target and formatted back
 * to the same text. Chain keys and route targets use the same "bus:" and "return:" prefixes and
 * are resolved against a KitModel. The legacy tests turn numbered keys into such ids, using the
 * order of buses, pieces and returns in the kit.
 */
#include "mixer/MixerControlIds.h"
#include "kits/KitModel.h"
#include "mixer/LegacyMix.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvek::drums::mixer
{
namespace
{
// Sets just the id and the display name; the other fields keep the defaults of KitReturn.
KitReturn kitReturn(const std::string& id, const std::string& name)
{
    KitReturn r;
    r.id = id;
    r.name = name;
    return r;
}

TEST(MixerControlIds, ParseAndFormat)
{
    struct Case
    {
        // The defaults describe a master volume, so that case needs two fields. For invalid texts
        // the remaining fields are not looked at.
        std::string text;
        bool valid;
        ControlScope scope = ControlScope::master;
        std::string name = {};
        ControlKind kind = ControlKind::volume;
        std::string target = {};
    };
    // The scope ends at the first colon, so "bus:a:b.pan" names the bus "a:b", and the last dot
    // starts the kind, so "oh.l" stays whole. Case and trailing spaces matter. A kind also has to
    // suit its scope: pitch belongs to pieces, hold to buses, and a piece may have a send but no
    // sendPre.
    const std::vector<Case> cases{
        {"master.volume", true},
        {"master.output", true, ControlScope::master, "", ControlKind::output},
        {"master.link:toms", true, ControlScope::master, "", ControlKind::link, "toms"},
        {"master.link:", false},
        {"master.mute", false},
        {"master.pan", false},
        {"Master.volume", false},
        {"master.volume ", false},
        {"bus:.volume", false},
        {"bus:kick", false},
        {"buses:kick.volume", false},
        {"bus:oh.l.volume", true, ControlScope::bus, "oh.l", ControlKind::volume},
        {"bus:a:b.pan", true, ControlScope::bus, "a:b", ControlKind::pan},
        {"bus:kick.send:", false},
        {"bus:kick.sendPre:", false},
        {"bus:toms.send:reverb_long", true, ControlScope::bus, "toms", ControlKind::send, "reverb_long"},
        {"bus:toms.sendPre:room", true, ControlScope::bus, "toms", ControlKind::sendPre, "room"},
        {"piece:snare.send:room", true, ControlScope::piece, "snare", ControlKind::send, "room"},
        {"piece:snare.sendPre:room", false},
        {"return:room.send:hall", false},
        {"piece:snare.pan", false},
        {"return:room.solo", false},
        {"piece:snare.output", false},
        {"return:room.output", true, ControlScope::returnChannel, "room", ControlKind::output},
        {"piece:snare.mute", true, ControlScope::piece, "snare", ControlKind::mute},
        {"piece:snare.pitch", true, ControlScope::piece, "snare", ControlKind::pitch},
        {"bus:kick.pitch", false},
        {"bus:kick.hold", true, ControlScope::bus, "kick", ControlKind::hold},
        {"", false},
        {"bus:kick.Volume", false},
    };
    for (const auto& c : cases)
    {
        const auto id = parseControlId(c.text);
        // Stops the test at the first mismatch, because the checks below dereference the id.
        ASSERT_EQ(id.has_value(), c.valid) << c.text;
        if (! id)
            continue;
        // Comparing both ways matters: a parser and a formatter with the same mistake would still
        // give back the text, but not the expected fields.
        EXPECT_EQ(*id, (ControlId{c.scope, c.name, c.kind, c.target})) << c.text;
        EXPECT_EQ(formatControlId(*id), c.text);
    }
}

TEST(MixerControlIds, SpecsDisplayNamesAndChainKeys)
{
    const auto hold = controlSpec(ControlKind::hold);
    // The middle of the hold knob is not the middle of its range: it lies near the square root of
    // 50000, about 223.6. The attack knob reaches 100 at its middle.
    EXPECT_NEAR(hold.range.convertFrom0to1(0.5f), std::sqrt(50000.0f), 0.5f);
    EXPECT_NEAR(controlSpec(ControlKind::attack).range.convertFrom0to1(0.5f), 100.0f, 0.05f);
    EXPECT_TRUE(controlSpec(ControlKind::mute).isSwitch);
    EXPECT_FALSE(controlSpec(ControlKind::solo).perSetup);
    EXPECT_FALSE(controlSpec(ControlKind::pitch).legacyNormalised);
    EXPECT_EQ(controlSpec(ControlKind::send).defaultValue, -60.0f);
    EXPECT_EQ(controlKindName(ControlKind::sendPre), "sendPre:");
    // A number outside the enum must give an empty name instead of reading past a table.
    EXPECT_EQ(controlKindName((ControlKind)99), "");

    KitModel kit;
    kit.buses = {{"kick", "Kick", false, 0.0f}, {"snare", "Snare", false, 0.0f}};
    kit.returns = {kitReturn("room", "Room Reverb")};
    // The part after the colon is looked up among the kit's returns for its display name. An
    // unknown id such as "reverb_long" is shown as it is, so a send to a return the kit lacks
    // still has a label.
    EXPECT_EQ(sendDisplayName(kit, "sendPre:room"), "Room Reverb Send (Pre)");
    EXPECT_EQ(sendDisplayName(kit, "sendPre:reverb_long"), "reverb_long Send (Pre)");
    EXPECT_EQ(sendDisplayName(kit, "send:room"), "Room Reverb Send");
    EXPECT_EQ(sendDisplayName(kit, "env"), "Envelope");
    EXPECT_EQ(sendDisplayName(kit, "decay"), "Envelope Decay");
    EXPECT_EQ(sendDisplayName(kit, "volume"), "Volume");
    EXPECT_EQ(capitalise(""), "");
    std::vector<std::string> keys;
    // Chains are numbered buses first, then returns, then the master. With two buses and one
    // return, 0 and 1 are buses, 2 is the return, 3 is the master, and 4 is past the end and gives
    // an empty key.
    for (int i = 0; i <= 4; ++i)
        keys.push_back(chainKey(kit, i));
    EXPECT_EQ(keys, (std::vector<std::string>{"bus:kick", "bus:snare", "return:room", "master", ""}));

    // The prefix decides which list is searched, so "bus:room" fails although a return has that
    // id. Ids must match in full, as "return:roomy" shows.
    for (const auto& [text, target] : std::vector<std::pair<std::string, bool>>{{"master", true},
                                                                                {"bus:snare", true},
                                                                                {"return:room", true},
                                                                                {"bus:room", false},
                                                                                {"return:kick", false},
                                                                                {"return:roomy", false},
                                                                                {"piece:kick", false},
                                                                                {"Master", false},
                                                                                {"bus:", false}})
        EXPECT_EQ(resolveRouteTarget(kit, text), target) << text;
}

TEST(LegacyMix, OutputNumbersMapToCurrentOutputs)
{
    struct Case
    {
        int first, second, n, expected;
    };
    // Zero and negative numbers give 0. With {4, 0}, 3 becomes 4 but 4 gives 0, so a low number
    // moves up by one while it is below the first count. High numbers also depend on the second
    // count: 20 gives 9 with {4, 8} but 4 with {4, 0}.
    for (const auto& c : std::vector<Case>{{4, 8, 20, 9},
                                           {4, 0, 20, 4},
                                           {4, 0, 3, 4},
                                           {4, 0, 4, 0},
                                           {4, 8, 0, 0},
                                           {4, 8, -2, 0},
                                           {4, 2, 18, 3},
                                           {16, 0, 1, 2}})
        EXPECT_EQ(mapLegacyOutput({c.first, c.second}, c.n), c.expected) << c.n;
}

TEST(LegacyMix, LegacyValuesBecomeControlsOfTheLoadedKit)
{
    KitModel kit;
    kit.buses = {{"kick", "Kick", false, 0.0f}, {"snare", "Snare", false, 0.0f}};
    kit.pieces.resize(1);
    kit.pieces[0].id = "snare_top";
    // Numbers in legacy keys start at 1, so bus2 is the snare. Keys that point past the kit, such
    // as bus9Vol, are ignored, and so is the index with twenty digits, which would not fit an
    // integer.
    const juce::String legacy = R"({"master":0.5,"bus2Vol":0.25,"bus1Mute":0.7,"bus1Solo":0.4,"bus2Solo":1,)"
                                R"("bus2Send1Pre":1,"piece1Pan":0.3,"piece1Pitch":-2.5,"bus9Vol":1,"bus2Out":3,)"
                                R"("return1Out":2,"bus99999999999999999999Vol":1})";
    LegacyMixValues values;
    std::set<std::string> solo;
    std::map<std::string, int> outputs;
    applyLegacyMix(kit, legacy, {4, 0}, values, solo, outputs);

    // Normalised volumes are spread over -60 to 12 dB: 0.5 gives -60 + 0.5 * 72 = -24, and 0.25
    // gives -42.
    EXPECT_EQ(values.converted, (std::map<std::string, float>{
                                    {"master.volume", -24.0f}, {"bus:snare.volume", -42.0f}, {"bus:kick.mute", 1.0f}}));
    // Pitch is kept apart because its legacy value is not normalised and is taken unchanged.
    EXPECT_EQ(values.raw, (std::map<std::string, float>{{"piece:snare_top.pitch", -2.5f}}));
    EXPECT_EQ(solo, std::set<std::string>{"snare"});
    // The legacy output 3 becomes 4 through the mapping for {4, 0}. return1Out yields nothing
    // while the kit has no returns.
    EXPECT_EQ(outputs, (std::map<std::string, int>{{"bus:snare.output", 4}}));

    // With a return, the pre-fader send and the return's output are taken too.
    kit.returns = {kitReturn("room", "Room")};
    // Cleared so that results of the first call cannot satisfy the checks below.
    values = {};
    outputs.clear();
    applyLegacyMix(kit, legacy, {4, 0}, values, solo, outputs);
    EXPECT_EQ(values.converted.at("bus:snare.sendPre:room"), 1.0f);
    EXPECT_EQ(outputs.at("return:room.output"), 3);
}

} // namespace
} // namespace halvek::drums::mixer
