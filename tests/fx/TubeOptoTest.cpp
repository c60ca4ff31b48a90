/*
 * Checks the optical compressor module in two ways: the circuit values it derives from its
 * parameters, and the sound it makes when rendering. valuesFor() sets parameters by index on an
 * unprepared module and reads the resulting record, while prepared() and render() go through the
 * shared test helpers to process whole buffers in place.
 */
#include "fx/ModuleSignals.h"
#include "fx/modules/OptoCompCircuit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace halvek::fx;

namespace
{
constexpr double rate = halvek::fxtest::testRate;

// Exposes the circuit record the module builds from its parameters.
CircuitValues valuesFor(std::initializer_list<std::pair<int, float>> params)
{
    OptoCompCircuit opto;
    for (auto [i, v] : params)
        opto.setParameter(i, v);
    CircuitValues v;
    opto.circuitValues(v);
    return v;
}

std::unique_ptr<OptoCompCircuit> prepared(std::initializer_list<std::pair<int, float>> params)
{
    return halvek::fxtest::prepared<OptoCompCircuit>(params);
}

// The length comes from the left buffer, so the right one must be at least as long.
void render(Module& m, std::vector<float>& l, std::vector<float>& r)
{
    halvek::fxtest::render(m, l.data(), r.data(), static_cast<int>(l.size()));
}
} // namespace

TEST(TubeOpto, EmphasisShelf)
{
    const auto off = valuesFor({{3, 0.0f}});
    EXPECT_DOUBLE_EQ(off.lowShelfHz, 991.57);
    EXPECT_DOUBLE_EQ(off.lowShelfDb, 2.7186);

    // At full setting the shelf turns from a small boost into a cut to half the amplitude, 20 *
    // log10(0.5) = -6.0206 dB, and its frequency drops.
    const auto full = valuesFor({{3, 100.0f}});
    EXPECT_NEAR(full.lowShelfDb, -6.0206, 1e-4);
    EXPECT_NEAR(full.lowShelfHz, 318.31, 0.01);
}

TEST(TubeOpto, GainAndThresholdMapping)
{
    struct Case
    {
        float gain;
        double db;
    };
    // outputGain is a linear factor, so it is converted to dB here: settings 0, 50 and 100 stand
    // for factors of 0.1, 1 and 10.
    for (const auto& c : {Case{0.0f, -20.0}, Case{50.0f, 0.0}, Case{100.0f, 20.0}})
        EXPECT_NEAR(20.0 * std::log10(valuesFor({{0, c.gain}}).outputGain), c.db, 1e-9) << c.gain;

    EXPECT_DOUBLE_EQ(valuesFor({{1, 40.0f}}).thresholdDb, -15.946);
    // One step up in parameter 1 lowers the threshold by 0.79167 dB.
    EXPECT_NEAR(valuesFor({{1, 41.0f}}).thresholdDb, -15.946 - 0.79167, 1e-12);
    EXPECT_DOUBLE_EQ(valuesFor({}).ratio, 1.50777);
    EXPECT_EQ(valuesFor({}).controlLaw, 2);
    EXPECT_EQ(valuesFor({}).gainLaw, 2);
}

TEST(TubeOpto, LevelsALoudSignalAndDecaysToSilence)
{
    auto opto = prepared({{1, 80.0f}});
    std::vector<float> l(48000), r(48000);
    for (std::size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = static_cast<float>(0.8 * std::sin(2.0 * M_PI * 300.0 * static_cast<double>(i) / rate));
    render(*opto, l, r);
    EXPECT_LT(opto->meterValue(0), -3.0f);
    float peak = 0.0f;
    // The first half is left out so that the gain reduction has time to build up; after it, the
    // 0.8 sine must stay below 0.6.
    for (std::size_t i = 24000; i < l.size(); ++i)
        peak = std::max(peak, std::fabs(l[i]));
    EXPECT_LT(peak, 0.6f);

    std::vector<float> zl(48000 * 2, 0.0f), zr(48000 * 2, 0.0f);
    render(*opto, zl, zr);
    EXPECT_LT(std::fabs(zl.back()), 1e-5f);
}

TEST(TubeOpto, MixZeroStillSaturates)
{
    auto opto = prepared({{2, 0.0f}});
    std::vector<float> l(4096, 0.9f), r(4096, 0.9f);
    render(*opto, l, r);
    // The DC blocker takes a constant input away; the dry share is not passed untouched.
    EXPECT_LT(std::fabs(l.back()), 0.9f);
}
