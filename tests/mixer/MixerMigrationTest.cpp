/*
 * Drives a mixer host over a small rig and checks how older saved state ends up in the current mix
 * text. Each test writes JSON into the state's fields; with a live kit, writing "inserts" or
 * "mixLegacy" runs the migration from a change hook, while other tests call migrateLegacy
 * themselves. The results are read back from the parsed mix, the solo and output texts, the engine
 * and the undo history. A migration empties its source field and adds no undo step of its own.
 */
#include "MixerFixture.h"

#include <gtest/gtest.h>

namespace halvek::drums::mixer
{
namespace
{
using test::MixerRig;

// Holds the five texts the migration may read or write. The defaulted comparison covers each of
// them, so a stray rewrite of one field makes two snapshots differ.
struct Snapshot
{
    juce::String mix, solo, outputs, legacy, inserts;
    bool operator==(const Snapshot&) const = default;
};

Snapshot fields(MixerRig& rig)
{
    return {rig.state.mix.get(), rig.state.solo.get(), rig.state.outputs.get(), rig.state.mixLegacy.get(),
            rig.state.inserts.get()};
}

TEST(MixerMigration, NothingToMoveTouchesNothing)
{
    MixerRig rig;
    // The second argument hands over microphone levels kept outside the mix. An empty map means
    // there are none, so neither a text field nor this source gives the migration work.
    rig.host.attach(nullptr, [](const KitModel&) { return std::map<std::string, float>{}; });
    rig.state.mix.set(R"({"Mixed":{"master":{"volume":-3.0}}})", {});
    const auto before = fields(rig);
    rig.host.migrateLegacy();
    EXPECT_EQ(fields(rig), before);
}

TEST(MixerMigration, InsertsMoveIntoTheMixAndTheNaturalFlavourIsDerived)
{
    MixerRig rig;
    int reloads = 0;
    rig.host.attach([&] { ++reloads; }, nullptr);
    rig.state.mix.set(R"({"Mixed":{"buses":{"oh":{"volume":-2.0}}}})", {});
    // Counted after the mix is written, so the later difference holds only what the write of
    // "inserts" causes.
    const int undoBefore = rig.state.undoCount(rig.state.historySlot());

    const juce::String chains =
        R"({"bus:kick":[{"type":"bus_comp"}],"return:room":[{"type":"reverb","size":0.5},{"type":"tape"}],)"
        R"("master":[{"type":"bus_comp"},{"type":"master_eq","bypass":false},{"type":"tape"},{"type":"magneto"}]})";
    rig.state.inserts.set(chains, {}); // the hook runs the migration

    EXPECT_EQ(rig.state.inserts.get(), "");
    EXPECT_EQ(rig.state.mixLegacy.get(), "");
    const auto& mix = rig.host.mix();
    EXPECT_EQ(juce::JSON::toString(mix.mixed.inserts, true), juce::JSON::toString(juce::JSON::parse(chains), true));
    EXPECT_FLOAT_EQ(mix.mixed.values.at("bus:oh.volume"), -2.0f);
    EXPECT_EQ(mix.natural.values, mix.mixed.values);
    // The natural flavour is a reduced copy of the played chains: "bus_comp" leaves the kick bus
    // but stays on the master, "magneto" goes, and the master's "master_eq" and "tape" stay but
    // are bypassed. The chain of the return is copied as it is, including its "tape".
    EXPECT_EQ(juce::JSON::toString(mix.natural.inserts, true),
              juce::JSON::toString(juce::JSON::parse(R"({"bus:kick":[],"return:room":[{"type":"reverb","size":0.5},)"
                                                     R"({"type":"tape"}],"master":[{"type":"bus_comp"},)"
                                                     R"({"type":"master_eq","bypass":true},)"
                                                     R"({"type":"tape","bypass":true}]})"),
                                   true));
    // The played chains keep their own bypass settings.
    EXPECT_FALSE((bool)mix.mixed.inserts["master"][1]["bypass"]);
    EXPECT_EQ(rig.state.undoCount(rig.state.historySlot()), undoBefore + 1); // only the write of "inserts" itself
    EXPECT_GT(reloads, 1);

    // A second run changes nothing.
    const auto after = fields(rig);
    rig.host.migrateLegacy();
    EXPECT_EQ(fields(rig), after);
}

TEST(MixerMigration, LegacyValuesBecomeMixValuesSoloAndOutputs)
{
    MixerRig rig;
    // Sixteen stereo outputs come before four mono ones, so code 17 is the first mono output. This
    // has to be set before the legacy text arrives, because its output numbers are turned into
    // names against these counts.
    rig.host.setOutputs("Out", 16, 4);
    rig.state.mix.set(R"({"Mixed":{"buses":{"oh":{"volume":-2.0}},"mics":{"kick.in":-1.0}},)"
                      R"("Natural":{"master":{"volume":-9.0}}})",
                      {});
    // Legacy names count buses and pieces from 1, while output values count from 0: "bus1Out" 1 is
    // the kick on out:2, and "bus3Out" 16 lies just past the sixteen stereo outputs, so the toms
    // get mono:1.
    rig.state.mixLegacy.set(R"({"master":0.5,"bus2Solo":1,"bus1Out":1,"bus3Out":16,"bus1Send1Pre":1,)"
                            R"("piece2Pitch":0.125,"piece1Pan":0.5,"bus9Vol":0.5})",
                            {});

    EXPECT_EQ(rig.state.mixLegacy.get(), "");
    EXPECT_EQ(rig.state.solo.get(), "oh");
    EXPECT_EQ(rig.state.outputs.get(), "bus:kick.output=out:2\nbus:toms.output=mono:1");
    const auto& mix = rig.host.mix();
    // The old values replace the played values; microphone levels and the natural flavour stay.
    EXPECT_EQ(mix.mixed.values.count("bus:oh.volume"), 0u);
    // A legacy volume is a position between -60 and 12 dB: 0.5 * 72 - 60 = -24.
    EXPECT_FLOAT_EQ(mix.mixed.values.at("master.volume"), -24.0f);
    EXPECT_EQ(mix.mixed.values.at("bus:kick.sendPre:room"), 1.0f);
    // Pitch is rounded to two decimals, so 0.125 is stored as 0.13.
    EXPECT_FLOAT_EQ(mix.setup.at("piece:snare.pitch"), 0.13f);
    EXPECT_EQ(mix.mixed.mics.at("kick.in"), -1.0f);
    EXPECT_FLOAT_EQ(mix.natural.values.at("master.volume"), -9.0f);
    EXPECT_EQ(rig.host.busOutputs[2].load(), 17);
    EXPECT_EQ(rig.state.undoCount(rig.state.historySlot()), 2); // the two writes above, none of the migration
}

TEST(MixerMigration, UnreadableLegacyTextKeepsTheMixAndIsCleared)
{
    MixerRig rig;
    juce::StringArray lines;
    rig.host.log = [&](const juce::String& line) { lines.add(line); };
    rig.state.mix.set(R"({"Mixed":{"buses":{"oh":{"volume":-2.0}}},"setup":{"piece:kick.pitch":1}})", {});
    // The first text is cut off; the second is valid JSON but an array where an object is needed.
    // Both are cleared without touching the mix or its setup, and each leaves one log line.
    for (const char* damaged : {"{\"bus1Vol\":", "[0.5]"})
    {
        rig.state.mixLegacy.set(damaged, {});
        EXPECT_EQ(rig.state.mixLegacy.get(), "") << damaged;
        EXPECT_FLOAT_EQ(rig.host.mix().mixed.values.at("bus:oh.volume"), -2.0f) << damaged;
        EXPECT_FLOAT_EQ(rig.host.mix().setup.at("piece:kick.pitch"), 1.0f) << damaged;
    }
    EXPECT_EQ(lines.size(), 2);
}

TEST(MixerMigration, TweakMicLevelsMoveIntoTheMix)
{
    MixerRig rig;
    std::map<std::string, float> pending{{"snare.oh", -3.0f}};
    // The exchange gives the levels away once and leaves an empty map, so a further call would
    // find nothing to move.
    rig.host.attach(nullptr, [&](const KitModel&) { return std::exchange(pending, {}); });
    rig.host.migrateLegacy();
    EXPECT_EQ(rig.host.micLevel("snare.oh"), std::optional<float>(-3.0f));
    // The snare is piece 1 and "oh" its stem 1, so the level has reached the engine as well as the
    // mix.
    EXPECT_FLOAT_EQ(rig.engine.pieceList[1].mics[1], -3.0f);
    EXPECT_EQ(rig.host.mix().natural.mics.at("snare.oh"), -3.0f);
}

TEST(MixerMigration, WaitsForAKit)
{
    MixerRig rig;
    // With no live kit, neither the write nor an explicit call may consume the text. It stays in
    // the field until a call finds a kit.
    rig.live = false;
    rig.state.inserts.set(R"({"master":[]})", {});
    rig.host.attach(nullptr, nullptr);
    rig.host.migrateLegacy();
    EXPECT_EQ(rig.state.inserts.get(), R"({"master":[]})");
    rig.live = true;
    rig.host.migrateLegacy();
    EXPECT_EQ(rig.state.inserts.get(), "");
    EXPECT_TRUE(rig.host.mix().mixed.inserts.isObject());
}

} // namespace
} // namespace halvek::drums::mixer
