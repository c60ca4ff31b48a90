#include "fx/ModuleSignals.h"
#include "fx/circuit/CircuitState.h"
#include "fx/circuit/TimingNetwork.h"
#include "fx/modules/BusComp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace halvek::fx;

namespace
{
constexpr double rate = 48000.0;

TimingNetwork oneNode(double charge, double discharge, double shunt)
{
    TimingNetwork n;
    n.values.capacitance[0] = 1e-6;
    n.values.chargeResistance[0] = charge;
    n.values.dischargeResistance[0] = discharge;
    n.values.shuntResistance[0] = shunt;
    n.samplePeriod = 1.0 / rate;
    n.discretise();
    return n;
}

using halvek::fxtest::Stereo;

Stereo tone(int n, double amplitude, double frequency = 200.0)
{
    return halvek::fxtest::sine(n, frequency, amplitude);
}

std::unique_ptr<BusComp> preparedBus(std::initializer_list<std::pair<int, float>> values)
{
    return halvek::fxtest::prepared<BusComp>(values);
}

// Samples until the reduction (dB, positive) falls below a tenth of its start
// once the signal stops.
double releaseSeconds(BusComp& bus)
{
    Stereo loud = tone(48000, 0.9);
    loud = halvek::fxtest::render(bus, loud);
    const double start = -bus.meterValue(0);
    std::vector<float> silenceL(64, 0.0f), silenceR(64, 0.0f);
    int samples = 0;
    while (-bus.meterValue(0) > start * 0.1 && samples < 48000 * 20)
    {
        runModule(bus, {}, silenceL.data(), silenceR.data(), 64);
        samples += 64;
    }
    return samples / rate;
}
} // namespace

TEST(TimingNetwork, OneNodeMatchesTheClosedForm)
{
    const double r = 10000.0, s = 30000.0, c = 1e-6;
    auto n = oneNode(r, 0.0, s);
    EXPECT_NEAR(n.steadyGain, s / (r + s), 1e-12);

    // Charging towards the divider's target with the time constant of R parallel S.
    const double tau = c * (r * s / (r + s));
    const double pole = std::exp(-1.0 / (rate * tau));
    double v[3] = {};
    n.step(1.0, v);
    EXPECT_NEAR(v[0], (s / (r + s)) * (1.0 - pole), 1e-12);

    // Discharging through the shunt alone: pole e^(-T / (S C)).
    double w[3] = {0.5, 0.0, 0.0};
    n.step(0.0, w);
    EXPECT_NEAR(w[0], 0.5 * std::exp(-1.0 / (rate * s * c)), 1e-12);
}

TEST(TimingNetwork, OpenPathsHoldTheirVoltages)
{
    TimingNetwork n;
    n.values.nodes = 3;
    n.samplePeriod = 1.0 / rate;
    n.discretise();
    double v[3] = {0.3, -0.2, 0.7};
    for (double input : {5.0, -5.0, 0.0, 0.3})
        n.step(input, v);
    EXPECT_DOUBLE_EQ(v[0], 0.3);
    EXPECT_DOUBLE_EQ(v[1], -0.2);
    EXPECT_DOUBLE_EQ(v[2], 0.7);
}

TEST(TimingNetwork, FastPathEqualsTheExactStep)
{
    // A discharge slowed by 2 is the discharge resistor doubled; a charge
    // boosted by 2 is the charge resistor halved.
    auto fast = oneNode(1000.0, 4000.0, 50000.0);
    auto slowDischarge = oneNode(1000.0, 8000.0, 50000.0);
    auto fastCharge = oneNode(500.0, 4000.0, 50000.0);

    double a[3] = {0.8, 0, 0}, b[3] = {0.8, 0, 0};
    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR(fast.advance(0.1, a, 2.0, 1.0), slowDischarge.step(0.1, b), 1e-12);

    double c[3] = {0.0, 0, 0}, d[3] = {0.0, 0, 0};
    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR(fast.advance(1.0, c, 1.0, 2.0), fastCharge.step(1.0, d), 1e-12);
}

TEST(CircuitGlide, FollowsTheContextKinds)
{
    CircuitState state;
    CircuitValues v;
    state.applyValues(v, {});
    state.setSampleRate(rate);
    std::vector<float> l(100, 0.0f), r(100, 0.0f);

    // Own smoothing: the new threshold is reached at the end of the next block.
    v.thresholdDb = -10.0;
    state.applyValues(v, {});
    state.process(l.data(), r.data(), 100);
    EXPECT_DOUBLE_EQ(state.current[0], -10.0);

    // A fade of 0 samples glides over one sample.
    v.thresholdDb = -30.0;
    ProcessContext fade;
    fade.change = ProcessContext::fade;
    fade.fadeSamples = 0;
    state.applyValues(v, fade);
    EXPECT_EQ(state.glideLen, 1);
    state.process(l.data(), r.data(), 1);
    EXPECT_DOUBLE_EQ(state.current[0], -30.0);

    // A second change mid-glide starts from the value reached.
    fade.fadeSamples = 100;
    v.thresholdDb = -10.0;
    state.applyValues(v, fade);
    state.process(l.data(), r.data(), 25);
    v.thresholdDb = 0.0;
    state.applyValues(v, fade);
    EXPECT_NEAR(state.current[0], -25.0, 1e-12);
    EXPECT_DOUBLE_EQ(state.target[0], 0.0);

    // A jump lands at once.
    ProcessContext jump;
    jump.change = ProcessContext::jump;
    v.thresholdDb = -5.0;
    state.applyValues(v, jump);
    EXPECT_DOUBLE_EQ(state.current[0], -5.0);
    EXPECT_EQ(state.glideLen, 0);
}

TEST(CircuitState, DividerLawAtTheExtremes)
{
    CircuitState state;
    CircuitValues v;
    v.gainLaw = 2;
    v.thresholdDb = 200.0; // far above any level: control stays near 0 dB... unless knee
    state.applyValues(v, {});
    state.setSampleRate(rate);
    // The divider gain is 1 / (1 + 10^(c/20)): c = -inf passes, c = 0 halves.
    EXPECT_NEAR(state.curvePoint(-40.0), -20.0 * std::log10(2.0), 1e-9);
}

TEST(BusComp, RatioAndKneeFollowTheAnchors)
{
    struct Case
    {
        double nominal, ratio, knee;
    };
    const Case cases[] = {{1.5, 1.2796, 4.517}, {2, 1.78, 4.517},    {3, 2.8345, 6.0168},
                          {4, 3.943, 7.081},    {5, 4.5919, 5.7603}, {10, 7.371, 1.658}};
    for (const auto& c : cases)
    {
        EXPECT_NEAR(BusComp::circuitRatio(c.nominal), c.ratio, 5e-5) << c.nominal;
        EXPECT_NEAR(BusComp::kneeFor(c.nominal), c.knee, 5e-5) << c.nominal;
    }
}

TEST(BusComp, OnlyTheFastestAttackSolvesTheLoop)
{
    for (int attack = 0; attack <= 5; ++attack)
    {
        auto bus = preparedBus({{2, static_cast<float>(attack)}});
        EXPECT_EQ(bus->circuitState().useSolve, attack == 0) << attack;
    }
}

TEST(BusComp, MixZeroPassesTheInputBitForBit)
{
    auto bus = preparedBus({{0, -20.0f}, {5, 0.0f}, {4, 6.0f}});
    const Stereo in = tone(24000, 0.8);
    Stereo out = in;
    out = halvek::fxtest::render(*bus, out);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
    EXPECT_LT(bus->meterValue(0), -1.0f); // the reading still follows the detector
}

TEST(BusComp, CompressesLoudInputAndReportsIt)
{
    auto bus = preparedBus({{0, -20.0f}, {1, 3.0f}});
    Stereo s = tone(48000, 0.9);
    s = halvek::fxtest::render(*bus, s);
    float peak = 0.0f;
    for (std::size_t i = 24000; i < s.left.size(); ++i)
        peak = std::max(peak, std::fabs(s.left[i]));
    EXPECT_LT(peak, 0.6f);
    EXPECT_LT(bus->meterValue(0), -3.0f);
    EXPECT_EQ(bus->meterValue(1), 0.0f);
    EXPECT_EQ(bus->meterHistory(1), nullptr);
    ASSERT_NE(bus->meterHistory(0), nullptr);
    EXPECT_GT(bus->meterHistory(0)->peaks.front().first, 3.0f);
    // Static curve: more reduction the louder the input, none far below threshold.
    EXPECT_NEAR(bus->curvePoint(-80.0f), 0.0f, 1e-3f);
    EXPECT_LT(bus->curvePoint(0.0f), bus->curvePoint(-20.0f));
}

TEST(BusComp, LongReleaseOnlyInTheSecondVoicing)
{
    const double hardware = releaseSeconds(*preparedBus({{0, -20.0f}, {3, 3.0f}}));
    const double hardwareLong = releaseSeconds(*preparedBus({{0, -20.0f}, {3, 3.0f}, {7, 1.0f}}));
    EXPECT_DOUBLE_EQ(hardware, hardwareLong);

    // "Riredid": release 1.6 s overrides the release choice, "Auto" included.
    const double riredidAuto = releaseSeconds(*preparedBus({{0, -40.0f}, {6, 1.0f}, {3, 4.0f}, {7, 1.0f}}));
    const double riredidFixed = releaseSeconds(*preparedBus({{0, -40.0f}, {6, 1.0f}, {3, 0.0f}, {7, 1.0f}}));
    const double riredidSlowest = releaseSeconds(*preparedBus({{0, -40.0f}, {6, 1.0f}, {3, 3.0f}}));
    EXPECT_DOUBLE_EQ(riredidAuto, riredidFixed);
    EXPECT_GT(riredidFixed, riredidSlowest);
}
