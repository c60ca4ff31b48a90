/*
 * Checks the per-kit tweaks: articulation trims, velocity curves, microphone settings and stage
 * positions, kept as JSON in the plugin state. Tests write the state's fields and read the parsed
 * data, or call the setters and look at the stored data and the undo names. Curves live in a field
 * of their own, and microphone levels belong to the mix once a mixer is attached, so several tests
 * follow values out of the tweaks text. The last tests reach the same data through textual control
 * ids, which are parsed against the kit before each read or write.
 */
#include "mixer/Tweaks.h"
#include "MixerFixture.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{

struct TweaksRig
{
    std::shared_ptr<KitModel> kit = test::mixerKit();
    // Must come before the tweaks, which are constructed from it.
    PluginState state{"TAVU_DRUMS"};
    Tweaks tweaks{state};
    int changes = 0;
    TweaksRig()
    {
        tweaks.onChanged = [this] { ++changes; };
        // A room bus, and the kick's second stem on it.
        KitBus room;
        room.id = "room";
        kit->buses.push_back(room);
        KitStem stem;
        stem.id = "amb";
        // Buses are referred to by position. The kit brings three, so the room bus appended above
        // is number 3.
        stem.bus = 3;
        kit->pieces[0].stems.push_back(stem);
    }
    // Counts steps in the history slot in use, so a test can tell a recorded edit from a silent
    // rewrite.
    int undos() const { return state.undoCount(state.historySlot()); }
};

TEST(Tweaks, JsonLayoutAndReading)
{
    TweaksData data;
    // Untouched tweaks are stored as empty text, not as an object with empty sections.
    EXPECT_EQ(Tweaks::toJson(data), "");
    data.stagePanOff = true;
    // Once anything is set, the four sections are written even when empty. "stagePanOff" is added
    // only when it is true.
    EXPECT_EQ(Tweaks::toJson(data), R"({"trims": {}, "curves": {}, "stems": {}, "stage": {}, "stagePanOff": true})");

    data.trims = {{"snare_hit", 5.7f}, {"@3", -2.0f}};
    data.curves = {{"snare", {12, true}}};
    data.stems = {{"snare.top", {-3.5f, true, 0.25f}}};
    data.stage = {{"kick", {0.5f, -0.25f}}};
    const auto text = Tweaks::toJson(data);
    // Keys come out sorted, so "@3" stands before "snare_hit", and 5.7 is written in its short
    // form although the value is a float. Equal data therefore gives equal text.
    EXPECT_EQ(text, R"({"trims": {"@3": -2.0, "snare_hit": 5.7}, "curves": {"snare": {"amount": 12, "on": true}}, )"
                    R"("stems": {"snare.top": {"level": -3.5, "invert": true, "delay": 0.25}}, )"
                    R"("stage": {"kick": [0.5, -0.25]}, "stagePanOff": true})");
    EXPECT_EQ(Tweaks::fromJson(text), data);

    // Reading skips what doesn't fit and keeps the rest: a stage entry needs exactly two numbers,
    // so only "c" survives, and a section of the wrong type counts as empty. Missing members of a
    // stem or curve take their defaults.
    const auto odd = Tweaks::fromJson(R"({"stage":{"a":[1,2,3],"b":4,"c":[1,2]},"stems":{"x":{"invert":true}},)"
                                      R"("curves":{"y":{}},"trims":[1]})");
    EXPECT_EQ(odd.stage.size(), 1u);
    EXPECT_EQ(odd.stems.at("x"), (StemTweak{0.0f, true, 0.0f}));
    EXPECT_EQ(odd.curves.at("y"), CurveTweak{});
    EXPECT_TRUE(odd.trims.empty());
    for (const char* bad : {"", "[]", "{", "3"})
        EXPECT_EQ(Tweaks::fromJson(bad), TweaksData{}) << bad;
}

TEST(Tweaks, OlderCurvesMoveToTheirOwnField)
{
    TweaksRig rig;
    rig.state.tweaks.set(R"({"trims":{"a":1},"curves":{"kick":{"amount":5,"on":true}}})", "Edit");
    const int undos = rig.undos();
    // The write itself triggers the move: the curves go to their own field and the tweaks text is
    // rewritten with an empty section. Both rewrites join the step of the edit, so one undo covers
    // them.
    EXPECT_EQ(rig.state.curves.get(), R"({"kick": {"amount": 5, "on": true}})");
    EXPECT_EQ(rig.state.tweaks.get(), R"({"trims": {"a": 1.0}, "curves": {}, "stems": {}, "stage": {}})");
    EXPECT_EQ(rig.tweaks.data().curves.at("kick"), (CurveTweak{5, true}));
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
    rig.state.tweaks.set(R"({"trims":{"@4":-1.5}})", {});
    // The trigger has no entry under its id yet, so the older key made of "@" and its slot number
    // answers.
    EXPECT_EQ(rig.tweaks.trimFor(trigger), -1.5f);
    for (const auto& [db, stored] : std::vector<std::pair<float, float>>{{5.7f, 5.7f}, {-20.0f, -12.0f}, {0.0f, 0.0f}})
    {
        // Storing under the id removes the older "@4" entry; otherwise it would come back as soon
        // as the new one is deleted. The value is clamped to 12 dB either way, and 0 deletes the
        // entry, as it equals having no trim.
        rig.tweaks.setTrim(trigger, db);
        EXPECT_EQ(rig.tweaks.trimFor(trigger), stored);
        EXPECT_EQ(rig.tweaks.data().trims.count("@4"), 0u);
    }
    EXPECT_TRUE(rig.tweaks.data().trims.empty());
    // The first name is empty because the initial write was given none. Resetting to 0 is a
    // recorded edit like the other two.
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
    // The older key names piece 0 and the bus id "room". It resolves to the kick's "amb" stem
    // because that stem feeds the room bus.
    EXPECT_EQ(rig.tweaks.micTweak(*rig.kit, 0, 1), (StemTweak{-6.0f, false, 1.0f}));
    const int undos = rig.undos();
    const auto taken = rig.tweaks.takeMicLevels(*rig.kit);
    // Levels come back under current "piece.stem" keys, so "@0.room" is now "kick.amb". "kick.in"
    // has only a delay and hands over nothing.
    EXPECT_EQ(taken, (std::map<std::string, float>{{"kick.amb", -6.0f}, {"snare.oh", -3.0f}, {"snare.top", -3.0f}}));
    const auto& stems = rig.tweaks.data().stems;
    // Taking a level sets it to 0 and keeps the other settings. "snare.top" had nothing else, so
    // its entry disappears.
    EXPECT_EQ(stems, (std::map<std::string, StemTweak>{{"kick.amb", {0.0f, false, 1.0f}},
                                                       {"kick.in", {0.0f, false, 2.0f}},
                                                       {"snare.oh", {0.0f, true, 0.0f}}}));
    // Handing the levels over is no user edit and must not add an undo step.
    EXPECT_EQ(rig.undos(), undos);
    // A second call finds no levels left, so a repeated migration can't overwrite what the mix has
    // since been given.
    EXPECT_TRUE(rig.tweaks.takeMicLevels(*rig.kit).empty());

    // With the mixer attached the level goes to the mix, the rest to the tweaks.
    test::MixerRig mixer;
    std::map<std::string, float> mix;
    // An empty result means the mix has no level for that microphone, which differs from a level
    // of 0 dB.
    rig.tweaks.micLevelGetter = [&](const std::string& key) -> std::optional<float>
    {
        const auto it = mix.find(key);
        return it == mix.end() ? std::nullopt : std::optional<float>(it->second);
    };
    rig.tweaks.micLevelSetter = [&](const std::string& key, float db, const juce::String&) { mix[key] = db; };
    rig.tweaks.setStem(*rig.kit, 1, 0, {-75.0f, false, 11.0f}, "Mic delay");
    // The setter receives the clamped level, -75 becoming -60, while the tweaks keep level 0 and
    // the delay cut from 11 to 10. Reading with the level joins the two halves again.
    EXPECT_EQ(mix.at("snare.top"), -60.0f);
    EXPECT_EQ(rig.tweaks.data().stems.at("snare.top"), (StemTweak{0.0f, false, 10.0f}));
    EXPECT_EQ(rig.tweaks.micTweakWithLevel(*rig.kit, 1, 0), (StemTweak{-60.0f, false, 10.0f}));
}

TEST(Tweaks, ReturnSizesAreReadAndDropped)
{
    TweaksRig rig;
    rig.state.tweaks.set(R"({"trims":{"returnSize@0":0.8,"returnSize@9":0.5,"returnSize@":1,"kick":2}})", {});
    // The number after "@" becomes the map key. "returnSize@" has no number, so it is treated as
    // an ordinary trim and also survives the drop.
    EXPECT_EQ(rig.tweaks.returnSizes(), (std::map<int, float>{{0, 0.8f}, {9, 0.5f}}));
    rig.tweaks.dropReturnSizes();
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
    // The text passed in already has a trim, which must survive next to the folded parameters.
    const auto text = migrateLegacyTweakParams(params, R"({"trims":{"kick":1}})");
    const auto data = Tweaks::fromJson(text);
    // Parameter names count from 1 and keys from 0, so trigger 3 becomes "@2". A trim of 0 leaves
    // no entry, but a return size of 0 is kept because it is a real setting and not the default.
    EXPECT_EQ(data.trims, (std::map<std::string, float>{{"@2", 1.5f}, {"kick", 1.0f}, {"returnSize@1", 0.0f}}));
    // The amount and its switch come from two parameters and meet in one entry. The amount is a
    // whole number, 2.5 giving 2, and the zero "curve07" adds nothing.
    EXPECT_EQ(data.curves, (std::map<std::string, CurveTweak>{{"x_5", {2, true}}}));
    EXPECT_EQ(data.stems, (std::map<std::string, StemTweak>{{"@2.room", {-4.0f, false, 0.0f}}}));
    // Folded parameters are removed from the tree, including those whose zero value left no entry.
    // Curve 25 is outside the numbered range and the other two aren't tweaks, so they stay in
    // order for whoever reads them next.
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
    // Passing the tweaks themselves wires both directions: the migration takes their levels, and
    // later level edits made through the tweaks reach the mix.
    rig.host.attach(nullptr, tweaks);
    rig.host.migrateLegacy();
    EXPECT_EQ(rig.host.micLevel("snare.oh"), std::optional<float>(-3.0f));
    EXPECT_EQ(rig.host.micLevel("snare.top"), std::optional<float>(-3.0f));
    // The polarity of "snare.oh" stays in the tweaks, while "snare.top" had only a level and is
    // gone.
    EXPECT_EQ(tweaks.data().stems, (std::map<std::string, StemTweak>{{"snare.oh", {0.0f, true, 0.0f}}}));
    EXPECT_EQ(tweaks.micTweakWithLevel(*rig.kit, 1, 1), (StemTweak{-3.0f, true, 0.0f}));

    tweaks.setStem(*rig.kit, 1, 1, {-4.5f, true, 0.0f}, "Mic level");
    EXPECT_EQ(rig.host.micLevel("snare.oh"), std::optional<float>(-4.5f));
    // An edit through the tweaks ends up in the engine as well, so one call updates the mix and
    // the sound.
    EXPECT_FLOAT_EQ(rig.engine.pieceList[1].mics[1], -4.5f);
    EXPECT_EQ(tweaks.data().stems.at("snare.oh"), (StemTweak{0.0f, true, 0.0f}));
}

// The rig's kit with both pieces in one curve group and a trigger on the snare.
struct ControlRig : TweaksRig
{
    // Runs after the base constructor, so the kit already exists. The trigger list is replaced,
    // which makes "snare_hit" index 0 whatever the kit had before.
    ControlRig()
    {
        kit->pieces[0].velocityCurve = "shells";
        kit->pieces[1].velocityCurve = "shells";
        KitTrigger trigger;
        trigger.id = "snare_hit";
        trigger.slot = 4;
        trigger.piece = 1;
        kit->triggers = {trigger};
    }
    juce::String lastUndo() const { return state.undoNames(state.historySlot()).strings.getLast(); }
    // The id is resolved against the kit on each call, so a changed kit is picked up without stale
    // indices.
    float read(const char* id) const { return tweaks.value(*kit, parseTweakAddress(kit.get(), id)); }
    void write(const char* id, float value) { tweaks.setValue(*kit, parseTweakAddress(kit.get(), id), value); }
};

TEST(Tweaks, CurvesFollowPiecesAndTheirGroups)
{
    ControlRig rig;
    rig.state.curves.set(R"({"shells":{"amount":5,"on":true},"kick":{"amount":-3}})", {});
    EXPECT_EQ(rig.tweaks.curveOfPiece(*rig.kit, 0), (CurveTweak{-3, false})); // its own entry wins
    EXPECT_EQ(rig.tweaks.curveOfPiece(*rig.kit, 1), (CurveTweak{5, true}));
    // Index 2 is past the kit's two pieces and gives the default curve.
    EXPECT_EQ(rig.tweaks.curveOfPiece(*rig.kit, 2), CurveTweak{});
    EXPECT_EQ(rig.tweaks.curveFor(*rig.kit, "shells"), (CurveTweak{-3, false})); // its first piece decides

    // A group writes one entry per piece and none of its own.
    rig.tweaks.setCurve(*rig.kit, "shells", {10, true});
    // The old "shells" entry goes as well. Left in place, it would be hidden by the entries of the
    // pieces and never heard.
    EXPECT_EQ(rig.tweaks.data().curves,
              (std::map<std::string, CurveTweak>{{"kick", {10, true}}, {"snare", {10, true}}}));
    EXPECT_EQ(rig.lastUndo(), "Velocity curve");
    // A key that no piece uses keeps an entry of its own, clamped.
    rig.tweaks.setCurve(*rig.kit, "x_5", {70, true});
    EXPECT_EQ(rig.tweaks.curveFor(*rig.kit, "x_5"), (CurveTweak{50, true}));

    rig.state.curves.set(R"({"kick":{"amount":1},"snare":{"amount":2,"on":true}})", {});
    // Only the amounts change, clamped from -80 to -50; each piece keeps its own on switch, so a
    // curve that was off stays off.
    rig.tweaks.setAllCurveAmounts(*rig.kit, -80);
    EXPECT_EQ(rig.tweaks.data().curves,
              (std::map<std::string, CurveTweak>{{"kick", {-50, false}}, {"snare", {-50, true}}}));
    EXPECT_EQ(rig.lastUndo(), "Velocity curves");
}

TEST(Tweaks, ControlIdsAddressTrimsCurvesAndMicrophones)
{
    ControlRig rig;
    struct Case
    {
        const char* id;
        bool valid;
        TweakKind kind = TweakKind::trim;
        int index = -1, stem = -1;
        const char* key = "";
    };
    // Numbered curves need exactly two digits up to 19 and the exact suffix "On", and they map to
    // keys without the leading zero, such as "x_5". The other ids must name something the kit has:
    // "trigger:snare.trim" fails because the trigger is called "snare_hit". Mixer ids such as
    // "bus:kick.volume" are not tweaks.
    const Case cases[] = {
        {"setting:curve05", true, TweakKind::curve, -1, -1, "x_5"},
        {"setting:curve19On", true, TweakKind::curveOn, -1, -1, "x_19"},
        {"setting:curve20", false},
        {"setting:curve5", false},
        {"setting:curve05on", false},
        {"setting:curve05Onx", false},
        {"trigger:snare_hit.trim", true, TweakKind::trim, 0},
        {"trigger:snare.trim", false},
        {"piece:snare.curve", true, TweakKind::curve, 1},
        {"piece:kick.curveOn", true, TweakKind::curveOn, 0},
        {"piece:snare.volume", false},
        {"stem:snare.top.volume", true, TweakKind::stemVolume, 1, 0},
        {"stem:snare.oh.invert", true, TweakKind::stemInvert, 1, 1},
        {"stem:kick.amb.delay", true, TweakKind::stemDelay, 0, 1},
        {"stem:snare.volume", false},
        {"stem:snare.side.volume", false},
        {"bus:kick.volume", false},
        {"trigger", false},
    };
    for (const auto& c : cases)
    {
        const auto a = parseTweakAddress(rig.kit.get(), c.id);
        EXPECT_EQ(a.valid, c.valid) << c.id;
        // The remaining members carry no expectation for an id that is refused, so only valid ids
        // are compared further.
        if (! c.valid || ! a.valid)
            continue;
        EXPECT_EQ(a.kind, c.kind) << c.id;
        EXPECT_EQ(a.index, c.index) << c.id;
        EXPECT_EQ(a.stem, c.stem) << c.id;
        EXPECT_EQ(a.key, c.key) << c.id;
    }
    // Without a kit only the numbered curve settings parse.
    EXPECT_TRUE(parseTweakAddress(nullptr, "setting:curve05").valid);
    EXPECT_FALSE(parseTweakAddress(nullptr, "piece:snare.curve").valid);
}

TEST(Tweaks, ControlWritesRoundClampAndSwitchCurvesOn)
{
    ControlRig rig;
    struct Trim
    {
        float written, stored;
    };
    // Values are rounded to tenths and kept within 12 dB either way. A half step goes away from
    // zero, so -0.05 becomes -0.1 and isn't lost as 0.
    for (const auto& t : {Trim{5.67f, 5.7f}, Trim{12.34f, 12.0f}, Trim{-20.0f, -12.0f}, Trim{-0.05f, -0.1f}})
    {
        rig.write("trigger:snare_hit.trim", t.written);
        EXPECT_EQ(rig.tweaks.data().trims.at("snare_hit"), t.stored) << t.written;
        EXPECT_EQ(rig.read("trigger:snare_hit.trim"), t.stored) << t.written;
    }
    // 0.04 rounds to 0, which removes the entry just as writing 0 does.
    rig.write("trigger:snare_hit.trim", 0.04f);
    EXPECT_TRUE(rig.tweaks.data().trims.empty());
    EXPECT_EQ(rig.lastUndo(), "Articulation trim");

    // Moving an amount switches the curve on; the same amount again changes nothing.
    rig.write("piece:snare.curve", 7.5f);
    EXPECT_EQ(rig.tweaks.data().curves.at("snare"), (CurveTweak{8, true}));
    EXPECT_EQ(rig.lastUndo(), "Velocity curve");
    const int undos = rig.undos();
    // 8.2 rounds to the stored 8, so nothing is written and no empty undo step appears while a
    // control is dragged within one step.
    rig.write("piece:snare.curve", 8.2f);
    EXPECT_EQ(rig.undos(), undos);
    // A switch is on from the upper half of its range: 0.4 turns it off here and 0.7 inverts the
    // microphone below. Switching off keeps the amount.
    rig.write("piece:snare.curveOn", 0.4f);
    EXPECT_EQ(rig.read("piece:snare.curveOn"), 0.0f);
    EXPECT_EQ(rig.read("piece:snare.curve"), 8.0f);
    rig.write("piece:kick.curve", -99.0f);
    EXPECT_EQ(rig.tweaks.data().curves.at("kick"), (CurveTweak{-50, true}));

    // A numbered setting keeps its own key.
    rig.write("setting:curve05", 3.0f);
    EXPECT_EQ(rig.tweaks.data().curves.at("x_5"), (CurveTweak{3, true}));
    EXPECT_EQ(rig.read("setting:curve05On"), 1.0f);

    rig.write("stem:snare.top.delay", 11.0f);
    EXPECT_EQ(rig.lastUndo(), "Mic delay");
    // No mixer is attached in this rig, so the level stays in the tweaks instead of going to a
    // mix.
    rig.write("stem:snare.top.volume", -75.0f);
    EXPECT_EQ(rig.lastUndo(), "Mic level");
    rig.write("stem:snare.top.invert", 0.7f);
    EXPECT_EQ(rig.lastUndo(), "Mic polarity");
    // Each write changed one member and kept the others, after clamping the delay to 10 and the
    // level to -60.
    EXPECT_EQ(rig.tweaks.data().stems.at("snare.top"), (StemTweak{-60.0f, true, 10.0f}));
    // Delays are kept to two decimals, so 1.234 reads back as 1.23.
    rig.write("stem:snare.top.delay", 1.234f);
    EXPECT_FLOAT_EQ(rig.read("stem:snare.top.delay"), 1.23f);
    EXPECT_EQ(rig.read("stem:snare.top.volume"), -60.0f);
    EXPECT_EQ(rig.read("stem:snare.top.invert"), 1.0f);
}

} // namespace
} // namespace halvek::drums
