/*
 * Measures the two equaliser band types through their impulse responses and compares them with
 * slopes, with an analog prototype or with a second band set directly to the expected values. A
 * band is prepared with the rate, then set, then run; the helper sends an impulse through its
 * process method and returns both channels. Some tests write state, offsets or flags straight into
 * the band's fields, and after such a write to the offsets the design has to be invalidated before
 * the next block.
 */
#include "Response.h"
#include "fx/eq/MatchedBand.h"
#include "fx/eq/SvfBand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace halvek::fx;
using namespace halvek::fx::test;

namespace
{
constexpr double rate = 48000.0;

// A default context makes a band use its own smoothing instead of a fade or jump given from
// outside.
ProcessContext own()
{
    return {};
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

// Needs nothing of the band but process(l, r, n), so both types can use it. The band is taken by
// reference and the run changes its state.
template <typename Band> StereoResponse bandResponse(Band& band, int length = 32768)
{
    return impulseResponse([&](float* l, float* r, int n) { band.process(l, r, n); }, length);
}
} // namespace

TEST(SvfBand, IdleBellIsTransparentAndRaisingItGlidesFromAClearState)
{
    SvfBand bell(SvfBand::Bell);
    bell.prepare(rate);
    bell.set(SvfBand::Bell, 1000, 0, 1, own());
    auto left = noise(512, 1), right = noise(512, 2);
    const auto l0 = left, r0 = right;
    // Planted by hand. If the idle band only skipped its work, this value would sound once the
    // gain is raised; it has to be cleared.
    bell.state[0][0] = 0.25f; // left over from earlier sound
    bell.process(left.data(), right.data(), 512);
    // Compared exactly: at 0 dB the band must leave the samples alone rather than filter them with
    // a flat curve.
    EXPECT_EQ(left, l0);
    EXPECT_EQ(right, r0);
    EXPECT_EQ(bell.state[0][0], 0.0f);

    bell.set(SvfBand::Bell, 1000, 6, 1, own());
    EXPECT_EQ(bell.gain.current, 0.0f);
    EXPECT_EQ(bell.gain.remaining, 960) << "20 ms at 48 kHz";
    // 480 of the 960 glide samples bring the gain halfway from 0 to 6 dB, so 3 dB also shows that
    // the glide is linear in dB.
    bell.process(left.data(), right.data(), 480);
    EXPECT_NEAR(bell.gain.current, 3.0f, 1e-4f);
}

TEST(SvfBand, SetLimitsFrequencyAndQ)
{
    struct Case
    {
        float frequency, q;
        float expectedFrequency, expectedQ;
    };
    // Frequencies are held between 10 Hz and 0.49 x rate, here 23520 Hz, and Q never drops below
    // 0.05, which also catches zero and negative values.
    const Case cases[] = {
        {30000, 1, 23520, 1}, {5, 1, 10, 1}, {1000, 0, 1000, 0.05f}, {1000, -3, 1000, 0.05f}, {440, 2, 440, 2}};
    for (const auto& c : cases)
    {
        SvfBand band;
        band.prepare(rate);
        band.set(SvfBand::Bell, c.frequency, 3, c.q, own());
        // The frequency is stored as log2, so a glide moves evenly in octaves and an offset of 1
        // means one octave.
        EXPECT_EQ(band.frequency.target, std::log2(c.expectedFrequency)) << c.frequency;
        EXPECT_EQ(band.q.target, c.expectedQ) << c.q;
    }
}

TEST(SvfBand, HighPassSlopes)
{
    struct Case
    {
        int type;
        double dbPerOctave;
    };
    for (const auto& c : {Case{SvfBand::HighPass, 12.0}, Case{SvfBand::HighPass18, 18.0}})
    {
        SvfBand band(c.type);
        band.prepare(rate);
        band.set(c.type, 2000, 0, 0.7071f, own());
        const auto ir = bandResponse(band).left;
        // 50 and 100 Hz are one octave apart and more than four octaves below the cutoff, where
        // the slope has reached its final steepness.
        const double slope = responseDb(ir, 100, rate) - responseDb(ir, 50, rate);
        EXPECT_NEAR(slope, c.dbPerOctave, 0.1) << c.type;
        EXPECT_NEAR(responseDb(ir, 15000, rate), 0.0, 0.05);
    }

    SvfBand off(SvfBand::HighPass);
    off.prepare(rate);
    off.set(SvfBand::HighPass, 2000, 0, 0.7071f, own());
    // A high-pass has no gain at which it would be neutral, so switching it off must pass the
    // samples unchanged.
    off.enabled = 0;
    auto left = noise(64, 3), right = noise(64, 4);
    const auto l0 = left;
    off.process(left.data(), right.data(), 64);
    EXPECT_EQ(left, l0);
}

TEST(SvfBand, ChannelOffsetsShiftOnlyTheirChannel)
{
    SvfBand same, shifted, reference;
    for (auto* b : {&same, &shifted, &reference})
        b->prepare(rate);
    same.set(SvfBand::Bell, 1000, 6, 1, own());
    const auto sameIr = bandResponse(same);
    EXPECT_EQ(sameIr.left, sameIr.right);

    shifted.set(SvfBand::Bell, 1000, 6, 1, own());
    shifted.frequencyOffset[1] = 1.0f;
    shifted.gainOffset[1] = -2.0f;
    // The offsets are written directly, so the flag for separate channels and the redesign have to
    // be set by hand as well.
    shifted.channelsDiffer = 1;
    shifted.invalidateDesign();
    // One octave above 1000 Hz is 2000 Hz, and 6 dB - 2 dB is 4 dB, so the reference has the right
    // channel's values without any offset.
    reference.set(SvfBand::Bell, 2000, 4, 1, own());
    const auto a = bandResponse(shifted);
    const auto b = bandResponse(reference);
    EXPECT_EQ(a.left, sameIr.left);
    for (double f : {500.0, 2000.0, 5000.0})
        EXPECT_NEAR(responseDb(a.right, f, rate), responseDb(b.left, f, rate), 1e-4) << f;
}

TEST(DesignMatched, EqualPolesAndZerosGiveAFlatSection)
{
    MatchedSection s;
    // With equal pole and zero pairs and a gain of 1, numerator and denominator are the same
    // polynomial and cancel.
    designMatched(s, 1500, 0.8, 1500, 0.8, 1.0, rate, false);
    EXPECT_NEAR(s.b0, 1.0, 1e-12);
    EXPECT_NEAR(s.b1, s.a1, 1e-12);
    EXPECT_NEAR(s.b2, s.a2, 1e-12);
    EXPECT_NEAR(prototypeMagnitude(700, 1500, 0.8, 1500, 0.8, 1.0, false), 1.0, 1e-15);
}

TEST(MatchedBand, BoostAtItsFrequencyAndCutMirrorsIt)
{
    MatchedBand boost, cut;
    boost.prepare(rate);
    cut.prepare(rate);
    boost.set(MatchedBand::Bell, 1000, 6, 1.2, own());
    cut.set(MatchedBand::Bell, 1000, -6, 1.2, own());
    const auto up = bandResponse(boost).left;
    EXPECT_NEAR(responseDb(up, 1000, rate), 6.0, 0.01);

    // The cut after the boost leaves every frequency where it was.
    const auto both = impulseResponse(
        [&](float* l, float* r, int n)
        {
            // Both filters are linear, so their order does not matter. The boost has already run
            // once, but 32768 samples later its tail has died away.
            cut.process(l, r, n);
            boost.process(l, r, n);
        },
        32768);
    for (double f = 20.0; f <= 20000.0; f *= 1.25)
        ASSERT_NEAR(responseDb(both.left, f, rate), 0.0, 0.01) << f;

    // A shelf near Nyquist still follows its analog prototype there: exactly
    // at the match points (its frequency, Nyquist), closely in between.
    MatchedBand shelf;
    shelf.prepare(rate);
    shelf.set(MatchedBand::HighShelf, 12000, 6, 0.7071, own());
    const auto top = bandResponse(shelf).left;
    // A is 1.4125. The prototype has one pair at 12000 / sqrt(A) = 10097 Hz and one at 12000 x
    // sqrt(A) = 14262 Hz, and A x A = 1.995 is the full 6 dB. Its magnitude is squared, hence 10
    // and not 20 times the logarithm below.
    const double w = 12000, A = std::pow(10.0, 6.0 / 40.0);
    struct Point
    {
        double frequency, tolerance;
    };
    for (const auto& p : {Point{6000, 0.25}, Point{12000, 1e-3}, Point{20000, 0.25}, Point{24000, 1e-3}})
    {
        const double expected = 10.0 * std::log10(prototypeMagnitude(p.frequency, w / std::sqrt(A), 0.7071,
                                                                     w * std::sqrt(A), 0.7071, A * A, false));
        EXPECT_NEAR(responseDb(top, p.frequency, rate), expected, p.tolerance) << p.frequency;
    }
}

TEST(MatchedBand, LowPassIsSwitchedByItsGainOnly)
{
    MatchedBand off(MatchedBand::LowPass);
    off.prepare(rate);
    // For this type the gain is only a switch: 0 turns the band off and clears its state, while 1
    // and 5 below must give identical output.
    off.set(MatchedBand::LowPass, 3000, 0, 0.7071, own());
    off.sections[0].state[0] = 0.5;
    auto left = noise(256, 5), right = noise(256, 6);
    const auto l0 = left, r0 = right;
    off.process(left.data(), right.data(), 256);
    EXPECT_EQ(left, l0);
    EXPECT_EQ(right, r0);
    EXPECT_EQ(off.sections[0].state[0], 0.0);

    MatchedBand one(MatchedBand::LowPass), five(MatchedBand::LowPass);
    one.prepare(rate);
    five.prepare(rate);
    one.set(MatchedBand::LowPass, 3000, 1, 0.7071, own());
    five.set(MatchedBand::LowPass, 3000, 5, 0.7071, own());
    const auto a = bandResponse(one), b = bandResponse(five);
    EXPECT_EQ(a.left, b.left);
    EXPECT_NEAR(responseDb(a.left, 3000, rate), -3.01, 0.05);
    // 12000 Hz is two octaves above the cutoff, where a second-order low-pass is down by about 24
    // dB.
    EXPECT_LT(responseDb(a.left, 12000, rate), -20.0);
}

TEST(MatchedBand, ChannelOffsetsShiftOnlyTheirChannel)
{
    MatchedBand shifted, reference;
    shifted.prepare(rate);
    reference.prepare(rate);
    shifted.set(MatchedBand::Bell, 1000, 6, 1, own());
    shifted.frequencyOffset[0] = 0.5f;
    shifted.gainOffset[0] = 1.0f;
    shifted.invalidateDesign();
    // Half an octave up is a factor of sqrt(2), so 1000 Hz becomes 1414 Hz, and 6 dB + 1 dB is 7
    // dB.
    reference.set(MatchedBand::Bell, 1000 * std::sqrt(2.0), 7, 1, own());
    const auto a = bandResponse(shifted), b = bandResponse(reference);
    for (double f : {300.0, 1414.0, 6000.0})
    {
        EXPECT_NEAR(responseDb(a.left, f, rate), responseDb(b.left, f, rate), 1e-4) << f;
        // The right channel has no offset and must differ audibly from the left, or shifting both
        // channels would pass too.
        EXPECT_GT(std::fabs(responseDb(a.left, f, rate) - responseDb(a.right, f, rate)), 0.05) << f;
    }
}
