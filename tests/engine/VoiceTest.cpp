#include "engine/Voice.h"

#include <gtest/gtest.h>

#include <vector>

using halvek::sampler::VoiceFade;

namespace
{
// The gains of a fade over `total` samples filled in calls of the given sizes, in turn.
std::vector<float> filled(VoiceFade fade, const std::vector<int>& sizes, int total)
{
    std::vector<float> gains(static_cast<std::size_t>(total), -1.0f);
    for (int at = 0, k = 0; at < total; ++k)
    {
        const int n = std::min(sizes[static_cast<std::size_t>(k) % sizes.size()], total - at);
        fade.fill(gains.data() + at, n);
        at += n;
    }
    return gains;
}
} // namespace

// A fade falls from its gain to exactly 0 in its steps, never below, and holds 0 after; whatever the calls it is
// filled in, every sample gets the same gain.
TEST(VoiceFade, FallsToZeroTheSameWhateverTheCalls)
{
    struct Case
    {
        float gain;
        int length;
    };
    for (const Case c : {Case{1.0f, 96}, Case{0.37f, 7}, Case{0.8f, 240}, Case{1e-3f, 3}})
    {
        VoiceFade fade;
        fade.gain = c.gain;
        fade.shortenTo(c.length);
        const int total = c.length + 50;
        const auto reference = filled(fade, {1}, total);
        EXPECT_EQ(reference.front(), c.gain);
        for (int i = 0; i < total; ++i)
        {
            ASSERT_GE(reference[static_cast<std::size_t>(i)], 0.0f) << i;
            if (i >= c.length)
            {
                ASSERT_EQ(reference[static_cast<std::size_t>(i)], 0.0f) << "length " << c.length << ", sample " << i;
            }
            else if (i > 0)
            {
                ASSERT_LE(reference[static_cast<std::size_t>(i)], reference[static_cast<std::size_t>(i) - 1]) << i;
            }
        }
        for (const auto& sizes : std::vector<std::vector<int>>{{512}, {37}, {5, 64, 1}, {c.length, 3}})
            EXPECT_EQ(filled(fade, sizes, total), reference) << "length " << c.length << ", calls of " << sizes[0];
        VoiceFade done = fade;
        std::vector<float> rest(static_cast<std::size_t>(total));
        done.fill(rest.data(), total);
        EXPECT_TRUE(done.finished());
    }
}

// A running fade that is shorter than the one asked for goes on; a longer one is shortened from the gain it has.
TEST(VoiceFade, OnlyAShorterFadeReplacesARunningOne)
{
    VoiceFade fade;
    fade.shortenTo(100);
    std::vector<float> gains(10);
    fade.fill(gains.data(), 10);
    const float at = fade.gain;
    fade.shortenTo(500);
    EXPECT_EQ(fade.steps, 90);
    fade.shortenTo(20);
    EXPECT_EQ(fade.steps, 20);
    EXPECT_EQ(fade.step, at / 20.0f);
    // Without a running fade the gain holds.
    VoiceFade still;
    still.gain = 0.5f;
    still.fill(gains.data(), 10);
    EXPECT_EQ(gains, std::vector<float>(10, 0.5f));
    EXPECT_FALSE(still.finished());
}
