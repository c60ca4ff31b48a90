/*
 * Checks the user's adjustments to a kit (trims, curves, microphone settings and stage places),
 * which are kept as JSON text in the plugin state. The tests put older or odd text into the state
 * and then look at the parsed data, the text as rewritten and the undo steps. Curves and
 * microphone levels have homes of their own, a separate field and the mixer, and several tests
 * follow them there. Those moves must lose no value and add no undo step, since the user did not
 * make them.
 */
#include "engine/Tweaks.h"
#include "MixerFixture.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{

struct TweaksRig
{
    std::shared_ptr<KitModel> kit = test::mixerKit();
    PluginState state{"TAVU_DRUMS"};
    Tweaks tweaks{state};
    int changes = 0;
    TweaksRig()
    {
        // The callback keeps a pointer to this rig, so a rig must not be copied or moved once
        // built.
        tweaks.onChanged = [this] { ++changes; };
        // A room bus, and the kick's second stem on it.
        KitBus room;
        room.id = "room";
        kit->buses.push_back(room);
        KitStem stem;
        stem.id = "amb";
        // A stem names its bus by index, and 3 is the room bus only as long as the fixture kit
        // brings three buses of its own.
        stem.bus = 3;
        kit->pieces[0].stems.push_back(stem);
    }
    int undos() const { return state.undoCount(state.historySlot()); }
};

TEST(Tweaks, JsonLayoutAndReading)
{
    TweaksData data;
    // Unchanged data gives empty text rather than an empty object. A single change writes all four
    // maps, but stagePanOff appears only when it is true.
    EXPECT_EQ(Tweaks::toJson(data), "");
    data.stagePanOff = true;
    EXPECT_EQ(Tweaks::toJson(data), R"({"trims": {}, "curves": {}, "stems": {}, "stage": {}, "stagePanOff": true})");

    data.trims = {{"snare_hit", 5.7f}, {"@3", -2.0f}};
    data.curves = {{"snare", {12, true}}};
    data.stems = {{"snare.top", {-3.5f, true, 0.25f}}};
    data.stage = {{"kick", {0.5f, -0.25f}}};
    const auto text = Tweaks::toJson(data);
    // The maps are sorted by key, so "@3" comes before "snare_hit" although it was added second.
    // The text is therefore the same for equal data.
    EXPECT_EQ(text, R"({"trims": {"@3": -2.0, "snare_hit": 5.7}, "curves": {"snare": {"amount": 12, "on": true}}, )"
                    R"("stems": {"snare.top": {"level": -3.5, "invert": true, "delay": 0.25}}, )"
                    R"("stage": {"kick": [0.5, -0.25]}, "stagePanOff": true})");
    EXPECT_EQ(Tweaks::fromJson(text), data);

    // A stage place needs exactly two numbers, so only "c" is kept. Fields left out of a stem or a
    // curve take their defaults, and a list where a map belongs reads as an empty map.
    const auto odd = Tweaks::fromJson(R"({"stage":{"a":[1,2,3],"b":4,"c":[1,2]},"stems":{"x":{"invert":true}},)"
                                      R"("curves":{"y":{}},"trims":[1]})");
    EXPECT_EQ(odd.stage.size(), 1u);
    EXPECT_EQ(odd.stems.at("x"), (StemTweak{0.0f, true, 0.0f}));
    EXPECT_EQ(odd.curves.at("y"), CurveTweak{});
    EXPECT_TRUE(odd.trims.empty());
    // Text that is no JSON object yields default data, not an error.
    for (const char* bad : {"", "[]", "{", "3"})
        EXPECT_EQ(Tweaks::fromJson(bad), TweaksData{}) << bad;
}

TEST(Tweaks, OlderCurvesMoveToTheirOwnField)
{
    TweaksRig rig;
    rig.state.tweaks.set(R"({"trims":{"a":1},"curves":{"kick":{"amount":5,"on":true}}})", "Edit");
    const int undos = rig.undos();
    // No method of the tweaks is called between setting the text and this check, so the move
    // cannot wait until somebody asks for the data.
    EXPECT_EQ(rig.state.curves.get(), R"({"kick": {"amount": 5, "on": true}})");
    EXPECT_EQ(rig.state.tweaks.get(), R"({"trims": {"a": 1.0}, "curves": {}, "stems": {}, "stage": {}})");
    EXPECT_EQ(rig.tweaks.data().curves.at("kick"), (CurveTweak{5, true}));
    // Both counts are 1: the edit is one step, and moving its curves adds none.
    EXPECT_EQ(rig.undos(), 1);
    EXPECT_EQ(undos, 1);

    // The curves field already has curves: those of an older tweaks text are dropped.
    rig.state.tweaks.set(R"({"curves":{"snare":{"amount":-5}}})", "Edit");
    EXPECT_EQ(rig.state.curves.get(), R"({"kick": {"amount": 5, "on": true}})");
    EXPECT_EQ(rig.tweaks.data().curves.count("snare"), 0u);
}

TEST(Tweaks, TrimsAreClampedAndReplaceTheirOlderKey)
{
    TweaksRig rig;
    KitTrigger trigger;
    trigger.id = "snare_hit";
    trigger.slot = 4;
    // An older text names a trim by the trigger's slot, so slot 4 is read from "@4" as long as the
    // trigger's id has no entry.
    rig.state.tweaks.set(R"({"trims":{"@4":-1.5}})", {});
    EXPECT_EQ(rig.tweaks.trimFor(trigger), -1.5f);
    for (const auto& [db, stored] : std::vector<std::pair<float, float>>{{5.7f, 5.7f}, {-20.0f, -12.0f}, {0.0f, 0.0f}})
    {
        // Setting a trim stores it under the trigger's id and removes "@4", or the old value could
        // come back later. A value of -20 is held at -12, and 0 removes the entry, which leaves
        // the map empty after the loop.
        rig.tweaks.setTrim(trigger, db);
        EXPECT_EQ(rig.tweaks.trimFor(trigger), stored);
        EXPECT_EQ(rig.tweaks.data().trims.count("@4"), 0u);
    }
    EXPECT_TRUE(rig.tweaks.data().trims.empty());
    // The first name is empty because the text was set without one. Each setTrim then adds a step
    // of its own.
    EXPECT_EQ(rig.state.undoNames(rig.state.historySlot()).joinIntoString(","),
              ",Articulation trim,Articulation trim,Articulation trim");
}

TEST(Tweaks, MicrophoneLevelsMoveToTheMix)
{
    TweaksRig rig;
    // snare.oh: -3 dB inverted; snare.top: -3 dB alone; the kick's room stem under its older key.
    rig.state.tweaks.set(R"({"stems":{"snare.oh":{"level":-3,"invert":true},"snare.top":{"level":-3},)"
                         R"("@0.room":{"level":-6,"delay":1},"kick.in":{"delay":2}}})",
                         {});
    // The older key "@0.room" is made of the piece's index and the id of the stem's bus, the newer
    // "kick.amb" of the ids of the piece and the stem. Both mean stem 1 of piece 0.
    EXPECT_EQ(rig.tweaks.micTweak(*rig.kit, 0, 1), (StemTweak{-6.0f, false, 1.0f}));
    const int undos = rig.undos();
    const auto taken = rig.tweaks.takeMicLevels(*rig.kit);
    // Only stems with a level are handed over, so "kick.in", which has just a delay, is missing
    // here.
    EXPECT_EQ(taken, (std::map<std::string, float>{{"kick.amb", -6.0f}, {"snare.oh", -3.0f}, {"snare.top", -3.0f}}));
    const auto& stems = rig.tweaks.data().stems;
    // The levels are zeroed and the rest stays. "snare.top" had nothing but its level, so its
    // whole entry goes, and the older key is replaced by the newer one.
    EXPECT_EQ(stems, (std::map<std::string, StemTweak>{{"kick.amb", {0.0f, false, 1.0f}},
                                                       {"kick.in", {0.0f, false, 2.0f}},
                                                       {"snare.oh", {0.0f, true, 0.0f}}}));
    EXPECT_EQ(rig.undos(), undos);
    // A second call finds nothing left, so the same levels cannot be handed over twice.
    EXPECT_TRUE(rig.tweaks.takeMicLevels(*rig.kit).empty());

    // With the mixer attached the level goes to the mix, the rest to the tweaks.
    test::MixerRig mixer;
    std::map<std::string, float> mix;
    rig.tweaks.micLevelGetter = [&](const std::string& key) -> std::optional<float>
    {
        const auto it = mix.find(key);
        return it == mix.end() ? std::nullopt : std::optional<float>(it->second);
    };
    rig.tweaks.micLevelSetter = [&](const std::string& key, float db, const juce::String&) { mix[key] = db; };
    // Both values are out of range: the level is held at -60 and the delay at 10. The tweak keeps
    // level 0, because the mix now owns it, and micTweakWithLevel joins the two again.
    rig.tweaks.setStem(*rig.kit, 1, 0, {-75.0f, false, 11.0f}, "Mic delay");
    EXPECT_EQ(mix.at("snare.top"), -60.0f);
    EXPECT_EQ(rig.tweaks.data().stems.at("snare.top"), (StemTweak{0.0f, false, 10.0f}));
    EXPECT_EQ(rig.tweaks.micTweakWithLevel(*rig.kit, 1, 0), (StemTweak{-60.0f, false, 10.0f}));
}

TEST(Tweaks, ReturnSizesAreReadAndDropped)
{
    TweaksRig rig;
    rig.state.tweaks.set(R"({"trims":{"returnSize@0":0.8,"returnSize@9":0.5,"returnSize@":1,"kick":2}})", {});
    EXPECT_EQ(rig.tweaks.returnSizes(), (std::map<int, float>{{0, 0.8f}, {9, 0.5f}}));
    rig.tweaks.dropReturnSizes();
    // A return size needs a number after the "@". The bare "returnSize@" has none, so it counts as
    // an ordinary trim and stays.
    EXPECT_EQ(rig.tweaks.data().trims, (std::map<std::string, float>{{"kick", 2.0f}, {"returnSize@", 1.0f}}));
}

TEST(Tweaks, LegacyParametersFoldIntoTheTweaks)
{
    juce::ValueTree params("PARAMS");
    for (const auto& [id, value] : std::vector<std::pair<const char*, double>>{{"trigger1Trim", 0.0},
                                                                               {"trigger3Trim", 1.5},
                                                                               {"curve05", 2.5},
                                                                               {"curve05On", 1.0},
                                                                               {"curve07", 0.0},
                                                                               {"return2Size", 0.0},
                                                                               {"piece3Room", -4.0},
                                                                               {"piece1Oh", 0.0},
                                                                               {"curve25", 3.0},
                                                                               {"curveGlobal", 3.0},
                                                                               {"master", 0.5}})
    {
        juce::ValueTree child("PARAM");
        child.setProperty("id", id, nullptr);
        child.setProperty("value", value, nullptr);
        params.appendChild(child, nullptr);
    }
    // Trigger, return and piece numbers start at 1 in the parameters and at 0 in the keys:
    // trigger3Trim becomes "@2", return2Size "returnSize@1" and piece3Room "@2.room". A curve
    // keeps its number, so curve05 becomes "x_5".
    const auto text = migrateLegacyTweakParams(params, R"({"trims":{"kick":1}})");
    const auto data = Tweaks::fromJson(text);
    // A trim, curve or microphone level of 0 changes nothing and leaves no entry, but a return
    // size of 0 is a real setting and is kept. The trim already in the text stays beside the new
    // ones.
    EXPECT_EQ(data.trims, (std::map<std::string, float>{{"@2", 1.5f}, {"kick", 1.0f}, {"returnSize@1", 0.0f}}));
    // The amount is a whole number, so 2.5 is stored as 2, and curve05On lands in the same entry.
    EXPECT_EQ(data.curves, (std::map<std::string, CurveTweak>{{"x_5", {2, true}}}));
    EXPECT_EQ(data.stems, (std::map<std::string, StemTweak>{{"@2.room", {-4.0f, false, 0.0f}}}));
    // Eight of the eleven parameters are taken out, those with value 0 included. The three that
    // match no tweak stay, in their old order.
    ASSERT_EQ(params.getNumChildren(), 3);
    EXPECT_EQ(params.getChild(0).getProperty("id").toString(), "curve25");
    EXPECT_EQ(params.getChild(1).getProperty("id").toString(), "curveGlobal");
    EXPECT_EQ(params.getChild(2).getProperty("id").toString(), "master");
}

TEST(Tweaks, MixerTakesTheMicrophoneLevelsOnceAttached)
{
    test::MixerRig rig;
    Tweaks tweaks(rig.state);
    rig.state.tweaks.set(R"({"stems":{"snare.oh":{"level":-3,"invert":true},"snare.top":{"level":-3}}})", {});
    // The host must know the tweaks before migrateLegacy can take the levels out of them.
    rig.host.attach(nullptr, tweaks);
    rig.host.migrateLegacy();
    EXPECT_EQ(rig.host.micLevel("snare.oh"), std::optional<float>(-3.0f));
    EXPECT_EQ(rig.host.micLevel("snare.top"), std::optional<float>(-3.0f));
    EXPECT_EQ(tweaks.data().stems, (std::map<std::string, StemTweak>{{"snare.oh", {0.0f, true, 0.0f}}}));
    EXPECT_EQ(tweaks.micTweakWithLevel(*rig.kit, 1, 1), (StemTweak{-3.0f, true, 0.0f}));

    // Once attached, the level goes through the host to the engine's piece 1, microphone 1, and
    // the tweak keeps only the inversion.
    tweaks.setStem(*rig.kit, 1, 1, {-4.5f, true, 0.0f}, "Mic level");
    EXPECT_EQ(rig.host.micLevel("snare.oh"), std::optional<float>(-4.5f));
    EXPECT_FLOAT_EQ(rig.engine.pieceList[1].mics[1], -4.5f);
    EXPECT_EQ(tweaks.data().stems.at("snare.oh"), (StemTweak{0.0f, true, 0.0f}));
}

} // namespace
} // namespace halvek::drums
