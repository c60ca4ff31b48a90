/*
 * Checks the interpolation tables of the sampler: the contents of their rows, the shared bank of
 * ready-made tables and the choice of a table by ratio. Each row holds the weights for one
 * position between two frames, in steps of 1/512, so rows run from 0 to 512 inclusive. Bank entry
 * 0 is the cubic and entries 1 to 3 are sinc sets of growing width, whose tables lower their
 * cutoff as the index rises. Selection and cutoff are tested against each other, because a higher
 * ratio must land on a lower cutoff.
 */
#include "sampler/SincTable.h"

#include <gtest/gtest.h>

#include <cmath>

using halvek::sampler::SincTable;

namespace
{
// Adds in double so that rounding over as many as 64 float taps does not use up the caller's
// tolerance.
double rowSum(const SincTable& t, int p)
{
    double s = 0.0;
    for (int j = 0; j < t.taps(); ++j)
        s += t.row(p)[j];
    return s;
}
} // namespace

TEST(SincTable, BesselMatchesKnownValues)
{
    EXPECT_DOUBLE_EQ(halvek::sampler::besselI0(0.0), 1.0);
    EXPECT_NEAR(halvek::sampler::besselI0(1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(halvek::sampler::besselI0(8.6), 750.4611595631659, 1e-9);
}

TEST(SincTable, HalfWidthIsClamped)
{
    struct Case
    {
        int asked;
        int kept;
    };
    for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{40, 32}, Case{16, 16}})
        EXPECT_EQ(SincTable(0.9, c.asked, 8.6).halfWidth(), c.kept) << c.asked;
}

TEST(SincTable, EveryRowOfEveryBankTableSumsToOne)
{
    for (const auto& set : SincTable::bank())
        for (const auto& table : set)
            for (int p = 0; p < SincTable::rowCount; ++p)
                ASSERT_NEAR(rowSum(*table, p), 1.0, 1e-6) << table->halfWidth() << " " << table->cutoff() << " " << p;
}

TEST(SincTable, BankHoldsTheCubicAndThreeSincSets)
{
    const auto& bank = SincTable::bank();
    ASSERT_EQ(bank[0].size(), 1u);
    EXPECT_EQ(bank[0][0]->halfWidth(), 2);
    const int widths[] = {8, 16, 32};
    for (std::size_t q = 1; q < 4; ++q)
    {
        ASSERT_EQ(bank[q].size(), 34u);
        EXPECT_EQ(bank[q][0]->halfWidth(), widths[q - 1]);
        EXPECT_NEAR(bank[q][0]->cutoff(), 0.97, 1e-12);
        // Indices 1 to 12 step by a quarter semitone, so 12 is 3 semitones down; from 13 on the
        // step is a whole semitone, so 13 is 4 down and 33 is 24 down, a quarter of the cutoff.
        EXPECT_NEAR(bank[q][12]->cutoff(), 0.97 * std::pow(2.0, -3.0 / 12.0), 1e-12);
        EXPECT_NEAR(bank[q][13]->cutoff(), 0.97 * std::pow(2.0, -4.0 / 12.0), 1e-12);
        EXPECT_NEAR(bank[q][33]->cutoff(), 0.97 / 4.0, 1e-12);
    }
    // Row 1 tests the stride as well as the start: four cubic floats fill only 16 bytes, so rows
    // packed without padding would lose the 32-byte alignment here.
    for (const auto& set : bank)
        for (const auto& table : set)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table->row(1)) % 32u, 0u);
}

TEST(SincTable, RowZeroOfAFullBandTableIsAUnitImpulse)
{
    SincTable t(1.0, 16, 8.6);
    // At cutoff 1 the sinc is zero at every whole distance but 0, which falls on tap halfWidth -
    // 1, here 15.
    for (int j = 0; j < t.taps(); ++j)
        EXPECT_NEAR(t.row(0)[j], j == 15 ? 1.0f : 0.0f, 1e-6f) << j;
    // The last row sits one whole frame later.
    for (int j = 0; j < t.taps(); ++j)
        EXPECT_NEAR(t.row(512)[j], j == 16 ? 1.0f : 0.0f, 1e-6f) << j;
}

TEST(SincTable, CubicRowsAreCatmullRom)
{
    const auto& cubic = *SincTable::bank()[0][0];
    const float* mid = cubic.row(256);
    EXPECT_FLOAT_EQ(mid[0], -0.0625f);
    EXPECT_FLOAT_EQ(mid[1], 0.5625f);
    EXPECT_FLOAT_EQ(mid[2], 0.5625f);
    EXPECT_FLOAT_EQ(mid[3], -0.0625f);
    EXPECT_FLOAT_EQ(cubic.row(0)[1], 1.0f);
    EXPECT_FLOAT_EQ(cubic.row(0)[0], 0.0f);
}

TEST(SincTable, RatioPicksTheTableOfItsInterval)
{
    struct Case
    {
        double ratio;
        int index;
    };
    // A ratio between two tables takes the later one, with the lower cutoff: 0.26 semitones goes
    // to index 2, made for 0.5. Ratios past 4 stay on the last table, and NaN takes the first.
    const Case cases[] = {
        {0.5, 0},
        {1.0, 0},
        {std::pow(2.0, 0.25 / 12.0), 1},
        {std::pow(2.0, 0.26 / 12.0), 2},
        {std::pow(2.0, 3.0 / 12.0), 12},
        {std::pow(2.0, 3.01 / 12.0), 13},
        {std::pow(2.0, 4.0 / 12.0), 13},
        {4.0, 33},
        {8.0, 33},
        {1e300, 33},
        {std::nan(""), 0},
    };
    const auto& set = SincTable::bank()[2];
    for (const Case& c : cases)
    {
        EXPECT_EQ(SincTable::pickIndex(set.size(), c.ratio), c.index) << c.ratio;
        EXPECT_EQ(SincTable::pick(2, c.ratio), set[static_cast<std::size_t>(c.index)].get()) << c.ratio;
    }
    EXPECT_EQ(SincTable::pick(0, 3.0), SincTable::bank()[0][0].get());
}

TEST(SincTable, PickedCutoffStaysBelowTheFoldingLimit)
{
    // The small slack absorbs rounding where a ratio falls right on a table's own step and both
    // sides are equal.
    for (double semis = 0.0; semis <= 24.0; semis += 0.01)
    {
        const double ratio = std::pow(2.0, semis / 12.0);
        const auto* t = SincTable::pick(3, ratio);
        EXPECT_LE(t->cutoff(), 0.97 / ratio * (1.0 + 1e-9)) << semis;
    }
}

// Tables of one half width share their window; every coefficient is still the Kaiser-windowed sinc of its own
// cutoff, normalised per row, to the last bit (bank tables and tables made on their own alike).
TEST(SincTable, CoefficientsAreTheWindowedSincOfTheirCutoff)
{
    const auto reference = [](double cutoff, int half, double beta, int p, int j)
    {
        const double pi = 3.14159265358979323846;
        const double i0b = halvek::sampler::besselI0(beta);
        double sum = 0.0;
        float value = 0.0f;
        for (int k = 0; k < 2 * half; ++k)
        {
            const double x = p / 512.0 - (k - half + 1);
            const double u = x / half;
            // The outermost tap reaches |u| = 1 in rows 0 and 512, where the window is cut to
            // zero.
            const double w = std::abs(u) < 1.0 ? halvek::sampler::besselI0(beta * std::sqrt(1.0 - u * u)) / i0b : 0.0;
            const double a = pi * cutoff * x;
            // Each tap is rounded to float before it enters the sum; summing the unrounded doubles
            // could change the last bit that the exact comparison below checks.
            const float r = static_cast<float>((x == 0.0 ? 1.0 : std::sin(a) / a) * cutoff * w);
            sum += r;
            if (k == j)
                value = r;
        }
        return static_cast<float>(value / sum);
    };
    const SincTable own(0.8, 12, 7.0);
    const SincTable* tables[] = {SincTable::bank()[1][5].get(), SincTable::bank()[3][20].get(), &own};
    const double betas[] = {8.6, 8.6, 7.0};
    for (std::size_t t = 0; t < std::size(tables); ++t)
        for (const int p : {0, 1, 77, 256, 511, 512})
            for (int j = 0; j < tables[t]->taps(); ++j)
                ASSERT_EQ(tables[t]->row(p)[j], reference(tables[t]->cutoff(), tables[t]->halfWidth(), betas[t], p, j))
                    << t << " " << p << " " << j;
}
