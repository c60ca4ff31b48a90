/*
 * Checks a convolution reverb by feeding it mostly impulses and constants, whose exact output can
 * be written down. Responses go in through setAsset, and processing then takes them up,
 * crossfading from the former response. Engines that drop out wait in a queue until
 * serviceBackground frees them away from the audio thread. Two tests also count allocations and
 * frees during the audio call, and the concurrency tests run the audio or loader side against the
 * message side.
 */
#include "fx/modules/IrReverb.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace halvek::fx
{
namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

Stereo silence(int n)
{
    return {std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
}

Stereo constant(int n, float value)
{
    return {std::vector<float>(static_cast<std::size_t>(n), value),
            std::vector<float>(static_cast<std::size_t>(n), value)};
}

// Works in place; the last block may be shorter, as with 9600 samples: 37 blocks of 256, then one
// of 128.
void render(Module& m, Stereo& s, int block = 256, ProcessContext context = {})
{
    const int n = static_cast<int>(s.left.size());
    for (int offset = 0; offset < n; offset += block)
        runModule(m, context, s.left.data() + offset, s.right.data() + offset, std::min(block, n - offset));
}

// Parameters stay at their defaults, and the tests rely on these giving a fully wet signal without
// predelay.
std::unique_ptr<IrReverb> reverb(double rate = 48000.0, int block = 512)
{
    auto m = std::make_unique<IrReverb>();
    m->pendingReset = true;
    m->prepare(rate, block);
    return m;
}

// Channel k is a unit spike at spikeAt(k); every channel has energy 1, so the
// module scales them all by 0.25.
int spikeAt(int k)
{
    return 100 + 50 * k;
}

// 400 samples hold spikes for six channels at most: spikeAt(5) is 350, while spikeAt(6) would be
// 400 and past the end.
std::shared_ptr<const AudioAsset> spikes(int channels, float sign = 1.0f)
{
    auto asset = std::make_shared<AudioAsset>();
    for (int k = 0; k < channels; ++k)
    {
        std::vector<float> c(400, 0.0f);
        c[static_cast<std::size_t>(spikeAt(k))] = sign;
        asset->channels.push_back(std::move(c));
    }
    return asset;
}

// A one-sample mono response of energy 1, which the module scales to 0.25 or -0.25. On a constant
// input the wet output is therefore constant too, so gains and fades can be read directly from the
// samples.
std::shared_ptr<const AudioAsset> delta(float sign)
{
    auto asset = std::make_shared<AudioAsset>();
    asset->channels.push_back({sign});
    return asset;
}

double energy(const std::vector<float>& x)
{
    double e = 0.0;
    for (float v : x)
        e += static_cast<double>(v) * v;
    return e;
}
} // namespace

TEST(IrReverb, MapsResponseChannelsToTheSides)
{
    // Expected spike (channel index of the response, -1 none) for
    // left-in-to-left-out, left-to-right, right-to-left, right-to-right.
    struct Case
    {
        int channels;
        int ll, lr, rl, rr;
    };
    // One channel feeds both sides, two or three use the first two straight through, and from four
    // on the first four form a full matrix with cross paths. A fifth channel is ignored.
    const Case cases[] = {
        {1, 0, -1, -1, 0}, {2, 0, -1, -1, 1}, {3, 0, -1, -1, 1}, {4, 0, 1, 2, 3}, {5, 0, 1, 2, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.channels);
        for (const bool fromLeft : {true, false})
        {
            auto m = reverb();
            m->setAsset(0, spikes(c.channels));
            auto s = silence(1024);
            (fromLeft ? s.left : s.right)[0] = 1.0f;
            render(*m, s);
            const int toLeft = fromLeft ? c.ll : c.rl;
            const int toRight = fromLeft ? c.lr : c.rr;
            for (int i = 0; i < 1024; ++i)
            {
                const auto k = static_cast<std::size_t>(i);
                ASSERT_NEAR(s.left[k], toLeft >= 0 && i == spikeAt(toLeft) ? 0.25f : 0.0f, 1e-6f) << i;
                ASSERT_NEAR(s.right[k], toRight >= 0 && i == spikeAt(toRight) ? 0.25f : 0.0f, 1e-6f) << i;
            }
        }
    }
}

TEST(IrReverb, ScalesTheLoudestChannelToASixteenthOfEnergy)
{
    struct Case
    {
        float sample;     // every sample of a 2000-sample mono response
        double wetEnergy; // of the impulse response through the module
    };
    // The gain is 0.25 / sqrt(energy). For 0.7 the energy is 2000 * 0.49 = 980 and the gain about
    // 0.008; for 1e-5 they are 2e-7 and about 559; for 1e-9 the energy is 2e-15, below the floor.
    const Case cases[] = {
        {1e-5f, 1.0 / 16.0},   // tiny but above the floor: scaled up
        {0.7f, 1.0 / 16.0},    // loud: scaled down
        {1e-9f, 2000 * 1e-18}, // energy below 1e-12: used as it is
        {0.0f, 0.0},           // silent: trims to one sample, silent wet path
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sample);
        auto m = reverb();
        auto asset = std::make_shared<AudioAsset>();
        asset->channels.push_back(std::vector<float>(2000, c.sample));
        m->setAsset(0, asset);
        auto s = silence(4096);
        s.left[0] = 1.0f;
        render(*m, s);
        EXPECT_NEAR(energy(s.left), c.wetEnergy, c.wetEnergy * 1e-3 + 1e-30);
    }
}

TEST(IrReverb, WithoutAResponseOutputsTheDryPartTimesTheGain)
{
    auto m = reverb();
    m->setAsset(0, delta(1.0f));
    m->setParameter(IrReverb::mix, 0.25f);
    m->setParameter(IrReverb::output, -6.0f);
    // prepare drops the engines; the response must be handed in again.
    m->pendingReset = true;
    m->prepare(44100.0, 256);
    auto s = constant(2048, 0.5f);
    render(*m, s);
    const float gain = std::pow(10.0f, -6.0f * 0.05f);
    for (std::size_t i = 0; i < s.left.size(); ++i)
    {
        // 0.5 * 0.75 * 0.501 is about 0.188: the dry part does not make up for the absent wet one.
        // Checking from sample 0 also rules out a glide.
        ASSERT_NEAR(s.left[i], 0.5f * 0.75f * gain, 1e-6f) << i;
        ASSERT_NEAR(s.right[i], 0.5f * 0.75f * gain, 1e-6f) << i;
    }
}

TEST(IrReverb, CutFiltersSwitchOnlyInsideTheirRange)
{
    struct Case
    {
        float lowcut, highcut;
        bool low, high;
    };
    // The low cut starts somewhere between 20.5 and 21 Hz and the high cut between 19998 and 19999
    // Hz, so settings at or next to the ends of the range leave the filters out.
    const Case cases[] = {
        {20.0f, 20000.0f, false, false},
        {20.5f, 19999.0f, false, false},
        {21.0f, 19998.0f, true, true},
        {1000.0f, 1000.0f, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lowcut);
        auto m = reverb();
        m->setParameter(IrReverb::lowcut, c.lowcut);
        m->setParameter(IrReverb::highcut, c.highcut);
        auto s = silence(64);
        render(*m, s);
        EXPECT_EQ(m->lowCutEnabled(), c.low);
        EXPECT_EQ(m->highCutEnabled(), c.high);
    }

    // A low cut at 1 kHz takes a 50 Hz tone out of the wet signal.
    double level[2] = {};
    const float cuts[] = {20.0f, 1000.0f};
    for (int k = 0; k < 2; ++k)
    {
        auto m = reverb();
        m->setAsset(0, delta(1.0f));
        m->setParameter(IrReverb::lowcut, cuts[k]);
        auto s = silence(9600);
        for (std::size_t i = 0; i < s.left.size(); ++i)
            s.left[i] = s.right[i] = static_cast<float>(std::sin(2.0 * M_PI * 50.0 * static_cast<double>(i) / 48000.0));
        render(*m, s);
        level[k] = energy(s.left);
    }
    EXPECT_LT(level[1], level[0] * 0.01);
}

TEST(IrReverb, NewResponseCrossfadesOver50ms)
{
    auto m = reverb();
    m->setAsset(0, delta(1.0f));
    auto s = constant(1024, 1.0f);
    render(*m, s);
    // 1024 samples are fewer than the 2400 of a fade, so full level here means the first response
    // set in at once.
    ASSERT_NEAR(s.left.back(), 0.25f, 1e-6f);

    // Crossfading from +0.25 to -0.25 on a constant input: a straight line.
    m->setAsset(0, delta(-1.0f));
    auto x = constant(4800, 1.0f);
    render(*m, x, 480);
    for (int i = 0; i < 4800; ++i)
    {
        // 50 ms at 48 kHz are 2400 samples. The first sample already has weight 1/2400, sample
        // 1199 has 0.5 and gives 0, and sample 2399 reaches 1 and -0.25.
        const float w = std::min(static_cast<float>(i + 1) / 2400.0f, 1.0f);
        ASSERT_NEAR(x.left[static_cast<std::size_t>(i)], 0.25f - 0.5f * w, 1e-5f) << i;
    }
    EXPECT_FALSE(m->isCrossfading());

    // A third response during a crossfade restarts it from the second.
    m->setAsset(0, delta(1.0f));
    auto y = constant(960, 1.0f);
    render(*m, y, 480);
    // 960 of 2400 samples have passed, so the weight is 0.4 and the output -0.25 + 0.5 * 0.4 =
    // -0.05. The second response drops out at once, so the next sample is already close to 0.25.
    m->setAsset(0, nullptr);
    auto z = constant(2400, 1.0f);
    render(*m, z, 480);
    // The former incoming response (+0.25) is now current and the fade starts
    // again from 0, towards no response at all.
    for (int i = 0; i < 2400; ++i)
    {
        const float w = static_cast<float>(i + 1) / 2400.0f;
        ASSERT_NEAR(z.left[static_cast<std::size_t>(i)], 0.25f * (1.0f - w), 1e-5f) << i;
    }
}

TEST(IrReverb, OutputLevelGlidesExponentiallyUnlessItJumps)
{
    for (const bool jump : {false, true})
    {
        SCOPED_TRACE(jump);
        auto m = reverb();
        // With the mix at 0 a constant input of 1 shows the level itself. The block rendered first
        // gives the glide a level to start from.
        m->setParameter(IrReverb::mix, 0.0f);
        auto warm = constant(256, 1.0f);
        render(*m, warm);
        m->setParameter(IrReverb::output, -20.0f);
        ProcessContext context;
        context.change = jump ? ProcessContext::jump : ProcessContext::own;
        auto s = constant(2048, 1.0f);
        render(*m, s, 256, context);
        if (jump)
        {
            EXPECT_NEAR(s.left[0], 0.1f, 1e-6f);
            continue;
        }
        // Equal steps in dB over 960 samples (20 ms), then the target.
        const double ratio = std::exp(std::log(0.1) / 960.0);
        // -20 dB is a factor of 0.1, spread over 960 equal factors; halfway, at sample 479, the
        // level is 10^-0.5, about 0.316.
        for (int i = 0; i < 959; ++i)
            ASSERT_NEAR(s.left[static_cast<std::size_t>(i)], std::pow(ratio, i + 1), 1e-4) << i;
        // Exact equality: the last step must land on the target itself, not on a product with
        // accumulated rounding.
        for (int i = 959; i < 2048; ++i)
            ASSERT_EQ(s.left[static_cast<std::size_t>(i)], 0.1f) << i;
    }
}

TEST(IrReverb, PredelayFitsAtEveryRate)
{
    struct Case
    {
        double rate;
        float ms;
        int delay;
    };
    for (const auto& c : {Case{44100.0, 250.0f, 11025}, Case{192000.0, 250.0f, 48000}, Case{48000.0, 0.0f, 0}})
    {
        SCOPED_TRACE(c.rate);
        auto m = reverb(c.rate, 1024);
        m->setAsset(0, delta(1.0f));
        m->setParameter(IrReverb::predelay, c.ms);
        // 250 ms are 11025 samples at 44.1 kHz and 48000 at 192 kHz; the 2048 extra samples leave
        // room for the delayed impulse and the silence after it.
        auto s = silence(c.delay + 2048);
        s.left[0] = 1.0f;
        render(*m, s, 1024);
        for (std::size_t i = 0; i < s.left.size(); ++i)
            ASSERT_NEAR(s.left[i], static_cast<int>(i) == c.delay ? 0.25f : 0.0f, 1e-6f) << i;
    }
}

TEST(IrReverb, ResponsesChosenEveryBlockAreFreedOffTheAudioThread)
{
    // Each new response cuts the running crossfade short and retires engines;
    // the audio thread hands them back, the message thread frees them.
    auto m = reverb();
    auto s = constant(256, 1.0f);
    std::size_t allocations = 0, frees = 0;
    for (int k = 0; k < 60; ++k)
    {
        m->setAsset(0, delta(k % 2 == 0 ? 1.0f : -1.0f));
        halvek::test::RealtimeGuard guard;
        runModule(*m, {}, s.left.data(), s.right.data(), 256);
        allocations += guard.allocations();
        frees += guard.frees();
        // serviceBackground is not called in this loop, so the queue has to stay within 16 over 60
        // responses without it.
        ASSERT_LE(m->retiredWaiting(), 16u);
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_GT(m->retiredWaiting(), 0u);
    m->serviceBackground();
    EXPECT_EQ(m->retiredWaiting(), 0u);
    // 30 * 256 = 7680 samples outlast three fades of 2400. The last response had k = 59, an odd
    // number, hence -0.25.
    for (int b = 0; b < 30; ++b)
    {
        s = constant(256, 1.0f);
        render(*m, s);
    }
    EXPECT_NEAR(s.left.back(), -0.25f, 1e-6f);
}

TEST(IrReverbConcurrency, ResponsesChangeWhileProcessing)
{
    auto m = reverb(48000.0, 256);
    std::atomic<bool> done{false};
    std::thread messageThread(
        [&]
        {
            std::mt19937 rng(1);
            std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
            for (int k = 0; k < 200; ++k)
            {
                auto asset = std::make_shared<AudioAsset>();
                // Channel counts run from 0 to 5 and lengths from 64 to at most 20063 samples, so
                // responses of very different sizes replace each other.
                const int channels = k % 6; // 0 = no response at all
                const int length = 64 + (k * 977) % 20000;
                for (int c = 0; c < channels; ++c)
                {
                    std::vector<float> ch(static_cast<std::size_t>(length));
                    for (float& v : ch)
                        v = dist(rng);
                    asset->channels.push_back(std::move(ch));
                }
                m->setAsset(0, channels == 0 ? nullptr : std::shared_ptr<const AudioAsset>(asset));
                m->setParameter(IrReverb::predelay, static_cast<float>(k % 50));
                if (k % 7 == 0)
                    m->serviceBackground();
            }
            done = true;
        });

    std::mt19937 rng(2);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    auto s = silence(256);
    std::size_t allocations = 0, frees = 0, locks = 0;
    while (! done.load())
    {
        for (std::size_t i = 0; i < s.left.size(); ++i)
            s.left[i] = s.right[i] = dist(rng);
        // Created after the input is filled, and anew for each block, so the counts cover the
        // module call alone.
        halvek::test::RealtimeGuard guard;
        runModule(*m, {}, s.left.data(), s.right.data(), 256);
        allocations += guard.allocations();
        frees += guard.frees();
        locks += guard.locks();
    }
    messageThread.join();
    m->serviceBackground();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_EQ(locks, 0u);
}
} // namespace halvek::fx

namespace halvek::fx
{
TEST(IrReverbConcurrency, PreparedOnTheLoaderThreadWhileHousekeepingRuns)
{
    // Before publication a loader thread may prepare the module while the
    // message thread already hands it responses and services it.
    IrReverb m;
    std::thread loader(
        [&]
        {
            // The rate changes with each pass, and the last one, k = 19, leaves the module at 48
            // kHz.
            for (int k = 0; k < 20; ++k)
                m.prepare(k % 2 == 0 ? 44100.0 : 48000.0, 256);
        });
    for (int k = 0; k < 40; ++k)
    {
        auto asset = std::make_shared<AudioAsset>();
        asset->channels.push_back(std::vector<float>(3000, 0.01f));
        m.setAsset(0, asset);
        m.serviceBackground();
    }
    loader.join();
    // Handed in after the join, so no later prepare can drop it; the delta then gives 0.25 on a
    // constant 1.
    m.setAsset(0, delta(1.0f));
    auto s = constant(512, 1.0f);
    render(m, s);
    EXPECT_NEAR(s.left.back(), 0.25f, 1e-6f);
}
} // namespace halvek::fx
