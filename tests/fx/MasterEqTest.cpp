/*
 * Drives a six-band equaliser through its three voicings and compares the measured responses with
 * analytic or tabulated values. masterEq builds a prepared instance, moduleResponse yields its
 * response, and responseDb, peakDb and troughDb read levels from that. Voicing 0 runs per-band
 * filters whose gain and Q have targets, while voicings 1 and 2 take the matched path, the latter
 * with band gains solved jointly. The solver and the band shape function are also checked
 * directly, without an instance.
 */
#include "fx/modules/MasterEq.h"
#include "Response.h"
#include "fx/Catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace halvek::fx;
using namespace halvek::fx::test;

namespace
{
constexpr double rate = 48000.0;

// Parameters 0 to 5 are the band gains in dB and 6 is the voicing. They are set before prepare,
// and pendingReset makes the first block run as a jump, so a response starts from these settings.
// Blocks passed to the result are limited to the prepared 512 samples here.
std::unique_ptr<MasterEq> masterEq(float voicing, std::array<float, 6> gains = {}, double sampleRate = rate)
{
    auto eq = std::make_unique<MasterEq>();
    for (int i = 0; i < 6; ++i)
        eq->setParameter(i, gains[static_cast<std::size_t>(i)]);
    eq->setParameter(6, voicing);
    eq->pendingReset = true;
    eq->prepare(sampleRate, 512);
    return eq;
}

std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// The analog peaking prototype the state-variable bell realises, at the
// prewarped frequency.
double svfBellDb(double f, double f0, double gainDb, double q)
{
    // A is the fourth root of the power gain. At f == f0, w is 1 and re is 0, so num / den reduces
    // to A^4 = 10^(gainDb / 10) and the result is exactly gainDb, whatever q is.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w = std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * f0 / rate);
    const double re = 1.0 - w * w;
    const double num = re * re + (A / q * w) * (A / q * w);
    const double den = re * re + (w / (q * A)) * (w / (q * A));
    return 10.0 * std::log10(num / den);
}
} // namespace

TEST(MasterEq, FlatSettingsAreBitTransparentInEveryVoicing)
{
    for (float voicing : {0.0f, 1.0f, 2.0f})
    {
        auto eq = masterEq(voicing);
        auto left = noise(4096, 1), right = noise(4096, 2);
        // runModule works in place, so the input is copied first; the comparison below is exact,
        // not within a tolerance.
        const auto l0 = left, r0 = right;
        for (int offset = 0; offset < 4096; offset += 512)
            runModule(*eq, {}, left.data() + offset, right.data() + offset, 512);
        EXPECT_EQ(left, l0) << voicing;
        EXPECT_EQ(right, r0) << voicing;
        EXPECT_EQ(eq->usesMatchedPath(), voicing != 0.0f);
    }
}

TEST(MasterEq, ApiBellGainAndProportionalQ)
{
    auto eq = masterEq(0, {0, 0, 6, 0, 0, 0});
    const auto ir = moduleResponse(*eq, 16384).left;
    // The Q follows the size of the gain: 1.5 at 6 dB here against 1.0 at -3 dB below. The
    // reference curve must therefore be given the Q that belongs to the gain under test.
    EXPECT_EQ(eq->band(2).q.target, 1.5f);
    EXPECT_NEAR(responseDb(ir, 600, rate), 6.0, 0.1);
    for (double f : {150.0, 300.0, 1200.0, 2400.0})
        EXPECT_NEAR(responseDb(ir, f, rate), svfBellDb(f, 600, 6, 1.5), 0.05) << f;

    auto cut = masterEq(0, {0, 0, -3, 0, 0, 0});
    const auto cutIr = moduleResponse(*cut, 16384).left;
    EXPECT_EQ(cut->band(2).q.target, 1.0f);
    EXPECT_NEAR(responseDb(cutIr, 600, rate), -3.0, 0.1);
    EXPECT_NEAR(responseDb(cutIr, 1200, rate), svfBellDb(1200, 600, -3, 1.0), 0.05);
}

TEST(MasterEq, ApiBandsGlideEvenWhenTheBlockAsksForAJump)
{
    auto eq = masterEq(0);
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    // This block uses up the pending reset. Without it the reset itself would force a jump and the
    // later request would not be tested alone.
    runModule(*eq, {}, l.data(), r.data(), 64);
    eq->setParameter(1, 6);
    ProcessContext jump;
    jump.change = ProcessContext::jump;
    runModule(*eq, jump, l.data(), r.data(), 64);
    // Samples still remaining after a 64-sample block show that the gain is on its way to 6 dB and
    // did not snap there.
    EXPECT_GT(eq->band(1).gain.remaining, 0);
    EXPECT_EQ(eq->band(1).gain.target, 6.0f);
}

TEST(MasterEq, GraphicSolverCancelsTheNeighboursSkirts)
{
    const float targets[6] = {0, 0, 0, 5, 0, 0};
    const auto m = MasterEq::solveGraphic(targets);
    // To get 5 dB at band 3 alone, the band itself is raised slightly, to 5.12, and its neighbours
    // are cut by 0.548 and 1.280 to offset its skirts.
    const double expected[6] = {0.0005, 0.008, -0.548, 5.12, -1.280, 0.066};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(m[i], expected[i], 0.002) << i;

    auto eq = masterEq(2, {0, 0, 0, 6, 0, 0});
    const auto ir = moduleResponse(*eq, 16384).left;
    // A gain of 6 on band 3 engages sections 1 to 5 as well, since the solver spreads the
    // correction; section 0 stays off.
    EXPECT_EQ(eq->section(0).enabled, 0);
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(eq->section(i).enabled, 1) << i;
    // In this voicing a setting of 6 comes out as 5 dB at 2 kHz, the target used in the direct
    // solve above. The 250 Hz reading shows that the skirt is gone there.
    EXPECT_NEAR(responseDb(ir, 2000, rate), 5.0, 0.25);
    EXPECT_NEAR(responseDb(ir, 250, rate), 0.0, 0.25);

    const float flat[6] = {};
    for (double g : MasterEq::solveGraphic(flat))
        EXPECT_LT(std::fabs(g), 0.001);
}

TEST(MasterEq, GraphicBandShapes)
{
    // Zero-gain Q values of the four bells, bands 1 to 4, hence the index band - 1. Bands 0 and 5
    // are shelves and are checked separately below.
    const double q0[4] = {0.6962, 0.7779, 0.7617, 0.9122};
    for (int band = 1; band <= 4; ++band)
    {
        const auto s = eqBandShape(band, 0.0);
        EXPECT_NEAR(s.qz, q0[band - 1], 5e-5) << band;
        EXPECT_EQ(s.fz, MasterEq::bandFrequencies[static_cast<std::size_t>(band)]);
    }
    const auto low = eqBandShape(0, 6.0);
    // The shelf's zero and pole frequencies lie on either side of 130 Hz, which is their geometric
    // mean.
    EXPECT_NEAR(std::sqrt(low.fz * low.fp), 130.0, 1e-9);
    const auto high = eqBandShape(5, 6.0);
    EXPECT_NEAR(high.gain, std::pow(10.0, 6.0 / 20.0), 1e-12);
}

TEST(MasterEq, RiredidBandsReachTheModelGains)
{
    // Bells peak at their gain; the shelves reach it on their plateau, which
    // for the high shelf lies far above its working frequency, hence the high
    // rate there.
    struct Case
    {
        int band;
        double expectedDb;
        // from and to bound the search in Hz and must stay below half the sample rate: 23000 under
        // 24000, 95900 under 96000.
        double from, to, sampleRate;
    };
    const Case cases[] = {
        {0, 3.65, 2, 5, rate},       {1, 3.78, 40, 4000, rate},    {2, 3.85, 100, 10000, rate},
        {3, 3.64, 400, 20000, rate}, {4, 3.89, 1000, 23000, rate}, {5, 3.95, 90000, 95900, 192000.0},
    };
    for (const auto& c : cases)
    {
        std::array<float, 6> gains{};
        gains[static_cast<std::size_t>(c.band)] = 6.0f;
        auto eq = masterEq(1, gains, c.sampleRate);
        const auto ir = moduleResponse(*eq, 8192).left;
        EXPECT_NEAR(peakDb(ir, c.from, c.to, c.sampleRate, 192).db, c.expectedDb, 0.01) << "band " << c.band;

        gains[static_cast<std::size_t>(c.band)] = -6.0f;
        auto cut = masterEq(1, gains, c.sampleRate);
        const auto cutIr = moduleResponse(*cut, 8192).left;
        // A cut mirrors the boost, so a setting of -6 on band 0 bottoms out near -3.65 dB. The
        // tolerance is wider than for the peak.
        EXPECT_NEAR(troughDb(cutIr, c.from, c.to, c.sampleRate, 192).db, -c.expectedDb, 0.05) << "band " << c.band;
    }
}

TEST(MasterEq, VoicingIsRoundedAndClampedToItsThreeVoicings)
{
    // Mixed, non-zero gains are needed: with flat settings the voicings would give identical
    // output and the comparisons would prove nothing.
    const std::array<float, 6> gains{1, -2, 3, -4, 5, -6};
    auto render = [&](float voicing)
    {
        auto eq = masterEq(voicing, gains);
        return moduleResponse(*eq, 4096).left;
    };
    // 2.4 rounds to 2 and 7 clamps to 2, while -3 clamps to 0 and a NaN also falls back to 0.
    const auto graphic = render(2.0f);
    EXPECT_EQ(render(2.4f), graphic);
    EXPECT_EQ(render(7.0f), graphic);
    const auto api = render(0.0f);
    EXPECT_EQ(render(-3.0f), api);
    EXPECT_EQ(render(std::nanf("")), api);
    EXPECT_NE(render(1.0f), api);
}

TEST(MasterEq, SwitchingVoicingKeepsTheOtherRealisationsState)
{
    auto eq = masterEq(0, {0, 3, 0, 0, 0, 0});
    auto left = noise(1024, 3), right = noise(1024, 4);
    runModule(*eq, {}, left.data(), right.data(), 1024);
    // A filter memory value left by the noise. It must be non-zero, or a cleared state would pass
    // the final check too.
    const float held = eq->band(1).state[0][0];
    EXPECT_NE(held, 0.0f);
    eq->setParameter(6, 2);
    runModule(*eq, {}, left.data(), right.data(), 1024);
    EXPECT_TRUE(eq->usesMatchedPath());
    EXPECT_EQ(eq->band(1).state[0][0], held);
}
