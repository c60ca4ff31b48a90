/*
 * Renders test signals through the tape, tube, saturation and transient modules and compares the
 * result with silence, a closed form or the input itself. A test mostly builds its module from
 * pairs of parameter index and value, sends a stereo signal through it and reads levels, delay or
 * internal values afterwards. A module keeps its state between two renders, which the test of the
 * tube's memories depends on. The tape's latency test is the exception: it uses a bare module and
 * processes no sound.
 */
#include "fx/Catalogue.h"
#include "fx/ModuleSignals.h"
#include "fx/modules/Saturation.h"
#include "fx/modules/Tape.h"
#include "fx/modules/Transient.h"
#include "fx/modules/TubeDrive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using namespace halvek::fx;

using namespace halvek::fxtest;

// Zero is compared exactly, without a tolerance, so a bias that shifts a curve may not leave even
// a tiny constant at the output.
TEST(ColourModules, SilenceStaysExactlySilent)
{
    struct Case
    {
        const char* name;
        // Returns the base class pointer so that different modules fit in one table. Each module
        // is built only when its turn comes and so starts from fresh state.
        std::function<std::unique_ptr<Module>()> make;
    };
    const Case cases[] = {
        {"tape hysteresis",
         [] {
             return prepared<Tape>({{0, 12.0f}});
         }},
        {"tape riredid",
         [] {
             return prepared<Tape>({{0, 12.0f}, {3, 1.0f}, {4, 14000.0f}});
         }},
        {"tube drive bias -1",
         [] {
             return prepared<TubeDrive>({{2, -1.0f}});
         }},
        {"tube drive bias 0",
         [] {
             return prepared<TubeDrive>({{2, 0.0f}, {3, 1.0f}});
         }},
        {"tube drive bias 1",
         [] {
             return prepared<TubeDrive>({{2, 1.0f}, {1, 1.0f}});
         }},
        {"saturation",
         [] {
             return prepared<Saturation>({{0, 0.7f}, {1, 0.5f}});
         }},
        {"transient hardware",
         [] {
             return prepared<Transient>({{0, 60.0f}, {1, -40.0f}, {4, 0.0f}});
         }},
        {"transient classic",
         [] {
             return prepared<Transient>({{0, 60.0f}, {3, 1.0f}});
         }},
    };
    for (const auto& c : cases)
    {
        auto m = c.make();
        const auto out = render(*m, Stereo{std::vector<float>(4096, 0.0f), std::vector<float>(4096, 0.0f)});
        for (std::size_t i = 0; i < out.left.size(); ++i)
        {
            // A failed ASSERT leaves the whole test, so the cases after the first failing one do
            // not run; the name in the message tells which one it was.
            ASSERT_EQ(out.left[i], 0.0f) << c.name << " at " << i;
            ASSERT_EQ(out.right[i], 0.0f) << c.name << " at " << i;
        }
    }
}

TEST(Tape, VoicingSwitchReportsLatencyAtOnce)
{
    // The tape is not prepared here: its latency has to be right from construction on and follow
    // each parameter change without any processing.
    Tape tape;
    EXPECT_EQ(tape.latencySamples(), 24);
    // The maximum stays at 24 even while the voicing in use reports 0, so a buffer sized by it
    // fits both voicings.
    EXPECT_EQ(tape.maxLatencySamples(), 24);

    tape.setParameter(3, 1.0f);
    EXPECT_EQ(tape.latencySamples(), 0);
    EXPECT_EQ(tape.latencyChanges.load(), 1);

    // Setting the same voicing again is no change, so the counter stays at 1. It counts changes of
    // latency, not calls.
    tape.setParameter(3, 1.0f);
    EXPECT_EQ(tape.latencyChanges.load(), 1);
    EXPECT_EQ(tape.maxLatencySamples(), 24);

    tape.setParameter(3, 0.4f); // rounds to "Hysteresis"
    EXPECT_EQ(tape.latencySamples(), 24);
    EXPECT_EQ(tape.latencyChanges.load(), 2);
}

TEST(Tape, CalibratedHysteresisKeepsTheLevelOfTheCalibrationTone)
{
    auto tape = prepared<Tape>({{0, 0.0f}, {1, 1.0f}});
    // An amplitude of 0.01 is -40 dB. The level is read from sample 4800 on, which leaves out the
    // onset and the 24 samples of delay.
    const auto in = sine(9600, 1000.0, 0.01);
    const auto out = render(*tape, in);
    // 0.05 dB is a deviation of about 0.6 % in amplitude.
    EXPECT_NEAR(db(peak(out.left, 4800) / peak(in.left, 4800)), 0.0, 0.05);
    EXPECT_EQ(bestLag(in.left, out.left, 40), 24);
}

TEST(Tape, HysteresisOutputDecaysToZeroAfterSignal)
{
    auto tape = prepared<Tape>({{0, 20.0f}});
    auto s = sine(4800, 200.0, 0.8);
    // The 4800 samples of tone are followed by 91200 zeros. Hysteresis can leave a remanent offset
    // after the signal, and the last sample would show it.
    s.left.resize(48000 * 2, 0.0f);
    s.right.resize(48000 * 2, 0.0f);
    const auto out = render(*tape, s);
    // Without this lower bound a module that puts out nothing at all would pass the decay check.
    EXPECT_GT(peak(out.left, 0), 0.1f);
    EXPECT_LT(std::fabs(out.left.back()), 1e-6f);
}

TEST(Tape, RiredidDriveIsHeldAtTheTableEnd)
{
    // Inputs far beyond the table's span give the curve's last value, not garbage.
    auto tape = prepared<Tape>({{0, 48.0f}, {3, 1.0f}, {1, 0.5f}});
    Stereo s{std::vector<float>(2048, 50.0f), std::vector<float>(2048, -50.0f)};
    const auto out = render(*tape, s);
    for (float x : out.left)
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_EQ(tape->latencySamples(), 0);
}

TEST(Saturation, SmallAndLargeSignalGainsAtAmountZero)
{
    // The nominal small-signal gain is (396802 / 396850)^3 = 0.99964; the
    // table's first segment (power 0.6879) bends it down by another 1.2e-4.
    auto sat = prepared<Saturation>();
    // The two channels get opposite signs, so the same gain must hold on both halves of the curve.
    Stereo small{std::vector<float>(64, 1e-4f), std::vector<float>(64, -1e-4f)};
    const auto outSmall = render(*sat, small);
    EXPECT_NEAR(outSmall.left[10] / 1e-4f, 0.99964 * 0.999877, 1e-5);
    EXPECT_NEAR(outSmall.right[10] / -1e-4f, 0.99964 * 0.999877, 1e-5);

    // The curve approaches 1: the ceiling is the output gain o x n.
    const double o = std::pow(396802.0 / 396850.0, 3.0);
    Stereo large{std::vector<float>(64, 1000.0f), std::vector<float>(64, -1000.0f)};
    const auto outLarge = render(*sat, large);
    // With o = 0.99964 the expected ceiling is 0.99964 x 1.3206 = 1.3201, and its negative on the
    // right.
    EXPECT_NEAR(outLarge.left[10], o * 1.3206, 1e-4);
    EXPECT_NEAR(outLarge.right[10], -o * 1.3206, 1e-4);
}

TEST(Saturation, CompensationTracksTheDriveLaw)
{
    // With comp 1 the small-signal gain no longer rises with the drive.
    auto loud = prepared<Saturation>({{0, 0.3f}, {1, 0.0f}});
    auto compensated = prepared<Saturation>({{0, 0.3f}, {1, 1.0f}});
    Stereo s{std::vector<float>(64, 1e-4f), std::vector<float>(64, 1e-4f)};
    const float gainLoud = render(*loud, s).left[10] / 1e-4f;
    const float gainComp = render(*compensated, s).left[10] / 1e-4f;
    // The bounds fix only the direction: without compensation the gain more than doubles, with it
    // the gain ends below 1.
    EXPECT_GT(gainLoud, 2.0f);
    EXPECT_LT(gainComp, 1.0f);
}

TEST(Transient, IdealAtZeroAmountsIsTheOutputGainExactly)
{
    auto t = prepared<Transient>({{2, 6.0f}, {4, 1.0f}});
    const auto in = noise(8192, 0.9f);
    const auto out = render(*t, in);
    // 6 dB is a factor of 1.9953, rounded to float before it is multiplied. A product formed in
    // double could round differently in some samples and break the exact comparison.
    const auto gain = static_cast<float>(std::pow(10.0, 6.0 / 20.0));
    for (std::size_t i = 0; i < in.left.size(); ++i)
    {
        ASSERT_EQ(out.left[i], in.left[i] * gain) << i;
        ASSERT_EQ(out.right[i], in.right[i] * gain) << i;
    }
}

TEST(Transient, HardwareClipperBoundsTheOutput)
{
    auto t = prepared<Transient>({{4, 0.0f}});
    const auto out = render(*t, noise(8192, 4.0f));
    // 0.6183 dB is an amplitude of about 1.0738. The noise reaches up to 4.0, far above it.
    const float ceiling = static_cast<float>(std::pow(10.0, 0.6183 / 20.0));
    EXPECT_LE(peak(out.left, 0), ceiling + 1e-6f);
    // The output must also come within 10 % of the ceiling; otherwise a merely quiet output would
    // satisfy the upper bound.
    EXPECT_GT(peak(out.left, 0), 0.9f * ceiling);
}

TEST(Transient, AttackBoostLiftsTheOnsetMoreThanTheTail)
{
    for (int voicing : {0, 1, 2})
    {
        auto t = prepared<Transient>({{0, 100.0f}, {4, static_cast<float>(voicing)}});
        // A hit: silence, then a decaying burst.
        Stereo s{std::vector<float>(24000, 0.0f), std::vector<float>(24000, 0.0f)};
        // The burst falls with a time constant of 4800 samples. At sample 14000 its envelope is
        // down to 0.3 x e^(-1.92), about 0.044, against 0.3 at the onset.
        for (int i = 4800; i < 24000; ++i)
            s.left[static_cast<std::size_t>(i)] = s.right[static_cast<std::size_t>(i)] =
                static_cast<float>(0.3 * std::exp(-(i - 4800) / 4800.0) * std::sin(i * 0.3));
        const auto out = render(*t, s);
        double onset = 0.0, tail = 0.0, onsetIn = 0.0, tailIn = 0.0;
        for (int i = 4800; i < 5300; ++i)
        {
            onset += std::fabs(out.left[static_cast<std::size_t>(i)]);
            onsetIn += std::fabs(s.left[static_cast<std::size_t>(i)]);
        }
        for (int i = 14000; i < 14500; ++i)
        {
            tail += std::fabs(out.left[static_cast<std::size_t>(i)]);
            tailIn += std::fabs(s.left[static_cast<std::size_t>(i)]);
        }
        // Each window is divided by the input's own sum over the same samples. This cancels the
        // decay of the burst and any constant gain, so only the difference between onset and tail
        // counts.
        EXPECT_GT(onset / onsetIn, 1.2 * (tail / tailIn)) << "voicing " << voicing;
    }
}

TEST(TubeDrive, OperatingPointFollowsBiasAndModel)
{
    struct Case
    {
        float mode, bias;
        double expected;
    };
    // In mode 0 both bias directions raise the operating point, by 1.1 at +1 and by 1.008 at -1. A
    // bias of 5 gives the same as 1, so the range is limited. Mode 1 ignores the bias.
    const Case cases[] = {
        {0.0f, 0.0f, -0.318},   {0.0f, 1.0f, -0.318 + 1.1}, {0.0f, -1.0f, -0.318 + 1.008},
        {1.0f, -1.0f, -0.7661}, {1.0f, 1.0f, -0.7661},      {0.0f, 5.0f, -0.318 + 1.1},
    };
    for (const auto& c : cases)
    {
        auto tube = prepared<TubeDrive>({{1, c.mode}, {2, c.bias}});
        render(*tube, Stereo{std::vector<float>(16), std::vector<float>(16)});
        EXPECT_NEAR(tube->operatingPoint(), c.expected, 1e-5) << c.mode << " " << c.bias;
    }
}

TEST(TubeDrive, SmallSignalsPassAtTheOutputGainLate)
{
    // Slope compensation cancels input gain and curve slope: a quiet 1 kHz tone
    // comes out at 10^(output/20), shaped only by the gentle fixed filters.
    auto tube = prepared<TubeDrive>({{4, -6.0f}});
    const auto in = sine(19200, 1000.0, 1e-4);
    const auto out = render(*tube, in);
    // -6 dB is a factor of about 0.501. The first 9600 samples are skipped so that the filters
    // have settled.
    EXPECT_NEAR(db(peak(out.left, 9600) / peak(in.left, 9600)), -6.0, 0.5);
    EXPECT_EQ(bestLag(in.left, out.left, 40), 24);
}

TEST(TubeDrive, ConductionChargesTheMemoriesWhichThenDecay)
{
    auto tube = prepared<TubeDrive>({{0, 1.0f}});
    auto s = sine(9600, 100.0, 0.9);
    render(*tube, s);
    // Both memories are read before the second render, which goes on with the same module and
    // overwrites them.
    const double s1 = tube->biasMemory(0), s2 = tube->gainMemory(0);
    EXPECT_GT(s1, 0.0);
    EXPECT_GT(s2, 0.0);
    // A9 = 32.75 ms and A11 = 20.3 ms: after 200 ms both have nearly gone.
    render(*tube, Stereo{std::vector<float>(9600), std::vector<float>(9600)});
    // 9600 samples are 200 ms. What remains is e^(-200 / 32.75) = 0.0022 for the first memory and
    // e^(-200 / 20.3) = 0.00005 for the second, both under the limit of 0.01.
    EXPECT_LT(tube->biasMemory(0), s1 * 0.01);
    EXPECT_LT(tube->gainMemory(0), s2 * 0.01);
}
