/*
 * Renders sines, silence and an impulse through two output modules and checks level, lag and
 * retained state. Each test builds its modules with parameter index and value pairs, processes
 * buffers in place and compares the result with the untouched input, a second instance or a fixed
 * number. Level checks skip the first half of the buffer so that settling doesn't count. The last
 * test calls a static table lookup directly and needs no module.
 */
#include "fx/ModuleSignals.h"
#include "fx/modules/FetOutput.h"
#include "fx/modules/LineAmp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace halvek::fx;

using namespace halvek::fxtest;

namespace
{
double peakDb(const std::vector<float>& v, std::size_t from)
{
    return db(peak(v, from));
}

// Hands the whole vector over in one call and takes the length from the left channel, so a right
// vector must be at least as long. A null right pointer is passed on as null.
void render(Module& m, std::vector<float>& left, std::vector<float>* right)
{
    halvek::fxtest::render(m, left.data(), right != nullptr ? right->data() : nullptr, static_cast<int>(left.size()));
}
} // namespace

TEST(FetOutput, DriveChangesColourNotLevel)
{
    double lowest = 1e9, highest = -1e9;
    for (float drive = -12.0f; drive <= 18.0f; drive += 3.0f)
    {
        auto fet = prepared<FetOutput>({{0, drive}});
        auto left = sine(24000, 1000.0, 0.01).left;
        auto right = left;
        render(*fet, left, &right);
        const double level = peakDb(left, 12000);
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    EXPECT_LT(highest - lowest, 0.1);
    // An amplitude of 0.01 is 20 log10(0.01) = -40 dB. With the spread check above, this pins the
    // level for every drive, not just the loudest.
    EXPECT_NEAR(highest, -40.0, 1.0);
}

TEST(FetOutput, NullRightChannelProcessesTheLeftOnly)
{
    auto stereo = prepared<FetOutput>({{0, 12.0f}});
    auto mono = prepared<FetOutput>({{0, 12.0f}});
    auto a = sine(4096, 300.0, 0.5).left, b = a, c = a;
    render(*stereo, a, &b);
    render(*mono, c, nullptr);
    EXPECT_EQ(a, c);
}

TEST(LineAmp, SilenceAndSmallSignalsAt23Samples)
{
    for (int model = 0; model < 4; ++model)
    {
        auto amp = prepared<LineAmp>({{0, static_cast<float>(model)}, {2, -6.0f}});
        EXPECT_EQ(amp->latencySamples(), 23);

        std::vector<float> silentL(4096, 0.0f), silentR(4096, 0.0f);
        render(*amp, silentL, &silentR);
        // Silence must come out as exact zeros, so even a tiny offset from a model fails here.
        for (float x : silentL)
            ASSERT_EQ(x, 0.0f) << "model " << model;

        auto in = sine(24000, 1000.0, 0.001).left;
        auto left = in, right = in;
        render(*amp, left, &right);
        EXPECT_NEAR(peakDb(left, 12000) - peakDb(in, 12000), -6.0, 1.0) << "model " << model;
        EXPECT_EQ(bestLag(in, left, 40), 23) << "model " << model;
    }
}

TEST(LineAmp, BypassDelaysBy23)
{
    auto amp = prepared<LineAmp>();
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    l[0] = r[0] = 1.0f;
    amp->processBypassed(l.data(), r.data(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(l[static_cast<std::size_t>(i)], i == 23 ? 1.0f : 0.0f) << i;
}

TEST(LineAmp, ModelChangeClearsStateButDriveChangeDoesNot)
{
    auto amp = prepared<LineAmp>({{0, 0.0f}, {1, 10.0f}});
    auto loud = sine(4800, 100.0, 0.9).left;
    auto right = loud;
    render(*amp, loud, &right);
    // The loud sine leaves a nonzero bias memory. Without that, the later checks for kept or
    // cleared state would prove nothing.
    const double charged = amp->biasMemory(0);
    ASSERT_NE(charged, 0.0);

    amp->setParameter(1, 3.0f);
    std::vector<float> one(1, 0.0f), oneR(1, 0.0f);
    // One silent sample is enough to apply the new drive while leaving the memory little time to
    // decay.
    render(*amp, one, &oneR);
    EXPECT_NE(amp->biasMemory(0), 0.0);
    EXPECT_EQ(amp->loadedModel(), 0);

    amp->setParameter(0, 3.0f);
    render(*amp, one, &oneR);
    EXPECT_EQ(amp->loadedModel(), 3);
    EXPECT_EQ(amp->biasMemory(0), 0.0);
}

TEST(LineAmp, DriveTableInterpolatesAndClamps)
{
    const double neve[] = {-26.0, -10.0, 0.0};
    struct Case
    {
        double drive, expected;
    };
    // The three entries spread evenly over drives 0 to 10, so 5 hits the middle one. Drive 2.5
    // lies halfway between -26 and -10, which gives -18; -3 and 12 clamp to the end entries.
    const Case cases[] = {{5.0, -10.0}, {10.0, 0.0}, {0.0, -26.0}, {-3.0, -26.0}, {12.0, 0.0}, {2.5, -18.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(LineAmp::driveTable(neve, 3, c.drive), c.expected) << c.drive;
    const double single[] = {4.0};
    EXPECT_DOUBLE_EQ(LineAmp::driveTable(single, 1, 7.0), 4.0);
}
