/*
 * Checks equaliser design by its audible result. Band sets go through designEqBands or
 * stemFilters, and the biquad sections that come out are evaluated at a single frequency, so a
 * case states a section count and a gain in dB, not coefficients. The last test covers how a
 * microphone's bands join the piece's bands and how an articulation finds its setting.
 */
#include "kits/EqDesign.h"

#include <gtest/gtest.h>

#include <complex>
#include <numbers>

namespace halvek::drums
{
namespace
{
constexpr double rate = 48000.0;

// Sections run in series, so their transfer functions multiply, with a0 taken as 1. No sections
// gives 0 dB; the floor of 1e-12 turns a perfect null into -240 dB instead of minus infinity.
double responseDb(const EqFilterSet& set, double hz)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (int i = 0; i < set.count; ++i)
    {
        const auto& c = set.stages[static_cast<std::size_t>(i)];
        h *= (double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2) / (1.0 + double(c.a1) * z1 + double(c.a2) * z2);
    }
    return 20.0 * std::log10(std::max(std::abs(h), 1e-12));
}

// Replaces band 1 and leaves the other defaults alone. The cases that expect 0 sections hold only
// while those defaults add none.
EqBands oneBand(EqBandType type, float hz, float db, float q = 1.0f, bool on = true)
{
    EqBands bands = defaultEqBands();
    bands[1] = {type, hz, db, q, on};
    return bands;
}

TEST(EqDesign, BandsBecomeSections)
{
    struct Case
    {
        const char* what;
        EqBands bands;
        int stages;
        double atHz;
        double expectedDb;
    };
    // At 48 kHz the limit is 23520 Hz, so the 22 kHz high cut stays put and reads -3.0103 dB,
    // which is 20 log10(1/sqrt 2), at its corner.
    const Case cases[] = {
        {"bell", oneBand(EqBandType::bell, 1000, 6), 1, 1000, 6.0},
        {"bell of 0 dB", oneBand(EqBandType::bell, 1000, 0), 0, 1000, 0.0},
        {"band off", oneBand(EqBandType::bell, 1000, 6, 1, false), 0, 1000, 0.0},
        {"low shelf", oneBand(EqBandType::lowShelf, 200, 6), 1, 5, 6.0},
        {"high shelf", oneBand(EqBandType::highShelf, 5000, -6), 1, 23900, -6.0},
        {"low cut of 0 dB, q 1 is Butterworth", oneBand(EqBandType::lowCut, 100, 0), 1, 100, -3.0103},
        {"high cut kept below 0.49 of the rate", oneBand(EqBandType::highCut, 22000, 0), 1, 22000, -3.0103},
        {"notch", oneBand(EqBandType::notch, 1000, 0), 1, 1000, -240.0},
    };
    for (const auto& c : cases)
    {
        EqFilterSet set;
        designEqBands(c.bands, rate, set);
        ASSERT_EQ(set.count, c.stages) << c.what;
        // The depth of a notch is rounding residue, so its tolerance accepts anything down from
        // -40 dB.
        EXPECT_NEAR(responseDb(set, c.atHz), c.expectedDb, c.expectedDb < -100 ? 200.0 : 0.05) << c.what;
    }

    // At 40 kHz the low-pass is designed at 19.6 kHz, not at 22 kHz.
    EqFilterSet limited;
    designEqBands(oneBand(EqBandType::highCut, 22000, 0), 40000.0, limited);
    EqFilterSet at196;
    designEqBands(oneBand(EqBandType::highCut, 19600, 0), 40000.0, at196);
    EXPECT_FLOAT_EQ(limited.stages[0].b0, at196.stages[0].b0);
}

TEST(EqDesign, StemFiltersAndArticulationSettings)
{
    EqSetting setting;
    setting.bands = oneBand(EqBandType::bell, 1000, 3);
    setting.mics["oh"] = oneBand(EqBandType::bell, 1000, 3);
    setting.mics["oh"][3].on = true;
    setting.mics["oh"][3].db = -2;
    // The piece's bell, the microphone's bell and its band 3 make three sections; "in" has no
    // bands of its own and gets just the piece's bell. The two bells add up to 6 dB at 1 kHz.
    EXPECT_EQ(stemFilters(setting, "oh", rate).count, 3);
    EXPECT_EQ(stemFilters(setting, "in", rate).count, 1);
    EXPECT_NEAR(responseDb(stemFilters(setting, "oh", rate), 1000), 6.0, 0.1);

    std::vector<EqSetting> eq(3);
    eq[0].articulations = {"rim"}; // the first setting never names articulations
    eq[1].articulations = {"edge", "rim"};
    eq[2].articulations = {"rim"};
    // Addresses are compared because the result must refer into the list, not to a copy.
    EXPECT_EQ(&eqSettingFor(eq, "rim"), &eq[1]);
    EXPECT_EQ(&eqSettingFor(eq, "hit"), &eq[0]);
}
} // namespace
} // namespace halvek::drums
