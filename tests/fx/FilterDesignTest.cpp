/*
 * Checks the filter and saturation building blocks against formulas worked out in the tests.
 * Coefficients from designBiquad go through magnitudeDb, which evaluates the transfer function at
 * one frequency, while Biquad is run on noise and compared with a plain difference equation. The
 * hysteresis step, the tanh table and the shelf with high-pass are compared with their closed
 * forms. The filters are designed for 48 kHz, so Nyquist is 24 kHz.
 */
#include "fx/dsp/Biquad.h"
#include "fx/dsp/Nonlinear.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using namespace halvek::fx;

namespace
{
constexpr double rate = 48000.0;

// Puts z^-1 = exp(-j 2 pi f / rate) into the transfer function, whose a0 is taken as 1. At 0 Hz
// that factor is 1 and the gain is the plain ratio (b0 + b1 + b2) / (1 + a1 + a2).
double magnitudeDb(const BiquadCoefficients& c, double frequency)
{
    const auto z = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate); // z^-1
    // Widened to double because the operators of std::complex<double> do not accept a float
    // operand.
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    const auto h = (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
    return 20.0 * std::log10(std::abs(h));
}

bool same(const BiquadCoefficients& a, const BiquadCoefficients& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

// Gain of a first-order section (b0 + b1 z^-1) / (1 + a1 z^-1) at a frequency.
double shelfDb(const ShelfAndHighPass& s, double frequency)
{
    const auto z = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
    return 20.0 * std::log10(std::abs((s.shelfB0 + s.shelfB1 * z) / (1.0 + s.shelfA1 * z)));
}
} // namespace

TEST(DesignBiquad, ResponsesOfEveryType)
{
    struct Case
    {
        const char* what;
        BiquadSpec spec;
        double at;
        double expectedDb;
    };
    // A spec holds type, frequency, gain in dB and Q. A shelf reaches half its gain at its own
    // frequency, so 6 dB gives 3 at 200 Hz; a Q of 0.7071 puts the pass filters at 20
    // log10(0.7071) = -3.01 dB there. The band-pass row has a gain of 12 yet expects 0 dB, so that
    // field must not affect it.
    const Case cases[] = {
        {"peaking centre", {peaking, 1000, 6, 1}, 1000, 6},
        {"peaking far away", {peaking, 1000, 6, 1}, 20, 0},
        {"cut", {peaking, 1000, -9, 2}, 1000, -9},
        {"low shelf DC", {lowShelf, 200, 6, 0.707f}, 1, 6},
        {"low shelf top", {lowShelf, 200, 6, 0.707f}, 20000, 0},
        {"low shelf midpoint", {lowShelf, 200, 6, 0.707f}, 200, 3},
        {"high shelf Nyquist", {highShelf, 2000, -6, 0.707f}, 24000, -6},
        {"high shelf DC", {highShelf, 2000, -6, 0.707f}, 0, 0},
        {"high-pass corner", {highPass, 100, 0, 0.70710678f}, 100, -3.0103},
        {"high-pass passband", {highPass, 100, 0, 0.70710678f}, 10000, 0},
        {"low-pass corner", {lowPass, 5000, 0, 0.70710678f}, 5000, -3.0103},
        {"low-pass DC", {lowPass, 5000, 0, 0.70710678f}, 0, 0},
        {"band-pass peak", {bandPass, 3000, 12, 2}, 3000, 0},
        {"all-pass", {allPass, 700, 0, 3}, 5000, 0},
        {"unknown type is peaking", {42, 1000, 6, 1}, 1000, 6},
        {"negative type is peaking", {-1, 1000, 6, 1}, 1000, 6},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(magnitudeDb(designBiquad(c.spec, rate), c.at), c.expectedDb, 0.01) << c.what;

    // An upper bound, since a perfect notch would give minus infinity. The high-pass is tested a
    // decade below its corner, where a second-order slope has fallen by about 40 dB.
    EXPECT_LT(magnitudeDb(designBiquad({notch, 1000, 0, 1}, rate), 1000), -60.0);
    EXPECT_LT(magnitudeDb(designBiquad({highPass, 100, 0, 0.707f}, rate), 10), -30.0);
}

TEST(DesignBiquad, ClampsQAndFoldsToIdentityWithoutGain)
{
    // Zero and negative Q must both end up at the result for 0.0001. The exact comparison also
    // fails on a NaN, which a division by a zero Q could bring.
    EXPECT_TRUE(same(designBiquad({peaking, 1000, 6, 0}, rate), designBiquad({peaking, 1000, 6, 0.0001f}, rate)));
    EXPECT_TRUE(same(designBiquad({lowPass, 1000, 0, -3}, rate), designBiquad({lowPass, 1000, 0, 0.0001f}, rate)));
    EXPECT_TRUE(same(designBiquad({99, 1000, 6, 1}, rate), designBiquad({peaking, 1000, 6, 1}, rate)));
    EXPECT_TRUE(std::isfinite(designBiquad({peaking, 1000, 6, 0}, rate).b0));

    for (int type : {peaking, lowShelf, highShelf})
    {
        const auto c = designBiquad({type, 1234, 0, 0.8f}, rate);
        // At 0 dB the numerator equals the denominator, so the transfer function is exactly 1 and
        // no tolerance is needed.
        EXPECT_EQ(c.b0, 1.0f) << type;
        EXPECT_EQ(c.b1, c.a1) << type;
        EXPECT_EQ(c.b2, c.a2) << type;
    }
}

TEST(Biquad, DesignLimitsTheFrequencyAndStaysOutWithoutGain)
{
    Biquad high, limit;
    // 30 kHz lies above Nyquist and must be designed as 0.45 times the rate, 21600 Hz.
    high.design(peaking, 30000, 6, 1, rate);
    limit.design(peaking, 0.45f * 48000.0f, 6, 1, rate);
    EXPECT_EQ(high.b0, limit.b0);
    EXPECT_EQ(high.a1, limit.a1);
    EXPECT_EQ(high.active, 1);

    Biquad flat;
    flat.design(highShelf, 5000, 0, 0.7f, rate);
    EXPECT_EQ(flat.active, 0);
    std::vector<float> left{1.0f, -2.0f, 3.0f}, right{0.5f, 0.25f, 0.0f};
    const auto l0 = left, r0 = right;
    flat.process(left.data(), right.data(), 3);
    EXPECT_EQ(left, l0);
    EXPECT_EQ(right, r0);
}

TEST(Biquad, CarriesStateAcrossBlocksPerChannel)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> left(500), right(500);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = dist(rng);
        right[i] = dist(rng);
    }
    Biquad whole, pieces;
    whole.design(peaking, 800, 9, 2, rate);
    pieces.design(peaking, 800, 9, 2, rate);
    auto wl = left, wr = right, pl = left, pr = right;
    whole.process(wl.data(), wr.data(), 500);
    // Split as 123 + 377 = 500 samples: the results match only if the filter memory survives
    // between the calls.
    pieces.process(pl.data(), pr.data(), 123);
    pieces.process(pl.data() + 123, pr.data() + 123, 377);
    EXPECT_EQ(wl, pl);
    EXPECT_EQ(wr, pr);

    // The difference equation, run directly in double, agrees.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        const double x = left[i];
        const double y = whole.b0 * x + whole.b1 * x1 + whole.b2 * x2 - whole.a1 * y1 - whole.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        ASSERT_NEAR(wl[i], y, 1e-4) << i;
    }

    // Clearing drops the memory but keeps the coefficients, as no new design follows.
    pieces.clear();
    auto again = left, other = right;
    pieces.process(again.data(), other.data(), 500);
    EXPECT_EQ(again, wl) << "clear starts the filter afresh";
}

TEST(Hysteresis, SeriesNearZeroAndGuardedDenominator)
{
    const double a = 0.5, k = 0.3, c = 0.2, alpha = 0.01;
    // he = 0: the series values L = 0, L' = 1/3; no irreversible part since d = 0.
    const double atZero = hysteresisDelta(0.0, 0.0, 0.01, a, k, c, alpha);
    // With these constants (0.4 / 3) / (1 - 0.004 / 3) * 0.01 is about 0.001335. The direct form
    // would subtract two infinities here.
    EXPECT_NEAR(atZero, (c / a / 3.0) / (1.0 - c * alpha / a / 3.0) * 0.01, 1e-15);

    // Both sides of the series switch agree to first order.
    const double below = hysteresisDelta(0.0, 0.99e-4 * a, 0.01, a, k, c, alpha);
    const double above = hysteresisDelta(0.0, 1.01e-4 * a, 0.01, a, k, c, alpha);
    // Near he = 1e-4 the direct formula cancels terms of about 1e4 and 1e8, which costs digits, so
    // the tolerance is wider.
    EXPECT_NEAR(below, above, 1e-6);

    // Field rising while below the anhysteretic curve: irreversible term joins.
    const double m = -0.2, h = 0.1, dh = 0.001;
    // he = (-0.002 + 0.1) / 0.5 = 0.196, so L is about 0.065 and d about 0.265: positive while dh
    // is positive, which lets the irreversible term in.
    const double he = (m * alpha + h) / a;
    const double L = 1.0 / std::tanh(he) - 1.0 / he;
    const double slope = 1.0 - 1.0 / (std::tanh(he) * std::tanh(he)) + 1.0 / (he * he);
    const double d = L - m;
    const double irr = (1.0 - c) * d / ((1.0 - c) * k - alpha * d);
    EXPECT_NEAR(hysteresisDelta(m, h, dh, a, k, c, alpha), (c / a * slope + irr) / (1.0 - c * alpha / a * slope) * dh,
                1e-15);
    // Field falling there: reversible only.
    EXPECT_NEAR(hysteresisDelta(m, h, -dh, a, k, c, alpha), (c / a * slope) / (1.0 - c * alpha / a * slope) * -dh,
                1e-15);

    // (1 - c) k = alpha d makes the irreversible denominator vanish.
    const double kVanishing = alpha * d / (1.0 - c);
    const double guarded = hysteresisDelta(m, h, dh, a, kVanishing, c, alpha);
    EXPECT_TRUE(std::isfinite(guarded));
    EXPECT_NEAR(guarded, (c / a * slope) / (1.0 - c * alpha / a * slope) * dh, 1e-12);
}

TEST(PowerTanhTable, CurveLookupAndCache)
{
    auto table = std::make_unique<PowerTanhTable<4096>>();
    EXPECT_EQ(table->power(), -1.0);
    EXPECT_EQ(table->scale(), 1.0f);
    table->build(2.0, 4.0);
    // 4096 steps over the range 0 to 4 give 1024 per unit. point(4096) is valid too, so the table
    // has one more point than steps.
    EXPECT_EQ(table->scale(), 1024.0f);
    for (int i : {0, 1, 100, 1024, 4096})
    {
        const double v = i * 4.0 / 4096;
        EXPECT_EQ(table->point(i), static_cast<float>(std::sqrt(std::tanh(v * v)))) << i;
    }
    EXPECT_NEAR(table->lookup(0.01f, 1.0f), 0.01f, 1e-5f);
    EXPECT_NEAR(table->lookup(-0.01f, 1.0f), -0.01f, 1e-5f);
    EXPECT_NEAR(table->lookup(100.0f, 1.0f), 1.0f, 1e-6f) << "held at the table's end";
    const float between = table->lookup(1.0f + 0.5f / 1024.0f, 1.0f);
    // Position 1024.5 falls midway between two points, so interpolation gives their mean.
    EXPECT_FLOAT_EQ(between, 0.5f * (table->point(1024) + table->point(1025)));
    EXPECT_EQ(table->lookup(0.5f, 2.0f), table->lookup(1.0f, 1.0f));

    const float before = table->point(512);
    table->build(2.0, 4.0);
    EXPECT_EQ(table->point(512), before);
    table->build(3.0, 4.0);
    EXPECT_NE(table->point(512), before);
    EXPECT_EQ(table->power(), 3.0);

    auto wide = std::make_unique<PowerTanhTable<16384>>();
    wide->build(1.5, 40.0);
    EXPECT_FLOAT_EQ(wide->scale(), 16384.0f / 40.0f);
    EXPECT_NEAR(wide->lookup(39.0f, 1.0f), 1.0f, 1e-6f);
}

TEST(ShelfAndHighPass, ShelfGainsAndHighPassCorner)
{
    ShelfAndHighPass s;
    setShelfAndHighPass(s, rate, 4.0, 300.0, 20.0, 0.70710678, 3.0);
    EXPECT_NEAR(shelfDb(s, 0.0), 4.0, 1e-9);
    EXPECT_NEAR(shelfDb(s, 24000.0), 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(s.angularRate, 3.0 * 6.283185307179586);

    BiquadCoefficients hp{static_cast<float>(s.highPassB0), static_cast<float>(s.highPassB1),
                          static_cast<float>(s.highPassB2), static_cast<float>(s.highPassA1),
                          static_cast<float>(s.highPassA2)};
    // These coefficients were rounded to float for magnitudeDb, so the bound is looser than the
    // shelf's 1e-9.
    EXPECT_NEAR(magnitudeDb(hp, 20.0), -3.0103, 0.01);
    EXPECT_NEAR(magnitudeDb(hp, 2000.0), 0.0, 0.01);
}
