/*
 * Maps the five live parameters onto the linked compressor's settings; the base class does all the
 * signal processing.
 */
#include "fx/modules/VcaComp.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
void VcaComp::configure(Settings& s) const
{
    s.threshold = std::clamp(static_cast<double>(live(0)), -40.0, 20.0) - 18.0;
    // A ratio of 4 gives a slope of 1 - 1/4 = 0.75, and 1 gives 0, which is no reduction.
    s.slope = 1.0 - 1.0 / std::clamp(static_cast<double>(live(1)), 1.0, 20.0);
    s.knee = live(3) > 0.5f ? 12.0 : 0.0;
    s.detectorPower = 2.0;
    s.detectorTime = 0.012;
    s.attack = 0.015;
    s.attackByDepth = -1.0;
    s.releaseFast = 0.06;
    s.releaseSlow = 0.06;
    s.fastShare = 1.0;
    s.inputGain = 1.0;
    s.outputGain = std::pow(10.0, std::clamp(static_cast<double>(live(2)), -20.0, 20.0) / 20.0);
    s.mix = std::clamp(live(4), 0.0f, 1.0f);
}

std::unique_ptr<Module> makeVca160()
{
    return std::make_unique<VcaComp>();
}
} // namespace halvek::fx
