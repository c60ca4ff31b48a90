/*
 * Maps six controls onto the linked compressor's settings and shapes what it returns. process
 * applies pending parameters, compresses the block, then runs each channel through a cubic curve
 * and a DC blocker. The output gain comes before the shaper, so raising it also adds colour.
 */
#include "fx/modules/PhotoComp.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
void PhotoComp::configure(Settings& s) const
{
    s.feedback = 0.2;
    s.threshold = -6.0 - 3.4 * std::clamp(static_cast<double>(live(0)), 0.0, 10.0);
    // 1.5:1 to 10:1, exponential in the control.
    const double ratio = 1.5 * std::pow(6.666666666666667, std::clamp(static_cast<double>(live(1)), 0.0, 10.0) / 10.0);
    // The middle position 5 gives a ratio of 3.87 and a slope of 0.742.
    s.slope = 1.0 - 1.0 / ratio;
    s.knee = 10.0;
    s.detectorPower = 2.0;
    s.detectorTime = 0.001;
    // Exponential from 0.5 ms to 20 ms, with 3.2 ms in the middle.
    s.attack = std::pow(40.0, std::clamp(static_cast<double>(live(2)), 0.0, 10.0) / 10.0) * 0.0005;
    const double release = std::pow(40.0, std::clamp(static_cast<double>(live(3)), 0.0, 10.0) / 10.0) * 0.1;
    // release spans 0.1 to 4 s, so the fast part spans 15 ms to 0.6 s and the slow part 0.2 to 8
    // s.
    s.releaseFast = 0.15 * release;
    s.releaseSlow = 2.0 * release;
    s.fastShare = 0.6;
    s.releaseByDepth = 0.25;
    s.inputGain = 1.0;
    s.outputGain = std::pow(10.0, std::clamp(static_cast<double>(live(4)), -10.0, 20.0) / 20.0);
    s.mix = std::clamp(live(5), 0.0f, 1.0f);
}

void PhotoComp::prepare(double rate, int maxBlockSize)
{
    LinkedComp<6>::prepare(rate, maxBlockSize);
    dcBlocker.prepare(rate);
}

void PhotoComp::reset()
{
    LinkedComp<6>::reset();
    dcBlocker.clear();
}

void PhotoComp::process(float* left, float* right, int numSamples)
{
    applyParameters();
    processBlock(left, right, numSamples);
    for (int c = 0; c < 2; ++c)
    {
        float* channel = c == 0 ? left : right;
        for (int i = 0; i < numSamples; ++i)
        {
            // Within +-1.6 the cubic still rises; far beyond that its u^3 term would fold peaks
            // back.
            const float u = std::clamp(channel[i], -1.6f, 1.6f);
            channel[i] = dcBlocker.step(c, u + 0.035f * u * u - 0.03f * u * u * u);
        }
    }
}

std::unique_ptr<Module> makePhotoComp()
{
    return std::make_unique<PhotoComp>();
}
} // namespace halvek::fx
