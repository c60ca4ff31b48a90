#include "fx/modules/NoiseGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace halvek::fx;

namespace
{
constexpr double rate = 48000.0;

// Closes below -40 dB, opens above -34 dB; floor at -60 dB.
NoiseGate preparedGate()
{
    NoiseGate gate;
    gate.thresholdDb = -40.0f;
    gate.hysteresisDb = 6.0f;
    gate.attackMs = 0.5f;
    gate.holdMs = 15.0f;
    gate.releaseMs = 40.0f;
    gate.releaseSlowMs = 400.0f;
    gate.rangeDb = -60.0f;
    gate.prepare(rate);
    return gate;
}

// Runs a steady magnitude for a number of seconds; returns the last gain.
float hold(NoiseGate& gate, float magnitude, double seconds)
{
    const int n = static_cast<int>(seconds * rate);
    std::vector<float> in(static_cast<std::size_t>(n), magnitude), out(static_cast<std::size_t>(n));
    gate.run(in.data(), out.data(), n);
    return out.back();
}
} // namespace

TEST(NoiseGate, OpensAndClosesWithHysteresis)
{
    struct Case
    {
        float first, then;
        bool open;
        const char* what;
    };
    const float between = 0.015f; // above the closing level, below the opening one
    const Case cases[] = {
        {0.0f, between, false, "a closed gate stays closed between the levels"},
        {0.05f, between, true, "an open gate stays open between the levels"},
        {0.05f, 0.005f, false, "an open gate closes below the closing level"},
        {0.0f, 0.03f, true, "a closed gate opens above the opening level"},
    };
    for (const auto& c : cases)
    {
        auto gate = preparedGate();
        hold(gate, c.first, 0.2);
        const float gain = hold(gate, c.then, 5.0);
        EXPECT_EQ(gate.isOpen(), c.open) << c.what;
        EXPECT_NEAR(gain, c.open ? 1.0f : gate.floorLevel(), 1e-6f) << c.what;
    }
}

TEST(NoiseGate, ReleasesFastRightAfterTheLevelDrops)
{
    // Once the gate has closed and held, the release runs at the fast time
    // (40 ms) while the slow envelope is still far above the fast one: well
    // past half-way down 60 ms later, where the slow time (400 ms) would
    // still be near the top.
    auto gate = preparedGate();
    hold(gate, 0.5f, 0.5);
    ASSERT_NEAR(gate.currentGain(), 1.0f, 1e-6f);
    int waited = 0;
    const float silence = 0.0f;
    float gain = 0.0f;
    while (gate.isOpen() && waited < static_cast<int>(rate))
    {
        gate.run(&silence, &gain, 1);
        ++waited;
    }
    ASSERT_FALSE(gate.isOpen());
    EXPECT_NEAR(hold(gate, 0.0f, 0.014), 1.0f, 1e-6f) << "the hold keeps the gain";
    const float released = hold(gate, 0.0f, 0.061);
    EXPECT_LT(released, 0.5f);
    EXPECT_GT(released, gate.floorLevel());
}

TEST(NoiseGate, ASilentFloorBelowRangeMinus200)
{
    NoiseGate gate;
    gate.rangeDb = -200.0f;
    gate.prepare(rate);
    EXPECT_EQ(gate.floorLevel(), 0.0f);
    EXPECT_EQ(hold(gate, 0.0f, 0.1), 0.0f);
}
