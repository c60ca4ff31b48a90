/*
 * Turns five live parameters into settings for the linked compressor and colours its result. A
 * block first picks up parameter changes, then runs the shared compressor in place, then sends
 * each sample through a cubic shaper and a DC blocker. The blocker carries state from block to
 * block, so prepare and reset must reach it as well as the base class.
 */
#include "fx/modules/VariMu.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace halvek::fx
{
namespace
{
struct TimeConstant
{
    double attack, releaseFast, releaseSlow, fastShare; // s, s, s, share
};

// The last two positions release program-dependently: a fast part and a 10 s part.
constexpr std::array<TimeConstant, 6> timeConstants = {{
    {0.0002, 0.3, 0.3, 1.0},
    {0.0002, 0.8, 0.8, 1.0},
    {0.0004, 2.0, 2.0, 1.0},
    {0.0008, 5.0, 5.0, 1.0},
    {0.0002, 2.0, 10.0, 0.6},
    {0.0004, 0.3, 10.0, 0.5},
}};
} // namespace

void VariMu::configure(Settings& s) const
{
    // A higher setting compresses more: 0 puts the threshold at -6, 10 at -36.
    s.threshold = -6.0 - 3.0 * std::clamp(static_cast<double>(live(1)), 0.0, 10.0);
    s.slope = 0.55;
    s.knee = 18.0;
    s.curve = -0.6;
    s.detectorPower = 2.0;
    s.detectorTime = 0.001;
    const auto& time = timeConstants[static_cast<std::size_t>(choiceIndex(live(2), 5))];
    s.attack = time.attack;
    s.releaseFast = time.releaseFast;
    s.releaseSlow = time.releaseSlow;
    s.fastShare = time.fastShare;
    s.inputGain = std::pow(10.0, std::clamp(static_cast<double>(live(0)), -10.0, 20.0) / 20.0);
    s.outputGain = std::pow(10.0, std::clamp(static_cast<double>(live(3)), -20.0, 10.0) / 20.0);
    s.mix = std::clamp(live(4), 0.0f, 1.0f);
}

void VariMu::prepare(double rate, int maxBlockSize)
{
    LinkedComp<5>::prepare(rate, maxBlockSize);
    dcBlocker.prepare(rate);
}

void VariMu::reset()
{
    LinkedComp<5>::reset();
    dcBlocker.clear();
}

void VariMu::process(float* left, float* right, int numSamples)
{
    applyParameters();
    processBlock(left, right, numSamples);

    // The shaper works on the signal before the output gain, so "Output" sets
    // the level without changing the colour.
    const float o = std::pow(10.0f, std::clamp(applied(3), -20.0f, 10.0f) / 20.0f);
    for (int c = 0; c < 2; ++c)
    {
        float* channel = c == 0 ? left : right;
        for (int i = 0; i < numSamples; ++i)
        {
            // The clamp on the output parameter keeps o at 0.1 or more, so this never divides by
            // zero.
            const float u = std::clamp(channel[i] / o, -shaperLimit, shaperLimit);
            // The squared term is never negative and so adds an offset, which the DC blocker then
            // removes. At u = 1 the bracket gives 1 + 0.06 - 0.03 = 1.03.
            const float shaped = (u + 0.06f * u * u - 0.03f * u * u * u) * o;
            channel[i] = dcBlocker.step(c, shaped);
        }
    }
}

std::unique_ptr<Module> makeVariMu()
{
    return std::make_unique<VariMu>();
}
} // namespace halvek::fx
