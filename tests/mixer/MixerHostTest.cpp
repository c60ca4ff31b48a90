/*
 * Drives MixerHost through a MixerRig and checks both ends: what lands in the plug-in state fields
 * and what reaches the recording engine. Values set through the host are snapped and stored, while
 * a field set directly on the state is parsed and applied at once. Mix changes add undo steps;
 * solo, outputs and remembered kit setups do not. Some values differ between the two ends, such as
 * pan, the lowest level and long holds.
 */
#include "MixerFixture.h"
#include "mixer/KitSetups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvek::drums::mixer
{
namespace
{
using test::MixerRig;

constexpr float minusInf = -std::numeric_limits<float>::infinity();

// A bad id records a failure and falls back to a default ControlId, so the helper never
// dereferences an empty optional.
ControlId id(const std::string& text)
{
    auto parsed = parseControlId(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(ControlId{});
}

TEST(MixerHost, SetValueSnapsAndStoresWhereTheKindLives)
{
    struct Case
    {
        std::string control;
        float x;
        float stored;
        bool inSetup;
    };
    // Volume is held to -60 to 12 dB in steps of 0.1, pan and pitch go in steps of 0.01, and
    // switches turn on at 0.7 but not at 0.2. Hold is stored as 9990 here; it is changed on the
    // way to the engine, not in the mix.
    const std::vector<Case> cases{
        {"bus:kick.volume", 3.14159f, 3.1f, false},  {"bus:kick.volume", 20.0f, 12.0f, false},
        {"bus:kick.volume", -100.0f, -60.0f, false}, {"bus:kick.mute", 0.7f, 1.0f, false},
        {"bus:kick.pan", 0.333f, 0.33f, false},      {"bus:kick.hold", 9990.4f, 9990.0f, false},
        {"piece:snare.phase", 0.7f, 1.0f, true},     {"piece:snare.pitch", 0.125f, 0.13f, true},
        {"master.link:toms", 0.2f, 0.0f, true},
    };
    for (const auto& c : cases)
    {
        // A fresh rig for each case keeps the undo list at exactly one entry.
        MixerRig rig;
        rig.host.setValue(id(c.control), c.x, "Mixer");
        const auto& mix = rig.host.mix();
        const auto& where = c.inSetup ? mix.setup : mix.mixed.values;
        const auto& other = c.inSetup ? mix.mixed.values : mix.setup;
        // Stops before the at() calls below, which would throw on a missing key.
        ASSERT_EQ(where.count(c.control), 1u) << c.control;
        EXPECT_NEAR(where.at(c.control), c.stored, 1e-5f) << c.control;
        // Pitch, phase and link belong to the setup map and the other kinds to the mix, so a value
        // must not appear in both.
        EXPECT_EQ(other.count(c.control), 0u) << c.control;
        EXPECT_NEAR(rig.host.value(id(c.control), *rig.kit), c.stored, 1e-5f) << c.control;
        EXPECT_EQ(rig.state.undoNames(rig.state.historySlot()), juce::StringArray{"Mixer"});
    }
}

TEST(MixerHost, SoloWritesSortedLinesWithoutUndo)
{
    MixerRig rig;
    rig.host.setValue(id("bus:kick.solo"), 1.0f, "Solo");
    EXPECT_EQ(rig.state.solo.get(), "kick");
    rig.host.setValue(id("bus:toms.solo"), 1.0f, "Solo");
    // Soloed bus ids are stored one to a line in sorted order.
    EXPECT_EQ(rig.state.solo.get(), "kick\ntoms");
    EXPECT_EQ(rig.engine.soloedCount.load(), 2);
    rig.host.setValue(id("bus:kick.solo"), 0.0f, "Solo");
    // 0.4 counts as off, so the last line is removed and the field ends up empty.
    rig.host.setValue(id("bus:toms.solo"), 0.4f, "Solo");
    EXPECT_EQ(rig.state.solo.get(), "");
    EXPECT_EQ(rig.engine.soloedCount.load(), 0);

    // The field as a session writes it: blank lines and Windows line ends.
    rig.state.solo.set(" toms \r\n\r\nkick", {});
    // Spaces around an id are trimmed and the blank line does not become a bus.
    EXPECT_EQ(rig.host.soloedBuses(), (std::set<std::string>{"kick", "toms"}));
    EXPECT_EQ(rig.host.value(id("bus:toms.solo"), *rig.kit), 1.0f);
    EXPECT_EQ(rig.state.undoCount(rig.state.historySlot()), 0);
}

TEST(MixerHost, SoloCountFollowsTheFlagsAcrossRepeatedApplies)
{
    MixerRig rig;
    rig.state.solo.set("kick\noh", {});
    // Replaces the whole list: kick goes off and oh stays on, which takes the count from 2 to 1.
    rig.state.solo.set("oh", {});
    EXPECT_EQ(rig.engine.soloedCount.load(), 1);
    // Applying again finds the flags already set, so the change is zero. Adding one for each
    // soloed bus instead would push the count to 3.
    rig.host.applyLevels(rig.current());
    rig.host.applyLevels(rig.current());
    EXPECT_EQ(rig.engine.soloedCount.load(), 1);
    EXPECT_FALSE(rig.engine.busList[0].solo.load());
    EXPECT_TRUE(rig.engine.busList[1].solo.load());
}

TEST(MixerHost, OutputSettingIsClampedToTheNameLists)
{
    MixerRig rig;
    rig.host.setOutputs("Out", 16, 0);
    // Both lists hold the 16 outputs plus one more entry, so the highest index is 16.
    ASSERT_EQ(rig.host.outputTargets.size(), 17);
    ASSERT_EQ(rig.host.masterOutputs.size(), 17);
    rig.host.setValue(id("bus:kick.output"), 40.0f, "Output");
    EXPECT_EQ(rig.host.outputCodes().at("bus:kick.output"), 16);
    rig.host.setValue(id("master.output"), 40.0f, "Output");
    EXPECT_EQ(rig.host.outputCodes().at("master.output"), 16);
    // The same index means different things in the two lists. For a bus, 16 is the last output
    // because the extra entry comes first; for the master, the extra entry is last and is saved as
    // "none".
    EXPECT_EQ(rig.state.outputs.get(), "bus:kick.output=out:16\nmaster.output=none");
    rig.host.setValue(id("return:room.output"), 2.5f, "Output"); // halves to even
    EXPECT_EQ(rig.host.outputCodes().at("return:room.output"), 2);
    // The chosen codes are also mirrored in atomics, which have to agree with the saved text.
    EXPECT_EQ(rig.host.busOutputs[0].load(), 16);
    EXPECT_EQ(rig.host.returnOutputs[0].load(), 2);
    EXPECT_EQ(rig.host.masterOutput.load(), 16);
    EXPECT_EQ(rig.state.undoCount(rig.state.historySlot()), 0);
}

TEST(MixerHost, LevelsReachTheEngine)
{
    MixerRig rig;
    rig.host.setOutputs("Out", 16, 4);
    rig.state.mix.set(R"({"Mixed":{"master":{"volume":-60},)"
                      R"("buses":{"oh":{"volume":-59.9,"width":1,"sends":{"room":{"level":-6,"pre":true}}},)"
                      R"("kick":{"attack":12.5,"hold":9990,"decay":9989,"env":false}},)"
                      R"("pieces":{"snare":{"volume":-3,"mute":true,"sends":{"hall":-12}}},)"
                      R"("returns":{"room":{"volume":-10},"hall":{"mute":true}},)"
                      R"("mics":{"snare.oh":-4.5,"snare.top":-70}},)"
                      R"("setup":{"piece:snare.pitch":0.125,"piece:kick.pitch":-0.125,"piece:snare.phase":1}})",
                      {});
    // An offset is added to the return's own level when it is written: room becomes -10 + 3 = -7
    // dB.
    rig.host.setReturnLevelOffset("room", 3.0f);
    rig.host.setReturnLevelOffset("hall", 3.0f);
    const auto& e = rig.engine;

    // -60 dB is the bottom of the range and means silence, so it goes out as minus infinity. The
    // -59.9 below is still an ordinary level.
    EXPECT_EQ(e.master, minusInf);
    EXPECT_FLOAT_EQ(e.busList[1].level, -59.9f);
    EXPECT_EQ(e.busList[0].level, 0.0f); // bus volume defaults to the table, not to the kit
    EXPECT_FLOAT_EQ(e.busSends[1 * 2 + 0], -6.0f);
    EXPECT_TRUE(e.busSendPre[1 * 2 + 0]);
    EXPECT_EQ(e.busSends[0], minusInf); // sends default to -60 dB
    EXPECT_FLOAT_EQ(e.returnLevels[0], -7.0f);
    EXPECT_EQ(e.returnLevels[1], minusInf); // muted: the offset does not lift it
    EXPECT_FLOAT_EQ(e.pieceList[1].level, -3.0f);
    EXPECT_TRUE(e.pieceList[1].mute);
    EXPECT_TRUE(e.pieceList[1].phase);
    // Half steps round away from zero, so 0.125 gives 0.13 and -0.125 gives -0.13.
    EXPECT_FLOAT_EQ(e.pieceList[1].pitch, 0.13f);
    EXPECT_FLOAT_EQ(e.pieceList[0].pitch, -0.13f);
    EXPECT_FLOAT_EQ(e.pieceSends[1 * 2 + 1], -12.0f);
    // -70 is beneath the floor and is silenced as well. A microphone without an entry plays at 0
    // dB.
    EXPECT_EQ(e.pieceList[1].mics[0], minusInf);
    EXPECT_FLOAT_EQ(e.pieceList[1].mics[1], -4.5f);
    EXPECT_EQ(e.pieceList[0].mics[0], 0.0f);

    // The snare's first microphone plays on the kick bus and takes its envelope.
    const auto& env = e.pieceList[1].envelopes[0];
    EXPECT_FLOAT_EQ(env.attackMs, 12.5f);
    // A hold of 9990 or more reaches the engine as 10000. Decay has no such jump at the value used
    // here: 9989 passes through.
    EXPECT_EQ(env.holdMs, 10000.0f);
    EXPECT_EQ(env.decayMs, 9989.0f);
    EXPECT_FALSE(env.enabled);
    // The mix has no keys for these two, so they carry their defaults.
    EXPECT_EQ(env.fourth, 0.0f);
    EXPECT_EQ(env.fifth, 100.0f);
    // The second microphone plays on oh, so switching off the kick bus envelope does not touch it.
    EXPECT_TRUE(e.pieceList[1].envelopes[1].enabled);
    // Begin and end calls balanced out and the sequence is even again, so no write was left open.
    EXPECT_EQ(e.nesting.load(), 0);
    EXPECT_EQ(e.sequence.load() % 2, 0u);
}

TEST(MixerHost, PanFollowsTheKitAndMonoRouting)
{
    MixerRig rig;
    rig.host.setOutputs("Out", 16, 4);
    // No mix values: the mono kick bus keeps its kit pan, and its pan control reads negated.
    EXPECT_FLOAT_EQ(rig.engine.busList[0].pan, 0.3f);
    EXPECT_FLOAT_EQ(rig.host.value(id("bus:kick.pan"), *rig.kit), -0.3f);
    EXPECT_FLOAT_EQ(rig.host.value(id("return:room.volume"), *rig.kit), -10.0f);

    rig.host.setValue(id("bus:kick.pan"), 0.5f, "Pan");
    rig.host.setValue(id("bus:oh.pan"), 0.5f, "Pan");
    // Control and engine pan have opposite signs: 0.5 on the control is written as -0.5.
    EXPECT_FLOAT_EQ(rig.engine.busList[0].pan, -0.5f);
    rig.state.outputs.set("bus:kick.output=mono:1\nbus:oh.output=out:2.L", {});
    // Mono outputs are numbered after the 16 from setOutputs, so mono:1 is 16 + 1 = 17.
    EXPECT_EQ(rig.host.busOutputs[0].load(), 17);
    EXPECT_EQ(rig.engine.busList[0].pan, 0.0f);        // mono bus on a mono output
    EXPECT_FLOAT_EQ(rig.engine.busList[1].pan, -0.5f); // a stereo bus keeps its pan
}

TEST(MixerHost, WritesNothingPastTheEnginesCounts)
{
    MixerRig rig;
    // A copy is enlarged, so the engine of the rig keeps its sizes while the kit gets 73 buses and
    // 6 returns.
    auto big = std::make_shared<KitModel>(*rig.kit);
    for (int i = 0; i < 70; ++i)
    {
        KitBus b;
        b.id = "b" + std::to_string(i);
        big->buses.push_back(b);
    }
    for (int i = 0; i < 4; ++i)
    {
        KitReturn r;
        r.id = "r" + std::to_string(i);
        big->returns.push_back(r);
    }
    rig.kit = big;
    // The added buses follow the first three, so b60 has index 63 and b66 has index 69. Likewise
    // r1 has index 3 and r3 has index 5.
    rig.state.outputs.set("bus:b60.output=out:3\nbus:b66.output=out:4\nreturn:r1.output=out:5\nreturn:r3.output=2", {});
    // The recording engine still has 3 buses and 2 returns: nothing beyond them is touched.
    EXPECT_EQ(rig.host.busOutputs[63].load(), 3);
    EXPECT_EQ(rig.host.returnOutputs[3].load(), 5);
    // If the output of b66 were written at a wrapped or shifted index, it could show up in these
    // slots.
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(rig.host.busOutputs[(size_t)i].load(), 0);
}

TEST(MixerHost, MicLevelsAndInsertsGoThroughTheMixField)
{
    MixerRig rig;
    int applied = 0;
    int reloads = 0;
    rig.host.mixApplied = [&] { ++applied; };
    // attach calls the reload callback once straight away, so the count starts at 1 before any
    // change.
    rig.host.attach([&] { ++reloads; }, nullptr);
    EXPECT_EQ(reloads, 1);
    rig.host.setMicLevel("snare.oh", -3.0f, "Mic level");
    EXPECT_EQ(rig.host.micLevel("snare.oh"), std::optional<float>(-3.0f));
    EXPECT_FLOAT_EQ(rig.engine.pieceList[1].mics[1], -3.0f);
    // A level of 0 dB is the default, so the entry is removed rather than stored.
    rig.host.setMicLevel("snare.oh", 0.0f, "Mic level");
    EXPECT_FALSE(rig.host.micLevel("snare.oh").has_value());
    EXPECT_EQ(applied, 2);
    // One call from attach plus one for each of the two level changes.
    EXPECT_EQ(reloads, 3);

    EXPECT_EQ(rig.host.insertsText(), "");
    rig.host.storeInserts(R"({"master":[{"type":"tape","bypass":false}]})", "Insert");
    // The text is parsed and written again, so its spacing differs from what went in.
    EXPECT_EQ(rig.host.insertsText(), R"({"master": [{"type": "tape", "bypass": false}]})");
    // Two steps with the same name stay separate entries.
    EXPECT_EQ(rig.state.undoNames(rig.state.historySlot()), (juce::StringArray{"Mic level", "Mic level", "Insert"}));
}

TEST(MixerHost, KitOptionsSetAndClearReturnOffsets)
{
    MixerRig rig;
    rig.host.applyKitOptions(
        juce::JSON::parse(R"({"returns":[{"id":"room","levelOffsetDb":3},{"id":"hall","levelOffsetDb":-2}]})"));
    // Return offsets are kept by return id, not by position in the kit.
    EXPECT_EQ(rig.host.returnOffsets(), (std::map<std::string, float>{{"hall", -2.0f}, {"room", 3.0f}}));
    EXPECT_FLOAT_EQ(rig.engine.returnLevels[0], -7.0f);
    // A kit without "returns" keeps every offset; zero or a missing offset removes one.
    rig.host.applyKitOptions(juce::JSON::parse(R"({"startPreset":"x"})"));
    EXPECT_EQ(rig.host.returnOffsets().size(), 2u);
    rig.host.applyKitOptions(juce::JSON::parse(R"({"returns":[{"id":"room","levelOffsetDb":0},{"id":"hall"}]})"));
    EXPECT_TRUE(rig.host.returnOffsets().empty());
    // Without the offset, the room returns to the -10 dB set in the kit.
    EXPECT_FLOAT_EQ(rig.engine.returnLevels[0], -10.0f);
}

TEST(MixerHost, HeldPitchWaitsForTheVariantJob)
{
    MixerRig rig;
    bool held = true;
    // Holds back the snare alone, so the kick shows that other pieces are written at once.
    rig.host.pitchHeld = [&](int piece) { return held && piece == 1; };
    rig.host.setValue(id("piece:snare.pitch"), 2.0f, "Pitch");
    rig.host.setValue(id("piece:kick.pitch"), -1.0f, "Pitch");
    // The value is already stored, but the engine keeps its old pitch while the piece is held.
    EXPECT_EQ(rig.engine.pieceList[1].pitch, 0.0f);
    EXPECT_EQ(rig.engine.pieceList[0].pitch, -1.0f);
    rig.host.variantFinished(1);
    // The hold is asked about again when a job ends. It still applies, so nothing is written yet.
    EXPECT_EQ(rig.engine.pieceList[1].pitch, 0.0f);
    held = false;
    rig.host.variantFinished(1);
    // With the hold gone, the stored 2.0 is written without a further setValue.
    EXPECT_EQ(rig.engine.pieceList[1].pitch, 2.0f);
    rig.host.variantFinished(7); // no such piece
}

TEST(MixerHost, WithoutAKitValuesWaitForTheNextOne)
{
    MixerRig rig;
    rig.live = false;
    // Taken after the rig is built, because writes made before this point are of no interest here.
    const int writes = rig.engine.writes;
    rig.host.setValue(id("bus:oh.volume"), -6.0f, "Volume");
    EXPECT_EQ(rig.engine.writes, writes);
    rig.live = true;
    // The value was stored without a kit, and applying the levels brings it to the engine.
    rig.host.applyLevels(rig.current());
    EXPECT_FLOAT_EQ(rig.engine.busList[1].level, -6.0f);
}

TEST(MixerHost, DamagedMixFieldGivesAnEmptyMix)
{
    MixerRig rig;
    rig.host.setValue(id("bus:oh.volume"), -6.0f, "Volume");
    rig.state.mix.set("{not json", {});
    EXPECT_TRUE(rig.host.mix().mixed.values.empty());
    // The old -6 dB must not linger: with no mix values left, the bus goes back to its default of
    // 0 dB.
    EXPECT_EQ(rig.engine.busList[1].level, 0.0f);
}

TEST(MixerHost, RememberKitSetupKeepsTheMixAndPresetPerKit)
{
    MixerRig rig;
    // Starts with another kit's mix, its preset and a live variant, so the test can tell whether
    // rewriting the field loses any of them.
    rig.state.otherMixes.set(R"({"version":1,"live":"Natural","kits":{"Other":{"Mixed":{"master":{"volume":-2}}}},)"
                             R"("presets":{"Other":"user:Other.tdpreset"}})",
                             {});
    rig.host.setValue(id("bus:oh.volume"), -6.0f, "Volume");
    rig.host.setValue(id("piece:snare.pitch"), 1.0f, "Pitch");
    // Counted after the two value changes, so a later difference can come only from what follows.
    const int undoSteps = rig.state.undoCount(rig.state.historySlot());

    // An empty kit name is ignored, otherwise the mix would be stored under an empty key.
    rig.host.rememberKitSetup("", "factory:Nothing.tdpreset");
    EXPECT_EQ(readKitSetups(rig.state.otherMixes.get()).kits.count(""), 0u);

    rig.host.rememberKitSetup("Studio", "factory:Rock.tdpreset");
    auto setups = readKitSetups(rig.state.otherMixes.get());
    EXPECT_TRUE(setups.liveNatural);
    ASSERT_EQ(setups.kits.count("Studio"), 1u);
    // Both maps are saved, so the snare's pitch is remembered along with the bus volume.
    EXPECT_EQ(setups.kits.at("Studio").mixed.values, rig.host.mix().mixed.values);
    EXPECT_EQ(setups.kits.at("Studio").setup, rig.host.mix().setup);
    EXPECT_FLOAT_EQ(setups.kits.at("Other").mixed.values.at("master.volume"), -2.0f);
    EXPECT_EQ(setups.presets.at("Studio"), "factory:Rock.tdpreset");
    EXPECT_EQ(setups.presets.at("Other"), "user:Other.tdpreset");

    // An empty preset id forgets the kit's preset but keeps its mix.
    rig.host.setValue(id("bus:oh.volume"), -9.0f, "Volume");
    // The stored copy does not follow the live mix. It takes the -9 dB when the setup is
    // remembered again, replacing the earlier -6.
    rig.host.rememberKitSetup("Studio", {});
    setups = readKitSetups(rig.state.otherMixes.get());
    EXPECT_EQ(setups.presets.count("Studio"), 0u);
    EXPECT_FLOAT_EQ(setups.kits.at("Studio").mixed.values.at("bus:oh.volume"), -9.0f);
    EXPECT_EQ(rig.state.undoCount(rig.state.historySlot()), undoSteps + 1); // only the volume change
}

} // namespace
} // namespace halvek::drums::mixer
