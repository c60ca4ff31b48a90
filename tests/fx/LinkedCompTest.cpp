/*
 * Checks the stereo-linked compressor framework through a minimal subclass, then the smoother,
 * gain computer, detector and core beneath it. The framework tests run generated stereo signals
 * block by block and compare the audio, meter reading and meter history with the input or with a
 * second instance. Parameters are set between blocks and take effect when the next block that
 * isn't held is processed. The core tests skip the module layer, step the parts sample by sample
 * and compare them with closed formulas. One test runs a second thread that writes parameters and
 * reads the curve and meters during processing.
 */
#include "fx/linked/LinkedComp.h"
#include "fx/linked/CompressorCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using namespace halvek::fx;

namespace
{
constexpr double rate = 48000.0;
constexpr int preparedBlock = 256;

// A framework instance whose parameters are settings fields directly:
// threshold (dB), slope, mix, input gain (linear).
class PlainComp final : public LinkedComp<4>
{
public:
    PlainComp() : LinkedComp<4>(std::array<float, 4>{-20.0f, 0.75f, 1.0f, 1.0f}) {}

    // Copies live parameter values straight into the settings, so a test can predict the curve by
    // hand. The knee is zero, and both releases are equal, so how a reduction is split between
    // them doesn't affect its release time.
    void configure(Settings& s) const override
    {
        s.threshold = live(0);
        s.slope = live(1);
        s.mix = live(2);
        s.inputGain = live(3);
        s.knee = 0.0;
        s.attack = 0.0005;
        s.releaseFast = s.releaseSlow = 0.05;
    }
};

struct Stereo
{
    std::vector<float> left, right;
};

// Takes plain function pointers, so only functions and lambdas without captures fit. Each sample
// depends on its index alone, which makes repeated calls give identical signals.
Stereo filled(int n, float (*leftAt)(int), float (*rightAt)(int))
{
    Stereo s{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i)
    {
        s.left[static_cast<std::size_t>(i)] = leftAt(i);
        s.right[static_cast<std::size_t>(i)] = rightAt(i);
    }
    return s;
}

// Alternates 1500 samples at amplitude 0.8 with 1500 at 0.04, so a long enough signal exercises
// both attack and release.
float burst(int i)
{
    return static_cast<float>(0.8 * std::sin(0.05 * i) * (i % 3000 < 1500 ? 1.0 : 0.05));
}

// Takes the signal by value and returns the processed copy, leaving the caller's input free for
// comparison. The last piece is shorter when the length isn't a multiple of the block: 3000
// samples make eleven blocks of 256 and one of 184.
Stereo render(Module& m, Stereo s, int block = preparedBlock)
{
    const int n = static_cast<int>(s.left.size());
    for (int offset = 0; offset < n; offset += block)
        runModule(m, {}, s.left.data() + offset, s.right.data() + offset, std::min(block, n - offset));
    return s;
}

std::unique_ptr<PlainComp> preparedPlain()
{
    auto m = std::make_unique<PlainComp>();
    m->prepare(rate, preparedBlock);
    return m;
}
} // namespace

TEST(LinkedComp, OnATieTheLeftSampleWithItsSignDrivesTheDetector)
{
    // Left holds +0.5; right has the same magnitude but flips sign every other sample.
    const auto tie = filled(
        8192, [](int) { return 0.5f; }, [](int i) { return i % 2 == 0 ? -0.5f : 0.5f; });
    // The same detector signal with no tie to break.
    const auto reference = filled(
        8192, [](int) { return 0.5f; }, [](int) { return 0.5f; });

    auto tied = preparedPlain();
    auto plain = preparedPlain();
    const auto outTie = render(*tied, tie);
    const auto outReference = render(*plain, reference);
    // Exact equality is the point here: if the right sample won any tie, the detector would see a
    // sign flip and the gain would differ.
    EXPECT_EQ(outTie.left, outReference.left);
    EXPECT_EQ(tied->meterValue(0), plain->meterValue(0));

    // The test tells the channels apart: an alternating detector signal is
    // loud where the side chain's high-pass removes the constant one.
    auto alternating = preparedPlain();
    render(*alternating, filled(
                             8192, [](int i) { return i % 2 == 0 ? -0.5f : 0.5f; }, [](int) { return 0.5f; }));
    EXPECT_LT(alternating->meterValue(0), tied->meterValue(0) - 3.0f);
}

TEST(LinkedComp, MixZeroPassesTheInputExactlyAndMixOneAppliesOneGainToBothChannels)
{
    // The right channel is half as loud and 17 samples ahead, so separate detectors would give the
    // two sides different gains.
    const auto input = filled(8192, burst, [](int i) { return 0.5f * burst(i + 17); });

    auto dry = preparedPlain();
    dry->setParameter(2, 0.0f);
    const auto outDry = render(*dry, input);
    EXPECT_EQ(outDry.left, input.left);
    EXPECT_EQ(outDry.right, input.right);
    EXPECT_LT(dry->meterValue(0), -1.0f) << "the detector still runs";

    auto wet = preparedPlain();
    const auto outWet = render(*wet, input);
    int compared = 0;
    for (std::size_t i = 0; i < input.left.size(); ++i)
    {
        // Near a zero crossing the quotient of output and input is dominated by rounding, so those
        // samples are left out. The count below makes sure that enough remain for the comparison
        // to mean something.
        if (std::fabs(input.left[i]) < 1e-3f || std::fabs(input.right[i]) < 1e-3f)
            continue;
        const float gl = outWet.left[i] / input.left[i];
        const float gr = outWet.right[i] / input.right[i];
        ASSERT_NEAR(gl, gr, 1e-6f * std::max(1.0f, gl)) << i;
        // With unity input gain the compressor may only turn the signal down.
        ASSERT_LE(gl, 1.0f + 1e-6f) << i;
        ++compared;
    }
    EXPECT_GT(compared, 1000);
}

TEST(LinkedComp, ReadingAndHistoryFollowTheBlocks)
{
    PlainComp m;
    EXPECT_EQ(m.meterValue(0), 0.0f);
    // The history object exists before prepare, but its peak list is empty. Prepare gives it one
    // entry, and the pointer fetched afterwards is used through the renders and the reset.
    ASSERT_NE(m.meterHistory(0), nullptr);
    EXPECT_TRUE(m.meterHistory(0)->peaks.empty());
    EXPECT_EQ(m.meterHistory(1), nullptr);

    m.prepare(rate, preparedBlock);
    auto* history = m.meterHistory(0);
    ASSERT_EQ(history->peaks.size(), 1u);
    EXPECT_EQ(history->peaks[0], std::make_pair(0.0f, 0.0f));

    render(m, filled(4096, burst, burst));
    const float reading = m.meterValue(0);
    EXPECT_LT(reading, -1.0f);
    EXPECT_EQ(m.meterValue(1), 0.0f);
    // The history stores reduction as a positive number and the meter shows it as a negative one,
    // hence the sign change. The stored peak may exceed the latest block's reduction but can't be
    // smaller. Both halves of the pair match because the channels share one gain.
    EXPECT_GE(history->peaks[0].first, -reading);
    EXPECT_EQ(history->peaks[0].first, history->peaks[0].second);
    // 4096 samples in blocks of 256 make 16 calls.
    EXPECT_EQ(history->blocks.load(), 16);

    // Reset keeps the reading; an empty block reads negative zero and still counts.
    m.reset();
    EXPECT_EQ(m.meterValue(0), reading);
    const float peak = history->peaks[0].first;
    float none = 0.0f;
    runModule(m, {}, &none, &none, 0);
    EXPECT_EQ(m.meterValue(0), 0.0f);
    // Negative zero compares equal to zero, so the line above can't tell them apart and the sign
    // bit needs its own check.
    EXPECT_TRUE(std::signbit(m.meterValue(0)));
    EXPECT_EQ(history->peaks[0].first, peak);
    EXPECT_EQ(history->blocks.load(), 17);

    // Builds up a reduction first, so the zero reading under bypass can't simply be left over from
    // the empty block.
    render(m, filled(1024, burst, burst));
    m.bypassed = true;
    const auto quiet = filled(64, burst, burst);
    EXPECT_EQ(render(m, quiet).left, quiet.left);
    EXPECT_EQ(m.meterValue(0), 0.0f);
}

TEST(LinkedComp, ParametersApplyAtBlockBoundariesAndNotWhileHeld)
{
    auto m = preparedPlain();
    render(*m, filled(2048, burst, burst));

    // The earlier render left the compressor reducing with mix 1. The new value is pending until a
    // block without hold picks it up, and only then does the output equal the input.
    m->setParameter(2, 0.0f); // mix 0: the output would be the input
    ProcessContext held;
    held.hold = true;
    auto block = filled(preparedBlock, burst, burst);
    const auto input = block;
    runModule(*m, held, block.left.data(), block.right.data(), preparedBlock);
    EXPECT_NE(block.left, input.left) << "a held block keeps the applied settings";

    block = input;
    runModule(*m, {}, block.left.data(), block.right.data(), preparedBlock);
    EXPECT_EQ(block.left, input.left);

    // The parameters have indices 0 to 3, so these three lie outside on both sides. Writing 1 must
    // not reach the mix, which would bring the compression back.
    for (int index : {-1, 4, 100})
        m->setParameter(index, 1.0f);
    block = input;
    runModule(*m, {}, block.left.data(), block.right.data(), preparedBlock);
    EXPECT_EQ(block.left, input.left);
}

TEST(LinkedComp, ABlockLongerThanThePreparedSizeMatchesItsPieces)
{
    const auto input = filled(3000, burst, [](int i) { return burst(i + 5); });
    auto whole = preparedPlain();
    auto pieces = preparedPlain();
    auto outWhole = input;
    runModule(*whole, {}, outWhole.left.data(), outWhole.right.data(), 3000);
    const auto outPieces = render(*pieces, input, preparedBlock);
    EXPECT_EQ(outWhole.left, outPieces.left);
    EXPECT_EQ(outWhole.right, outPieces.right);
    // The history counts calls, not the pieces a long block is worked through in: the 3000 samples
    // arrive in one call and count once.
    EXPECT_EQ(whole->meterHistory(0)->blocks.load(), 1);
}

TEST(LinkedComp, CurveFollowsTheSettings)
{
    struct Case
    {
        float threshold, slope, mix, inputGain, inputDb, expectedDb;
    };
    // The expected value is the gain in dB, not the output level. At -10 dB the input is 10 dB
    // over the threshold, and slope 0.75 takes off 7.5 dB. An input gain of 10 adds 20 dB, so -30
    // dB reaches the detector as -10 dB and the gain is 20 - 7.5 = 12.5 dB.
    const Case cases[] = {
        {-20.0f, 0.75f, 1.0f, 1.0f, -30.0f, 0.0f},
        {-20.0f, 0.75f, 1.0f, 1.0f, -20.0f, 0.0f},
        {-20.0f, 0.75f, 1.0f, 1.0f, -10.0f, -7.5f},
        {-20.0f, 0.75f, 0.5f, 1.0f, -10.0f, -2.96446f}, // 20 log10(0.5 x 10^(-7.5/20) + 0.5)
        {-20.0f, 0.75f, 0.0f, 1.0f, 0.0f, 0.0f},
        {-20.0f, 0.75f, 1.0f, 10.0f, -30.0f, 20.0f - 7.5f}, // the input gain is part of the curve
        {-20.0f, 0.75f, 1.0f, 0.0f, 0.0f, -180.0f},         // no input gain reads as -180 dB
    };
    for (const auto& c : cases)
    {
        // No prepare call is made: the curve must be available from the parameters alone.
        PlainComp m;
        m.setParameter(0, c.threshold);
        m.setParameter(1, c.slope);
        m.setParameter(2, c.mix);
        m.setParameter(3, c.inputGain);
        EXPECT_NEAR(m.curvePoint(c.inputDb), c.expectedDb, 1e-3) << c.inputDb << " dB, mix " << c.mix;
    }
}

TEST(LinkedCompConcurrency, ParametersCurveAndMetersWhileTheAudioThreadRuns)
{
    auto m = preparedPlain();
    std::atomic<bool> done{false};
    std::thread editor(
        [&]
        {
            // Accumulating every value read keeps the reads in use and lets one check at the end
            // catch any NaN or infinity.
            float sink = 0.0f;
            for (int i = 0; ! done.load(); ++i)
            {
                m->setParameter(0, -30.0f + static_cast<float>(i % 20));
                // Flips the mix between 0 and 1, so successive blocks may pick up opposite
                // extremes.
                m->setParameter(2, static_cast<float>(i % 2));
                sink += m->curvePoint(-10.0f) + m->meterValue(0);
                sink += static_cast<float>(m->meterHistory(0)->blocks.load());
            }
            EXPECT_TRUE(std::isfinite(sink));
        });
    auto s = filled(preparedBlock, burst, burst);
    for (int i = 0; i < 2000; ++i)
        runModule(*m, {}, s.left.data(), s.right.data(), preparedBlock);
    // The editor loops until it sees this flag, so it must be set before the join or the join
    // would never return.
    done = true;
    editor.join();
    EXPECT_TRUE(std::isfinite(s.left[0]));
}

// ---- the core ----

namespace
{
// The two releases are 50 ms and 0.8 s, far enough apart that a wrong split between the parts
// shows clearly in the decay.
CompressorHeader smootherHeader(double fastShare)
{
    CompressorHeader h;
    h.attack = 0.001;
    h.releaseFast = 0.05;
    h.releaseSlow = 0.8;
    h.fastShare = fastShare;
    return h;
}
} // namespace

TEST(CompressorCore, HeldReductionReleasesBySharesOnTheTwoTimeConstants)
{
    // A share of 1.7 is outside the range and must behave like 1, which the clamp below puts into
    // the expected value.
    for (double share : {1.0, 0.6, 0.0, 1.7})
    {
        GainSmoother smoother;
        const auto h = smootherHeader(share);
        smoother.setSettings(h);
        smoother.setSampleRate(rate);
        smoother.clear();
        // One second is 1000 attack times of 1 ms, so both parts have settled on their shares of
        // 10 dB before the release starts.
        for (int i = 0; i < 48000; ++i)
            smoother.step(10.0);
        const double t = std::clamp(share, 0.0, 1.0);
        ASSERT_NEAR(smoother.step(10.0), 10.0, 1e-9);
        for (int k = 1; k <= 24000; ++k)
        {
            const double total = smoother.step(0.0);
            // Steps the smoother on every sample but compares only every 1200, which is every 25
            // ms. At share 0.6 the formula starts from 6 dB on the fast part and 4 dB on the slow
            // one.
            if (k % 1200 != 0)
                continue;
            const double seconds = k / rate;
            const double expected =
                10.0 * t * std::exp(-seconds / h.releaseFast) + 10.0 * (1.0 - t) * std::exp(-seconds / h.releaseSlow);
            ASSERT_NEAR(total, expected, 1e-9) << "share " << share << " after " << seconds << " s";
        }
    }
}

TEST(CompressorCore, ARisingTargetMovesBothPartsOnTheAttack)
{
    // Build 10 dB on the slow part alone, then ask for 20 dB with everything on the fast part.
    GainSmoother smoother;
    auto h = smootherHeader(0.0);
    smoother.setSettings(h);
    smoother.setSampleRate(rate);
    smoother.clear();
    for (int i = 0; i < 96000; ++i)
        smoother.step(10.0);
    h.fastShare = 1.0;
    smoother.setSettings(h);
    const double attackCoeff = std::exp(-1.0 / (rate * h.attack));
    double total = 0.0;
    // 480 samples are 10 ms, or ten attack times, so the decay factor is about 0.000045. On its
    // 0.8 s release the slow part would still hold almost 9.9 dB, and the total would be near 30
    // instead of 20.
    for (int k = 1; k <= 480; ++k)
        total = smoother.step(20.0);
    const double decay = std::pow(attackCoeff, 480);
    // The slow part falls on the attack time, not its 0.8 s release.
    EXPECT_NEAR(total, 20.0 * (1.0 - decay) + 10.0 * decay, 1e-6);
}

TEST(CompressorCore, GainComputerCurvePoints)
{
    struct Case
    {
        double threshold, slope, knee, curve, levelDb, expected;
    };
    // Gain is zero or negative. With a 6 dB knee around -20 dB the curve bends from -23 to -17 dB;
    // at the centre it gives 0.75 x 9 / 12 = 0.5625 dB and at the top it meets the straight line
    // at 0.75 x 3 = 2.25 dB. In the bent case, 18 dB over at slope 0.55 is 9.9 dB, and 0.025 x
    // 9.9^2 adds 2.45025 dB.
    const Case cases[] = {
        {-20, 0.75, 0, 0, -20.0, 0.0}, // hard corner, no division
        {-20, 0.75, 0, 0, -20.000001, 0.0},    {-20, 0.75, 0, 0, -19.0, -0.75},
        {-20, 0.75, 6, 0, -20.0, -0.5625}, // knee centre: slope x (k/2)^2 / 2k
        {-20, 0.75, 6, 0, -23.0, 0.0},         {-20, 0.75, 6, 0, -17.0, -2.25},
        {-18, 0.55, 18, -0.6, 0.0, -12.35025}, // the curve deepens: g - 0.025 g^2
        {-20, 0.75, 0, 6.0, -10.0, 0.0},       // a bend above 0 dB is cut at 0
    };
    for (const auto& c : cases)
    {
        GainComputer computer{c.threshold, c.slope, c.knee, c.curve};
        const double g = computer.gain(c.levelDb);
        // A zero knee would give 0/0 at the corner if the knee formula were used there.
        ASSERT_FALSE(std::isnan(g));
        EXPECT_NEAR(g, c.expected, 1e-9) << c.levelDb << " dB, knee " << c.knee;
    }
}

TEST(CompressorCore, DetectorReadsTheLevelOfASteadySine)
{
    struct Case
    {
        double power, expectedDb;
    };
    const double amplitude = 0.5;
    // For amplitude 0.5 the two readings are about -9.03 and -9.94 dB. They lie 0.9 dB apart, so
    // the 0.05 dB tolerance tells the two detector powers apart.
    const Case cases[] = {
        {2.0, 20.0 * std::log10(amplitude / std::sqrt(2.0))},         // RMS
        {1.0, 20.0 * std::log10(2.0 * amplitude / std::numbers::pi)}, // mean magnitude
    };
    for (const auto& c : cases)
    {
        CompressorHeader h;
        h.detectorPower = c.power;
        h.detectorTime = 0.2;
        LevelDetector detector;
        detector.setSampleRate(rate);
        detector.setSettings(h);
        detector.clear();
        double level = 0.0;
        // Five seconds are 25 detector times, enough for the reading to settle.
        for (int i = 0; i < 5 * 48000; ++i)
            level = detector.step(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
        EXPECT_NEAR(level, c.expectedDb, 0.05) << "power " << c.power;
    }
}

TEST(CompressorCore, FullFeedbackHearsNothingOnTheFirstSampleAfterReset)
{
    struct Case
    {
        double feedback;
        bool firstSampleReduced;
    };
    // With feedback 1 the detector hears only the previous output, and after a reset there is
    // none. At 0.5 part of the input still reaches it, so the first sample is already reduced.
    for (const auto& c : {Case{0.0, true}, Case{1.0, false}, Case{0.5, true}})
    {
        CompressorCore core;
        core.header.feedback = c.feedback;
        core.header.threshold = -40.0;
        core.header.detectorTime = 0.0001;
        core.prepare(rate);
        // Here the core writes reduction as a positive number. Filling the buffer with -1 means a
        // sample that was never written fails the check on the last one.
        std::vector<double> x(64, 1.0), g(64, -1.0);
        core.run(x.data(), g.data(), 64);
        EXPECT_EQ(g[0] > 0.0, c.firstSampleReduced) << "feedback " << c.feedback;
        EXPECT_GT(g[63], 0.0);
        // Reset has to forget the remembered output but keep the header and sample rate, since
        // nothing is prepared again before the next run.
        core.reset();
        core.run(x.data(), g.data(), 1);
        EXPECT_EQ(g[0] > 0.0, c.firstSampleReduced);
    }
}
