/*
 * Maps nine knobs to the settings of a linked compressor with a fixed threshold, then optionally
 * distorts its output. Parameters are applied first, the gain chain runs next, and the distortion
 * works in place on what it leaves.
 */
#include "fx/modules/DistComp.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace halvek::fx
{
namespace
{
constexpr std::array<double, 8> ratios = {1.0, 2.0, 3.0, 4.0, 6.0, 10.0, 20.0, 1000.0};
}

void DistComp::configure(Settings& s) const
{
    const int ratio = choiceIndex(live(4), nukeRatio);
    // 4:1 gives a slope of 0.75, 1:1 gives 0 and so no reduction, and the last entry gives 0.999.
    s.slope = 1.0 - 1.0 / ratios[static_cast<std::size_t>(ratio)];
    s.threshold = -18.0;
    s.curve = 0.0;
    s.knee = ratio == nukeRatio ? 0.0 : 4.0;
    s.detectorPower = ratio == nukeRatio ? 1.0 : 2.0;
    s.detectorTime = 0.0005;
    // Exponential sweeps: attack runs from 50 µs to 30 ms with about 1.2 ms at 5, and release from
    // 50 ms to 3.5 s.
    s.attack = std::pow(600.0, std::clamp(static_cast<double>(live(1)), 0.0, 10.0) / 10.0) * 5e-05;
    const double release = std::pow(70.0, std::clamp(static_cast<double>(live(2)), 0.0, 10.0) / 10.0) * 0.05;
    s.releaseFast = release;
    s.releaseSlow = 2.5 * release;
    s.fastShare = 0.7;
    s.sidechainHighPass = live(5) > 0.5f ? 100.0 : 20.0;
    s.sidechainShelfFreq = 3000.0;
    s.sidechainShelfDb = live(6) > 0.5f ? -10.0 : 0.0;
    // Knob 20 is unity. The threshold stays at -18 dB, so turning this up is what drives more
    // signal over it.
    s.inputGain = std::pow(10.0, (static_cast<double>(live(0)) - 20.0) / 20.0);
    s.outputGain = std::pow(10.0, static_cast<double>(live(3)) / 20.0);
    s.mix = std::clamp(live(8), 0.0f, 1.0f);
}

void DistComp::prepare(double rate, int maxBlockSize)
{
    LinkedComp<9>::prepare(rate, maxBlockSize);
    dcBlocker.prepare(rate);
}

void DistComp::process(float* left, float* right, int numSamples)
{
    applyParameters();
    processBlock(left, right, numSamples);

    const long audio = std::lround(applied(7));
    if (audio == 0)
        return;
    for (int c = 0; c < 2; ++c)
    {
        float* channel = c == 0 ? left : right;
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = channel[i];
            // Squaring adds an offset, hence the blocker in this mode alone.
            if (audio == 1)
                channel[i] = dcBlocker.step(c, x + 0.12f * x * x);
            else
            {
                // The cubic turns over near 1.67, so clamping at 1.5 keeps it rising.
                const float u = std::clamp(x, -1.5f, 1.5f);
                channel[i] = u - 0.12f * u * u * u;
            }
        }
    }
}

std::unique_ptr<Module> makeDistComp()
{
    return std::make_unique<DistComp>();
}
} // namespace halvek::fx
