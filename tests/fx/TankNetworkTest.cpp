/*
 * Tests the reverb tank network on its own: delay lengths, limits on settings, glides between
 * sizes, decay time, stereo width and real-time behaviour. A network is prepared with a sample
 * rate, configured with Settings, and then processes a stereo pair in place through run() or,
 * while delays are moving, runGliding(). The tests start from plain(), change the fields they are
 * about, and send seeded noise or an impulse through runChunks(), so that two runs can be compared
 * sample for sample.
 */
#include "fx/modules/TankNetwork.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace halvek::fx
{
namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

Stereo impulse(int n)
{
    Stereo s{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
    s.left[0] = 1.0f;
    s.right[0] = 0.5f;
    return s;
}

// The fixed seed makes every call with the same arguments return the same signal, which the exact
// comparisons between two networks rely on. Left and right take alternate draws, so the channels
// differ.
Stereo noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    Stereo s{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i)
    {
        s.left[static_cast<std::size_t>(i)] = dist(rng);
        s.right[static_cast<std::size_t>(i)] = dist(rng);
    }
    return s;
}

// Runs the network the way the reverb module does: the gliding form while a
// glide lasts, then the plain one; chunks of `chunk` samples, configured
// before each.
void runChunks(TankNetwork& net, const TankNetwork::Settings& settings, Stereo& s, int chunk)
{
    const int n = static_cast<int>(s.left.size());
    for (int from = 0; from < n; from += chunk)
    {
        net.configure(settings);
        const int to = std::min(n, from + chunk);
        // Both forms return the index they reached, and a glide can end inside a chunk. With a
        // 2400-sample glide and chunks of 512, the fifth chunk glides from 2048 to 2400 and runs
        // plainly to 2560.
        int i = from;
        while (i < to)
            i = net.isGliding() ? net.runGliding(s.left.data(), s.right.data(), i, to)
                                : net.run(s.left.data(), s.right.data(), i, to);
    }
}

// Baseline for the tests; fields not set here, such as width and modRate, keep the defaults of
// Settings.
TankNetwork::Settings plain()
{
    TankNetwork::Settings s;
    s.size = 1.0f;
    s.predelay = 10.0f;
    s.lowDecay = 1.5f;
    s.highDecay = 0.8f;
    s.modDepth = 0.5f;
    s.earlyLevel = 0.6f;
    return s;
}

// Time for the Schroeder-integrated energy of x to fall from -5 dB to -25 dB,
// times three: an estimate of the 60 dB decay time in samples.
double decaySamples(const std::vector<float>& x)
{
    // Summing the squares from the end makes tail[i] the energy from sample i onwards, so it never
    // rises and each level is crossed once. The extra last element is the zero the sum starts
    // from.
    std::vector<double> tail(x.size() + 1, 0.0);
    for (std::size_t i = x.size(); i-- > 0;)
        tail[i] = tail[i + 1] + static_cast<double>(x[i]) * x[i];
    const auto at = [&](double db)
    {
        for (std::size_t i = 0; i < x.size(); ++i)
            if (10.0 * std::log10(tail[i] / tail[0]) <= db)
                return static_cast<double>(i);
        // A level that is never reached counts as the end of the signal.
        return static_cast<double>(x.size());
    };
    // The span covers 20 dB, a third of 60. A decay of 72000 samples per 60 dB takes 24000 samples
    // from -5 to -25 dB, and three times that gives 72000 again.
    return 3.0 * (at(-25.0) - at(-5.0));
}
} // namespace

TEST(TankNetwork, LineLengthsAt48k)
{
    TankNetwork net;
    net.prepare(48000.0);
    net.configure(plain());
    const int diffusers[] = {229, 173, 611, 447};
    for (int d = 0; d < 4; ++d)
        EXPECT_EQ(net.inputDiffuser(d).current, diffusers[d]);
    using L = TankNetwork::Line;
    const int loops[2][4] = {{1084, 7182, 726, 8177}, {1464, 6801, 1071, 8314}};
    const L order[] = {L::modulatedAllpass, L::delay1, L::allpass2, L::delay2};
    for (int l = 0; l < 2; ++l)
        for (int k = 0; k < 4; ++k)
        {
            // The first configuration sets every delay at once.
            EXPECT_EQ(net.line(l, order[k]).target, loops[l][k]);
            EXPECT_EQ(net.line(l, order[k]).current, loops[l][k]);
        }
    EXPECT_FALSE(net.isGliding());
}

TEST(TankNetwork, SettingsAreClampedToTheirLimits)
{
    struct Case
    {
        float size, predelay, spread;
        int loop0Delay1; // target at 48 kHz
        int predelaySamples;
        int firstLeftEarly, lastRightEarly;
    };
    // Rows come in pairs: the second goes beyond the limits and must give the same delays as the
    // first, which sits on them. At 48 kHz a predelay of 250 ms is 12000 samples and a spread of
    // 80 ms is 3840, while a predelay of 0 still leaves 2 samples. delay1 scales with size from
    // 7182: a quarter is 1796 rounded, double is 14364.
    const Case cases[] = {
        {0.25f, 0.0f, 1.0f, 1796, 2, 1, 48},
        {0.1f, -5.0f, 0.0f, 1796, 2, 1, 48},
        {2.0f, 250.0f, 80.0f, 14364, 12000, 1, 3840},
        {9.0f, 900.0f, 500.0f, 14364, 12000, 1, 3840},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        TankNetwork net;
        net.prepare(48000.0);
        auto s = plain();
        s.size = c.size;
        s.predelay = c.predelay;
        s.earlySpread = c.spread;
        net.configure(s);
        EXPECT_EQ(net.line(0, TankNetwork::Line::delay1).target, c.loop0Delay1);
        EXPECT_EQ(net.predelayLine().current, c.predelaySamples);
        EXPECT_EQ(net.earlyTapTarget(0, 0), c.firstLeftEarly);
        EXPECT_EQ(net.earlyTapTarget(1, 5), c.lastRightEarly);
    }
}

TEST(TankNetwork, SizeStepGlidesOver50msUnlessItJumps)
{
    for (const bool jump : {false, true})
    {
        SCOPED_TRACE(jump);
        TankNetwork net;
        net.prepare(48000.0);
        auto s = plain();
        net.configure(s);
        auto warm = noise(4800, 1);
        runChunks(net, s, warm, 512);

        s.size = 1.8f;
        // jump() comes before configure(), which then takes the new lengths at once instead of
        // starting a glide.
        if (jump)
            net.jump();
        net.configure(s);
        EXPECT_EQ(net.isGliding(), ! jump);
        auto x = noise(4800, 2);
        int done = 0;
        while (net.isGliding())
            done = net.runGliding(x.left.data(), x.right.data(), done, 4800);
        // 50 ms at 48 kHz are 2400 samples; after a jump the loop above never runs and done stays
        // 0.
        EXPECT_EQ(done, jump ? 0 : 2400);
        EXPECT_EQ(net.line(1, TankNetwork::Line::delay2).current, net.line(1, TankNetwork::Line::delay2).target);
    }
}

TEST(TankNetwork, ChunkingDoesNotChangeTheOutput)
{
    // Also across a glide: the glide position and every state carry over.
    auto s = plain();
    Stereo outputs[2];
    // The long chunk splits the 6000 samples into 4096 and 1904, the short one into 857 chunks of
    // 7 and a last one of 1. Equality is exact, so anything restarted or rounded per chunk would
    // show.
    const int chunks[] = {4096, 7};
    for (int k = 0; k < 2; ++k)
    {
        TankNetwork net;
        net.prepare(44100.0);
        auto x = noise(6000, 3);
        runChunks(net, s, x, chunks[k]);
        auto y = noise(12000, 4);
        auto changed = s;
        changed.size = 0.5f;
        changed.predelay = 40.0f;
        runChunks(net, changed, y, chunks[k]);
        outputs[k] = y;
    }
    EXPECT_EQ(outputs[0].left, outputs[1].left);
    EXPECT_EQ(outputs[0].right, outputs[1].right);
}

TEST(TankNetwork, WidthZeroIsMono)
{
    for (const float width : {0.0f, 1.0f})
    {
        TankNetwork net;
        net.prepare(48000.0);
        auto s = plain();
        s.width = width;
        auto x = noise(9600, 5);
        runChunks(net, s, x, 256);
        double difference = 0.0, level = 0.0;
        for (std::size_t i = 0; i < x.left.size(); ++i)
        {
            difference += std::abs(x.left[i] - x.right[i]);
            level += std::abs(x.left[i]);
        }
        // The noise differs between the channels, so equal outputs at width 0 come from the
        // network and not from the input. At width 1 the summed difference must exceed a tenth of
        // the left level.
        if (width == 0.0f)
            EXPECT_EQ(x.left, x.right);
        else
            EXPECT_GT(difference, 0.1 * level);
    }
}

TEST(TankNetwork, DecaysAtTheSetTime)
{
    struct Case
    {
        float decay; // s, both bands
    };
    // Size 0.5: a loop pass of 0.18 s, short against every decay time here.
    for (const Case c : {Case{0.8f}, Case{1.5f}, Case{3.0f}})
    {
        SCOPED_TRACE(c.decay);
        TankNetwork net;
        net.prepare(48000.0);
        auto s = plain();
        s.size = 0.5f;
        // Equal decay in both bands leaves one decay time to measure; early reflections are turned
        // off below so that they do not add to the energy curve.
        s.lowDecay = s.highDecay = c.decay;
        s.earlyLevel = 0.0f;
        s.predelay = 0.0f;
        // The signal lasts one and a half decay times, and the -25 dB point falls at about 0.42 of
        // one, well before the end.
        auto x = impulse(static_cast<int>(48000 * c.decay * 1.5f));
        runChunks(net, s, x, 512);
        const double measured = decaySamples(x.left) / 48000.0;
        EXPECT_NEAR(measured, c.decay, 0.25 * c.decay);
    }
}

TEST(TankNetwork, WithoutModulationDepthTheRateIsInaudible)
{
    std::vector<float> out[2];
    const float rates[] = {0.1f, 3.0f};
    for (int k = 0; k < 2; ++k)
    {
        TankNetwork net;
        net.prepare(48000.0);
        auto s = plain();
        s.modDepth = 0.0f;
        s.modRate = rates[k];
        auto x = noise(9600, 6);
        runChunks(net, s, x, 300);
        out[k] = x.left;
    }
    EXPECT_EQ(out[0], out[1]);
}

TEST(TankNetwork, ResetSilencesTheTail)
{
    TankNetwork net;
    net.prepare(48000.0);
    auto s = plain();
    auto x = noise(9600, 7);
    runChunks(net, s, x, 512);
    net.reset();
    Stereo silence{std::vector<float>(4800), std::vector<float>(4800)};
    runChunks(net, s, silence, 512);
    // The tail must be exactly zero, not just quiet: any sample left in a delay or filter would
    // come through.
    for (float v : silence.left)
        ASSERT_EQ(v, 0.0f);
}

TEST(TankNetwork, RunningNeitherAllocatesNorLocks)
{
    TankNetwork net;
    net.prepare(96000.0);
    auto s = plain();
    auto x = noise(4096, 8);
    runChunks(net, s, x, 512);
    // The new size makes configure() start a glide, so retargeting and the gliding form run under
    // the guard.
    s.size = 0.3f;
    // The guard is created after the network is prepared and the noise made, since both of those
    // may allocate.
    halvek::test::RealtimeGuard guard;
    runChunks(net, s, x, 512);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}
} // namespace halvek::fx
