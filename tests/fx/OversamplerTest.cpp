/*
 * Checks the oversampling filters at three levels: the tap designs, the impulse and DC behaviour
 * of an up and down round trip, and the equivalence of the direct and polyphase forms. roundTrip
 * feeds samples one at a time through upsample and downsample, and the filter history stays in the
 * object between calls. Tests that reuse an object therefore call reset first, and the last test
 * checks that this matches a new instance.
 */
#include "fx/dsp/Oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

using namespace halvek::fx;

namespace
{
// Takes the oversampler by reference, so its history carries on from earlier calls and remains
// after this one. One output sample is produced per input sample.
template <typename O> std::vector<double> roundTrip(O& o, const std::vector<double>& input)
{
    std::vector<double> out;
    out.reserve(input.size());
    for (double x : input)
        out.push_back(o.downsample(o.upsample(x)));
    return out;
}

std::vector<double> impulse(int n, int at = 0)
{
    std::vector<double> v(static_cast<std::size_t>(n), 0.0);
    v[static_cast<std::size_t>(at)] = 1.0;
    return v;
}

std::vector<double> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// Halfband properties around the middle tap n: the taps are symmetric, those at even distances
// from the centre are exactly zero, and the sum is 1. The centre and its neighbour pin the
// particular design.
template <typename Taps> void expectHalfband(const Taps& taps, double centre, double first)
{
    const int n = static_cast<int>(taps.size()) / 2;
    EXPECT_NEAR(taps[static_cast<std::size_t>(n)], centre, 5e-8);
    EXPECT_NEAR(taps[static_cast<std::size_t>(n + 1)], first, 5e-8);
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-15);
    for (int j = 1; j <= n; ++j)
    {
        EXPECT_EQ(taps[static_cast<std::size_t>(n + j)], taps[static_cast<std::size_t>(n - j)]) << j;
        if (j % 2 == 0)
        {
            EXPECT_EQ(taps[static_cast<std::size_t>(n + j)], 0.0) << j;
        }
    }
}
} // namespace

TEST(Oversampler, BesselAndHalfbandDesigns)
{
    EXPECT_EQ(besselI0(0.0), 1.0);
    EXPECT_NEAR(besselI0(1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(besselI0(7.0), 168.59390851028968, 1e-10);

    expectHalfband(halfbandLongTaps(), 0.5000056, 0.3159826);
    expectHalfband(halfbandShortTaps(), 0.5014352, 0.2977435);
    // For the shortest filter just the length and the unit sum are checked.
    const auto& tiny = halfbandTinyTaps();
    EXPECT_EQ(tiny.size(), 7u);
    EXPECT_NEAR(std::accumulate(tiny.begin(), tiny.end(), 0.0), 1.0, 1e-15);
}

TEST(Oversampler, ImpulsePeaksAtTheLatencyAndDcSettlesAtTheDesignGain)
{
    struct Result
    {
        int peak;
        double centroid, dc;
    };
    // Takes its oversampler by value, so each form is measured on its own instance.
    auto measure = [](auto o)
    {
        const auto response = roundTrip(o, impulse(128));
        Result r{0, 0.0, 0.0};
        double weight = 0.0;
        for (int i = 0; i < 128; ++i)
        {
            const double v = response[static_cast<std::size_t>(i)];
            // The strict comparison keeps the earliest sample when two are equally large.
            if (std::fabs(v) > std::fabs(response[static_cast<std::size_t>(r.peak)]))
                r.peak = i;
            r.centroid += i * v;
            weight += v;
        }
        // The response-weighted mean position. For a symmetric response it falls on the peak,
        // which is why both are expected at the same sample.
        r.centroid /= weight;
        // Clears the impulse's history before the DC run. The last of 400 constant samples is then
        // taken as the settled gain.
        o.reset();
        r.dc = roundTrip(o, std::vector<double>(400, 1.0)).back();
        return r;
    };
    const auto direct = measure(Oversampler{});
    EXPECT_EQ(direct.peak, 24);
    EXPECT_NEAR(direct.centroid, 24.0, 1e-9);
    EXPECT_NEAR(direct.dc, 1.0000082, 6e-8);

    const auto polyphase = measure(PolyphaseOversampler{});
    EXPECT_EQ(polyphase.peak, 23);
    EXPECT_NEAR(polyphase.centroid, 23.0, 1e-9);
    EXPECT_NEAR(polyphase.dc, 1.0000082, 6e-8);
}

TEST(Oversampler, PolyphaseFormIsTheDirectFormOneSampleEarlier)
{
    const auto input = noise(1000, 5);
    Oversampler direct;
    PolyphaseOversampler polyphase;
    std::vector<double> up;
    for (double x : input)
    {
        const auto a = direct.upsample(x);
        const auto b = polyphase.upsample(x);
        // The four upsampled values agree at the same input sample, so the one-sample difference
        // between the forms arises in downsampling.
        for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(a[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(k)], 1e-12);
    }
    // The loop above left history in the upsamplers, so both start again from zero.
    direct.reset();
    polyphase.reset();
    const auto a = roundTrip(direct, input);
    const auto b = roundTrip(polyphase, input);
    // Starts at 1 because output i of the direct form equals output i - 1 of the polyphase form:
    // their impulse peaks lie at 24 and 23.
    for (std::size_t i = 1; i < input.size(); ++i)
        ASSERT_NEAR(a[i], b[i - 1], 1e-12) << i;
}

TEST(Oversampler, ResetEqualsAFreshInstance)
{
    const auto input = noise(300, 9);
    auto check = [&](auto used)
    {
        // Fills the history with unrelated noise, so that an incomplete reset would alter the
        // exact comparison below.
        roundTrip(used, noise(77, 3));
        used.reset();
        decltype(used) fresh;
        EXPECT_EQ(roundTrip(used, input), roundTrip(fresh, input));
    };
    check(Oversampler{});
    check(PolyphaseOversampler{});

    Oversampler8 eight;
    EXPECT_EQ(eight.factor, 4);
    EXPECT_EQ(eight.delayLength, 6);
    // Settings and running state are both moved off their initial values. reset must keep the
    // settings, factor and delayLength, and clear the rest: the ring, its index and the filter
    // histories.
    eight.factor = 8;
    eight.delayLength = 3;
    eight.upTiny.step(1.0);
    eight.delayRing[5] = 2.0;
    eight.delayIndex = 5;
    roundTrip(eight, input);
    eight.reset();
    EXPECT_EQ(eight.factor, 8);
    EXPECT_EQ(eight.delayLength, 3);
    EXPECT_EQ(eight.delayIndex, 0);
    EXPECT_EQ(eight.delayRing[5], 0.0);
    Oversampler8 fresh8;
    // Both tiny filters take the same step, so they are still in equal states for the round trip
    // that follows.
    EXPECT_EQ(eight.upTiny.step(0.5), fresh8.upTiny.step(0.5));
    EXPECT_EQ(roundTrip(eight, input), roundTrip(fresh8, input));
}
