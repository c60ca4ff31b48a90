/*
 * Checks the reverb in its short character, which convolves with the two nearest of nine
 * precomputed variants, and in its long character, which leaves a tail. Variant tables are rebuilt
 * by serviceBackground after a parameter change, wait as pending and are taken over while
 * processing; the replaced table is freed by a later serviceBackground. Tests drive this cycle by
 * hand on one thread and then with two threads at once. Expected sound comes from a separately
 * built table whose engines are fed an impulse.
 */
#include "fx/modules/FdnReverb.h"
#include "fx/modules/ShortRoomResponse.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace halvek::fx
{
namespace
{
constexpr double rate = 48000.0;

// Both channels must have the same length, because render takes the sample count from the left
// one.
struct Stereo
{
    std::vector<float> left, right;
};

Stereo silence(int n)
{
    return {std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
}

// Both channels draw in turn from one generator, so they carry different noise and a mix-up of
// left and right shows.
Stereo noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    auto s = silence(n);
    for (int i = 0; i < n; ++i)
    {
        s.left[static_cast<std::size_t>(i)] = dist(rng);
        s.right[static_cast<std::size_t>(i)] = dist(rng);
    }
    return s;
}

// Works in place and shortens the last piece to what is left. The block may be larger than the
// size the module was prepared for; one test relies on that.
void render(Module& m, Stereo& s, int block, ProcessContext context = {})
{
    const int n = static_cast<int>(s.left.size());
    for (int offset = 0; offset < n; offset += block)
        runModule(m, context, s.left.data() + offset, s.right.data() + offset, std::min(block, n - offset));
}

// A reverb in the short character that passes the response through at 0 dB
// and without pre-delay, so that an impulse returns the variants' responses.
std::unique_ptr<FdnReverb> shortReverb(float size)
{
    // Mode and mix keep their defaults, which the tests count on as the short character and fully
    // wet.
    auto m = std::make_unique<FdnReverb>();
    m->setParameter(FdnReverb::size, size);
    m->setParameter(FdnReverb::shortGain, 0.0f);
    m->setParameter(FdnReverb::shortDelay, 0.0f);
    m->pendingReset = true;
    // Prepared for blocks of at most 512 samples, so anything longer has to be split inside the
    // module.
    m->prepare(rate, 512);
    return m;
}

// Resets the engine before sending the impulse, since the same variant may have run in an earlier
// case. The single output pointer requires an engine with one channel.
std::vector<float> variantResponse(ConvolutionEngine& engine, int n)
{
    std::vector<float> in(static_cast<std::size_t>(n)), out(in.size());
    in[0] = 1.0f;
    float* o[] = {out.data()};
    engine.reset();
    engine.process(in.data(), o, n);
    return out;
}

// Sums squares in double from the given index on; a start at or beyond the end gives 0.
double energy(const std::vector<float>& x, std::size_t from = 0)
{
    double e = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}
} // namespace

TEST(FdnReverb, SizeMixesTheTwoNearestVariants)
{
    struct Case
    {
        float size;
        int a, b;      // variants that run; -1 none
        float weightB; // weight of b; a gets 1 - weightB
    };
    // The size times 8 is the position among the variants 0 to 8. 0.5625 gives 4.5, an even mix of
    // 4 and 5; 0.3 gives 2.4, variant 3 with weight 0.4. A whole position such as 4 runs one
    // variant alone. 1.0 gives 8, which has no upper neighbour, so the pair 7 and 8 runs with all
    // the weight on 8.
    const Case cases[] = {
        {0.0f, 0, -1, 0.0f}, {0.5f, 4, -1, 0.0f}, {0.5625f, 4, 5, 0.5f}, {0.3f, 2, 3, 0.4f}, {1.0f, 7, 8, 1.0f},
    };
    const int n = 24000;
    // 0.55 must equal the scale minimum a new reverb starts with, because the module under test
    // builds its own table from that default.
    const auto reference = buildShortVariants(rate, 0.55f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        auto m = shortReverb(c.size);
        auto s = silence(n);
        s.left[0] = 1.0f;
        s.right[0] = 1.0f;
        render(*m, s, 512);
        EXPECT_EQ(m->activeVariantIndexes()[0], c.a);
        EXPECT_EQ(m->activeVariantIndexes()[1], c.b);

        auto& va = reference->variants[static_cast<std::size_t>(c.a)];
        const auto aLeft = variantResponse(va.left, n);
        const auto aRight = variantResponse(va.right, n);
        // Stays zero when no second variant runs, so the same mixing formula holds with a weight
        // of 0.
        std::vector<float> bLeft(aLeft.size()), bRight(aLeft.size());
        if (c.b >= 0)
        {
            auto& vb = reference->variants[static_cast<std::size_t>(c.b)];
            bLeft = variantResponse(vb.left, n);
            bRight = variantResponse(vb.right, n);
        }
        for (std::size_t i = 0; i < aLeft.size(); ++i)
        {
            ASSERT_NEAR(s.left[i], (1.0f - c.weightB) * aLeft[i] + c.weightB * bLeft[i], 1e-6f) << i;
            ASSERT_NEAR(s.right[i], (1.0f - c.weightB) * aRight[i] + c.weightB * bRight[i], 1e-6f) << i;
        }
    }
}

TEST(FdnReverb, VariantsKeepTheEnergyAndShortenTheEnvelope)
{
    const float scaleMin = 0.3f;
    const auto table = buildShortVariants(rate, scaleMin);
    const double stored = std::inner_product(shortRoomLeft, shortRoomLeft + shortRoomLength, shortRoomLeft, 0.0) +
                          std::inner_product(shortRoomRight, shortRoomRight + shortRoomLength, shortRoomRight, 0.0);
    // The 100 extra samples leave something to check behind the longest variant, which fills the
    // whole stored length.
    const int n = shortRoomLength + 100;
    for (int o = 0; o < ShortVariants::count; ++o)
    {
        SCOPED_TRACE(o);
        auto& v = table->variants[static_cast<std::size_t>(o)];
        const auto l = variantResponse(v.left, n);
        const auto r = variantResponse(v.right, n);
        // Energy is compared over both channels together; a single channel may gain what the other
        // loses.
        EXPECT_NEAR((energy(l) + energy(r)) / stored, 1.0, 1e-3);
        // Silent beyond the compressed length of the stored envelope.
        const double a = 0.125 * o * (1.0 - scaleMin) + scaleMin;
        // The scale rises evenly from 0.3 for variant 0 over 0.65 for variant 4 to 1.0 for variant
        // 8. With 19344 stored samples variant 0 must be silent from sample 5804 on.
        const auto end = static_cast<std::size_t>(shortRoomLength * a + 1);
        EXPECT_LT(energy(l, end) + energy(r, end), 1e-12 * stored);
    }
    // The longest variant is the stored response where it is not near silent.
    auto& longest = table->variants[8];
    const auto l = variantResponse(longest.left, 4000);
    for (std::size_t i = 0; i < l.size(); ++i)
        ASSERT_NEAR(l[i], shortRoomLeft[i], 2e-3f) << i;
}

TEST(FdnReverb, ResamplesTheStoredResponseToTheEngineRate)
{
    struct Case
    {
        double to;
        std::size_t length;
    };
    // 96000 Hz doubles the length. For 44100 Hz it is 19344 x 0.91875 = 17772.3, rounded up to
    // 17773.
    for (const auto& c : {Case{48000.0, 19344}, Case{96000.0, 38688}, Case{44100.0, 17773}})
    {
        SCOPED_TRACE(c.to);
        const auto out = resampleSinc(shortRoomLeft, shortRoomLength, 48000.0, c.to);
        EXPECT_EQ(out.size(), c.length);
        if (c.to == 48000.0)
        {
            // At equal rates the samples must come back unchanged, not merely close, so no filter
            // may touch them.
            EXPECT_TRUE(std::equal(out.begin(), out.end(), shortRoomLeft));
        }
    }
    // A tone in the pass band keeps its level and its frequency.
    std::vector<float> tone(4800);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0));
    for (const double to : {96000.0, 44100.0})
    {
        // The ends are left out below, because there the interpolation reaches beyond the tone.
        // Adding 200 to the index instead of subtracting it from the size keeps the unsigned
        // comparison from wrapping.
        const auto out = resampleSinc(tone.data(), static_cast<int>(tone.size()), 48000.0, to);
        for (std::size_t i = 200; i + 200 < out.size(); ++i)
            ASSERT_NEAR(out[i], std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / to), 2e-3) << i;
    }
}

TEST(FdnReverb, MixBlendsDryAndWet)
{
    const auto input = noise(4096, 1);
    auto dryOnly = shortReverb(0.5f);
    dryOnly->setParameter(FdnReverb::mix, 0.0f);
    auto x = input;
    render(*dryOnly, x, 512);
    EXPECT_EQ(x.left, input.left);
    EXPECT_EQ(x.right, input.right);

    // The wet signal comes from a second instance with the same input, so both reverbs go through
    // the same states and the half mix must be the mean of input and wet signal.
    auto wet = shortReverb(0.5f);
    auto half = shortReverb(0.5f);
    half->setParameter(FdnReverb::mix, 0.5f);
    auto w = input;
    auto h = input;
    render(*wet, w, 512);
    render(*half, h, 512);
    for (std::size_t i = 0; i < input.left.size(); ++i)
        ASSERT_NEAR(h.left[i], 0.5f * (input.left[i] + w.left[i]), 1e-6f);
}

TEST(FdnReverb, LongBlocksAreProcessedInPreparedPieces)
{
    for (const float mode : {0.0f, 1.0f})
    {
        SCOPED_TRACE(mode);
        auto small = shortReverb(0.7f);
        auto large = shortReverb(0.7f);
        small->setParameter(FdnReverb::mode, mode);
        large->setParameter(FdnReverb::mode, mode);
        small->setParameter(FdnReverb::mix, 0.8f);
        large->setParameter(FdnReverb::mix, 0.8f);
        auto a = noise(12000, 2);
        auto b = a;
        // 500 fits the prepared size, while 6000 needs eleven pieces of 512 and one of 368. The
        // results must still match bit for bit, so nothing in the sound may depend on where the
        // pieces end.
        render(*small, a, 500);
        render(*large, b, 6000); // prepared for 512
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

TEST(FdnReverb, NewScaleMinimumWaitsForTheShortCharacter)
{
    auto m = shortReverb(0.5f);
    m->setParameter(FdnReverb::mode, 1.0f);
    auto x = noise(2048, 3);
    render(*m, x, 512);
    // Kept only to compare addresses; it must not be followed once the table has been replaced.
    const ShortVariants* first = m->activeVariants();

    m->setParameter(FdnReverb::shortScaleMin, 0.2f);
    // Builds the table for the new minimum on the calling thread and leaves it pending. In the
    // long character no block takes it over, so it has to survive the next render.
    m->serviceBackground();
    EXPECT_TRUE(m->hasPendingVariants());
    render(*m, x, 512);
    EXPECT_EQ(m->activeVariants(), first);
    EXPECT_TRUE(m->hasPendingVariants());

    m->setParameter(FdnReverb::mode, 0.0f);
    render(*m, x, 512);
    // The old table is retired but not yet freed, so the new one cannot have been given the same
    // address and the comparison is meaningful.
    EXPECT_NE(m->activeVariants(), first);
    EXPECT_FALSE(m->hasPendingVariants());
    // Nothing new to build; the retired table is freed here.
    m->serviceBackground();
    EXPECT_FALSE(m->hasPendingVariants());
}

TEST(FdnReverb, PrepareDropsATableBuiltForTheOldRate)
{
    auto m = shortReverb(0.5f);
    m->setParameter(FdnReverb::shortScaleMin, 0.2f);
    m->serviceBackground();
    ASSERT_TRUE(m->hasPendingVariants());

    // The pending table was built for 48 kHz. Taken over after the change of rate it would play at
    // the wrong speed, so prepare has to discard it.
    m->pendingReset = true;
    m->prepare(96000.0, 512);
    EXPECT_FALSE(m->hasPendingVariants());
    // The table prepare built is for the new rate and the current minimum, so
    // housekeeping has nothing left to build.
    m->serviceBackground();
    EXPECT_FALSE(m->hasPendingVariants());
    const auto expected = buildShortVariants(96000.0, 0.2f);
    ASSERT_NE(m->activeVariants(), nullptr);
    // The tables are compared by their layout: the length of a response decides how many stages
    // and partitions its engine has, and that length depends on the rate.
    EXPECT_EQ(m->activeVariants()->variants[8].left.stageCount(), expected->variants[8].left.stageCount());
    EXPECT_EQ(m->activeVariants()
                  ->variants[0]
                  .left.stage(m->activeVariants()->variants[0].left.stageCount() - 1)
                  .partitionCount(),
              expected->variants[0].left.stage(expected->variants[0].left.stageCount() - 1).partitionCount());
}

TEST(FdnReverb, LongCharacterLeavesATailAndScalesWithItsGain)
{
    Stereo out[2];
    // 20 dB apart, so the second output must be 0.1 times the first, sample by sample.
    const float gains[] = {-10.0f, -30.0f};
    for (int k = 0; k < 2; ++k)
    {
        auto m = shortReverb(0.5f);
        m->setParameter(FdnReverb::mode, 1.0f);
        m->setParameter(FdnReverb::longGain, gains[k]);
        auto s = silence(48000);
        s.left[0] = 1.0f;
        render(*m, s, 256);
        out[k] = s;
    }
    // Half a second after the impulse there must still be sound. This also keeps the scaling check
    // from passing on two silent outputs.
    EXPECT_GT(energy(out[0].left, 24000), 0.0);
    for (std::size_t i = 0; i < out[0].left.size(); ++i)
        ASSERT_NEAR(out[1].left[i], out[0].left[i] * 0.1f, 1e-6f);
}

TEST(FdnReverbConcurrency, TablesRebuiltWhileProcessing)
{
    auto m = shortReverb(0.4f);
    std::atomic<bool> done{false};
    std::thread housekeeping(
        [&]
        {
            for (int k = 0; k < 6; ++k)
            {
                // Alternating between 0.6 and 0.3 makes every round a real change; with an
                // unchanged minimum there would be nothing to build.
                m->setParameter(FdnReverb::shortScaleMin, (k % 2) != 0 ? 0.3f : 0.6f);
                m->serviceBackground();
            }
            done = true;
        });
    auto x = noise(256, 4);
    std::size_t allocations = 0;
    while (! done.load())
    {
        // Lives for one block only. The other thread allocates tables in the meantime, so a total
        // of 0 requires a guard that counts just its own thread.
        halvek::test::RealtimeGuard guard;
        runModule(*m, {}, x.left.data(), x.right.data(), 256);
        allocations += guard.allocations();
    }
    housekeeping.join();
    EXPECT_EQ(allocations, 0u);
}
} // namespace halvek::fx

namespace halvek::fx
{
TEST(FdnReverbConcurrency, PreparedOnTheLoaderThreadWhileHousekeepingRuns)
{
    FdnReverb m;
    std::thread loader(
        [&]
        {
            // The rates alternate and the last one is 48000, so that is the rate the final table
            // has to fit.
            for (int k = 0; k < 4; ++k)
                m.prepare(k % 2 == 0 ? 44100.0 : 48000.0, 256);
        });
    for (int k = 0; k < 6; ++k)
    {
        // Changes the minimum on this thread while the loader may be inside prepare, so both can
        // be building a table at the same moment.
        m.setParameter(FdnReverb::shortScaleMin, k % 2 == 0 ? 0.4f : 0.7f);
        m.serviceBackground();
    }
    // From here on a single thread uses the module, so the checks below see a settled state.
    loader.join();
    // Whatever order they ran in, the table left over is for the last rate.
    m.serviceBackground();
    auto s = noise(1024, 9);
    // Processing takes over a table that may still be pending, which is why the check for none
    // left comes after it.
    render(m, s, 256);
    ASSERT_NE(m.activeVariants(), nullptr);
    EXPECT_FALSE(m.hasPendingVariants());
}
} // namespace halvek::fx
