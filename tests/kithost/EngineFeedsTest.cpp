/*
 * Checks how settings, velocity curves and automation values get from the plug-in's side into the
 * sampler engine. pushEngineSettings and pushAutomation are called directly first, with the
 * results read back from the engine's atomics and velocity tables; the last test lets a processor
 * block do the pushing. Both feeds remember what they pushed before, so the tests depend on the
 * order of their pushes: a value that has not changed must leave the engine's copy alone, even one
 * altered by hand in between.
 */
#include "kithost/EngineFeeds.h"
#include "engine/RenderFixture.h"
#include "engine/VoiceFixture.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace halvek;
using drums::AutomationFeed;
using drums::AutomationTarget;
using drums::CurveFeed;
using drums::EngineSettings;
using mixer = drums::mixer::ControlKind;
using scope = drums::mixer::ControlScope;

namespace
{
// Two pieces on buses 0 and 1, one return, and a pedal trigger on the "x_20" curve.
std::shared_ptr<drums::KitModel> feedKit()
{
    auto kit = test::voiceKit({{0}, {1}}, 2);
    kit->returns.push_back({"room", "Room", "other", 0.0f});
    // The two pieces already have triggers 0 and 1, so the pedal pushed here becomes trigger 2,
    // the index under which the curve test plays it.
    drums::KitTrigger pedal;
    pedal.id = "pedal";
    pedal.piece = 1;
    pedal.velocityCurve = "x_20";
    kit->triggers.push_back(pedal);
    return kit;
}

// Plays one note through the trigger's velocity table and returns the velocity of the first event
// that comes out, so a test can see which table is in force.
int velocityThrough(sampler::NoteContext& notes, int trigger, int velocity)
{
    std::array<sampler::NoteEvent, 4> out{};
    notes.dispatch(trigger, velocity, 0, out.data(), 4, false, -1);
    return out[0].velocity;
}
} // namespace

TEST(EngineFeeds, SettingsReachTheNoteHandlingAndTheEngine)
{
    sampler::Engine engine(feedKit(), {});
    CurveFeed curves(engine.pieceCount());
    EngineSettings s;
    s.tempo = 96.0;
    s.alternate = false;
    s.doubleKick = true;
    s.fades = false;
    s.humanize = true;
    s.aftertouch = false;
    s.doubleKickSpeedMs = 80.0f;
    s.hihatController = 11;
    s.invertController = true;
    s.nonRealtime = true;
    s.bounceQuality = 2;
    s.meterWatchers = 1;
    {
        // The guard counts what this thread does while it is in scope, so the engine and the curve
        // feed are built before it and the counts are read before it ends.
        test::RealtimeGuard guard;
        drums::pushEngineSettings(engine, curves, s, true);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    const auto& notes = engine.samplePlayer().noteContext();
    EXPECT_EQ(notes.tempo.load(), 96.0f);
    EXPECT_FALSE(notes.alternate.load());
    EXPECT_TRUE(notes.doubleKick.load());
    EXPECT_TRUE(notes.humanize.load());
    EXPECT_FALSE(notes.aftertouch.load());
    EXPECT_FALSE(engine.samplePlayer().fades.load());
    EXPECT_EQ(notes.doubleKickWindowMs.load(), 80.0f);
    EXPECT_EQ(notes.hihatController.load(), 11);
    EXPECT_TRUE(notes.invertController.load());
    EXPECT_TRUE(engine.metering.load());
    // With nonRealtime set, the bounce quality of 2 chooses the table. Comparing with pick(2, 1.5)
    // checks that choice without looking into the table.
    EXPECT_EQ(engine.sincTableFor(1.5), sampler::SincTable::pick(2, 1.5));
}

TEST(EngineFeeds, CurvesAreBuiltWhenTheirAmountChangesAndParametersWereTaken)
{
    sampler::Engine engine(feedKit(), {});
    auto& notes = engine.samplePlayer().noteContext();
    CurveFeed curves(engine.pieceCount());
    EngineSettings s;

    // This only notes the amount wanted. The table itself changes in a push whose last argument is
    // true.
    curves.want(0, 50);
    drums::pushEngineSettings(engine, curves, s, false);
    EXPECT_EQ(velocityThrough(notes, 0, 64), 64) << "not taken: nothing is rebuilt";
    drums::pushEngineSettings(engine, curves, s, true);
    EXPECT_EQ(velocityThrough(notes, 0, 64), 124);
    EXPECT_EQ(velocityThrough(notes, 1, 64), 64) << "the other piece keeps its table";

    // An amount that did not change is not rebuilt; back to none gives the table of amount 0.
    notes.curveTable(notes.curveSlot("p0")).table[64] = 1;
    // Entry 64 was set to 1 by hand. Had this push rebuilt the table, 124 would be back; the 1
    // that survives shows that an unchanged amount is skipped.
    drums::pushEngineSettings(engine, curves, s, true);
    EXPECT_EQ(velocityThrough(notes, 0, 64), 1);
    curves.want(0, CurveFeed::none);
    drums::pushEngineSettings(engine, curves, s, true);
    EXPECT_EQ(velocityThrough(notes, 0, 64), 64);
    // The table of amount 0 is not an exact straight line: 64 stays 64, but 2 comes out as 1.
    EXPECT_EQ(velocityThrough(notes, 0, 2), 1);

    // The pedal curve: switched on it bends "x_20" and the pedal position; off it is straight again.
    s.pedalCurve = -50;
    // The pedal curve takes effect although the last argument is false; that argument holds back
    // the piece curves alone.
    drums::pushEngineSettings(engine, curves, s, false);
    EXPECT_EQ(notes.pedalCurve.load(), -50);
    EXPECT_EQ(velocityThrough(notes, 2, 64), 6);
    s.pedalCurve = CurveFeed::none;
    drums::pushEngineSettings(engine, curves, s, false);
    EXPECT_EQ(notes.pedalCurve.load(), 0);
    for (int v = 0; v < 128; ++v)
        ASSERT_EQ(notes.curveTable(notes.curveSlot("x_20"))[v], v);
}

TEST(EngineFeeds, AutomationWritesTheMixValuesOfMovedSlots)
{
    sampler::Engine engine(feedKit(), {});
    auto& mix = engine.mixState();
    const juce::NormalisableRange<float> db{-96.0f, 12.0f};
    const juce::NormalisableRange<float> pan{-1.0f, 1.0f};
    const juce::NormalisableRange<float> pitch{-12.0f, 12.0f};
    const juce::NormalisableRange<float> onOff{0.0f, 1.0f, 1.0f};
    std::array<AutomationTarget, 32> targets{};
    // The first flag puts a slot in use, the second lets it pass the output check. After scope and
    // kind come the index of the bus, piece or return, then the send's index or -1, and the range
    // that turns the 0 to 1 value into its unit.
    targets[0] = {true, false, scope::bus, mixer::volume, 0, -1, db};
    targets[1] = {true, false, scope::piece, mixer::pitch, 1, -1, pitch};
    targets[2] = {true, false, scope::bus, mixer::pan, 1, -1, pan};
    targets[3] = {true, true, scope::bus, mixer::pan, 1, -1, pan};
    targets[4] = {true, false, scope::bus, mixer::solo, 0, -1, onOff};
    targets[5] = {true, false, scope::returnChannel, mixer::mute, 0, -1, onOff};
    targets[6] = {true, false, scope::piece, mixer::send, 0, 0, db};
    targets[7] = {false, false, scope::piece, mixer::volume, 0, -1, db};
    targets[8] = {true, false, scope::piece, mixer::volume, 9, -1, db}; // no such piece

    std::array<float, 32> values{};
    std::array<float, 32> last;
    // NaN is equal to nothing, so the first push sees every slot in use as moved.
    last.fill(std::numeric_limits<float>::quiet_NaN());
    values[0] = db.convertTo0to1(-70.0f);
    values[1] = pitch.convertTo0to1(1.234f);
    values[2] = pan.convertTo0to1(0.5f);
    values[3] = pan.convertTo0to1(0.25f);
    values[4] = 1.0f;
    values[5] = 0.0f;
    values[6] = db.convertTo0to1(-6.0f);
    values[7] = 1.0f;
    values[8] = 1.0f;
    const std::array<std::int32_t, 2> busCodes{0, 3}; // bus 1 goes to a mono output
    const std::array<float, 1> returnVolume{-3.0f};
    const std::array<std::uint8_t, 1> returnMute{0};
    // The feed looks at these arrays instead of copying them: values changed further down are
    // picked up by the next push, so the arrays must outlive the feed.
    AutomationFeed feed{targets, values, last, 2, busCodes, returnVolume, returnMute};

    {
        test::RealtimeGuard guard;
        drums::pushAutomation(engine, feed);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    // -70 dB lies inside the range of -96 to 12 and still arrives as minus infinity: a level this
    // low counts as silence.
    EXPECT_EQ(mix.buses[0].levelDb.load(), -std::numeric_limits<float>::infinity());
    // Pitch is rounded to two decimals, so 1.234 becomes 1.23.
    EXPECT_FLOAT_EQ(mix.pieces[1].pitch.load(), 1.23f);
    // Pan changes its sign on the way into the mix: slot 3 holds 0.25 and the bus gets -0.25.
    EXPECT_FLOAT_EQ(mix.buses[1].pan.load(), -0.25f) << "only the slot that bypasses the output check pans it";
    EXPECT_TRUE(mix.buses[0].solo.load());
    EXPECT_EQ(mix.soloedBuses.load(), 1);
    // The mute slot is at 0, so the return gets its own volume of -3 dB; once muted, further down,
    // it gets minus infinity.
    EXPECT_FLOAT_EQ(mix.returnDb[0].load(), -3.0f);
    EXPECT_NEAR(mix.pieceSendDb[0].load(), -6.0f, 1e-4f);
    // Slot 7 is not in use. Its value of 1 would have set this piece to 12 dB.
    EXPECT_EQ(mix.pieces[0].levelDb.load(), 0.0f);

    // Slots whose parameter did not move cost nothing and overwrite nothing.
    mix.buses[0].levelDb = 5.0f;
    drums::pushAutomation(engine, feed);
    EXPECT_EQ(mix.buses[0].levelDb.load(), 5.0f);
    // The count of soloed buses follows changes of the solo state, so pushing the same solo again
    // must not raise it to 2.
    EXPECT_EQ(mix.soloedBuses.load(), 1);
    values[4] = 0.0f;
    values[5] = 1.0f;
    drums::pushAutomation(engine, feed);
    EXPECT_EQ(mix.soloedBuses.load(), 0);
    EXPECT_EQ(mix.returnDb[0].load(), -std::numeric_limits<float>::infinity());
}

TEST(EngineFeeds, TheProcessorBlockFeedsTheKitInUse)
{
    test::RenderProcessor processor;
    auto kit = feedKit();
    processor.setKit(std::make_unique<drums::LoadedKit>(
        "kit", kit, std::make_unique<sampler::Engine>(kit, sampler::Engine::Settings{})));
    processor.prepareToPlay(48000.0, 512);
    processor.renderer.setInvertController(true);
    processor.renderer.setWatchedController(11);
    processor.renderer.setQualities(2, 3);
    processor.liveKit()->curves.want(0, 50);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    const auto& engine = *processor.liveKit()->engine;
    const auto& notes = processor.liveKit()->engine->samplePlayer().noteContext();
    EXPECT_EQ(notes.tempo.load(), 120.0f);
    EXPECT_TRUE(notes.invertController.load());
    EXPECT_EQ(notes.hihatController.load(), 11);
    EXPECT_EQ(engine.sincTableFor(1.5), sampler::SincTable::pick(2, 1.5));
    // pushed holds the amount last built into the table, so the 50 here shows that the block
    // itself took up the wanted curve.
    EXPECT_EQ(processor.liveKit()->curves.pushed[0], 50);
}
