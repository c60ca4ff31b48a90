/*
 * Measures the valve equaliser from outside, by the audio it returns and the gains it reports, and
 * then checks the tables of its curves. Modules are built from pairs of parameter index and value,
 * and a settled sine sent through one gives its level change in dB. The filter tests subtract the
 * figure of a module left at its defaults or with the filter off, so that whatever both share
 * drops out.
 */
#include "fx/modules/ValveEq.h"
#include "fx/ModuleSignals.h"
#include "fx/modules/ValveEqTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace halvek::fx;

using namespace halvek::fxtest;

namespace
{
std::unique_ptr<ValveEq> prepared(std::initializer_list<std::pair<int, float>> params = {})
{
    return halvek::fxtest::prepared<ValveEq>(params);
}

// Output over input level in dB of a settled sine, and the lag that best aligns them.
double gainDb(ValveEq& eq, double frequency, double amplitude = 0.01)
{
    const int n = 48000;
    const auto in = sine(n, frequency, amplitude).left;
    const auto l = render(eq, sine(n, frequency, amplitude)).left;
    double pin = 0.0, pout = 0.0;
    // Summing the second half, 24000 samples, keeps the start-up of the filters and the module's
    // delay out of the figure. Both sums cover equally many samples, so no mean is needed: half
    // the amplitude gives 10 * log10(0.25), about -6.02 dB.
    for (int i = n / 2; i < n; ++i)
    {
        pin += static_cast<double>(in[static_cast<std::size_t>(i)]) * in[static_cast<std::size_t>(i)];
        pout += static_cast<double>(l[static_cast<std::size_t>(i)]) * l[static_cast<std::size_t>(i)];
    }
    return 10.0 * std::log10(pout / pin);
}
} // namespace

TEST(ValveEq, DefaultsPassWithNoEqStageActiveAndLatency23)
{
    auto eq = prepared();
    EXPECT_EQ(eq->latencySamples(), 23);
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    l[0] = r[0] = 0.01f;
    runModule(*eq, {}, l.data(), r.data(), 256);
    EXPECT_FALSE(eq->anyEqStageActive());
    int peak = 0;
    // The impulse went in at sample 0, which is the first candidate; the strict comparison keeps
    // the earliest of equal peaks.
    for (int i = 1; i < 256; ++i)
        if (std::fabs(l[static_cast<std::size_t>(i)]) > std::fabs(l[static_cast<std::size_t>(peak)]))
            peak = i;
    EXPECT_EQ(peak, 23);
    auto mids = prepared();
    EXPECT_NEAR(gainDb(*mids, 1000.0), 0.0, 0.5);
}

TEST(ValveEq, BoostAndCutShelves)
{
    auto flat = prepared();
    auto boosted = prepared({{1, 10.0f}, {2, 0.0f}});
    // What remains is the shelf's own lift at 15 Hz. The expected figure is the one the table test
    // pins as boost70[40][1].
    const double lift = gainDb(*boosted, 15.0) - gainDb(*flat, 15.0);
    EXPECT_NEAR(lift, 7.96152, 0.4);

    auto both = prepared({{1, 10.0f}, {2, 0.0f}, {6, 10.0f}, {7, 0.0f}});
    auto reference = prepared();
    // The cut sits above the boost: a dip around a few hundred hertz.
    EXPECT_LT(gainDb(*both, 400.0) - gainDb(*reference, 400.0), -2.0);
}

TEST(ValveEq, HighPassPositions)
{
    auto off = prepared({{3, 0.0f}});
    auto twenty = prepared({{3, 1.0f}});
    EXPECT_NEAR(gainDb(*twenty, 1000.0) - gainDb(*off, 1000.0), 0.0, 0.1);
    EXPECT_LT(gainDb(*twenty, 10.0) - gainDb(*off, 10.0), -6.0);
}

TEST(ValveEq, AttitudePadAndStepLimits)
{
    struct Case
    {
        std::initializer_list<std::pair<int, float>> params;
        double inputDb, driveDb, outputDb;
    };
    // With 9 at 5 the drive rises by 12.9754 dB, and 12 at 1 takes the same amount off the output.
    // In the last case the 8 dB of input gain comes off the output together with the -3 dB: -3 - 8
    // = -11.
    const Case cases[] = {
        {{{9, 5.0f}, {12, 1.0f}}, 0.0, 12.9754, -12.9754},
        {{{9, 5.0f}}, 0.0, 12.9754, 0.0},
        {{{11, 1.0f}}, 0.0, 0.0, -6.0},
        {{{0, 25.0f}, {10, -3.0f}}, 8.0, 0.0, -11.0},
    };
    for (const auto& c : cases)
    {
        auto eq = prepared(c.params);
        std::vector<float> l(16), r(16);
        runModule(*eq, {}, l.data(), r.data(), 16);
        EXPECT_NEAR(20.0 * std::log10(eq->currentInputGain()), c.inputDb, 1e-9);
        EXPECT_NEAR(20.0 * std::log10(eq->currentDriveGain()), c.driveDb, 1e-9);
        EXPECT_NEAR(20.0 * std::log10(eq->currentOutputGain()), c.outputDb, 1e-9);
    }

    // Uncompensated "MAX" makes a small signal about 13 dB louder; the pad takes 6 dB at any setting.
    auto plain = prepared();
    auto hot = prepared({{9, 5.0f}});
    auto padded = prepared({{9, 5.0f}, {11, 1.0f}});
    const double base = gainDb(*plain, 1000.0, 0.001);
    const double loud = gainDb(*hot, 1000.0, 0.001);
    EXPECT_NEAR(loud - base, 13.0, 1.0);
    // The pad is part of the output gain and leaves the drive gain as it was, hence the much
    // tighter tolerance here.
    EXPECT_NEAR(gainDb(*padded, 1000.0, 0.001) - loud, -6.0, 0.05);
}

TEST(ValveEqTables, KeepTheMeasuredRowsAndTheirCourses)
{
    using namespace halvek::fx::valveeq;
    // Measured rows are kept exactly.
    EXPECT_EQ(boost70[40][0], 76.4346f);
    EXPECT_EQ(boost70[40][1], 7.96152f);
    EXPECT_EQ(boost70[13][0], 597.448f);
    EXPECT_EQ(cut400[21][1], -4.74806f);
    EXPECT_EQ(top1200[16][0], 892.241f);
    EXPECT_EQ(air[20][1], 2.7327f);

    // Flat starts stay flat; gains move one way.
    for (int r = 0; r <= 12; ++r)
    {
        EXPECT_EQ(boost70[static_cast<std::size_t>(r)][0], boost70[0][0]);
        EXPECT_EQ(air[static_cast<std::size_t>(r)][2], air[0][2]);
        EXPECT_EQ(top1200[static_cast<std::size_t>(r)][0], top1200[0][0]);
    }
    for (int r = 0; r <= 20; ++r)
        EXPECT_EQ(cut1000[static_cast<std::size_t>(r)][0], cut1000[0][0]);
    for (int r = 0; r < 40; ++r)
    {
        const auto i = static_cast<std::size_t>(r);
        // The comparisons are strict, so two equal neighbours fail as well: the gain has to move
        // at each of the 40 steps.
        EXPECT_LT(boost140[i][1], boost140[i + 1][1]);
        EXPECT_GT(cut400[i][1], cut400[i + 1][1]);
        EXPECT_LT(top700[i][1], top700[i + 1][1]);
        EXPECT_LT(air[i][1], air[i + 1][1]);
        EXPECT_EQ(top1200[i][2], top1200[0][2]);
    }
    // "1.2": f1 peaks at row 16 and dips at row 24.
    for (int r = 13; r <= 28; ++r)
    {
        EXPECT_LE(top1200[static_cast<std::size_t>(r)][0], top1200[16][0]);
        // Rows 13 to 15 are still on the way up to the peak and may lie below row 24, so the lower
        // bound starts at row 16.
        if (r >= 16)
        {
            EXPECT_GE(top1200[static_cast<std::size_t>(r)][0], top1200[24][0]);
        }
    }
}
