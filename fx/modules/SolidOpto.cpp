/*
 * Supplies the settings of a feedback compressor with fixed timing; OptoComp does the processing
 * and the colour.
 */
#include "fx/modules/SolidOpto.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
// The even weight is 0, so the colour is x - 0.02 x^3: an input of 1 leaves as 0.98.
SolidOpto::SolidOpto() : OptoComp<4>("solid_opto", {0.0015, 0.05, 0.9, 3.0, 12.0}, 0.0f, 0.02f) {}

void SolidOpto::configure(Settings& s) const
{
    s.feedback = 1.0;
    s.threshold = -6.0 - 0.36 * std::clamp(static_cast<double>(live(1)), 0.0, 100.0);
    const bool limit = live(2) > 0.5f;
    // Compressing at 3:1 gives a slope of 0.667, limiting at 12:1 gives 0.917, and limiting also
    // halves the knee.
    s.slope = 1.0 - 1.0 / (limit ? timing[4] : timing[3]);
    s.knee = limit ? 6.0 : 12.0;
    s.detectorPower = 2.0;
    s.detectorTime = 0.003;
    s.attack = timing[0];
    s.releaseFast = timing[1];
    s.releaseSlow = timing[2];
    s.fastShare = 0.55;
    s.releaseByDepth = 0.4;
    s.inputGain = 1.0;
    // "Gain" 50 is 0 dB; the range is -20 .. +20 dB.
    s.outputGain = std::pow(10.0, (std::clamp(static_cast<double>(live(0)), 0.0, 100.0) - 50.0) * 0.4 / 20.0);
    s.mix = std::clamp(live(3), 0.0f, 1.0f);
}

std::unique_ptr<Module> makeSolidOpto()
{
    return std::make_unique<SolidOpto>();
}
} // namespace halvek::fx
