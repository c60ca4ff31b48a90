/*
 * Checks the compressor models by catalogue id, from static curves and output shapers to limiter,
 * expander and gate behaviour. Each test creates a module from index and value pairs; the curve
 * test reads it without preparing it, while the audio tests prepare it at 48 kHz and feed it
 * blocks of up to 256 samples. Many checks compare two instances that differ in one setting, so
 * that everything the models share cancels out. Meter readings are taken after a block and
 * describe the block just processed.
 */
#include "fx/Catalogue.h"
#include "fx/modules/BroadcastComp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

using namespace halvek::fx;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

using Settings = std::vector<std::pair<int, float>>;

// Returns null when the id is unknown or its entry has no factory, so a table test can name the id
// that failed. Values are applied in list order, so a repeated index ends with its last value.
std::unique_ptr<Module> create(const std::string& id, const Settings& values)
{
    const auto* info = findModule(id);
    if (info == nullptr || info->factory == nullptr)
        return nullptr;
    auto m = info->factory();
    for (auto [index, value] : values)
        m->setParameter(index, value);
    return m;
}

std::unique_ptr<Module> prepared(const std::string& id, const Settings& values)
{
    auto m = create(id, values);
    // Parameters are already set when prepare runs, so the module starts on the test's settings
    // and not on its defaults. A null module is passed through.
    if (m)
    {
        m->pendingReset = true;
        m->prepare(rate, block);
    }
    return m;
}

struct Stereo
{
    std::vector<float> left, right;
};

// Both channels get the same samples, so a linked detector sees no difference between them.
Stereo sine(int n, double amplitude, double frequency = 1000.0)
{
    Stereo s{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i)
        s.left[static_cast<std::size_t>(i)] = s.right[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    return s;
}

Stereo constant(int n, float value)
{
    return {std::vector<float>(static_cast<std::size_t>(n), value),
            std::vector<float>(static_cast<std::size_t>(n), value)};
}

// Processes a copy in blocks and returns it. The same context goes to every block, and the last
// one may be shorter.
Stereo render(Module& m, Stereo s, const ProcessContext& context = {})
{
    const int n = static_cast<int>(s.left.size());
    for (int offset = 0; offset < n; offset += block)
        runModule(m, context, s.left.data() + offset, s.right.data() + offset, std::min(block, n - offset));
    return s;
}

double rmsDb(const std::vector<float>& v, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < v.size(); ++i)
        sum += static_cast<double>(v[i]) * v[i];
    // The tiny constant keeps the logarithm finite: pure silence reads -300 dB. The start index
    // must be below the length, or the division is by zero.
    return 10.0 * std::log10(sum / static_cast<double>(v.size() - from) + 1e-30);
}
} // namespace

// Static curves from each model's settings: thresholds, ratios, knees and
// curve bends as the models define them, with the input gain where it
// drives the detector and without the output gain.
TEST(LinkedCompressors, CurvePointsOfEveryModel)
{
    struct Case
    {
        const char* id;
        Settings values;
        // The expected value is the gain in dB, input gain included. For "dist_comp" with input
        // 40, -28 dB is raised by 20 to -8 dB, which is 10 dB over -18; 1000:1 takes off 9.99 dB,
        // leaving +10.01.
        float inputDb, expectedDb;
        const char* what;
    };
    // A ratio r removes (1 - 1/r) of the excess, so 4:1 takes 7.5 dB from 10. In the middle of a
    // knee of width k the reduction is that share times k/8: 0.75 x 12 / 8 = 1.125. "diode_609"
    // runs two stages in series: an input of 0 dB loses 12 dB in the compressor, arrives at the
    // limiter 2 dB above -14 and loses another 1.96, giving -13.96.
    const Case cases[] = {
        {"vca_160", {{1, 1.0f}, {0, -40.0f}}, 0.0f, 0.0f, "ratio 1 reduces nothing"},
        {"vca_160", {{1, 1.0f}}, 20.0f, 0.0f, "ratio 1 at a hot level"},
        {"vca_160", {}, -8.0f, -7.5f, "4:1, hard knee at -18 dB"},
        {"vca_160", {}, -18.0f, 0.0f, "hard corner"},
        {"vca_160", {{3, 1.0f}}, -18.0f, -1.125f, "OverEasy: middle of a 12 dB knee"},
        {"vca_160", {{3, 1.0f}}, -12.0f, -4.5f, "OverEasy: top of the knee"},
        {"vca_160", {{3, 1.0f}}, -24.0f, 0.0f, "OverEasy: foot of the knee"},
        {"vca_160", {{3, 0.49f}}, -18.0f, 0.0f, "OverEasy switches at 0.5"},
        {"vca_160", {{2, 12.0f}}, -8.0f, -7.5f, "the output gain is not part of the curve"},
        {"solid_opto", {{1, 0.0f}}, 0.0f, -4.0f, "peak reduction 0: -6 dB, 3:1, 12 dB knee"},
        {"solid_opto", {{1, 100.0f}}, -30.0f, -8.0f, "peak reduction 100: -42 dB"},
        {"solid_opto", {{1, 100.0f}}, -42.0f, -1.0f, "middle of the 12 dB knee"},
        {"solid_opto", {{1, 0.0f}, {2, 1.0f}}, 0.0f, -5.5f, "limit: 12:1 with a 6 dB knee"},
        {"solid_opto", {{1, 0.0f}, {2, 0.4f}}, 0.0f, -4.0f, "mode switches at 0.5"},
        {"dist_comp", {{4, 7.0f}}, -8.0f, -9.99f, "Nuke: 1000:1 at -18 dB"},
        {"dist_comp", {{4, 7.0f}}, -18.001f, 0.0f, "Nuke has a hard knee"},
        {"dist_comp", {{4, 6.6f}}, -8.0f, -9.99f, "the ratio rounds to Nuke"},
        {"dist_comp", {{4, 7.0f}, {0, 40.0f}}, -28.0f, 10.01f, "input 40 drives 20 dB into the threshold"},
        {"dist_comp", {{4, 0.0f}}, 0.0f, 0.0f, "1:1"},
        {"dist_comp", {{4, 0.0f}, {0, 0.0f}}, 0.0f, -20.0f, "input 0 attenuates by 20 dB"},
        {"thrust_comp", {{2, 6.0f}}, -4.0f, -19.8f, "Inf with a hard knee is 100:1"},
        {"thrust_comp", {{4, 2.0f}}, -24.0f, -1.125f, "soft knee is 12 dB"},
        {"vari_mu", {}, 0.0f, -12.35025f, "threshold 4 is -18 dB; the gain law bends with depth"},
        {"vari_mu", {{1, 10.0f}}, -36.0f, -1.2757852f, "threshold 10 is -36 dB, 18 dB knee"},
        {"vari_mu", {{0, 10.0f}}, -10.0f, -2.35025f, "the input gain drives the detector"},
        {"photo_comp", {{0, 0.0f}, {1, 0.0f}}, 14.0f, -6.6666667f, "compression 0: -6 dB; slope 0: 1.5:1"},
        {"photo_comp", {{0, 10.0f}, {1, 10.0f}}, -20.0f, -18.0f, "compression 10: -40 dB; slope 10: 10:1"},
        {"broadcast_comp", {}, 0.0f, -6.6666667f, "8 dBm is -10 dB; 3:1"},
        {"broadcast_comp", {{1, 4.0f}}, 0.0f, -9.6666667f, "Lim: 30:1 with a 2 dB knee"},
        {"broadcast_comp", {{1, 0.0f}}, 0.0f, 0.0f, "1:1"},
        {"dyna_430", {}, -8.0f, -7.5f, "comp: 4:1 at -18 dB"},
        {"dyna_430", {{0, 1.0f}, {2, 2.0f}}, -8.0f, -9.9f, "limit ignores the ratio"},
        {"dyna_430", {{0, 2.0f}}, 10.0f, 0.0f, "expand has no curve"},
        {"dyna_430", {{0, 3.0f}}, -60.0f, 0.0f, "gate has no curve"},
        {"diode_609", {{1, 1.0f}}, -14.0f, -5.0f, "compressor alone: 2:1 at -24 dB"},
        {"diode_609", {{1, 1.0f}, {3, 16.0f}}, 20.0f, -22.0f, "limit 16 is off"},
        {"diode_609", {{1, 1.0f}, {3, 15.99f}}, 20.0f, -22.0f, "within 0.1 % of the top is off"},
        {"diode_609", {{1, 1.0f}, {3, 15.98f}}, 20.0f, -22.98f, "15.98: the limiter at 15 - 18 = -3 dB"},
        {"diode_609", {{1, 1.0f}, {3, 15.98f}}, 0.0f, -12.0f, "below the limiter's threshold"},
        {"diode_609", {{1, 1.0f}, {3, 4.0f}}, 0.0f, -13.96f, "the limiter at -14 dB after the compressor"},
    };
    for (const auto& c : cases)
    {
        // The module is deliberately left unprepared: the curve must depend on the parameters
        // alone.
        auto m = create(c.id, c.values);
        ASSERT_NE(m, nullptr) << c.id;
        EXPECT_NEAR(m->curvePoint(c.inputDb), c.expectedDb, 1e-4) << c.id << ": " << c.what;
    }
}

// The output stages with "Mix" at 0, so the first output sample is the
// shaper's value for the input (the DC blockers start from rest).
TEST(LinkedCompressors, OutputStagesAndTheirLimits)
{
    struct Case
    {
        const char* id;
        Settings values;
        float input, expected;
        const char* what;
    };
    // A gain of 10 dB as a linear factor, about 3.162.
    const float o10 = std::pow(10.0f, 10.0f / 20.0f);
    // The "vari_mu" values fit x + 0.06x^2 - 0.03x^3 at x = 1.6 and -1.6; the square makes the two
    // limits unequal. Its output gain o scales the limit as well: at -20 dB o is 0.1, so an input
    // of -0.16 is already at the limit and gives a tenth of -1.32352. "Dist 3" fits x - 0.12x^3,
    // so 1.5 gives 1.095 and 0.5 gives 0.485.
    const Case cases[] = {
        {"vari_mu", {{4, 0.0f}}, 10.0f, 1.63072f, "vari-mu clips at +1.6"},
        {"vari_mu", {{4, 0.0f}}, -10.0f, -1.32352f, "vari-mu clips at -1.6"},
        {"vari_mu", {{4, 0.0f}, {3, -20.0f}}, 10.0f, 0.163072f, "the limit follows the output gain"},
        {"vari_mu", {{4, 0.0f}, {3, -20.0f}}, -0.16f, -0.132352f, "the limit is 1.6 x o"},
        {"vari_mu", {{4, 0.0f}, {3, 10.0f}}, -10.0f, -1.32352f * o10, "o above 1"},
        {"dist_comp", {{8, 0.0f}, {7, 2.0f}}, 5.0f, 1.095f, "Dist 3 clips at 1.5"},
        {"dist_comp", {{8, 0.0f}, {7, 2.0f}}, -5.0f, -1.095f, "Dist 3 clips at -1.5"},
        {"dist_comp", {{8, 0.0f}, {7, 2.0f}}, 0.5f, 0.485f, "Dist 3 below the clip"},
        {"dist_comp", {{8, 0.0f}, {7, 1.0f}}, 0.5f, 0.53f, "Dist 2 adds the square"},
        {"dist_comp", {{8, 0.0f}}, 0.5f, 0.5f, "Clean"},
        {"solid_opto", {{3, 0.0f}}, 0.5f, 0.4975f, "colour after the mix"},
        {"photo_comp", {{5, 0.0f}}, 2.0f, 1.56672f, "photo clips at 1.6"},
        {"thrust_comp", {{8, 0.0f}}, 0.5f, 0.5005f, "thrust colour, no clamp"},
        {"broadcast_comp", {{5, 0.0f}}, 0.5f, 0.50125f, "broadcast colour"},
        {"dyna_430",
         {{0, 3.0f}, {6, 0.0f}, {5, 6.0f}},
         0.5f,
         0.5f * std::pow(10.0f, 6.0f / 20.0f),
         "gate with mix 0 is the input times the output gain"},
    };
    for (const auto& c : cases)
    {
        auto m = prepared(c.id, c.values);
        ASSERT_NE(m, nullptr) << c.id;
        float left = c.input, right = c.input;
        // A single sample is run because the DC blockers would shift the later ones away from the
        // shaper's own value.
        runModule(*m, {}, &left, &right, 1);
        // The tolerance is absolute up to 1 and relative above it, since float rounding grows with
        // the value.
        EXPECT_NEAR(left, c.expected, 2e-6f * std::max(1.0f, std::fabs(c.expected))) << c.id << ": " << c.what;
        EXPECT_EQ(left, right);
    }
}

TEST(LinkedCompressors, VariMuOutputSetsTheLevelButNotTheColour)
{
    const auto input = sine(9600, 1.2);
    auto unity = prepared("vari_mu", {{0, 12.0f}});
    auto quieter = prepared("vari_mu", {{0, 12.0f}, {3, -10.0f}});
    const auto a = render(*unity, input);
    const auto b = render(*quieter, input);
    const float o = std::pow(10.0f, -10.0f / 20.0f);
    // If the output gain came before the shaper, the quieter instance would be distorted less and
    // the two would differ by more than a factor.
    for (std::size_t i = 0; i < a.left.size(); ++i)
        ASSERT_NEAR(b.left[i], a.left[i] * o, 2e-5f) << i;
}

TEST(LinkedCompressors, DiodeLimiterAtItsTopIsOutAndLeavesNoReading)
{
    const auto hot = sine(24000, 2.0);
    const Settings comp = {{0, 10.0f}, {1, 0.0f}};

    // Leaves the limiter parameter at its default, which has to behave like the top setting for
    // the comparisons below to hold.
    auto off = prepared("diode_609", comp);
    // 15.99 is 0.01 short of the top and still counts as off, while 15.98 is just far enough below
    // to switch the limiter in. The pair brackets that boundary.
    auto nearTop = prepared("diode_609", {{0, 10.0f}, {1, 0.0f}, {3, 15.99f}});
    auto on = prepared("diode_609", {{0, 10.0f}, {1, 0.0f}, {3, 15.98f}});
    const auto outOff = render(*off, hot);
    // Exact equality shows that the limiter is skipped altogether, not merely set too high to act.
    EXPECT_EQ(render(*nearTop, hot).left, outOff.left);
    EXPECT_NE(render(*on, hot).left, outOff.left);
    EXPECT_LT(on->meterValue(0), off->meterValue(0) - 0.5f) << "the limiter adds its reduction";

    // Switched off, the limiter's reading goes with it: what remains is the compressor's.
    on->setParameter(3, 16.0f);
    auto tailOn = sine(block, 2.0);
    auto tailOff = tailOn;
    runModule(*on, {}, tailOn.left.data(), tailOn.right.data(), block);
    runModule(*off, {}, tailOff.left.data(), tailOff.right.data(), block);
    // The two instances heard the same audio, and only one ran a limiter. Equal readings show that
    // the limiter neither leaves a reduction behind nor disturbs the compressor's state.
    EXPECT_EQ(on->meterValue(0), off->meterValue(0));

    on->bypassed = true;
    const auto passing = tailOff;
    runModule(*on, {}, tailOff.left.data(), tailOff.right.data(), block);
    EXPECT_EQ(tailOff.left, passing.left);
    EXPECT_EQ(on->meterValue(0), 0.0f);
}

TEST(LinkedCompressors, DynaExpanderAndGateReadings)
{
    struct Case
    {
        float mode, range;
        float level; // constant input
        float expectedDb;
        // Set for the expander cases, where no block may read deeper than the range. The gate is
        // exempt, because its fade from silence passes through much lower gains.
        bool neverBelowRange; // the gate fades in from silence after a reset
        const char* what;
    };
    const Case cases[] = {
        {2.0f, -80.0f, 0.0f, -80.0f, true, "expander in silence holds the range"},
        {2.0f, -40.0f, 0.0f, -40.0f, true, "a shallower range"},
        {2.0f, -80.0f, 0.5f, 0.0f, true, "above the threshold nothing is reduced"},
        {3.0f, -80.0f, 0.0f, -80.0f, false, "gate in silence settles on the range"},
        {3.0f, -80.0f, 0.5f, 0.0f, false, "open gate"},
    };
    for (const auto& c : cases)
    {
        auto m = prepared("dyna_430", {{0, c.mode}, {4, c.range}});
        // Tracks the lowest reading of any block, which catches an overshoot that has gone by the
        // time the final reading is taken.
        float deepest = 0.0f;
        // 400 blocks of 256 samples are about 2.1 seconds, which gives the gain time to settle.
        for (int i = 0; i < 400; ++i)
        {
            auto s = constant(block, c.level);
            runModule(*m, {}, s.left.data(), s.right.data(), block);
            deepest = std::min(deepest, m->meterValue(0));
        }
        EXPECT_NEAR(m->meterValue(0), c.expectedDb, 0.01) << c.what;
        if (c.neverBelowRange)
        {
            EXPECT_GE(deepest, c.range - 0.01f) << c.what;
        }
        EXPECT_EQ(m->meterValue(1), 0.0f);
    }
}

TEST(LinkedCompressors, DynaReadingIsFlooredAtMinus120)
{
    // A gate switched on from "Comp" fades in from silence, its floor gliding
    // from nothing to the range: the first block's deepest gain is far below -120 dB.
    auto m = prepared("dyna_430", {{4, -80.0f}});
    auto s = constant(block, 0.0f);
    // Runs one block in "Comp" first, so the gate is switched on in a module that is already
    // running.
    runModule(*m, {}, s.left.data(), s.right.data(), block);
    m->setParameter(0, 3.0f);
    runModule(*m, {}, s.left.data(), s.right.data(), block);
    // Exact equality shows that the reading is clamped; a gain that merely passed near this value
    // wouldn't land on it.
    EXPECT_EQ(m->meterValue(0), -120.0f);
}

TEST(LinkedCompressors, DynaModeChangesAtTheNextBlock)
{
    // Mix 0 with 6 dB of output gain makes the mode audible. "Comp" leaves 0.25 unchanged, while
    // the gate applies the output gain to the dry path and gives about 0.499.
    auto m = prepared("dyna_430", {{6, 0.0f}, {5, 6.0f}});
    auto s = constant(block, 0.25f);
    runModule(*m, {}, s.left.data(), s.right.data(), block);
    EXPECT_EQ(s.left[10], 0.25f) << "comp with mix 0 leaves the audio alone";

    m->setParameter(0, 3.0f);
    ProcessContext held;
    held.hold = true;
    s = constant(block, 0.25f);
    runModule(*m, held, s.left.data(), s.right.data(), block);
    EXPECT_EQ(s.left[10], 0.25f) << "a held block keeps the mode";

    s = constant(block, 0.25f);
    runModule(*m, {}, s.left.data(), s.right.data(), block);
    EXPECT_FLOAT_EQ(s.left[10], 0.25f * std::pow(10.0f, 6.0f / 20.0f)) << "gate applies the output to the dry path";
}

TEST(LinkedCompressors, BroadcastGateThresholds)
{
    struct Threshold
    {
        float setting, db;
    };
    // From setting 1 upwards the threshold is -70 + 5 x (setting - 1) dB, so 2 gives -65 and 10
    // gives -25. Lower settings stay at -70.
    for (const auto& t : {Threshold{0.06f, -70.0f}, Threshold{0.5f, -70.0f}, Threshold{1.0f, -70.0f},
                          Threshold{2.0f, -65.0f}, Threshold{10.0f, -25.0f}})
        EXPECT_FLOAT_EQ(BroadcastComp::gateThresholdDb(t.setting), t.db) << t.setting;

    struct Case
    {
        float gate;
        double amplitudeDb;
        bool open;
    };
    // The gate opens 4 dB above its threshold.
    const Case cases[] = {
        {1.0f, -63.0, true}, {0.5f, -63.0, true}, {2.0f, -63.0, false}, {10.0f, -22.0, false}, {10.0f, -19.0, true},
    };
    for (const auto& c : cases)
    {
        const auto input = sine(48000, std::pow(10.0, c.amplitudeDb / 20.0));
        auto ungated = prepared("broadcast_comp", {});
        auto gated = prepared("broadcast_comp", {{3, c.gate}});
        // The ungated instance compresses and colours the sine in the same way, so the difference
        // in level is the gate's share alone.
        const auto reference = render(*ungated, input);
        const auto out = render(*gated, input);
        // Measures only the second half second, after the gate has finished opening or closing. A
        // closed gate lowers the signal by 30 dB and doesn't mute it.
        const double difference = rmsDb(out.left, 24000) - rmsDb(reference.left, 24000);
        if (c.open)
            EXPECT_NEAR(difference, 0.0, 0.1) << c.gate << " at " << c.amplitudeDb;
        else
            EXPECT_NEAR(difference, -30.0, 0.5) << c.gate << " at " << c.amplitudeDb;
    }

    // At 0.05 or less there is no gate at all.
    const auto input = sine(4800, 0.001);
    auto none = prepared("broadcast_comp", {});
    auto low = prepared("broadcast_comp", {{3, 0.05f}});
    // Compares sample for sample, because a gate that was running but open could match in level
    // and still alter the start.
    EXPECT_EQ(render(*low, input).left, render(*none, input).left);
}
