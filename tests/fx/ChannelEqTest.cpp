/*
 * Checks the channel equaliser at two levels: the plan it derives from the knob values, and the
 * sound it makes of noise, a sine or an impulse. Helpers turn settings given by parameter id into
 * a prepared module or a full set of knob values, taking positions and defaults from the
 * catalogue. Analog mode is on unless a test turns it off, and it brings both channel differences
 * and a soft clip. Tests that compare against exact filter curves therefore switch it off first.
 */
#include "fx/modules/ChannelEq.h"
#include "Response.h"
#include "fx/Catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>

using namespace halvek::fx;
using namespace halvek::fx::test;

namespace
{
constexpr double rate = 48000.0;

// An unknown id marks the test as failed but does not stop it, because ADD_FAILURE only records
// the failure.
int indexOf(const std::string& id)
{
    const auto& params = findModule("channel_eq")->params;
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].id == id)
            return static_cast<int>(i);
    ADD_FAILURE() << "no parameter " << id;
    return -1;
}

// Settings go in before prepare, and parameters not named keep the values a new module starts
// with. The block size of 512 is the longest block render() passes on.
std::unique_ptr<ChannelEq> channelEq(const std::map<std::string, float>& settings)
{
    auto eq = std::make_unique<ChannelEq>();
    for (const auto& [id, value] : settings)
        eq->setParameter(indexOf(id), value);
    eq->pendingReset = true;
    eq->prepare(rate, 512);
    return eq;
}

// ChannelEq::plan takes every knob at once, so the catalogue's defaults are laid down first and
// the named settings written over them.
std::array<float, ChannelEq::parameterCount> knobs(const std::map<std::string, float>& settings)
{
    std::array<float, ChannelEq::parameterCount> k{};
    const auto defaults = findModule("channel_eq")->defaults();
    std::copy(defaults.begin(), defaults.end(), k.begin());
    for (const auto& [id, value] : settings)
        k[static_cast<std::size_t>(indexOf(id))] = value;
    return k;
}

// The fixed seed gives the same samples on each run, so a failure can be repeated.
std::vector<float> noise(int n, float amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// Takes its inputs by value and processes the copies in place, so the caller still has the
// originals to compare with. Both channels must be equally long, as only the left one is measured.
std::pair<std::vector<float>, std::vector<float>> render(ChannelEq& eq, std::vector<float> left,
                                                         std::vector<float> right)
{
    const int n = static_cast<int>(left.size());
    // The last block may be shorter: 4800 samples make nine blocks of 512 and one of 192.
    for (int offset = 0; offset < n; offset += 512)
        runModule(eq, {}, left.data() + offset, right.data() + offset, std::min(512, n - offset));
    return {left, right};
}
} // namespace

// Noise within ±1 stays below the level where the soft clip starts to bend, so even analog mode
// must return each sample unchanged. Different seeds for the two channels would reveal a swap.
TEST(ChannelEq, FlatSettingsAreBitTransparent)
{
    for (float analog : {0.0f, 1.0f})
    {
        auto eq = channelEq({{"analog", analog}});
        const auto left = noise(4096, 1.0f, 1), right = noise(4096, 1.0f, 2);
        const auto [l, r] = render(*eq, left, right);
        EXPECT_EQ(l, left) << analog;
        EXPECT_EQ(r, right) << analog;
    }
}

TEST(ChannelEq, KnobsTranslateThroughTheMeasuredCurves)
{
    // Within 0.02 Hz of its minimum the knob switches the filter out.
    const auto hp = ChannelEq::plan(knobs({{"hpf", 20.01f}}));
    // 20.01 Hz is inside the 0.02 Hz margin and 20.03 Hz outside. The plan still carries a
    // translated frequency and Q while the filter is out.
    EXPECT_FALSE(hp.highPassOn);
    EXPECT_NEAR(hp.highPass.frequency, 18.674, 0.001);
    EXPECT_NEAR(hp.highPass.q, 0.9492, 0.0001);
    EXPECT_FALSE(ChannelEq::plan(knobs({{"hpf", 20.0f}})).highPassOn);
    EXPECT_TRUE(ChannelEq::plan(knobs({{"hpf", 20.03f}})).highPassOn);

    // Knob positions are not the filter's real values: 12 dB at 100 Hz is planned as about 12.91
    // dB at 198.75 Hz.
    const auto lowShelf = ChannelEq::plan(knobs({{"lf_gain", 12.0f}, {"lf_freq", 100.0f}}));
    EXPECT_EQ(lowShelf.low.type, MatchedBand::LowShelf);
    EXPECT_NEAR(lowShelf.low.gain, 12.91436, 1e-5);
    EXPECT_NEAR(lowShelf.low.frequency, 198.75, 0.01);

    const auto highShelf = ChannelEq::plan(knobs({{"hf_gain", 12.0f}, {"hf_freq", 8000.0f}}));
    EXPECT_NEAR(highShelf.high.gain, 11.5587, 1e-4);
    EXPECT_NEAR(highShelf.high.frequency, 3203.8, 0.1);
    EXPECT_NEAR(highShelf.secondShelf.frequency, 17947.0, 1.0);
    EXPECT_NEAR(highShelf.secondShelf.gain, -1.6201, 1e-4);

    const auto bell = ChannelEq::plan(knobs({{"hf_gain", 12.0f}, {"hf_bell", 1.0f}}));
    EXPECT_EQ(bell.high.type, MatchedBand::Bell);
    EXPECT_EQ(bell.secondShelf.gain, 0.0) << "the second shelf stays off under a bell";

    // The gain works as an on/off value here: 19985 Hz is 15 Hz from the top and gives 0, 10000 Hz
    // gives 1.
    const auto lowPass = ChannelEq::plan(knobs({{"lpf", 19985.0f}}));
    EXPECT_EQ(lowPass.lowPass.gain, 0.0) << "within 20 Hz of the top the filter is out";
    EXPECT_EQ(ChannelEq::plan(knobs({{"lpf", 10000.0f}})).lowPass.gain, 1.0);
}

TEST(ChannelEq, MeasuredResponsesOfTheTranslatedBands)
{
    // 18 dB per octave high-pass: second order at Q 0.887638 times first
    // order, both at 23.1051 Hz (a grid point of the curves).
    auto hp = channelEq({{"hpf", 34.6025f}, {"analog", 0.0f}});
    // The slope is read down to about 2.9 Hz, so the response has to be long: 65536 samples hold
    // nearly four cycles of that.
    const auto hpIr = moduleResponse(*hp, 65536).left;
    // At the corner the second-order part gives its Q in dB, about -1.04, and the first-order part
    // -3.01, together about -4.05 dB.
    EXPECT_NEAR(responseDb(hpIr, 23.1051, rate), 20.0 * std::log10(0.887638) - 3.0103, 0.02);
    // A quarter and an eighth of the corner frequency lie one octave apart, so their difference is
    // the slope itself.
    EXPECT_NEAR(responseDb(hpIr, 23.1051 / 4, rate) - responseDb(hpIr, 23.1051 / 8, rate), 18.0, 0.2);
    EXPECT_NEAR(responseDb(hpIr, 1000, rate), 0.0, 0.01);

    auto lowShelf = channelEq({{"lf_gain", 12.0f}, {"lf_freq", 100.0f}, {"analog", 0.0f}});
    const auto shelfIr = moduleResponse(*lowShelf, 32768).left;
    EXPECT_NEAR(responseDb(shelfIr, 2, rate), 12.914, 0.01);
    // A shelf reaches half its gain in dB at its own frequency, here about 6.46 dB.
    EXPECT_NEAR(responseDb(shelfIr, 198.75, rate), 12.914 / 2, 0.01);
    EXPECT_NEAR(responseDb(shelfIr, 15000, rate), 0.0, 0.01);

    // The cut is the mirror image of the boost.
    auto lowCut = channelEq({{"lf_gain", -12.0f}, {"lf_freq", 100.0f}, {"analog", 0.0f}});
    const auto cutIr = moduleResponse(*lowCut, 32768).left;
    for (double f : {20.0, 100.0, 198.75, 1000.0})
        EXPECT_NEAR(responseDb(cutIr, f, rate), -responseDb(shelfIr, f, rate), 1e-4) << f;

    auto highShelf = channelEq({{"hf_gain", 12.0f}, {"hf_freq", 8000.0f}, {"analog", 0.0f}});
    const auto highIr = moduleResponse(*highShelf, 32768).left;
    EXPECT_NEAR(responseDb(highIr, 3203.8, rate), 11.5587 / 2, 0.05);
    EXPECT_NEAR(responseDb(highIr, 20, rate), 0.0, 0.01);
}

// The first module leaves analog at its default, which is on. The difference at 1 kHz must exceed
// 0.05 dB, so mere rounding would not pass; with analog off both channels must match exactly.
TEST(ChannelEq, AnalogModeSetsTheChannelsApart)
{
    const std::map<std::string, float> setting{{"lmf_gain", 6.0f}, {"hpf", 80.0f}};
    auto analog = channelEq(setting);
    const auto a = moduleResponse(*analog, 16384);
    EXPECT_NE(a.left, a.right);
    EXPECT_GT(std::fabs(responseDb(a.left, 1000, rate) - responseDb(a.right, 1000, rate)), 0.05);

    auto plain = channelEq({{"lmf_gain", 6.0f}, {"hpf", 80.0f}, {"analog", 0.0f}});
    const auto p = moduleResponse(*plain, 16384);
    EXPECT_EQ(p.left, p.right);
}

TEST(ChannelEq, SoftClipBendsTowardsItsCeiling)
{
    auto eq = channelEq({});
    std::vector<float> left(4800), right(4800);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 2.0f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(i) / rate));
        // Peaks at 2000, far beyond the clip's range, to show the ceiling, while the left channel
        // peaks at 2 and shows the gentle start of the bend.
        right[i] = 1000.0f * left[i];
    }
    const auto [l, r] = render(*eq, left, right);
    float peakLeft = 0.0f, peakRight = 0.0f;
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        peakLeft = std::max(peakLeft, std::fabs(l[i]));
        peakRight = std::max(peakRight, std::fabs(r[i]));
        // Up to full scale the clip must not touch a sample, so equality is exact.
        if (std::fabs(left[i]) <= 1.0f)
        {
            ASSERT_EQ(l[i], left[i]) << i;
        }
        ASSERT_EQ(std::signbit(l[i]), std::signbit(left[i]));
    }
    EXPECT_GT(peakLeft, 1.5f);
    EXPECT_LT(peakLeft, 2.0f);
    // Nears the ceiling of 2.5 without passing it.
    EXPECT_LE(peakRight, 2.5f);
    EXPECT_GT(peakRight, 2.49f);

    auto clean = channelEq({{"analog", 0.0f}});
    const auto [cl, cr] = render(*clean, left, right);
    EXPECT_EQ(cl, left);
}

// The bands are set away from flat so that a changed curve would show. Voicing has no effect on
// the sound here; for old chains the upgrade in the catalogue turns it into Q values instead.
TEST(ChannelEq, BlackAndVoicingLeaveTheSoundAlone)
{
    const std::map<std::string, float> base{{"lf_gain", 5.0f}, {"hmf_gain", -4.0f}, {"hpf", 60.0f}};
    auto reference = channelEq(base);
    auto changed = channelEq(base);
    changed->setParameter(indexOf("black"), 1.0f);
    changed->setParameter(indexOf("voicing"), 1.0f);
    const auto a = moduleResponse(*reference, 4096), b = moduleResponse(*changed, 4096);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}
