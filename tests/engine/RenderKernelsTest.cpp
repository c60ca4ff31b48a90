/*
 * Checks the mixing kernels, which add a source times a moving gain into an output over a
 * half-open range [start, end), and the splitter that filters several microphones into bands. A
 * few tests compare with a formula within a tolerance. The others demand equal floats from two
 * routes to one result: short against long ranges, one call against two, a pair against two single
 * calls, lanes against scalar code. Sources come from a ramp, and most outputs start at a non-zero
 * fill, so that overwriting where the kernel should add, or writing out of range, shows in the
 * comparison.
 */
#include "engine/RenderKernels.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

using namespace halvek::sampler;

namespace
{
// Neighbouring samples differ by about 0.01, so a kernel that reads its source one place off gives
// a visibly different product: ramp(80, 0.3f) runs 0.30, 0.31, 0.32 and on. An n of 0 gives an
// empty vector.
std::vector<float> ramp(int n, float base)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = base + 0.01f * static_cast<float>(i);
    return v;
}
} // namespace

TEST(RenderKernels, EmptyRangeWritesNothing)
{
    std::vector<float> out(16, 0.5f), a = ramp(16, 1.0f), b = ramp(16, 2.0f);
    mixGeometric2Fading(out.data(), a.data(), b.data(), 8, 8, 1, 1, 1, 1, 96, 8);
    // An end before the start, as in 9 to 3 here or 7 to 0 below, must count as empty just like an
    // equal pair. A loop on the unchecked length would see -6.
    mixGeometric2(out.data(), a.data(), b.data(), 9, 3, 1, 1, 1, 1);
    mixGeometricFading(out.data(), a.data(), 5, 5, 1, 1, 96, 5);
    mixGeometric(out.data(), a.data(), 5, 4, 1, 1);
    mixLinearFading(out.data(), a.data(), 2, 2, 1, 0, 96, 2);
    mixLinear(out.data(), a.data(), 7, 0, 1, 0);
    // The whole buffer is compared, so a stray write on either side of the ranges fails too.
    EXPECT_EQ(out, std::vector<float>(16, 0.5f));
}

TEST(RenderKernels, GainLawsMatchTheirDefinitionAcrossLaneAndTail)
{
    // Ranges that start at odd offsets and leave tails of 1 to 3 samples.
    for (int start : {0, 1, 3})
        for (int length : {1, 2, 3, 4, 7, 13, 64})
        {
            // The largest end is 3 + 64 = 67, inside the 80 samples, so reading the sample at end
            // below stays in bounds.
            const int end = start + length;
            const auto a = ramp(80, 0.3f);
            const auto b = ramp(80, -0.7f);
            std::vector<float> geo(80, 0.0f), lin(80, 0.0f), two(80, 0.0f);
            mixGeometric(geo.data(), a.data(), start, end, 0.8f, 0.97f);
            mixLinear(lin.data(), a.data(), start, end, 0.2f, 0.01f);
            mixGeometric2(two.data(), a.data(), b.data(), start, end, 0.5f, 1.01f, 1.5f, 0.99f);
            for (int i = start; i < end; ++i)
            {
                // The gain is counted from the start of the range and not from the buffer: with
                // start 3, sample 5 has k = 2 and a geometric gain of 0.8 * 0.97^2 = 0.7527.
                const int k = i - start;
                const auto s = static_cast<std::size_t>(i);
                // The reference is worked out in double while the kernels work in float, so these
                // checks need a tolerance. The outputs began at zero, so what is left in them is
                // the product alone.
                EXPECT_NEAR(geo[s], 0.8 * std::pow(0.97, k) * a[s], 1e-5) << start << "+" << k;
                EXPECT_NEAR(lin[s], (0.2 + 0.01 * k) * a[s], 1e-5) << start << "+" << k;
                EXPECT_NEAR(two[s], 0.5 * std::pow(1.01, k) * a[s] + 1.5 * std::pow(0.99, k) * b[s], 1e-5);
            }
            // The first sample past the range must be untouched, which catches a last group of
            // four written whole where only a tail was due.
            EXPECT_EQ(geo[static_cast<std::size_t>(end)], 0.0f);
        }
}

TEST(RenderKernels, FadeFallsFromFullToOneNinetySixth)
{
    const std::vector<float> ones(200, 1.0f);
    std::vector<float> out(200, 0.0f);
    const int start = 10;
    // Source, gain and ratio are all 1, so the output is the bare fade factor.
    mixGeometricFading(out.data(), ones.data(), start, start + 96, 1.0f, 1.0f, 96, start);
    EXPECT_FLOAT_EQ(out[start], 1.0f);
    // Of 96 steps the last sample still has one left, hence 1/96 and not zero. A fade that reached
    // zero here would be one frame too short.
    EXPECT_NEAR(out[start + 95], 1.0f / 96.0f, 1e-7);
    for (int i = start + 1; i < start + 96; ++i)
        EXPECT_LT(out[static_cast<std::size_t>(i)], out[static_cast<std::size_t>(i - 1)]);

    std::vector<float> lin(200, 0.0f), two(200, 0.0f);
    // A linear step of 0 holds the gain at 1 just as a ratio of 1 does, so both laws must leave
    // the same floats, the zeros outside the range included.
    mixLinearFading(lin.data(), ones.data(), start, start + 96, 1.0f, 0.0f, 96, start);
    // Two gains of 0.5 on sources of ones add up to the single full-gain fade. The sum may round
    // differently, so the check below allows a few units in the last place.
    mixGeometric2Fading(two.data(), ones.data(), ones.data(), start, start + 96, 0.5f, 1.0f, 0.5f, 1.0f, 96, start);
    EXPECT_EQ(lin, out);
    for (int i = start; i < start + 96; ++i)
        EXPECT_FLOAT_EQ(two[static_cast<std::size_t>(i)], out[static_cast<std::size_t>(i)]);
}

TEST(RenderKernels, AddIntoTheOutputWithoutAllocating)
{
    // Both buffers are made before the guard, so that their own allocations are not counted
    // against the kernel.
    const auto a = ramp(512, 0.1f);
    std::vector<float> out(512, 1.0f);
    halvek::test::RealtimeGuard guard;
    mixLinear(out.data(), a.data(), 0, 512, 1.0f, 0.0f);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
    // Starting from ones tells adding from overwriting: with gain 1 the result must be 1 + a[i],
    // not a[i].
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], 1.0f + a[i]);
}

TEST(RenderKernels, ShortRangesGiveBitForBitWhatTheFourLaneStepGives)
{
    // A range of 1 to 3 samples runs only the scalar tail; its values must be the first values of a longer run.
    using Kernel = void (*)(float*, int, int);
    // Lambdas without captures turn into plain function pointers, which lets kernels with
    // different parameters share one loop. The ramps are temporaries that live until the call's
    // full expression ends, so their data pointers hold for the whole call.
    const Kernel kernels[] = {
        [](float* o, int s, int e) {
            // The fade begins at frame 3 whatever the range, so a range from 5 enters it two
            // frames late and must take the factor for that place, not a full one.
            mixGeometric2Fading(o, ramp(32, 0.37f).data(), ramp(32, -0.61f).data(), s, e, 0.7f, 0.993f, 1.3f, 1.007f,
                                96, 3);
        },
        [](float* o, int s, int e)
        { mixGeometric2(o, ramp(32, 0.37f).data(), ramp(32, -0.61f).data(), s, e, 0.7f, 0.993f, 1.3f, 1.007f); },
        [](float* o, int s, int e) { mixGeometricFading(o, ramp(32, 0.37f).data(), s, e, 0.7f, 0.993f, 96, 3); },
        [](float* o, int s, int e) { mixGeometric(o, ramp(32, 0.37f).data(), s, e, 0.7f, 0.993f); },
        [](float* o, int s, int e) { mixLinearFading(o, ramp(32, 0.37f).data(), s, e, 0.7f, -0.013f, 96, 3); },
        [](float* o, int s, int e) { mixLinear(o, ramp(32, 0.37f).data(), s, e, 0.7f, -0.013f); },
    };
    for (std::size_t k = 0; k < std::size(kernels); ++k)
        for (int start : {3, 5})
        {
            std::vector<float> whole(32, 0.25f);
            // Twelve samples are three whole steps of four, so the reference run has no remainder
            // for a tail.
            kernels[k](whole.data(), start, start + 12);
            for (int length = 1; length <= 3; ++length)
            {
                // A fresh buffer for each length, since the kernels add: a reused one would hold
                // the sum of several runs.
                std::vector<float> part(32, 0.25f);
                kernels[k](part.data(), start, start + length);
                for (int i = start; i < start + length; ++i)
                    EXPECT_EQ(part[static_cast<std::size_t>(i)], whole[static_cast<std::size_t>(i)])
                        << "kernel " << k << " from " << start << " length " << length;
                // The last start and length give 5 + 3 = 8, well inside the 32 samples. The sample
                // there must keep its fill.
                EXPECT_EQ(part[static_cast<std::size_t>(start + length)], 0.25f);
            }
        }
}

TEST(RenderKernels, ARunGoingOnFromAnEarlierCallGivesBitForBitTheRunInOnePiece)
{
    // The same run cut into two calls at every point: the second call, told how far the run has gone, writes the
    // very floats of the run in one piece, as the host's block boundaries must never move a gain.
    using Kernel = void (*)(float*, int, int, int);
    // The last argument is how many samples of the run came before this call. It moves the gain
    // on, while the fade is placed by its own start, fixed at 0 here, and the absolute sample
    // index.
    const Kernel kernels[] = {
        [](float* o, int s, int e, int p)
        {
            mixGeometric2Fading(o, ramp(64, 0.37f).data(), ramp(64, -0.61f).data(), s, e, 0.7f, 0.993f, 1.3f, 1.007f,
                                96, 0, p);
        },
        [](float* o, int s, int e, int p)
        { mixGeometric2(o, ramp(64, 0.37f).data(), ramp(64, -0.61f).data(), s, e, 0.7f, 0.993f, 1.3f, 1.007f, p); },
        [](float* o, int s, int e, int p)
        { mixGeometricFading(o, ramp(64, 0.37f).data(), s, e, 0.7f, 0.993f, 96, 0, p); },
        [](float* o, int s, int e, int p) { mixGeometric(o, ramp(64, 0.37f).data(), s, e, 0.7f, 0.993f, p); },
        [](float* o, int s, int e, int p)
        { mixLinearFading(o, ramp(64, 0.37f).data(), s, e, 0.7f, -0.013f, 96, 0, p); },
        [](float* o, int s, int e, int p) { mixLinear(o, ramp(64, 0.37f).data(), s, e, 0.7f, -0.013f, p); },
    };
    for (std::size_t k = 0; k < std::size(kernels); ++k)
    {
        std::vector<float> whole(64, 0.25f);
        // 41 is ten groups of four and one more, so the run in one piece uses the tail as well.
        kernels[k](whole.data(), 0, 41, 0);
        // The cuts leave every remainder by four, so samples change lanes between the two routes.
        // With a cut at 3, the second call's first four samples are 3 to 6, which the whole run
        // has in two different groups. A sample's gain must therefore depend on its place in the
        // run alone, rounding included.
        for (int cut = 1; cut < 41; ++cut)
        {
            std::vector<float> parts(64, 0.25f);
            kernels[k](parts.data(), 0, cut, 0);
            // The run starts at sample 0, so the samples already done equal the cut.
            kernels[k](parts.data(), cut, 41, cut);
            // Going on to 64 also checks that samples 41 to 63 keep their fill in both buffers.
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(parts[static_cast<std::size_t>(i)], whole[static_cast<std::size_t>(i)])
                    << "kernel " << k << " cut at " << cut << ", sample " << i;
        }
    }
}

TEST(RenderKernels, AllFiniteFindsAnInfinityOrNaNAtAnyPlace)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float largest = std::numeric_limits<float>::max(), tiny = std::numeric_limits<float>::denorm_min();
    // No samples, one, a few, a round 64, and 64 with three left over.
    for (const int n : {0, 1, 7, 64, 67})
    {
        std::vector<float> x = ramp(n, -0.3f);
        if (n > 0)
        {
            // The extremes of the finite range must pass: a test that summed or squared the
            // samples could overflow on the largest float and report an infinity that is not
            // there. With n = 1 both writes hit the same sample, and the tiny value stays.
            x.front() = -largest;
            x.back() = tiny;
        }
        EXPECT_TRUE(allFinite(x.data(), n)) << n << " finite samples";
        for (const float bad : {inf, -inf, nan, -nan})
            for (const int at : {0, n / 2, n - 1})
            {
                // Without samples there is no place to put a bad value, and n - 1 would be -1.
                if (n == 0)
                    continue;
                // A new copy each time, so that exactly one sample is bad and a miss cannot hide
                // behind another.
                auto y = x;
                y[static_cast<std::size_t>(at)] = bad;
                EXPECT_FALSE(allFinite(y.data(), n)) << bad << " at " << at << " of " << n;
                // The count ends just before the bad sample, so this fails if the check reads even
                // one sample too far. At place 0 it is the empty case again.
                EXPECT_TRUE(allFinite(y.data(), at)) << "the samples before it";
            }
    }
}

TEST(RenderKernels, APairOfMicrophonesMixesBitForBitWhatEachMixesAlone)
{
    struct Case
    {
        int start, end, phase;
        bool fading;
    };
    // The lengths take in 64, odd ones such as 37, a single sample, three samples and none. The
    // phases let the gains start partway through a run.
    const Case cases[] = {{0, 64, 0, false}, {3, 61, 0, false}, {5, 42, 7, false}, {9, 10, 2, false},
                          {0, 64, 0, true},  {2, 47, 5, true},  {6, 9, 3, true},   {11, 11, 0, true}};
    // Four different sources, so that a swap between the two microphones or between their two
    // bands changes the result.
    const auto a0 = ramp(64, 0.37f), b0 = ramp(64, -0.61f), a1 = ramp(64, -0.11f), b1 = ramp(64, 0.83f);
    for (const auto& c : cases)
    {
        // The pair starts from copies of the same fills as the single calls, and the fills differ
        // between the microphones, so that outputs put the wrong way round show as well.
        std::vector<float> alone0(64, 0.25f), alone1(64, -0.5f), pair0 = alone0, pair1 = alone1;
        const BandMix first{pair0.data(), a0.data(), b0.data(), 0.7f, 0.993f, 1.3f, 1.007f};
        const BandMix second{pair1.data(), a1.data(), b1.data(), 0.2f, 0.9991f, 0.9f, 0.97f};
        if (c.fading)
        {
            // The fade lasts 60 frames from the start of the range. The case from 0 to 64 runs
            // four frames beyond its end, where both routes must still agree.
            mixGeometric2Fading(alone0.data(), a0.data(), b0.data(), c.start, c.end, 0.7f, 0.993f, 1.3f, 1.007f, 60,
                                c.start, c.phase);
            mixGeometric2Fading(alone1.data(), a1.data(), b1.data(), c.start, c.end, 0.2f, 0.9991f, 0.9f, 0.97f, 60,
                                c.start, c.phase);
            mixGeometric2PairFading(first, second, c.start, c.end, 60, c.start, c.phase);
        }
        else
        {
            mixGeometric2(alone0.data(), a0.data(), b0.data(), c.start, c.end, 0.7f, 0.993f, 1.3f, 1.007f, c.phase);
            mixGeometric2(alone1.data(), a1.data(), b1.data(), c.start, c.end, 0.2f, 0.9991f, 0.9f, 0.97f, c.phase);
            mixGeometric2Pair(first, second, c.start, c.end, c.phase);
        }
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_EQ(pair0[static_cast<std::size_t>(i)], alone0[static_cast<std::size_t>(i)])
                << "first, sample " << i << " of [" << c.start << ", " << c.end << ") phase " << c.phase;
            ASSERT_EQ(pair1[static_cast<std::size_t>(i)], alone1[static_cast<std::size_t>(i)])
                << "second, sample " << i << " of [" << c.start << ", " << c.end << ") phase " << c.phase;
        }
    }
}

namespace
{
// One microphone's split frame by frame in plain scalar arithmetic, each section y = b0 x + s1,
// s1 = b1 x - a1 y + s2, s2 = b2 x - a2 y: what every lane of the split must give, bit for bit.
struct ScalarSplit
{
    // Two values per section, s1 then s2: two sections for the crossover and four for the band
    // pass. They start at zero and carry over from one run to the next.
    float crossoverState[4] = {}, bandPassState[8] = {};

    // The coefficients lie in c as b0, b1, b2, a1, a2. s1 has to be set before s2, as it needs the
    // s2 of the previous frame. With the first crossover section, zero states and x = 1: y =
    // 0.0036, s1 = 0.0072 + 1.8227 * 0.0036 = 0.01376, s2 = 0.0036 - 0.8372 * 0.0036 = 0.00059,
    // and the next output starts from that s1.
    static float section(const float* c, float x, float& s1, float& s2)
    {
        const float y = c[0] * x + s1;
        s1 = c[1] * x - c[3] * y + s2;
        s2 = c[2] * x - c[4] * y;
        return y;
    }

    void run(const float* crossover, const float* bandPass, const float* in, float* a, float* b, float* c, int start,
             int end)
    {
        for (int i = start; i < end; ++i)
        {
            float low = section(crossover, in[i], crossoverState[0], crossoverState[1]);
            low = section(crossover + 5, low, crossoverState[2], crossoverState[3]);
            // The high part is what the low-pass leaves over, so the parts add up to the input
            // again, apart from rounding.
            b[i] = in[i] - low;
            // Without a band pass the low part goes to a whole, and c is not written at all.
            if (bandPass == nullptr)
            {
                a[i] = low;
                continue;
            }
            float band = low;
            for (int s = 0; s < 4; ++s)
                band = section(bandPass + s * 5, band, bandPassState[s * 2], bandPassState[s * 2 + 1]);
            c[i] = band;
            // The band is taken out of the low part, so a and c together make up what a alone
            // holds in the other case.
            a[i] = low - band;
        }
    }
};
} // namespace

TEST(RenderKernels, BandSplitGivesEachMicrophoneBitForBitItsScalarSplitAtAnyLaneCountAndRange)
{
    // A fourth-order low-pass pair and four band-pass sections (coefficients of stable resonant sections), so
    // that states grow large and small and any lane or frame put in the wrong place shows.
    const float crossover[10] = {0.0036f, 0.0072f, 0.0036f, -1.8227f, 0.8372f,
                                 0.0036f, 0.0072f, 0.0036f, -1.8227f, 0.8372f};
    float bandPass[20];
    for (int s = 0; s < 4; ++s)
    {
        // r is the pole radius, 0.97 down to 0.94. Below 1 the section is stable, and this near to
        // 1 it rings long enough for an error in a state to last.
        const float r = 0.97f - 0.01f * static_cast<float>(s);
        const float g = 1.0f - r;
        // In the order b0, b1, b2, a1, a2. For s = 0 that is 0.03, 0, -0.03, -1.9376, 0.9409.
        const float section[5] = {g, 0.0f, -g, -2.0f * r * std::cos(0.05f + 0.01f * static_cast<float>(s)), r * r};
        std::copy(std::begin(section), std::end(section), bandPass + s * 5);
    }
    constexpr int frames = 203;
    struct Case
    {
        int from, middle, to; // two calls: [from, middle) and [middle, to)
    };
    // Whole groups of four and eight, tails of every length, a call of fewer frames than a group, an empty call.
    const Case cases[] = {{0, 64, 128}, {3, 40, 203}, {1, 2, 9}, {5, 5, 19}, {0, 7, 200}, {11, 130, 131}};
    for (int count = 1; count <= 8; ++count)
        for (bool band : {false, true})
            for (const auto& range : cases)
            {
                std::vector<std::vector<float>> in, a, b, c, wantA, wantB, wantC;
                // The fill of 9 marks samples nobody wrote. Results and references share it, so
                // frames outside the range, and all of c when there is no band pass, must still
                // hold it at the end.
                const auto sized = [&](std::vector<std::vector<float>>& rows, float fill)
                { rows.assign(static_cast<std::size_t>(count), std::vector<float>(frames, fill)); };
                sized(a, 9.0f);
                sized(b, 9.0f);
                sized(c, 9.0f);
                sized(wantA, 9.0f);
                sized(wantB, 9.0f);
                sized(wantC, 9.0f);
                std::vector<const float*> inputs;
                std::vector<float*> pa, pb, pc;
                for (int l = 0; l < count; ++l)
                {
                    std::vector<float> x(frames);
                    // Each lane has its own frequency and its own peaks: lane 2 is six times
                    // larger at frames 2, 19, 36 and so on, where the other lanes are not. Samples
                    // swapped between lanes cannot match.
                    for (int i = 0; i < frames; ++i)
                        x[static_cast<std::size_t>(i)] =
                            std::sin(0.013f * static_cast<float>(i * (l + 1))) * (i % 17 == l ? 3.0f : 0.5f);
                    in.push_back(std::move(x));
                }
                for (int l = 0; l < count; ++l)
                {
                    const auto m = static_cast<std::size_t>(l);
                    inputs.push_back(in[m].data());
                    pa.push_back(a[m].data());
                    pb.push_back(b[m].data());
                    pc.push_back(c[m].data());
                }
                // The states lie microphone by microphone, four and eight floats each, and are
                // zeroed to match a new ScalarSplit.
                std::vector<float> crossoverState(static_cast<std::size_t>(count) * 4, 0.0f);
                std::vector<float> bandPassState(static_cast<std::size_t>(count) * 8, 0.0f);
                {
                    halvek::test::RealtimeGuard guard;
                    // The second call goes on from the states the first one left. For 5, 5, 19 the
                    // first call is empty and must leave them as they were.
                    for (const auto& [s, e] : {std::pair{range.from, range.middle}, std::pair{range.middle, range.to}})
                        splitBandLanes(crossover, band ? bandPass : nullptr, crossoverState.data(),
                                       bandPassState.data(), count, inputs.data(), pa.data(), pb.data(), pc.data(), s,
                                       e);
                    EXPECT_EQ(guard.allocations(), 0u);
                    EXPECT_EQ(guard.locks(), 0u);
                }
                for (int l = 0; l < count; ++l)
                {
                    const auto m = static_cast<std::size_t>(l);
                    // The reference goes over from to to in one run, so the cut at the middle must
                    // leave no trace in the samples or the states.
                    ScalarSplit scalar;
                    scalar.run(crossover, band ? bandPass : nullptr, in[m].data(), wantA[m].data(), wantB[m].data(),
                               wantC[m].data(), range.from, range.to);
                    for (int i = 0; i < frames; ++i)
                    {
                        const auto f = static_cast<std::size_t>(i);
                        ASSERT_EQ(a[m][f], wantA[m][f])
                            << count << " lanes, band " << band << ", lane " << l << " frame " << i << " of ["
                            << range.from << ", " << range.to << ")";
                        ASSERT_EQ(b[m][f], wantB[m][f]) << count << " lanes, lane " << l << " frame " << i;
                        ASSERT_EQ(c[m][f], wantC[m][f]) << count << " lanes, lane " << l << " frame " << i;
                    }
                    // The states a next call goes on from.
                    for (int s = 0; s < 4; ++s)
                        ASSERT_EQ(crossoverState[static_cast<std::size_t>(l * 4 + s)], scalar.crossoverState[s])
                            << count << " lanes, lane " << l;
                    // The band-pass states are compared only when the band pass ran.
                    if (band)
                    {
                        for (int s = 0; s < 8; ++s)
                            ASSERT_EQ(bandPassState[static_cast<std::size_t>(l * 8 + s)], scalar.bandPassState[s])
                                << count << " lanes, lane " << l;
                    }
                }
            }
}
