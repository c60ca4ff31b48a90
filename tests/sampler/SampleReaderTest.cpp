#include "sampler/SampleReader.h"
#include "sampler/SincTable.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace halvek::sampler;

namespace
{
constexpr double pi = 3.14159265358979323846;

std::vector<std::vector<float>> tone(double cyclesPerFrame, std::size_t frames, std::size_t channels = 1)
{
    std::vector<std::vector<float>> c(channels, std::vector<float>(frames));
    for (std::size_t ch = 0; ch < channels; ++ch)
        for (std::size_t i = 0; i < frames; ++i)
            c[ch][i] = static_cast<float>(std::sin(2.0 * pi * cyclesPerFrame * double(i) + double(ch)));
    return c;
}

struct Buffers
{
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
    Buffers(std::size_t channels, std::size_t frames, float fill = 7.0f)
        : data(channels, std::vector<float>(frames, fill))
    {
        for (auto& d : data)
            pointers.push_back(d.data());
    }
};
} // namespace

TEST(SampleReader, RatioOneCopiesAndStopsAtTheEnd)
{
    std::vector<std::vector<float>> ramp(2, std::vector<float>(110));
    for (std::size_t i = 0; i < 110; ++i)
    {
        ramp[0][i] = float(i);
        ramp[1][i] = -float(i);
    }
    const auto sample = ReadableSample::ofFloats(ramp);
    SampleReader reader(sample, nullptr, 1.0, 10.0);
    Buffers out(2, 256);
    std::vector<float> scratch(16);
    EXPECT_EQ(reader.read(out.pointers.data(), 256, scratch.data(), 16), 100);
    EXPECT_EQ(reader.position(), 266.0);
    for (std::size_t i = 0; i < 256; ++i)
    {
        EXPECT_EQ(out.data[0][i], i < 100 ? float(i + 10) : 0.0f) << i;
        EXPECT_EQ(out.data[1][i], i < 100 ? -float(i + 10) : 0.0f) << i;
    }
    // Past the end everything is silence and nothing counts as produced.
    Buffers more(2, 8);
    EXPECT_EQ(reader.read(more.pointers.data(), 8, scratch.data(), 16), 0);
    EXPECT_EQ(more.data[1], std::vector<float>(8, 0.0f));
}

TEST(SampleReader, FastReadingStopsWhereTheSampleEnds)
{
    const auto c = tone(0.01, 100);
    const auto sample = ReadableSample::ofFloats(c);
    const auto* table = SincTable::pick(2, 2.0);
    SampleReader reader(sample, table, 2.0, 0.0);
    Buffers out(1, 64);
    std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(1, 64, table->halfWidth())));
    EXPECT_EQ(reader.read(out.pointers.data(), 64, scratch.data(), static_cast<int32_t>(scratch.size())), 50);
    for (std::size_t i = 50; i < 64; ++i)
        EXPECT_EQ(out.data[0][i], 0.0f) << i;
    EXPECT_EQ(reader.position(), 128.0);
}

TEST(SampleReader, InterpolatedReadingFollowsTheSignal)
{
    // A 44.1 kHz tone read for a 48 kHz engine, and the same tone read faster.
    struct Case
    {
        double ratio;
        double cyclesPerFrame;
    };
    for (const Case c : {Case{0.91875, 1000.0 / 44100.0}, Case{1.5, 0.02}, Case{3.3, 0.01}})
    {
        const auto channels = tone(c.cyclesPerFrame, 20000, 2);
        const auto sample = ReadableSample::ofFloats(channels);
        SincTable table(0.97 * std::min(1.0, 1.0 / c.ratio), 16, 8.6);
        SampleReader reader(sample, &table, c.ratio, 3.25);
        std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(2, 512, 16)));
        Buffers out(2, 512);
        double worst = 0.0;
        double x = 3.25;
        for (int block = 0; block < 8; ++block)
        {
            ASSERT_EQ(reader.read(out.pointers.data(), 512, scratch.data(), static_cast<int32_t>(scratch.size())), 512);
            for (std::size_t i = 0; i < 512; ++i, x += c.ratio)
                for (std::size_t ch = 0; ch < 2; ++ch)
                {
                    const double expected = std::sin(2.0 * pi * c.cyclesPerFrame * x + double(ch));
                    if (x > 40.0)
                        worst = std::max(worst, std::abs(out.data[ch][i] - expected));
                }
        }
        EXPECT_LT(worst, 2e-3) << c.ratio;
    }
}

TEST(SampleReader, SharedKernelsGiveTheSameOutput)
{
    const auto a = tone(0.013, 5000, 2);
    const auto b = tone(0.031, 5000, 1);
    const auto sa = ReadableSample::ofFloats(a);
    const auto sb = ReadableSample::ofFloats(b);
    const auto* table = SincTable::pick(3, 1.26);
    std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(2, 256, 32)));
    const auto size = static_cast<int32_t>(scratch.size());

    SampleReader plainA(sa, table, 1.26, 0.5), plainB(sb, table, 1.26, 0.5);
    SampleReader cachedA(sa, table, 1.26, 0.5), cachedB(sb, table, 1.26, 0.5);
    KernelCache cache(256);
    for (int block = 0; block < 5; ++block)
    {
        Buffers pa(2, 256), pb(1, 256), ca(2, 256), cb(1, 256);
        plainA.read(pa.pointers.data(), 256, scratch.data(), size);
        plainB.read(pb.pointers.data(), 256, scratch.data(), size);
        {
            halvek::test::RealtimeGuard guard;
            cachedA.read(ca.pointers.data(), 256, scratch.data(), size, &cache);
            cachedB.read(cb.pointers.data(), 256, scratch.data(), size, &cache);
            EXPECT_EQ(guard.allocations(), 0u);
            EXPECT_EQ(guard.locks(), 0u);
        }
        EXPECT_EQ(pa.data, ca.data);
        EXPECT_EQ(pb.data, cb.data);
    }
    // A cache too small for the block is not used.
    KernelCache small(16);
    SampleReader d(sa, table, 1.26, 0.5);
    SampleReader e(sa, table, 1.26, 0.5);
    Buffers x(2, 256), y(2, 256);
    d.read(x.pointers.data(), 256, scratch.data(), size, &small);
    e.read(y.pointers.data(), 256, scratch.data(), size);
    EXPECT_EQ(x.data, y.data);
}

// The voices of one player share its cache, and a voice keeps the table it started with: a voice at the bounce
// quality's wide table and then one at the play quality's narrower one (and back) each read what they read alone.
TEST(SampleReader, ACacheSharedByTablesOfDifferentWidthsGivesTheSameOutput)
{
    const auto audio = tone(0.017, 6000, 2);
    const auto sample = ReadableSample::ofFloats(audio);
    const double ratio = 48000.0 / 44100.0;
    std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(2, 256, 32)));
    const auto size = static_cast<int32_t>(scratch.size());
    KernelCache cache(256);
    for (const int quality : {3, 2, 1, 3, 1})
    {
        SCOPED_TRACE("quality " + std::to_string(quality));
        const auto* table = SincTable::pick(quality, ratio);
        SampleReader cached(sample, table, ratio, 0.25), plain(sample, table, ratio, 0.25);
        for (int block = 0; block < 3; ++block)
        {
            Buffers a(2, 256), b(2, 256);
            cached.read(a.pointers.data(), 256, scratch.data(), size, &cache);
            plain.read(b.pointers.data(), 256, scratch.data(), size);
            ASSERT_EQ(a.data, b.data) << "block " << block;
        }
    }
}

// A block's frames are made side by side, and in groups whose kernels lie side by side where the frames' windows
// start close enough (more or fewer taps than the spread, groups next to frames made one by one); each must be the
// very sum a frame read on its own gives, up to and past the sample's end. The ratios are exact in binary, so a
// position moved frame by frame equals one moved by a block.
TEST(SampleReader, FramesOfABlockEqualFramesReadOneByOne)
{
    for (const std::size_t channels : {1u, 2u})
    {
        const auto audio = tone(0.021, 1000, channels);
        const auto sample = ReadableSample::ofFloats(audio);
        std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(2, 256, 32)));
        const auto size = static_cast<int32_t>(scratch.size());
        for (const int quality : {0, 1, 2, 3})
            for (const double ratio : {1.25, 0.75, 2.5, 3.5, 4.5})
                for (const auto& [block, cached] : {std::pair{7, false}, std::pair{256, true}, std::pair{256, false}})
                {
                    SCOPED_TRACE("ratio " + std::to_string(ratio) + ", blocks of " + std::to_string(block) +
                                 (cached ? " with" : " without") + " a cache, quality " + std::to_string(quality) +
                                 ", channels " + std::to_string(channels));
                    const auto* table = SincTable::pick(quality, ratio);
                    SampleReader together(sample, table, ratio, 0.5), single(sample, table, ratio, 0.5);
                    KernelCache cache(256);
                    const int frames = static_cast<int>(1000 / ratio) + 40; // past the end
                    for (int done = 0; done < frames; done += block)
                    {
                        Buffers a(2, (std::size_t)block), b(2, (std::size_t)block);
                        together.read(a.pointers.data(), block, scratch.data(), size, cached ? &cache : nullptr);
                        for (int i = 0; i < block; ++i)
                        {
                            float* one[2] = {b.data[0].data() + i, b.data[1].data() + i};
                            single.read(one, 1, scratch.data(), size);
                        }
                        ASSERT_EQ(a.data, b.data) << "block at " << done;
                    }
                }
    }
}

// Where the reads are cut changes nothing at a ratio that is no binary fraction (a 48 kHz sample played at 44.1 or
// 88.2 kHz, a semitone up): each frame's position comes from its number since the start, not from the positions
// of the reads before added up, so reads of 1, 37 and 64 frames make the very frames reads of 512 do, far into a
// long sample.
TEST(SampleReader, HowTheReadsAreCutChangesNoFrame)
{
    const auto audio = tone(0.0173, 120000, 2);
    const auto sample = ReadableSample::ofFloats(audio);
    std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(2, 512, 32)));
    const auto size = static_cast<int32_t>(scratch.size());
    for (const double ratio : {48000.0 / 44100.0, 48000.0 / 88200.0, 1.0594630943592953})
        for (const double start : {0.0, 0.3})
        {
            const auto* table = SincTable::pick(2, ratio);
            const auto frames = static_cast<int>(120000 / ratio);
            const auto readAll = [&](const std::vector<int>& cuts, bool cached)
            {
                SampleReader reader(sample, table, ratio, start);
                KernelCache cache(512);
                std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(frames)));
                for (int done = 0, c = 0; done < frames; ++c)
                {
                    const int n = std::min(frames - done, cuts[static_cast<std::size_t>(c) % cuts.size()]);
                    float* to[2] = {out[0].data() + done, out[1].data() + done};
                    reader.read(to, n, scratch.data(), size, cached ? &cache : nullptr);
                    done += n;
                }
                return out;
            };
            const auto reference = readAll({512}, true);
            for (const auto& cuts : {std::vector<int>{1}, std::vector<int>{37}, std::vector<int>{64, 1, 511, 37}})
                for (const bool cached : {true, false})
                {
                    SCOPED_TRACE("ratio " + std::to_string(ratio) + " from " + std::to_string(start) + ", reads of " +
                                 std::to_string(cuts.front()) + (cuts.size() > 1 ? " and others" : "") +
                                 (cached ? " with" : " without") + " a cache");
                    ASSERT_EQ(readAll(cuts, cached), reference);
                }
        }
}

// The files of a voice read together: those in step (same position, ratio and table) make each group of frames of
// all their channels at once, the others read on their own. Each must read the very frames it reads alone: files of
// one and two channels, of different lengths (one ends inside the block), one at another position, one at ratio 1,
// one past its end, more files in step than are read together, and a scratch buffer too small for every window at
// once.
TEST(SampleReader, ReadersInStepReadWhatEachReadsAlone)
{
    const auto mono = tone(0.013, 3000, 1);
    const auto stereo = tone(0.027, 3000, 2);
    const auto shorter = tone(0.041, 1400, 1);
    const auto tiny = tone(0.05, 30, 2);
    // Nine files in step: one more than are read together, whose channels make more sums than run side by side.
    const std::vector<const std::vector<std::vector<float>>*> audio = {
        &mono, &stereo, &shorter, &stereo, &mono, &tiny, &shorter, &stereo, &stereo, &stereo, &stereo};
    const double ratio = 48000.0 / 44100.0;
    struct Case
    {
        int quality;
        int block;
        int scratchBlock; // the block the scratch buffer is sized for
    };
    for (const Case c : {Case{1, 512, 512}, Case{2, 512, 512}, Case{3, 512, 512}, Case{0, 512, 512}, Case{2, 37, 37},
                         Case{2, 512, 64}})
    {
        SCOPED_TRACE("quality " + std::to_string(c.quality) + ", blocks of " + std::to_string(c.block) +
                     ", scratch for " + std::to_string(c.scratchBlock));
        const auto* table = SincTable::pick(c.quality, ratio);
        std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(2, c.scratchBlock, 32)));
        const auto size = static_cast<int32_t>(scratch.size());
        std::vector<SampleReader> together, alone;
        for (std::size_t f = 0; f < audio.size(); ++f)
        {
            const auto sample = ReadableSample::ofFloats(*audio[f]);
            // The fourth file reads from another position, the fifth as recorded.
            const double at = f == 3 ? 2.75 : (f == 4 ? 0.0 : 0.375);
            const double speed = f == 4 ? 1.0 : ratio;
            together.emplace_back(sample, table, speed, at);
            alone.emplace_back(sample, table, speed, at);
        }
        KernelCache cache(512), other(512);
        for (int block = 0; block * c.block < 1700; ++block)
        {
            std::vector<Buffers> a, b;
            std::vector<SampleReader*> readers;
            std::vector<float* const*> rows;
            for (std::size_t f = 0; f < audio.size(); ++f)
            {
                a.emplace_back(2, static_cast<std::size_t>(c.block));
                b.emplace_back(2, static_cast<std::size_t>(c.block));
            }
            for (std::size_t f = 0; f < audio.size(); ++f)
            {
                readers.push_back(&together[f]);
                rows.push_back(a[f].pointers.data());
            }
            std::vector<int32_t> made(audio.size(), -1);
            {
                halvek::test::RealtimeGuard guard;
                SampleReader::readInStep(readers.data(), rows.data(), static_cast<int32_t>(readers.size()), c.block,
                                         scratch.data(), size, &cache, made.data());
                EXPECT_EQ(guard.allocations(), 0u);
                EXPECT_EQ(guard.locks(), 0u);
            }
            for (std::size_t f = 0; f < audio.size(); ++f)
            {
                const int32_t expected =
                    alone[f].read(b[f].pointers.data(), c.block, scratch.data(), size, f % 2 == 0 ? &other : nullptr);
                ASSERT_EQ(made[f], expected) << "file " << f << ", block " << block;
                ASSERT_EQ(a[f].data, b[f].data) << "file " << f << ", block " << block;
                ASSERT_EQ(together[f].position(), alone[f].position());
            }
        }
    }
}

// The voices of a player share one cache, which keeps the kernels of a group of frames by its place in the period
// after which a ratio's frames fall on the same fractions again (147 frames for a 48 kHz sample at 44.1 kHz, 160
// the other way, where two groups of one block of 512 share a place): voices started at different times, reading
// in turn far into their samples, each read the very frames they read with no cache at all, at every quality and
// in blocks of 512 and 37.
TEST(SampleReader, VoicesSharingACacheReadWhatEachReadsAlone)
{
    const auto audio = tone(0.0191, 200000, 2);
    const auto sample = ReadableSample::ofFloats(audio);
    std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(2, 512, 32)));
    const auto size = static_cast<int32_t>(scratch.size());
    for (const double ratio : {48000.0 / 44100.0, 44100.0 / 48000.0, 96000.0 / 44100.0})
        for (const int quality : {1, 2, 3})
            for (const int block : {512, 37})
            {
                SCOPED_TRACE("ratio " + std::to_string(ratio) + ", quality " + std::to_string(quality) +
                             ", blocks of " + std::to_string(block));
                const auto* table = SincTable::pick(quality, ratio);
                KernelCache cache(512);
                constexpr int voices = 5;
                std::vector<SampleReader> shared, alone;
                int blocks = 0;
                // A voice starts every 23 blocks; each reads 180 blocks of 512 or 600 of 37.
                const int reads = block == 512 ? 180 : 600;
                std::vector<int> done(voices, 0);
                while (blocks < 23 * (voices - 1) + reads)
                {
                    if (blocks % 23 == 0 && shared.size() < voices)
                    {
                        shared.emplace_back(sample, table, ratio, 0.0);
                        alone.emplace_back(sample, table, ratio, 0.0);
                    }
                    for (std::size_t v = 0; v < shared.size(); ++v)
                    {
                        if (done[v] == reads)
                            continue;
                        Buffers a(2, static_cast<std::size_t>(block)), b(2, static_cast<std::size_t>(block));
                        const int32_t made = shared[v].read(a.pointers.data(), block, scratch.data(), size, &cache);
                        ASSERT_EQ(made, alone[v].read(b.pointers.data(), block, scratch.data(), size));
                        ASSERT_EQ(a.data, b.data) << "voice " << v << ", block " << done[v];
                        ++done[v];
                    }
                    ++blocks;
                }
            }
}

TEST(SampleReader, RatiosAreBoundedAndScratchIsNeverOverrun)
{
    struct Case
    {
        double asked, kept;
    };
    for (const Case c : {Case{std::nan(""), 1.0}, Case{100.0, 16.0}, Case{0.0, 1.0 / 16.0}, Case{-3.0, 1.0 / 16.0},
                         Case{1.5, 1.5}, Case{INFINITY, 16.0}})
        EXPECT_EQ(SampleReader::boundRatio(c.asked), c.kept) << c.asked;

    // The largest block at the fastest bounded ratio fits the scratch size.
    const auto c = tone(0.001, 40000);
    const auto sample = ReadableSample::ofFloats(c);
    const auto* table = SincTable::pick(3, 16.0);
    std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(1, SampleReader::maxBlock, 32)));
    SampleReader fast(sample, table, 1000.0, 0.0);
    EXPECT_EQ(fast.ratio(), 16.0);
    Buffers out(1, 512);
    EXPECT_EQ(fast.read(out.pointers.data(), 512, scratch.data(), static_cast<int32_t>(scratch.size())), 512);

    // With too little scratch only what fits is made, the rest is silence.
    std::vector<float> tiny(200, 0.0f);
    SampleReader cramped(sample, table, 4.0, 0.0);
    Buffers o(1, 512);
    const int32_t made = cramped.read(o.pointers.data(), 512, tiny.data(), 200);
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 512);
    EXPECT_EQ(o.data[0][511], 0.0f);
    EXPECT_EQ(cramped.position(), 2048.0);
}

TEST(SampleReader, RenderAtRatio)
{
    const auto c = tone(0.01, 1000, 2);
    EXPECT_EQ(renderAtRatio(c, 1.0, nullptr), c);

    const auto* table = SincTable::pick(2, 2.0);
    const auto twice = renderAtRatio(c, 2.0, table);
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0].size(), 500u);
    for (std::size_t i = 20; i < 480; ++i)
        EXPECT_NEAR(twice[1][i], std::sin(2.0 * pi * 0.02 * double(i) + 1.0), 2e-3) << i;
    const auto slower = renderAtRatio(c, 0.3, SincTable::pick(2, 0.3));
    EXPECT_EQ(slower[0].size(), 3334u);
}
