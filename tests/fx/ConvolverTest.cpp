/*
 * Checks the partitioned convolution engine against a directly summed convolution, against itself
 * under other block sizes and phases, and against the response that an impulse must return. An
 * engine is first set up with one response per channel; after that, process turns a single input
 * into one output per channel. The render helper cuts the input into host blocks and joins the
 * pieces, so tests can compare whole signals. Seeds are fixed, which keeps the signals the same
 * from run to run.
 */
#include "fx/reverb/ConvolutionEngine.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace halvek::fx
{
namespace
{
std::vector<float> noise(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// An impulse response with a decaying tail, so that every stage carries weight.
std::vector<float> decayingResponse(int length, std::uint32_t seed)
{
    auto v = noise(static_cast<std::size_t>(length), seed);
    // The envelope falls from 1 to e^-3, about 0.05, at the end whatever the length, so an error
    // in the last partition is still large enough to be seen.
    for (int i = 0; i < length; ++i)
        v[static_cast<std::size_t>(i)] *= static_cast<float>(std::exp(-3.0 * i / std::max(length, 1)));
    return v;
}

struct Rendered
{
    // One vector per channel, each as long as the input. A tail beyond the input's end is not
    // captured, so tests append zeros where they need it.
    std::vector<std::vector<float>> outputs;
};

// Runs input through engine in host blocks of `block` samples (cycling through
// `blocks` when given).
Rendered render(ConvolutionEngine& engine, const std::vector<float>& input, std::vector<int> blocks)
{
    Rendered r;
    r.outputs.assign(static_cast<std::size_t>(engine.channelCount()), std::vector<float>(input.size()));
    std::size_t done = 0;
    std::size_t which = 0;
    while (done < input.size())
    {
        // The list must not be empty, because its size is the divisor, and must hold a positive
        // size, or the loop never ends. The last block is cut to the samples left.
        const int n = std::min<int>(blocks[which++ % blocks.size()], static_cast<int>(input.size() - done));
        // The pointers are rebuilt for each block, since every output moves on by the samples
        // already done.
        std::vector<float*> outs;
        for (auto& o : r.outputs)
            outs.push_back(o.data() + done);
        engine.process(input.data() + done, outs.data(), n);
        done += static_cast<std::size_t>(n);
    }
    return r;
}

// The reference: y[n] is the sum of h[t] x[n - t]. Input before sample 0 counts as zero, so at
// most n + 1 taps take part; n = 0 leaves h[0] x[0]. Summing in double keeps its own rounding far
// below the tolerances.
double directAt(const std::vector<float>& h, const std::vector<float>& x, std::size_t n)
{
    double sum = 0.0;
    const std::size_t taps = std::min(h.size(), n + 1);
    for (std::size_t t = 0; t < taps; ++t)
        sum += static_cast<double>(h[t]) * static_cast<double>(x[n - t]);
    return sum;
}

// Callers often pass temporaries that are gone after the statement, and both arrays here are
// local, so the engine must not depend on these pointers after setup returns.
void setupEngine(ConvolutionEngine& engine, const std::vector<std::vector<float>>& channels, float phase)
{
    std::vector<const float*> pointers;
    std::vector<int> lengths;
    for (const auto& c : channels)
    {
        pointers.push_back(c.data());
        lengths.push_back(static_cast<int>(c.size()));
    }
    engine.setup(pointers.data(), lengths.data(), static_cast<int>(channels.size()), phase);
}
} // namespace

TEST(Convolver, BuildsTheStagesTheResponseNeeds)
{
    struct Case
    {
        int length;
        std::vector<int> partitions; // per built stage
        int ringSize;
    };
    // The first 64 taps need no stage. The first stage then holds 7 partitions of 64, up to tap 64
    // + 7 x 64 = 512, and a length of 513 opens the second stage with one partition. The two
    // longest cases fill the first four stages and differ only in the fifth. The ring grows with
    // the stages built.
    const Case cases[] = {
        {1, {}, 2},
        {64, {}, 2},
        {65, {1}, 256},
        {512, {7}, 256},
        {513, {7, 1}, 1024},
        {33000, {7, 6, 6, 6, 1}, 65536},
        {96000, {7, 6, 6, 6, 4}, 65536},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        ConvolutionEngine engine;
        setupEngine(engine, {decayingResponse(c.length, 1)}, 0.0f);
        // Must stop the test on a mismatch, because the loop below uses the stage number as an
        // index into the expected partitions.
        ASSERT_EQ(engine.stageCount(), static_cast<int>(c.partitions.size()));
        for (int s = 0; s < engine.stageCount(); ++s)
        {
            const auto& span = ConvolutionEngine::stageTable[static_cast<std::size_t>(s)];
            EXPECT_EQ(engine.stage(s).partitionCount(), c.partitions[static_cast<std::size_t>(s)]);
            EXPECT_EQ(engine.stage(s).partitionSize(), span.partitionSize);
            EXPECT_EQ(engine.stage(s).offset(), span.offset);
            EXPECT_EQ(engine.stage(s).isDeferred(), s > 0);
        }
        EXPECT_EQ(engine.ringSize(), c.ringSize);
    }
}

TEST(Convolver, EqualsDirectConvolution)
{
    for (const int length : {64, 65, 512, 33000, 96000})
    {
        SCOPED_TRACE(length);
        // Two channels of different lengths and one null channel, which stays silent.
        const std::vector<float> first = decayingResponse(length, 7);
        const std::vector<float> second = decayingResponse(std::max(1, length / 3), 8);
        const float* pointers[] = {first.data(), nullptr, second.data()};
        // The null channel still gets a full length, so it is the null pointer alone that marks it
        // as silent.
        const int lengths[] = {length, length, static_cast<int>(second.size())};
        ConvolutionEngine engine;
        engine.setup(pointers, lengths, 3, 0.3f);

        // The input outlasts the response by 5000 samples, so the full response is in use before
        // the end.
        const auto input = noise(static_cast<std::size_t>(length) + 5000, 11);
        const auto out = render(engine, input, {37, 512, 1, 200});

        const std::vector<float>* responses[] = {&first, &second};
        const int outputIndex[] = {0, 2};
        for (int r = 0; r < 2; ++r)
        {
            const auto& h = *responses[r];
            const auto& y = out.outputs[static_cast<std::size_t>(outputIndex[r])];
            double peak = 0.0;
            double worst = 0.0;
            // Every sample near the start and the stage boundaries, a spread elsewhere.
            for (std::size_t n = 0; n < input.size(); n += (n < 1200 ? 1 : 37))
            {
                // Up to sample 1200 this covers the starts at 64 and 512 one by one. The later
                // step of 37 shares no factor with the power-of-two partitions and so lands on
                // changing positions inside them.
                const double ref = directAt(h, input, n);
                peak = std::max(peak, std::abs(ref));
                worst = std::max(worst, std::abs(ref - static_cast<double>(y[n])));
            }
            // The error is measured against the peak of the output; relative to single samples it
            // would explode near zero crossings.
            EXPECT_LE(worst / peak, 1e-5);
        }
        EXPECT_TRUE(std::all_of(out.outputs[1].begin(), out.outputs[1].end(), [](float v) { return v == 0.0f; }));
    }
}

TEST(Convolver, HostBlockSizeAndPhaseDoNotChangeTheResult)
{
    const auto h = decayingResponse(40000, 3);
    const auto input = noise(60000, 4);
    ConvolutionEngine reference;
    setupEngine(reference, {h}, 0.0f);
    const auto expected = render(reference, input, {64}).outputs[0];

    struct Case
    {
        std::vector<int> blocks;
        float phase;
    };
    // The blocks run from single samples to 4096, far above the 64 of the first partitions, and
    // the mixed list makes block edges drift against partition edges.
    const Case cases[] = {{{1}, 0.0f}, {{4096}, 0.0f}, {{3, 4096, 65, 1}, 0.0f}, {{64}, 0.5f}, {{1000}, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.phase);
        ConvolutionEngine engine;
        setupEngine(engine, {h}, c.phase);
        const auto got = render(engine, input, c.blocks).outputs[0];
        double peak = 0.0;
        double worst = 0.0;
        for (std::size_t i = 0; i < got.size(); ++i)
        {
            peak = std::max(peak, std::abs(static_cast<double>(expected[i])));
            worst = std::max(worst, std::abs(static_cast<double>(got[i]) - expected[i]));
        }
        EXPECT_LE(worst / peak, 1e-6);
    }
}

TEST(Convolver, ImpulseReproducesTheResponseAgainAfterReset)
{
    // A length of 40 is handled without any stage, while the longer ones bring in more and more of
    // them, so reset is checked for the stages too.
    for (const int length : {40, 300, 5000, 50000})
    {
        SCOPED_TRACE(length);
        const auto h = decayingResponse(length, 5);
        ConvolutionEngine engine;
        setupEngine(engine, {h}, 0.5f);
        std::vector<float> input(static_cast<std::size_t>(length) + 200, 0.0f);
        input[0] = 1.0f;
        // Something else runs first; reset must leave nothing of it behind.
        render(engine, noise(7777, 9), {128});
        engine.reset();
        const auto y = render(engine, input, {256}).outputs[0];
        for (std::size_t i = 0; i < y.size(); ++i)
        {
            // Past the end of the response the output must return to zero for the 200 extra
            // samples.
            const float want = i < h.size() ? h[i] : 0.0f;
            ASSERT_NEAR(y[i], want, 2e-6) << "sample " << i;
        }
    }
}

TEST(Convolver, ProcessingNeitherAllocatesNorLocks)
{
    ConvolutionEngine engine;
    setupEngine(engine, {decayingResponse(70000, 1), decayingResponse(70000, 2)}, 0.25f);
    const auto input = noise(4096, 2);
    std::vector<float> left(4096), right(4096);
    float* outs[] = {left.data(), right.data()};
    // Created after the setup and all buffers, so only process and reset are counted. The 40
    // blocks make 163840 samples, more than twice the response length, which gives the late stages
    // work as well.
    halvek::test::RealtimeGuard guard;
    for (int block = 0; block < 40; ++block)
        engine.process(input.data(), outs, 4096);
    engine.reset();
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}
} // namespace halvek::fx
