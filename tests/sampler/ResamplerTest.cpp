/*
 * Checks the sample-rate converter from its filter design to its output. prepare reduces the two
 * rates to a ratio up/down and designs a filter, or refuses; process then takes blocks of input
 * and returns how many frames it wrote, a number that may differ from block to block. The tests
 * compare design figures with worked values, then run constants, noise and tones through process
 * or through convertAssetRate, which converts whole channels in one call.
 */
#include "sampler/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using halvek::sampler::Resampler;

namespace
{
constexpr double pi = 3.14159265358979323846;
// The spec most tests share: 140 is the attenuation in decibels, as passed to kaiserBeta below,
// and the final 0 selects linear phase, where 1 selects minimum phase.
const Resampler::Spec linear{140.0f, 5.0f, 0};

// Runs a whole mono signal through the converter in blocks of the given sizes
// (cycled), collecting every output.
std::vector<float> convert(Resampler& r, const std::vector<float>& input, const std::vector<int>& sizes)
{
    std::vector<float> result;
    // Room for one block of 4096 frames, so no entry of sizes may be larger, nor larger than the
    // block the converter was prepared for. The sizes must not all be 0, or pos would stop
    // advancing.
    std::vector<float> out(static_cast<std::size_t>(r.maxOutput(4096)));
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < input.size(); ++k)
    {
        // The last block is cut to the input that is left. Nothing is flushed afterwards, so the
        // result starts with the filter's delay and lacks its tail.
        const int n = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(sizes[k % sizes.size()]), input.size() - pos));
        const float* in[] = {input.data() + pos};
        float* o[] = {out.data()};
        const int produced = r.process(in, n, o);
        EXPECT_LE(produced, r.maxOutput(n));
        result.insert(result.end(), out.begin(), out.begin() + produced);
        pos += static_cast<std::size_t>(n);
    }
    return result;
}
} // namespace

TEST(Resampler, DesignsFollowTheRatesAndSpec)
{
    struct Case
    {
        double in, out;
        int64_t up, down, taps;
        double latency;
    };
    // 44100 and 48000 share the divisor 300, giving 160/147. Latency counts output samples: the
    // filter's centre, tap 29433 at the up-sampled rate, divided by down = 147, is about 200.2.
    // Likewise 368 / 2 = 184 for halving and 368 / 1 for doubling.
    const Case cases[] = {
        {44100.0, 48000.0, 160, 147, 368, 29433.0 / 147.0},
        {96000.0, 48000.0, 1, 2, 737, 184.0},
        {48000.0, 96000.0, 2, 1, 369, 368.0},
    };
    for (const Case& c : cases)
    {
        Resampler r;
        ASSERT_TRUE(r.prepare(c.in, c.out, 4096, 2, linear)) << c.in << " " << c.out;
        EXPECT_EQ(r.design().up, c.up);
        EXPECT_EQ(r.design().down, c.down);
        EXPECT_EQ(r.design().tapsPerPhase, c.taps);
        EXPECT_NEAR(r.latency(), c.latency, 1e-9);
        // The quotient rounded up, plus one. For 160/147, 4096 frames give 4458.2, so 4459 + 1 =
        // 4460.
        EXPECT_EQ(r.maxOutput(4096), static_cast<int32_t>((4096 * c.up + c.down - 1) / c.down + 1));
    }
    // 44.1 -> 48 kHz: a linear-phase filter of 58,867 taps (latency (N - 1) / 2).
    Resampler r;
    ASSERT_TRUE(r.prepare(44100.0, 48000.0, 4096, 1, linear));
    EXPECT_DOUBLE_EQ(r.design().latency, 29433.0);
    // 160 phases of 368 taps make 58,880 places. The filter fills 58,867 of them and the last 13
    // are zeros, which is what the two checks below look at.
    EXPECT_EQ(r.design().prototype.size(), 58880u);
    EXPECT_EQ(r.design().prototype[58866] != 0.0, true);
    EXPECT_EQ(r.design().prototype[58867], 0.0);
    // Kaiser's formula for high attenuation: 0.1102 * (140 - 8.7) = 14.46926.
    EXPECT_NEAR(Resampler::kaiserBeta(140.0), 14.46926, 1e-9);
}

TEST(Resampler, WorkIsEstimatedBeforeAnythingIsDesigned)
{
    // The estimate holds the design's length and one phase of taps per output sample and channel.
    const auto design = Resampler::makeDesign(44100.0, 48000.0, linear, 0);
    const double perFrame = double(design.tapsPerPhase);
    const double work = Resampler::estimatedWork(44100.0, 48000.0, linear, 44100.0, 2);
    // One second of input gives 48,000 outputs of 368 taps in two channels, 35,328,000, plus 64
    // for each of the 58,880 design places, about 39.1 million in all. The tolerance allows one
    // output frame and one tap per phase.
    EXPECT_NEAR(work, 64.0 * double(design.prototype.size()) + 48000.0 * perFrame * 2.0, perFrame * 2.0 + 64.0 * 160);
    EXPECT_EQ(Resampler::estimatedWork(48000.0, 48000.0, linear, 1e6, 2), 0.0);
    // These rates have no common divisor, so the ratio cannot be reduced. Infinity exceeds any
    // finite limit a caller compares it with.
    EXPECT_EQ(Resampler::estimatedWork(44100.0, 44101.0, linear, 100.0, 1), std::numeric_limits<double>::infinity());
    // A low rate up-sampled costs far more per frame it holds than a usual one.
    EXPECT_GT(Resampler::estimatedWork(12.0, 48000.0, linear, 240.0, 1) / 240.0,
              1000.0 * Resampler::estimatedWork(44100.0, 48000.0, linear, 44100.0, 1) / 44100.0);
}

TEST(Resampler, RefusesBadArgumentsAndUnsupportedRatios)
{
    struct Case
    {
        double in, out;
        int block, channels;
        Resampler::Spec spec;
    };
    // Each row spoils one thing in an otherwise usable call. NaN has its own row because every
    // ordered comparison with it is false, so a test for "too low" or "too high" alone would let
    // it through.
    const Case cases[] = {
        {44100.0, 48000.0, 4096, 1, {19.0f, 5.0f, 0}},
        {44100.0, 48000.0, 4096, 1, {201.0f, 5.0f, 0}},
        {44100.0, 48000.0, 4096, 1, {140.0f, 0.0f, 0}},
        {44100.0, 48000.0, 4096, 1, {140.0f, 100.0f, 0}},
        {44100.0, 48000.0, 4096, 1, {std::nanf(""), 5.0f, 0}},
        {0.0, 48000.0, 4096, 1, linear},
        {44100.0, -1.0, 4096, 1, linear},
        {44100.0, 48000.0, 0, 1, linear},
        {44100.0, 48000.0, 4096, 0, linear},
        {44100.0, 44101.0, 4096, 1, linear},
    };
    for (const Case& c : cases)
    {
        Resampler r;
        EXPECT_FALSE(r.prepare(c.in, c.out, c.block, c.channels, c.spec)) << c.in << " " << c.out;
    }
    Resampler edge;
    // 20 and 200 themselves are accepted, while 19 and 201 are refused above. The same object can
    // be prepared again.
    EXPECT_TRUE(edge.prepare(96000.0, 48000.0, 64, 1, {20.0f, 99.0f, 0}));
    EXPECT_TRUE(edge.prepare(96000.0, 48000.0, 64, 1, {200.0f, 5.0f, 0}));
}

TEST(Resampler, EqualRatesPassThrough)
{
    Resampler r;
    ASSERT_TRUE(r.prepare(48000.0, 48000.0, 256, 2, linear));
    EXPECT_TRUE(r.isPassThrough());
    EXPECT_EQ(r.latency(), 0.0);
    // Exactly the input count, without the spare frame a real conversion adds.
    EXPECT_EQ(r.maxOutput(100), 100);
    std::vector<float> a{1, 2, 3}, b{4, 5, 6}, oa(3), ob(3);
    const float* in[] = {a.data(), b.data()};
    float* out[] = {oa.data(), ob.data()};
    EXPECT_EQ(r.process(in, 3, out), 3);
    EXPECT_EQ(oa, a);
    EXPECT_EQ(ob, b);

    // An extra delay is not a pass-through.
    EXPECT_TRUE(r.prepare(48000.0, 48000.0, 256, 1, linear, 10));
    EXPECT_FALSE(r.isPassThrough());
}

TEST(Resampler, ConstantInputSettlesToTheConstant)
{
    for (const double out : {48000.0, 96000.0, 32000.0})
        for (const int phase : {0, 1})
        {
            Resampler r;
            ASSERT_TRUE(r.prepare(96000.0, out, 512, 1, {100.0f, 10.0f, phase}));
            const std::vector<float> input(6000, 0.25f);
            const auto output = convert(r, input, {512});
            ASSERT_GT(output.size(), 1000u);
            // The last 500 outputs are far behind the start, where the filter is still partly
            // filled with silence. Even at 32 kHz, 6000 frames give about 2000 outputs, so the
            // checked stretch begins near 1500.
            for (std::size_t i = output.size() - 500; i < output.size(); ++i)
                ASSERT_NEAR(output[i], 0.25f, 1e-4f) << out << " phase " << phase << " at " << i;
        }
}

TEST(Resampler, OutputDoesNotDependOnHowTheInputIsCut)
{
    std::mt19937 rng(7);
    // Noise from a fixed seed: the same input on each run, with content across the whole band.
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> input(20000);
    for (auto& v : input)
        v = value(rng);

    for (const auto& rates : {std::pair{44100.0, 48000.0}, std::pair{48000.0, 44100.0}, std::pair{96000.0, 48000.0}})
    {
        Resampler whole;
        ASSERT_TRUE(whole.prepare(rates.first, rates.second, 4096, 1, {90.0f, 10.0f, 0}));
        const auto reference = convert(whole, input, {4096});

        Resampler cut;
        ASSERT_TRUE(cut.prepare(rates.first, rates.second, 4096, 1, {90.0f, 10.0f, 0}));
        // A single frame at 96 to 48 kHz may yield no output at all, so the converter has to carry
        // both its history and its place between outputs across calls. The sizes add up to 9534
        // and are cycled a little over twice; 4096 is the full prepared block.
        const auto pieces = convert(cut, input, {1, 7, 4096, 333, 2, 1000, 4095});
        ASSERT_EQ(pieces.size(), reference.size());
        // Exact equality, not a tolerance: however the input is cut, each output must come from
        // the same samples and taps.
        for (std::size_t i = 0; i < reference.size(); ++i)
            ASSERT_EQ(pieces[i], reference[i]) << i;
        // The output count follows the ratio.
        EXPECT_NEAR(double(reference.size()), double(input.size()) * rates.second / rates.first, 2.0);
    }
}

TEST(Resampler, MinimumPhaseHasLessDelayAndTheSameGain)
{
    Resampler lin, min;
    ASSERT_TRUE(lin.prepare(96000.0, 48000.0, 1024, 1, linear));
    ASSERT_TRUE(min.prepare(96000.0, 48000.0, 1024, 1, {140.0f, 5.0f, 1}));
    // The linear filter delays by 184 output samples, so the minimum-phase one must stay below 46.
    EXPECT_LT(min.latency(), lin.latency() / 4.0);
    EXPECT_GT(min.latency(), 0.0);
    // Most of the minimum-phase filter's energy comes first.
    const auto& p = min.design().prototype;
    double head = 0.0, all = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i)
    {
        all += p[i] * p[i];
        // Energy in the first eighth of the taps. A linear-phase filter is symmetric and has its
        // peak in the middle, so it could not pass the 0.95 below.
        if (i < p.size() / 8)
            head += p[i] * p[i];
    }
    EXPECT_GT(head / all, 0.95);
}

TEST(Resampler, AssetConversionKeepsToneAndTiming)
{
    // A 1 kHz tone at 44.1 kHz becomes the same tone at 48 kHz, on time.
    const double from = 44100.0, to = 48000.0, freq = 1000.0;
    std::vector<std::vector<float>> channels(2, std::vector<float>(8820));
    for (std::size_t i = 0; i < channels[0].size(); ++i)
    {
        channels[0][i] = static_cast<float>(0.5 * std::sin(2.0 * pi * freq * double(i) / from));
        channels[1][i] = -channels[0][i];
    }
    ASSERT_TRUE(halvek::sampler::convertAssetRate(2, from, to, channels));
    // 8820 frames at 44.1 kHz last 0.2 s, which is 9600 at 48 kHz: the length follows the
    // duration, with no delay or tail added.
    ASSERT_EQ(channels[0].size(), 9600u);
    ASSERT_EQ(channels[1].size(), 9600u);
    // The limit below is the sine's steepest change per output sample, 0.5 * 2 pi * 1000 / 48000
    // or about 0.065, times 0.3 of a sample: roughly 0.02.
    double worst = 0.0;
    // Away from the ends, where the tone starts and stops abruptly.
    for (std::size_t i = 1000; i < 8600; ++i)
    {
        const double expected = 0.5 * std::sin(2.0 * pi * freq * double(i) / to);
        worst = std::max(worst, std::abs(channels[0][i] - expected));
        // The second channel is the first one negated, so exact equality shows that both get the
        // same arithmetic and do not mix.
        ASSERT_EQ(channels[1][i], -channels[0][i]);
    }
    // The residual is the fraction of a sample by which the rounded delay misses.
    EXPECT_LT(worst, 0.5 * 2.0 * pi * freq / to * 0.3);

    std::vector<std::vector<float>> same{{1.0f, 2.0f}};
    // Equal rates leave the samples as they are.
    ASSERT_TRUE(halvek::sampler::convertAssetRate(1, to, to, same));
    EXPECT_EQ(same[0], (std::vector<float>{1.0f, 2.0f}));
}
