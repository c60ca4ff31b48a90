/*
 * Runs the mixer against the mix state of a real sampler engine instead of the recording one.
 * Setting the solo and mix fields of the plug-in state makes MixerHost write to the engine, with
 * no explicit apply call.
 */
#include "MixerFixture.h"
#include "kithost/LoadedKit.h"

#include <gtest/gtest.h>

#include <limits>

namespace halvek::drums::mixer
{
namespace
{

TEST(MixerEngine, MixerValuesReachTheRenderEnginesMixState)
{
    std::shared_ptr<const KitModel> model = test::mixerKit();
    LoadedKit kit("kit.json", model, std::make_unique<sampler::Engine>(model, sampler::Engine::Settings{}));
    PluginState state{"TAVU_DRUMS"};
    MixerHost host(state, [&] { return mixerKitOf(kit); });

    state.solo.set("oh", {});
    state.mix.set(
        R"({"Mixed":{"master":{"volume":-6},"buses":{"oh":{"pan":0.25,"sends":{"hall":{"level":-3,"pre":true}}},)"
        R"("kick":{"hold":9995,"env":false}},"pieces":{"snare":{"volume":-61,"sends":{"room":-9}}},)"
        R"("returns":{"room":{"mute":true}},"mics":{"snare.oh":-2}},)"
        R"("setup":{"piece:snare.pitch":-0.125,"piece:snare.phase":1}})",
        {});

    const auto& mix = kit.engine->mixState();
    const auto inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(mix.masterDb.load(), -6.0f);
    // Pan reaches the engine negated, while the kick has no pan in the mix and keeps the kit's 0.3
    // unchanged.
    EXPECT_FLOAT_EQ(mix.buses[1].pan.load(), -0.25f);
    EXPECT_FLOAT_EQ(mix.buses[0].pan.load(), 0.3f);
    EXPECT_TRUE(mix.buses[1].solo.load());
    EXPECT_EQ(mix.soloedBuses.load(), 1);
    // Sends lie in one flat array, bus * return count + return, so oh to hall is 1 * 2 + 1 = 3.
    EXPECT_EQ(mix.busSendDb[1 * 2 + 1].load(), -3.0f);
    EXPECT_TRUE(mix.busSendPre[1 * 2 + 1].load());
    EXPECT_EQ(mix.returnDb[0].load(), -inf);
    EXPECT_EQ(mix.returnDb[1].load(), 0.0f);
    // -61 is below the -60 floor, which stands for silence.
    EXPECT_EQ(mix.pieces[1].levelDb.load(), -inf);
    EXPECT_FLOAT_EQ(mix.pieces[1].pitch.load(), -0.13f);
    EXPECT_TRUE(mix.pieces[1].polarity.load());
    EXPECT_EQ(mix.pieceSendDb[1 * 2 + 0].load(), -9.0f);
    // Microphones of all pieces share one array; firstMic is where the snare's begin.
    const auto& top = mix.mics[(size_t)mix.pieces[1].firstMic];
    const auto& oh = mix.mics[(size_t)mix.pieces[1].firstMic + 1];
    EXPECT_EQ(oh.levelDb.load(), -2.0f);
    EXPECT_EQ(top.holdMs.load(), 10000.0f);
    EXPECT_FALSE(top.envelopeOn.load());
    EXPECT_TRUE(oh.envelopeOn.load());
    EXPECT_EQ(mix.sequence.load() % 2, 0u);
}

} // namespace
} // namespace halvek::drums::mixer
