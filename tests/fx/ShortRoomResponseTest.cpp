#include "fx/modules/ShortRoomResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
double sumOfProducts(const float* a, const float* b, int from, int to)
{
    double s = 0.0;
    for (int i = from; i < to; ++i)
        s += static_cast<double>(a[i]) * b[i];
    return s;
}
} // namespace

// The properties the short character relies on: where each channel starts,
// how loud it is, how it decays, and that the two sides are uncorrelated.
TEST(ShortRoomResponse, HasTheShapeOfTheStoredRoom)
{
    ASSERT_EQ(shortRoomLength, 19344);
    EXPECT_EQ(shortRoomRate, 48000.0);

    // Onsets: the left stays silent for its first 716 samples (about 15 ms),
    // the right starts at about 1.2 ms.
    for (int i = 0; i < 716; ++i)
        ASSERT_LT(std::abs(shortRoomLeft[i]), 3e-7f) << i;
    EXPECT_GT(std::abs(shortRoomLeft[716]), 1e-3f);
    const auto rightOnset =
        std::find_if(shortRoomRight, shortRoomRight + shortRoomLength, [](float v) { return std::abs(v) > 1e-3f; }) -
        shortRoomRight;
    EXPECT_NEAR(static_cast<double>(rightOnset), 0.0012 * 48000.0, 10.0);

    const float* channels[] = {shortRoomLeft, shortRoomRight};
    for (const float* c : channels)
    {
        const float peak = std::abs(
            *std::max_element(c, c + shortRoomLength, [](float a, float b) { return std::abs(a) < std::abs(b); }));
        EXPECT_NEAR(peak, 0.95f, 0.02f);
        EXPECT_NEAR(sumOfProducts(c, c, 0, shortRoomLength), 58.0, 3.0);
    }

    const double correlation = sumOfProducts(shortRoomLeft, shortRoomRight, 0, shortRoomLength) /
                               std::sqrt(sumOfProducts(shortRoomLeft, shortRoomLeft, 0, shortRoomLength) *
                                         sumOfProducts(shortRoomRight, shortRoomRight, 0, shortRoomLength));
    EXPECT_LT(std::abs(correlation), 0.001);

    // RMS per 40 ms window, dB below full scale.
    const double left[] = {-26, -19, -20, -23, -27, -38, -49, -54, -55, -56};
    const double right[] = {-24, -20, -21, -23, -27, -37, -48, -53, -55, -56};
    for (int w = 0; w < 10; ++w)
    {
        const int from = w * 1920;
        const int to = w == 9 ? shortRoomLength : from + 1920;
        const auto db = [&](const float* c) { return 10.0 * std::log10(sumOfProducts(c, c, from, to) / (to - from)); };
        EXPECT_NEAR(db(shortRoomLeft), left[w], 1.0) << "window " << w;
        EXPECT_NEAR(db(shortRoomRight), right[w], 1.0) << "window " << w;
    }
}
} // namespace halvek::fx
