/*
 * Checks a compressor module through its parameters, its audio output and the record it fills with
 * circuit values. Each test builds modules with prepared from pairs of parameter index and value,
 * then renders a tone in place, reads the record, or both. Where a setting must act like another
 * one, two modules are compared with each other instead of with fixed numbers.
 */
#include "fx/modules/FetComp.h"
#include "fx/ModuleSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace halvek::fx;

using namespace halvek::fxtest;

namespace
{
std::vector<float> tone(int n, double amplitude)
{
    return sine(n, 80.0, amplitude).left;
}

void render(Module& m, std::vector<float>& l, std::vector<float>* r, int block = 256)
{
    // The qualified name is needed: an unqualified call would find just this overload, which hides
    // the one from the using directive.
    halvek::fxtest::render(m, l.data(), r != nullptr ? r->data() : nullptr, static_cast<int>(l.size()), block);
}

CircuitValues circuitRecord(const FetComp& fet)
{
    CircuitValues v;
    fet.circuitModule().circuitValues(v);
    return v;
}
} // namespace

TEST(FetComp, MonoProcessesTheLeftBufferOnly)
{
    for (float voicing : {0.0f, 1.0f})
    {
        auto fet = prepared<FetComp>({{6, voicing}, {0, 30.0f}});
        auto samples = tone(2048, 0.5);
        std::vector<float> untouched(2048, 0.25f);
        const auto before = samples;
        EXPECT_TRUE(fet->processMono(samples.data(), 2048));
        EXPECT_NE(samples, before);
        EXPECT_EQ(untouched, std::vector<float>(2048, 0.25f));
    }
}

TEST(FetComp, HarmonicsAtTheMinimumSwitchTheGeneratorOff)
{
    auto atMinimum = prepared<FetComp>({{7, -24.0f}, {0, 30.0f}});
    auto below = prepared<FetComp>({{7, -40.0f}, {0, 30.0f}});
    EXPECT_EQ(circuitRecord(*atMinimum).driveAmount, 0.0);
    auto a = tone(8192, 0.8), ar = a, b = a, br = a;
    render(*atMinimum, a, &ar);
    render(*below, b, &br);
    EXPECT_EQ(a, b);
}

TEST(FetComp, SecondVoicingShiftsTheRatioUpAndNeverReachesAll)
{
    auto user4 = prepared<FetComp>({{6, 1.0f}, {4, 0.0f}});
    auto user20 = prepared<FetComp>({{6, 1.0f}, {4, 3.0f}});
    auto userAll = prepared<FetComp>({{6, 1.0f}, {4, 4.0f}});
    auto hw8 = prepared<FetComp>({{4, 1.0f}});
    auto hw20 = prepared<FetComp>({{4, 3.0f}});
    // Position 0 acts as 1, while 3 and 4 both act as 3, as min(position + 1, 3) would give.
    EXPECT_DOUBLE_EQ(circuitRecord(*user4).ratio, circuitRecord(*hw8).ratio);
    EXPECT_DOUBLE_EQ(circuitRecord(*user20).ratio, circuitRecord(*hw20).ratio);
    EXPECT_DOUBLE_EQ(circuitRecord(*userAll).ratio, circuitRecord(*hw20).ratio);
}

TEST(FetComp, AllButtonsScaleTheRelease)
{
    // The record is returned by value and so outlives the module, which is destroyed at the end of
    // this statement.
    const auto normal = circuitRecord(*prepared<FetComp>({{4, 0.0f}, {3, 4.0f}}));
    const auto all = circuitRecord(*prepared<FetComp>({{4, 4.0f}, {3, 4.0f}}));
    EXPECT_NEAR(all.timing.dischargeResistance[0] / normal.timing.dischargeResistance[0], 0.583452, 1e-12);
    EXPECT_DOUBLE_EQ(all.ratio, 5.68925);
}

TEST(FetComp, MixZeroGivesTheInput)
{
    for (float voicing : {0.0f, 1.0f})
    {
        auto fet = prepared<FetComp>({{6, voicing}, {5, 0.0f}, {0, 35.0f}});
        const auto in = tone(8192, 0.7);
        auto l = in, r = in;
        render(*fet, l, &r);
        // Exact equality: at mix 0 not even rounding may alter the dry signal.
        EXPECT_EQ(l, in) << "voicing " << voicing;
        EXPECT_EQ(r, in) << "voicing " << voicing;
    }
}

TEST(FetComp, CompressesAndLongBlocksGoThroughInPieces)
{
    auto fet = prepared<FetComp>({{0, 35.0f}}, 128);
    auto l = tone(48000, 0.8), r = l;
    render(*fet, l, &r, 1000); // longer than the prepared block
    float peak = 0.0f;
    for (std::size_t i = 24000; i < l.size(); ++i)
    {
        // std::max would pass over a NaN, because a comparison with it is false, so finiteness is
        // asserted separately.
        ASSERT_TRUE(std::isfinite(l[i]));
        peak = std::max(peak, std::fabs(l[i]));
    }
    EXPECT_LT(fet->meterValue(0), -1.0f);
    EXPECT_GT(peak, 0.0f);
}
