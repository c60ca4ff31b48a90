/*
 * Checks a meter follower that empties atomic taps and keeps a level, a held peak and a clip flag
 * for each. A test stores peaks in the taps, calls takePeaks() with a decay factor and a step in
 * seconds, and reads the follower's arrays.
 */
#include "platform/MeterBallistics.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

namespace halvek::drums
{
namespace
{
struct TakePeaks : testing::Test
{
    // Declared before the follower, which is bound to their addresses, so they outlive it.
    std::array<std::atomic<float>, 2> taps{};
    MeterBallistics follower;

    TakePeaks()
    {
        // A peak from before the binding, which bind() must discard.
        taps[0].store(0.7f);
        follower.bind({&taps[0], &taps[1]});
    }
};
} // namespace

TEST_F(TakePeaks, BindingEmptiesTheTapsAndALevelFallsByTheDecayOnly)
{
    EXPECT_EQ(taps[0].load(), 0.0f);
    ASSERT_EQ(follower.levels.size(), 2u);

    taps[0].store(0.8f);
    follower.takePeaks(0.5f, 0.03f, true);
    EXPECT_EQ(follower.levels[0], 0.8f);
    EXPECT_EQ(taps[0].load(), 0.0f) << "taken by an exchange";

    // Without taking, a peak is dropped but a clip is still seen.
    taps[0].store(1.5f);
    follower.takePeaks(0.5f, 0.03f, false);
    // The 1.5 is not taken up; the old level only decays, 0.8 * 0.5 = 0.4.
    EXPECT_FLOAT_EQ(follower.levels[0], 0.4f);
    EXPECT_EQ(follower.clipped[0], 1);
    EXPECT_EQ(taps[0].load(), 0.0f);
}

TEST_F(TakePeaks, ALatchedClipStaysUntilClearedAndAnUnlatchedOneGoesAfterItsCount)
{
    taps[1].store(1.0f);
    follower.takePeaks(0.9f, 0.03f, true);
    for (int i = 0; i < 50; ++i)
        follower.takePeaks(0.9f, 0.03f, true);
    EXPECT_EQ(follower.clipped[1], 1);
    follower.clearHeld();
    EXPECT_EQ(follower.clipped[1], 0);

    follower.clipLatched = false;
    follower.clipHoldCount = 2;
    taps[1].store(1.0f);
    follower.takePeaks(0.9f, 0.03f, true);
    follower.takePeaks(0.9f, 0.03f, true);
    follower.takePeaks(0.9f, 0.03f, true);
    // With a count of 2 the flag outlasts two calls without a clip and goes at the third.
    EXPECT_EQ(follower.clipped[1], 1);
    follower.takePeaks(0.9f, 0.03f, true);
    EXPECT_EQ(follower.clipped[1], 0);
}

TEST_F(TakePeaks, AHoldStaysItsTimeThenDecaysWithTheLevel)
{
    follower.holdEnabled = true;
    follower.holdSeconds = 0.05f;
    taps[0].store(0.6f);
    follower.takePeaks(0.5f, 0.03f, true);
    follower.takePeaks(0.5f, 0.03f, true); // kept: 0.03 s
    follower.takePeaks(0.5f, 0.03f, true); // kept: 0.06 s
    EXPECT_EQ(follower.peaks[0], 0.6f);
    follower.takePeaks(0.5f, 0.03f, true);
    // The 0.05 s are used up after 0.06 s, so this call decays the peak: 0.6 * 0.5 = 0.3.
    EXPECT_FLOAT_EQ(follower.peaks[0], 0.3f);
}
} // namespace halvek::drums
