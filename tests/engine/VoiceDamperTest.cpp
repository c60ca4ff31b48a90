/*
 * Checks the part of a voice that damps it when it is choked. Until then each channel is scaled by
 * one gain made from four band gains, while the level of the loudest channel is followed. A choke
 * takes a snapshot of the levels from that, crossfades over 5 ms into a four-band split, and lets
 * each band decay on its own curve. A call runs beginCall, then the channels singly or together,
 * then endCall, which moves the voice's time on. Many tests compare exact values, because cutting
 * calls differently or rendering channels side by side must not change a single sample.
 */
#include "engine/VoiceDamper.h"
#include "sampler/BandSplitter.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace halvek::sampler;

namespace
{
constexpr double rate = 48000.0;

// Gives the same values for the same seed on every run, which the exact comparisons rely on. The
// unsigned product wraps around, and the upper 24 bits, which a float holds exactly, are mapped to
// the range from -1 up to but not including 1.
std::vector<float> noise(int n, unsigned seed = 1)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

// One damper with its shared values, as the engine holds them.
struct Rig
{
    VoiceDamper::Shared shared{rate};
    std::unique_ptr<VoiceDamper> damper = std::make_unique<VoiceDamper>();

    explicit Rig(std::vector<VoiceDamper::Kind> kinds, std::array<float, 4> weights = {1.0f, 2.0f, 3.0f, 4.0f},
                 bool hihat = true)
    {
        // Every channel gets the same band balance as the weights, so no channel is louder than
        // another unless a test attaches the damper again with other bands.
        std::vector<std::array<float, 4>> bands(kinds.size(), weights);
        damper->attach(kinds, weights, bands, hihat ? shared.hihat : shared.others);
    }

    // Renders count samples of every channel, as the voice renderer does.
    std::array<float, VoiceDamper::maxChannels> render(std::vector<std::vector<float>>& channels, int offset, int count,
                                                       float voiceGain = 1.0f)
    {
        // The array has maxChannels entries, so this helper must not be given more channels than
        // the damper itself has.
        std::array<float, VoiceDamper::maxChannels> powers{};
        // The voice's time moves on once per call, not per channel, so all channels of a call see
        // the same blocks and the same ramp.
        damper->beginCall(count);
        for (std::size_t c = 0; c < channels.size(); ++c)
            powers[c] =
                damper->processChannel(shared, voiceGain, static_cast<int>(c), channels[c].data() + offset, count);
        damper->endCall(count);
        return powers;
    }
};
} // namespace

TEST(VoiceDamper, SharedValuesFollowTheRate)
{
    struct Case
    {
        double rate;
        int crossfade, rampBlocks;
    };
    // The crossfade is 5 ms rounded to the nearest sample: 44100 Hz gives 220.5, so 221. The ramp
    // is 100 ms in whole blocks of 32 samples: 4410 / 32 is 137.8, so 137.
    for (const Case& c : {Case{48000.0, 240, 150}, Case{44100.0, 221, 137}, Case{96000.0, 480, 300}})
    {
        const VoiceDamper::Shared shared(c.rate);
        EXPECT_EQ(shared.crossfade, c.crossfade) << c.rate;
        EXPECT_EQ(shared.rampBlocks, c.rampBlocks) << c.rate;
        // The level follower is a one-pole filter with a time constant of 30 ms, which is 1440
        // samples at 48 kHz.
        EXPECT_FLOAT_EQ(shared.follow, static_cast<float>(1.0 - std::exp(-1.0 / (0.03 * c.rate))));
    }
}

TEST(VoiceDamper, SplitsIntoTheAnalysisBands)
{
    for (double r : {44100.0, 48000.0, 96000.0})
    {
        const VoiceDamper::Shared shared(r);
        VoiceDamper::BankState state;
        // Both filters start cleared and get the same noise, so their bands must be equal to the
        // last bit and not merely close.
        BandSplitter reference(static_cast<float>(r));
        for (float x : noise(2000, 7))
            ASSERT_EQ(VoiceDamper::split(shared, state, x), reference.process(x)) << r;
    }
}

TEST(VoiceDamper, UnchokedPathScalesByTheWeightedBandGains)
{
    struct Case
    {
        std::array<float, 4> weights, gains;
        float expected;
    };
    const float g = 0.7f;
    // The gain is the root of the weighted mean of the squared band gains. In the last row only
    // the outer bands count: (0.25 + 0.09) / 2 = 0.17, whose root is about 0.412.
    const Case cases[] = {
        {{1.0f, 2.0f, 3.0f, 4.0f}, {g, g, g, g}, g},                // equal gains: exactly g
        {{0.013f, 7.1f, 0.33f, 1e-6f}, {g, g, g, g}, g},            // whatever the weights
        {{0.0f, 0.0f, 0.0f, 0.0f}, {0.5f, 0.9f, 0.1f, 0.3f}, 0.5f}, // no weights: the lowest band's gain
        {{1.0f, 0.0f, 0.0f, 1.0f}, {0.5f, 0.9f, 0.1f, 0.3f}, std::sqrt((0.25f + 0.09f) / 2.0f)},
    };
    for (const Case& c : cases)
    {
        Rig rig({VoiceDamper::close}, c.weights);
        rig.damper->bandGain = c.gains;
        std::vector<std::vector<float>> channels{noise(100)};
        const auto input = channels[0];
        const auto powers = rig.render(channels, 0, 100);
        // An unchoked channel reports infinite power, so it cannot pass for one that has died
        // away.
        EXPECT_TRUE(std::isinf(powers[0]));
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_FLOAT_EQ(channels[0][i], input[i] * c.expected) << i;
        // With equal band gains the result must be exactly that gain, with no rounding from the
        // squares and the root. This holds for the first two rows.
        if (c.expected == g)
        {
            for (std::size_t i = 0; i < input.size(); ++i)
                ASSERT_EQ(channels[0][i], input[i] * g) << i;
        }
    }
}

// While a re-hit's ramp moves the band gains, every channel of a call, the last as the first, plays each block at
// the weighted gain of that block's band gains.
TEST(VoiceDamper, EveryChannelOfACallTakesTheRampedGainOfItsBlocks)
{
    const std::array<float, 4> weights{0.2f, 3.0f, 1.5f, 0.7f};
    Rig rig({VoiceDamper::close, VoiceDamper::overhead, VoiceDamper::room}, weights);
    // The ramp has 6 steps and the 150 samples touch 5 blocks, so the gains are still moving in
    // the last block.
    rig.damper->rampBandGains({0.5f, 0.8f, 0.25f, 0.9f}, 6);
    const auto input = noise(150, 5);
    std::vector<std::vector<float>> channels(3, input);
    // The gains each block of the voice starts with, stepped as the ramp steps them.
    std::array<float, 4> gains = rig.damper->bandGain, step = rig.damper->bandStep;
    std::vector<float> perBlock;
    for (int block = 0; block < 5; ++block)
    {
        // A step comes before its block is played, so even the first block already has the gains
        // after one step.
        for (std::size_t b = 0; b < 4; ++b)
            gains[b] += step[b];
        perBlock.push_back(rig.damper->broadbandGainOf(gains));
    }
    // If the first and last gains were equal, the comparison below could not tell a moving ramp
    // from one that stands still.
    ASSERT_NE(perBlock.front(), perBlock.back());
    rig.render(channels, 0, 150);
    // The exact comparison covers each channel, since a ramp stepped per channel would give the
    // later channels other gains than the first.
    for (std::size_t c = 0; c < channels.size(); ++c)
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(channels[c][i], input[i] * perBlock[i / VoiceDamper::blockSize])
                << "channel " << c << ", sample " << i;
}

TEST(VoiceDamper, FollowsOnlyTheLoudestChannel)
{
    VoiceDamper::Shared shared(rate);
    VoiceDamper damper;
    const std::vector<VoiceDamper::Kind> kinds{VoiceDamper::close, VoiceDamper::overhead, VoiceDamper::room};
    // The band sums are 4, 7 and 4, so channel 1 counts as the loudest. The choice comes from
    // these balances and not from the signal.
    const std::vector<std::array<float, 4>> bands{{1, 1, 1, 1}, {2, 2, 2, 1}, {1, 1, 1, 1}};
    damper.attach(kinds, {1, 1, 1, 1}, bands, shared.hihat);
    EXPECT_EQ(damper.loudestChannel, 1);
    EXPECT_FLOAT_EQ(damper.loudestSum, 7.0f);

    std::vector<float> quiet(64, 0.0f), loud(64, 0.5f);
    damper.processChannel(shared, 1.0f, 0, quiet.data(), 64);
    damper.processChannel(shared, 1.0f, 1, loud.data(), 64);
    // Silence comes after the loud channel, so following this channel as well would pull the level
    // down again.
    damper.processChannel(shared, 1.0f, 2, quiet.data(), 64);
    float expected = 0.0f;
    // The follower works on the squared signal: 0.5 squared is 0.25, and each sample closes a
    // fixed share of the distance to it.
    for (int i = 0; i < 64; ++i)
        expected += (0.25f - expected) * shared.follow;
    EXPECT_FLOAT_EQ(damper.followedLevel, expected);
    // The estimate splits the followed level by the channel's band balance.
    EXPECT_FLOAT_EQ(damper.estimate(1, 3), expected / 7.0f);
    EXPECT_FLOAT_EQ(damper.estimate(0, 0), expected * 1.0f / 7.0f);
}

TEST(VoiceDamper, BandGainRampStepsOncePerBlockOfTheVoice)
{
    Rig rig({VoiceDamper::close, VoiceDamper::close});
    // The gains start at 1 and take 4 steps, so band 0 falls by 0.125 a step and stands at 0.75
    // after two.
    rig.damper->rampBandGains({0.5f, 1.0f, 0.25f, 2.0f}, 4);
    std::vector<std::vector<float>> channels{std::vector<float>(256, 0.0f), std::vector<float>(256, 0.0f)};
    // Two channels are rendered, yet only two steps may be used up: the ramp belongs to the voice
    // and not to each channel.
    rig.render(channels, 0, 33); // blocks start at 0 and 32
    EXPECT_EQ(rig.damper->stepsLeft, 2);
    EXPECT_FLOAT_EQ(rig.damper->bandGain[0], 0.75f);
    // The voice goes from sample 33 to 63 here, just short of the next block.
    rig.damper->advanceRamp(30); // no block starts before the voice's sample 64
    EXPECT_EQ(rig.damper->stepsLeft, 2);
    // This covers samples 63 to 126 and so the block starts at 64 and 96, which use up the last
    // two steps.
    rig.damper->advanceRamp(64); // a voice whose files have stopped: blocks at 64 and 96
    EXPECT_EQ(rig.damper->stepsLeft, 0);
    EXPECT_FLOAT_EQ(rig.damper->bandGain[0], 0.5f);
    EXPECT_FLOAT_EQ(rig.damper->bandGain[2], 0.25f);
    EXPECT_FLOAT_EQ(rig.damper->bandGain[3], 2.0f);
    // A ramp that has ended must leave the gains at their targets, however long the voice goes on.
    rig.render(channels, 0, 200);
    EXPECT_FLOAT_EQ(rig.damper->bandGain[0], 0.5f);
}

// However a host cuts the render calls, the damper plays the same samples: its blocks, the band gain ramp a
// re-hit starts, the choke and the test for a channel that has died away all run on the voice's own time.
TEST(VoiceDamper, AnySplitOfTheCallsRendersTheSameSamples)
{
    // Neither event lies on a multiple of 32, so the re-hit and the choke both come inside a
    // block.
    constexpr int length = 24000, rehit = 700, choke = 3001;
    const auto input = noise(length, 3);
    // Renders the whole input in calls of the given sizes, taken in turn, and returns the samples.
    // It also reports where all three channels are first quiet in the same block, with 0 meaning
    // that this never happened.
    const auto play = [&](const std::vector<int>& sizes, std::uint64_t& firstQuiet)
    {
        Rig rig({VoiceDamper::close, VoiceDamper::overhead, VoiceDamper::room});
        std::vector<std::vector<float>> channels(3, input);
        for (std::size_t c = 1; c < 3; ++c)
            for (auto& x : channels[c])
                x *= 0.5f / static_cast<float>(c);
        firstQuiet = 0;
        int at = 0;
        for (std::size_t k = 0; at < length; ++k)
        {
            // Calls end where the re-hit and the choke come, as the engine cuts segments at its events.
            int n = std::min(sizes[k % sizes.size()], length - at);
            for (int event : {rehit, choke})
                if (at < event && at + n > event)
                    n = event - at;
            if (at == rehit)
                rig.damper->rampBandGains({0.5f, 0.7f, 0.9f, 0.3f}, 37);
            if (at == choke)
                rig.damper->choke(0.8f);
            rig.damper->beginCall(n);
            // Starts with every bit set, so that after the channels are combined a bit is left
            // only where all of them are quiet.
            std::uint64_t quiet = ~std::uint64_t{0};
            for (int c = 0; c < 3; ++c)
            {
                rig.damper->processChannel(rig.shared, 0.8f, c, channels[(std::size_t)c].data() + at, n, 1e-4f);
                quiet &= rig.damper->quietBlocks;
            }
            // Bit k stands for the k-th block that starts in this call, and blockOffset is the
            // distance from the start of the call to the first such block. The sum gives a sample
            // position in the voice that does not depend on the call sizes.
            if (quiet != 0 && firstQuiet == 0)
                firstQuiet =
                    (std::uint64_t)(at + rig.damper->blockOffset() + std::countr_zero(quiet) * VoiceDamper::blockSize);
            rig.damper->endCall(n);
            at += n;
        }
        return channels;
    };
    std::uint64_t quietAt = 0;
    const auto reference = play({512}, quietAt);
    // A position past the choke also proves that a quiet block was found, since 0 stands for none.
    ASSERT_GT(quietAt, (std::uint64_t)choke);
    EXPECT_EQ(quietAt % VoiceDamper::blockSize, 0u);
    // Calls of one sample mostly start inside a block, and the uneven sizes keep shifting the
    // block starts within the calls.
    for (const auto& sizes : std::vector<std::vector<int>>{{1}, {37}, {64}, {500}, {100, 3, 409}})
    {
        std::uint64_t quiet = 0;
        const auto channels = play(sizes, quiet);
        EXPECT_EQ(quiet, quietAt) << sizes[0];
        for (std::size_t c = 0; c < 3; ++c)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(channels[c][(std::size_t)i], reference[c][(std::size_t)i])
                    << "calls of " << sizes[0] << ", channel " << c << ", sample " << i;
    }
}

// A voice's channels rendered together, side by side once choked, give what each rendered alone gives: the same
// samples, blocks that have died away and band states, whatever the number of channels, one left out, channels past
// the damper's own, and calls that start inside a block.
TEST(VoiceDamper, ChannelsTogetherRenderWhatEachRendersAlone)
{
    struct Case
    {
        int channels;
        int skipped; // a channel neither call renders (a file that has ended), or -1
        std::vector<int> sizes;
        bool hihat;
    };
    constexpr int length = 12000, rehit = 900, choke = 2001;
    const auto input = noise(length, 5);
    // The rows differ in channel count, in the channel left out, in call sizes and in the
    // parameter set. The last one has more channels than the damper and leaves out its final
    // channel.
    for (const Case& t : {Case{2, -1, {512}, true}, Case{5, 3, {37}, false}, Case{8, -1, {64, 3, 409}, true},
                          Case{8, 0, {100}, false}, Case{10, 9, {500, 17}, true}})
    {
        std::vector<VoiceDamper::Kind> kinds;
        for (int c = 0; c < t.channels; ++c)
            kinds.push_back(static_cast<VoiceDamper::Kind>(c % 3));
        Rig alone(kinds, {1.0f, 2.0f, 3.0f, 4.0f}, t.hihat), together(kinds, {1.0f, 2.0f, 3.0f, 4.0f}, t.hihat);
        const auto channelCount = static_cast<std::size_t>(t.channels);
        std::vector<std::vector<float>> a(channelCount, input);
        for (std::size_t c = 0; c < channelCount; ++c)
            for (auto& x : a[c])
                x *= 1.0f / static_cast<float>(c + 1);
        auto b = a;
        int quietBlocks = 0;
        for (int at = 0, k = 0; at < length; ++k)
        {
            int n = std::min(t.sizes[static_cast<std::size_t>(k) % t.sizes.size()], length - at);
            for (int event : {rehit, choke})
                if (at < event && at + n > event)
                    n = event - at;
            for (Rig* rig : {&alone, &together})
            {
                if (at == rehit)
                    rig->damper->rampBandGains({0.5f, 0.7f, 0.9f, 0.3f}, 37);
                if (at == choke)
                    rig->damper->choke(0.8f);
                rig->damper->beginCall(n);
            }
            // The results of the joint call start at 7, so an entry that it fails to write does
            // not match by chance.
            std::vector<std::uint64_t> quietAlone(channelCount), quietTogether(channelCount, 7);
            std::vector<float*> rows(channelCount);
            std::vector<float> scales(channelCount);
            for (std::size_t c = 0; c < channelCount; ++c)
            {
                const bool skip = static_cast<int>(c) == t.skipped;
                scales[c] = (t.hihat ? 2e-4f : 2e-5f) * static_cast<float>(c + 1);
                // A null row tells processChannels to leave that channel out.
                rows[c] = skip ? nullptr : b[c].data() + at;
                if (! skip)
                {
                    alone.damper->processChannel(alone.shared, 0.8f, static_cast<int>(c), a[c].data() + at, n,
                                                 scales[c]);
                    quietAlone[c] = alone.damper->quietBlocks;
                }
                else
                    quietTogether[c] = quietAlone[c];
            }
            // The unchoked level followed afterwards, as the voice renderer follows it.
            std::vector<float> followed(static_cast<std::size_t>(n));
            // A true result means that the row of followed values has been filled and the level
            // still has to be brought up to date from it. processChannel does this by itself, so
            // without the call below the two dampers would drift apart.
            if (together.damper->processChannels(together.shared, 0.8f, rows.data(), scales.data(), t.channels, n,
                                                 quietTogether.data(), followed.data()))
            {
                VoiceDamper* d = together.damper.get();
                const float* row = followed.data();
                VoiceDamper::followTogether(together.shared, &d, &row, 1, n);
            }
            ASSERT_EQ(quietTogether, quietAlone) << t.channels << " channels, at " << at;
            // Bits are compared instead of values, because == would take 0.0 and -0.0 for equal.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(together.damper->followedLevel),
                      std::bit_cast<std::uint32_t>(alone.damper->followedLevel))
                << t.channels << " channels, at " << at;
            for (const auto bits : quietAlone)
                quietBlocks += std::popcount(bits);
            alone.damper->endCall(n);
            together.damper->endCall(n);
            at += n;
        }
        for (std::size_t c = 0; c < channelCount; ++c)
        {
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(b[c][(std::size_t)i]),
                          std::bit_cast<std::uint32_t>(a[c][(std::size_t)i]))
                    << t.channels << " channels, channel " << c << ", sample " << i;
            // Channels past the damper's own have no band state to compare, only samples.
            if (c < static_cast<std::size_t>(VoiceDamper::maxChannels))
            {
                EXPECT_EQ(together.damper->bandEnergy[c], alone.damper->bandEnergy[c]) << c;
                EXPECT_EQ(together.damper->bank[c].crossover, alone.damper->bank[c].crossover) << c;
                EXPECT_EQ(together.damper->bank[c].allPass, alone.damper->bank[c].allPass) << c;
            }
        }
        // Some blocks have died away, or the quiet blocks were never put to the test.
        EXPECT_GT(quietBlocks, 0) << t.channels;
    }
}

// The levels of many unchoked dampers followed side by side are the levels each follows alone: eleven dampers, so
// that a second group of lanes is part full, in calls of any length.
TEST(VoiceDamper, LevelsFollowedTogetherAreTheLevelsFollowedAlone)
{
    constexpr int dampers = 11, length = 3000;
    std::vector<std::unique_ptr<Rig>> alone, together;
    std::vector<std::vector<std::vector<float>>> a, b;
    for (int d = 0; d < dampers; ++d)
    {
        // The dampers have one, two or three channels in turn, so the number of buffers differs
        // between neighbours.
        const std::vector<VoiceDamper::Kind> kinds(static_cast<std::size_t>(1 + d % 3), VoiceDamper::close);
        std::array<float, 4> weights{1.0f, 2.0f, 3.0f, 4.0f};
        alone.push_back(std::make_unique<Rig>(kinds, weights));
        // A different channel is the loudest of each damper.
        std::vector<std::array<float, 4>> bands(kinds.size(), weights);
        // This channel's band sum is 36 against 10 for the others, which makes it the one whose
        // level is followed. Attaching again replaces the equal balances the rig had set.
        bands[static_cast<std::size_t>(d) % bands.size()] = {9.0f, 9.0f, 9.0f, 9.0f};
        alone.back()->damper->attach(kinds, weights, bands, alone.back()->shared.hihat);
        together.push_back(std::make_unique<Rig>(kinds, weights));
        together.back()->damper->attach(kinds, weights, bands, together.back()->shared.hihat);
        std::vector<std::vector<float>> channels;
        for (std::size_t c = 0; c < kinds.size(); ++c)
            channels.push_back(noise(length, static_cast<unsigned>(7 + 3 * d + static_cast<int>(c))));
        a.push_back(channels);
        b.push_back(channels);
    }
    // Each damper has a row of its own, since all the rows must still hold their values when the
    // levels are followed after the loop.
    std::vector<float> rows(static_cast<std::size_t>(dampers) * length);
    for (int at = 0, k = 0; at < length; ++k)
    {
        const int n = std::min(std::array<int, 3>{37, 64, 500}[static_cast<std::size_t>(k % 3)], length - at);
        std::vector<VoiceDamper*> following;
        std::vector<const float*> followed;
        for (std::size_t d = 0; d < dampers; ++d)
        {
            alone[d]->render(a[d], at, n);
            auto& damper = *together[d]->damper;
            std::vector<float*> buffers;
            for (auto& channel : b[d])
                buffers.push_back(channel.data() + at);
            const std::vector<float> scales(buffers.size(), -1.0f);
            std::vector<std::uint64_t> quiet(buffers.size());
            float* row = rows.data() + d * length;
            damper.beginCall(n);
            // Here every damper is unchoked, so each has to hand over a row, as the count after
            // the loop confirms.
            if (damper.processChannels(together[d]->shared, 1.0f, buffers.data(), scales.data(),
                                       static_cast<int>(buffers.size()), n, quiet.data(), row))
            {
                following.push_back(&damper);
                followed.push_back(row);
            }
            damper.endCall(n);
        }
        ASSERT_EQ(following.size(), static_cast<std::size_t>(dampers));
        // One followTogether call takes at most maxFollowed dampers, so the list is worked through
        // in groups and the last one may be smaller.
        for (std::size_t first = 0; first < following.size(); first += VoiceDamper::maxFollowed)
        {
            const int count =
                static_cast<int>(std::min<std::size_t>(VoiceDamper::maxFollowed, following.size() - first));
            // The shared values of the first rig serve for all, because each rig was built for the
            // same rate.
            VoiceDamper::followTogether(together[0]->shared, following.data() + first, followed.data() + first, count,
                                        n);
        }
        for (std::size_t d = 0; d < dampers; ++d)
        {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(together[d]->damper->followedLevel),
                      std::bit_cast<std::uint32_t>(alone[d]->damper->followedLevel))
                << "damper " << d << ", at " << at;
            ASSERT_EQ(b[d], a[d]) << "damper " << d;
        }
        at += n;
    }
    // Guards against two levels that agree only because both stayed at zero. Uniform noise has a
    // mean square of 1/3, of which the follower reaches roughly 0.29 after 3000 samples.
    EXPECT_GT(alone[0]->damper->followedLevel, 0.1f);
}

TEST(VoiceDamper, ChokeTakesItsLevelsFromTheFollowedLevel)
{
    VoiceDamper::Shared shared(rate);
    VoiceDamper damper;
    const std::vector<VoiceDamper::Kind> kinds{VoiceDamper::close, VoiceDamper::room, VoiceDamper::room};
    // The band sums are 10, 4 and 8, so the followed level is that of channel 0, and energies are
    // shares of 0.01 in tenths.
    const std::vector<std::array<float, 4>> bands{{4, 3, 2, 1}, {1, 1, 1, 1}, {2, 2, 2, 2}};
    damper.attach(kinds, {1, 1, 1, 1}, bands, shared.others);
    damper.followedLevel = 0.01f;
    damper.bandGain = {0.5f, 1.0f, 1.0f, 1.0f};
    const float voiceGain = 0.5f;
    ASSERT_TRUE(damper.choke(voiceGain));

    // The voice gain enters the band level in decibels: 0.5 adds about -6.02 dB.
    const float m = 20.0f * std::log10(voiceGain);
    for (int b = 0; b < 4; ++b)
    {
        // Room channels stand for the band where there are any.
        const float roomMean = (0.01f * 1.0f / 10.0f + 0.01f * 2.0f / 10.0f) / 2.0f;
        EXPECT_NEAR(damper.bandLevelAtChoke[static_cast<std::size_t>(b)], 10.0f * std::log10(roomMean) + m, 1e-4f);
        EXPECT_NEAR(damper.channelLevelAtChoke[0][static_cast<std::size_t>(b)], 0.0f, 1e-5f); // alone of its kind
        // A channel's level is the mean of its kind over its own energy, so the quieter room
        // channel gets a positive value: 0.0015 / 0.001 is 1.5, about 1.76 dB. The louder one gets
        // 0.75, about -1.25 dB.
        EXPECT_NEAR(damper.channelLevelAtChoke[1][static_cast<std::size_t>(b)], 10.0f * std::log10(1.5f), 1e-4f);
        EXPECT_NEAR(damper.channelLevelAtChoke[2][static_cast<std::size_t>(b)], 10.0f * std::log10(0.75f), 1e-4f);
    }
    // The stored energies leave out the voice gain and the band gains: channel 0 has 0.01 * 4 / 10
    // = 0.004 in its first band.
    EXPECT_FLOAT_EQ(damper.bandEnergy[0][0], 0.01f * 4.0f / 10.0f);
    EXPECT_FLOAT_EQ(damper.bandEnergyAtChoke[2][3], 0.01f * 2.0f / 10.0f);
    // The crossfade starts from the broadband gain of the unchoked path, here the root of 3.25 /
    // 4, about 0.901.
    EXPECT_FLOAT_EQ(damper.crossfadeGain, std::sqrt((0.25f + 3.0f) / 4.0f));
    EXPECT_EQ(damper.samplesSinceChoke, 0);

    // A second choke leaves the first snapshot alone.
    damper.followedLevel = 1.0f;
    EXPECT_FALSE(damper.choke(1.0f));
    EXPECT_FLOAT_EQ(damper.bandEnergyAtChoke[2][3], 0.01f * 2.0f / 10.0f);
}

TEST(VoiceDamper, ChokeCrossfadesIntoTheBandsOver5Ms)
{
    Rig rig({VoiceDamper::close});
    std::vector<std::vector<float>> channels{noise(4800)};
    // The 480 samples are 15 whole blocks, so the choke falls on a block start and the next 32
    // samples share one set of band gains.
    rig.render(channels, 0, 480); // ring for a while, filling the followed level
    rig.damper->bandGain = {0.8f, 0.6f, 0.9f, 0.7f};
    ASSERT_TRUE(rig.damper->choke(1.0f));
    const float crossfade = rig.damper->crossfadeGain;

    // The band path starts from cleared filters with every band at its band gain (u = 0).
    BandSplitter reference(static_cast<float>(rate));
    // Rendering overwrites the channel, so the input has to be copied first.
    const std::vector<float> input(channels[0].begin() + 480, channels[0].begin() + 512);
    const auto powers = rig.render(channels, 480, 32);
    EXPECT_TRUE(std::isinf(powers[0]));
    for (int i = 0; i < 32; ++i)
    {
        const auto b = reference.process(input[static_cast<std::size_t>(i)]);
        const float bands = b[0] * 0.8f + b[1] * 0.6f + b[2] * 0.9f + b[3] * 0.7f;
        // The share of the band path grows by 1/240 a sample. It is 0 at the first sample, so the
        // output goes on at the old gain without a jump, as the exact check after the loop shows.
        const float f = static_cast<float>(i) / 240.0f;
        EXPECT_NEAR(channels[0][480 + static_cast<std::size_t>(i)],
                    (1.0f - f) * crossfade * input[static_cast<std::size_t>(i)] + f * bands, 1e-6f)
            << i;
    }
    EXPECT_EQ(channels[0][480], crossfade * input[0]);

    // Infinite until a call ends past the 240-sample crossfade, whatever the call sizes.
    int rendered = 32;
    // The calls add up to 32 + 50 + 100 + 57 = 239 samples, one short of the whole crossfade.
    for (int size : {50, 100, 57})
    {
        const auto p = rig.render(channels, 480 + rendered, size);
        rendered += size;
        EXPECT_TRUE(std::isinf(p[0])) << rendered;
    }
    // The 240th sample completes the crossfade, and from then on the returned power is a real
    // measurement.
    const auto p = rig.render(channels, 480 + rendered, 1);
    EXPECT_EQ(rendered + 1, 240);
    EXPECT_TRUE(std::isfinite(p[0]));
    EXPECT_GE(p[0], 0.0f);
}

TEST(VoiceDamper, BandsDecayOnTheDirectCurveAndAmbienceAddsOnTop)
{
    // Both parameter sets must follow the same formulas, each with its own numbers.
    for (bool hihat : {true, false})
    {
        Rig rig({VoiceDamper::close, VoiceDamper::overhead, VoiceDamper::room}, {1, 1, 1, 1}, hihat);
        const ChokeParameters& p = hihat ? rig.shared.hihat : rig.shared.others;
        std::vector<std::vector<float>> channels(3, noise(48000 * 2));
        // The choke comes at sample 4800, a whole number of blocks, and the times below are whole
        // blocks after it as well.
        rig.render(channels, 0, 4800);
        rig.damper->bandGain = {0.9f, 0.9f, 0.9f, 0.9f};
        rig.damper->choke(1.0f);
        int position = 4800;
        for (double seconds : {0.01, 0.05, 0.1, 0.3, 0.8})
        {
            const int until = static_cast<int>(seconds * rate);
            while (rig.damper->samplesSinceChoke < until)
            {
                // The first step after a check is one sample shorter than it would be otherwise,
                // because the check itself rendered one. The loop so lands on the exact sample
                // again.
                const int n = std::min(64, until - rig.damper->samplesSinceChoke);
                rig.render(channels, position, n);
                position += n;
            }
            // The gains of the block that starts here.
            rig.render(channels, position, 1);
            ++position;
            const double u = seconds;
            // The decay does not start at once but eases in over this time.
            const double a = p.smoothRampTime;
            const double b = std::min(1.0, u / a);
            // This is the time the decay has effectively run, the integral of the smooth step s.
            // It ends the easing at a / 2, so from there on the curve is the straight slope, late
            // by half the easing time.
            const double t = u < a ? a * b * b * b * b * ((b - 3.0) * b + 2.5) : u - a * 0.5;
            // The smooth step rises from 0 to 1 with no kink at either end, and the extra drop
            // comes in along with it.
            const double s = b * b * b * ((6.0 * b - 15.0) * b + 10.0);
            for (std::size_t j = 0; j < 4; ++j)
            {
                // The slope and the drop are in decibels of power, so the gain is the root of this
                // value. It is capped at 1, as a choke must not make a band louder than its band
                // gain.
                const double direct = std::pow(10.0, (p.decaySlope[j] * t - p.dropDepth[j] * s) / 10.0);
                const auto& gains = rig.damper->bandOutputGain;
                EXPECT_NEAR(gains[0][j], 0.9 * std::sqrt(std::min(direct, 1.0)), 1e-5) << hihat << " " << u;
                // The close channel has the direct curve alone. Overhead and room add ambience, so
                // their gains must lie above it in every band.
                EXPECT_GT(gains[1][j], gains[0][j]) << hihat << " " << u << " " << j;
                EXPECT_GT(gains[2][j], gains[0][j]) << hihat << " " << u << " " << j;
            }
        }
    }
}

TEST(VoiceDamper, SimpleModelAimsAtTheLevelAtChoke)
{
    VoiceDamper::Shared shared(rate);
    ChokeParameters p = shared.others;
    p.smoothModel = false;
    // Each band gets a different offset, so that an offset applied to the wrong band would show.
    p.levelOffset[0] = {1.0f, 2.0f, 3.0f, 4.0f};
    VoiceDamper damper;
    const std::vector<VoiceDamper::Kind> kinds{VoiceDamper::close};
    const std::vector<std::array<float, 4>> bands{{1, 1, 1, 1}};
    damper.attach(kinds, {1, 1, 1, 1}, bands, p);
    damper.followedLevel = 0.04f;
    const float voiceGain = 0.5f;
    damper.choke(voiceGain);
    // The time is set by hand, so the gains can be checked at one moment without rendering up to
    // it.
    damper.samplesSinceChoke = 4800; // u = 0.1 s
    std::vector<float> x(32, 0.0f);
    damper.processChannel(shared, voiceGain, 0, x.data(), 32);
    for (std::size_t j = 0; j < 4; ++j)
    {
        // The aim is the level at the choke, moved by the room level and the offset and lowered by
        // the slope over 0.1 s.
        const double level = damper.bandLevelAtChoke[j] + p.roomLevel[j] + p.levelOffset[0][j] + 0.1 * p.decaySlope[j];
        const double e = 0.01; // the band energy at the choke, when the block's gains are computed
        // The first term is a fast fall that has reached 10^-6 by now. The second is the aimed
        // power over what the band would give unchoked: energy 0.04 / 4 = 0.01 times the squared
        // voice gain of 0.25, which is 0.0025.
        const double c = std::pow(10.0, -0.1 * 60.0) + std::pow(10.0, level / 10.0) / (e * 0.25);
        EXPECT_NEAR(damper.bandOutputGain[0][j], std::sqrt(std::min(c, 1.0)), 1e-5) << j;
    }
}

TEST(VoiceDamper, ChannelsPastItsOwnFadeOutWithTheChoke)
{
    Rig rig({VoiceDamper::close});
    rig.damper->choke(1.0f);
    std::vector<float> x(480, 1.0f);
    // The index is one past the damper's last own channel, so there are no filters for it. It
    // fades in a straight line over the same 240 samples instead, to one half at sample 120 and to
    // nothing at 240.
    const float power = rig.damper->processChannel(rig.shared, 1.0f, VoiceDamper::maxChannels, x.data(), 480);
    EXPECT_FLOAT_EQ(x[0], 1.0f);
    EXPECT_FLOAT_EQ(x[120], 0.5f);
    EXPECT_EQ(x[240], 0.0f);
    EXPECT_EQ(x[479], 0.0f);
    // The call ends in silence, so it reports zero power and not the infinity of a channel that
    // still counts.
    EXPECT_EQ(power, 0.0f);
}

TEST(VoiceDamper, ProcessingNeitherAllocatesNorLocks)
{
    Rig rig({VoiceDamper::close, VoiceDamper::overhead, VoiceDamper::room});
    // Everything that needs the heap is made before the guard, which then counts over all the
    // paths below and is read once at the end.
    std::vector<std::vector<float>> channels(3, noise(4096));
    halvek::test::RealtimeGuard guard;
    rig.render(channels, 0, 512);
    {
        float* rows[3] = {channels[0].data(), channels[1].data(), channels[2].data()};
        const float scales[3] = {1.0f, 1.0f, 1.0f};
        std::uint64_t quiet[3] = {};
        // Only channels 0 and 1 are rendered in this step, so the third serves as room for the
        // followed values and no new vector is needed.
        std::vector<float>& followed = channels[2];
        rig.damper->beginCall(256);
        VoiceDamper* d = rig.damper.get();
        const float* row = followed.data() + 1024;
        if (rig.damper->processChannels(rig.shared, 0.8f, rows, scales, 2, 256, quiet, followed.data() + 1024))
            VoiceDamper::followTogether(rig.shared, &d, &row, 1, 256);
        rig.damper->endCall(256);
    }
    // From here on the choked path runs, first through single channels in a short and a long call,
    // then with the channels together.
    rig.damper->rampBandGains({0.9f, 0.9f, 0.9f, 0.9f}, 10);
    rig.damper->choke(0.8f);
    rig.render(channels, 512, 512);
    rig.render(channels, 1024, 3000);
    float* rows[3] = {channels[0].data(), channels[1].data(), channels[2].data()};
    const float scales[3] = {1.0f, 1.0f, 1.0f};
    std::uint64_t quiet[3] = {};
    rig.damper->beginCall(512);
    // No row for followed values is passed here, as the voice is choked by now.
    rig.damper->processChannels(rig.shared, 0.8f, rows, scales, 3, 512, quiet);
    rig.damper->endCall(512);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}
