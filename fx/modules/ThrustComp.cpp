/*
 * Turns the control values of a compressor into the settings its shared engine runs on, then adds
 * a light colour to the result. process() applies the parameters first, so the block is compressed
 * with current settings. Stepped controls select from the tables below, while continuous ones are
 * clamped to their range before use.
 */
#include "fx/modules/ThrustComp.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace halvek::fx
{
namespace
{
// last is the highest index of the table being read and must change with its length: 6 for the
// seven attacks, 2 for the three knees.
std::size_t step(float value, int last)
{
    return static_cast<std::size_t>(choiceIndex(value, last));
}

constexpr std::array<double, 3> thrustHighPass = {20.0, 45.0, 90.0};                   // Hz
constexpr std::array<double, 3> thrustShelfDb = {0.0, -5.0, -10.0};                    // dB below 400 Hz
constexpr std::array<double, 7> attacks = {3e-05, 1e-4, 3e-4, 1e-3, 3e-3, 0.01, 0.03}; // s
constexpr std::array<double, 7> ratios = {1.5, 2.0, 3.0, 4.0, 6.0, 10.0, 100.0};
constexpr std::array<double, 6> releases = {0.05, 0.1, 0.2, 0.5, 1.0, 2.0}; // s
constexpr std::array<double, 3> knees = {0.0, 6.0, 12.0};                   // dB
} // namespace

void ThrustComp::configure(Settings& s) const
{
    const auto thrust = step(live(5), 2);
    s.sidechainHighPass = thrustHighPass[thrust];
    s.sidechainShelfDb = thrustShelfDb[thrust];
    s.sidechainShelfFreq = 400.0;
    s.feedback = step(live(6), 1) == 1 ? 1.0 : 0.0;
    // The control's -20 to 10 becomes -38 to -8, with 0 landing on -18.
    s.threshold = std::clamp(static_cast<double>(live(0)), -20.0, 10.0) - 18.0;
    s.attack = attacks[step(live(1), 6)];
    // A ratio of 4 gives 0.75, and 100 gives 0.99, close to limiting.
    s.slope = 1.0 - 1.0 / ratios[step(live(2), 6)];
    // Both releases are equal, so the detector behaves as if it had one.
    s.releaseFast = s.releaseSlow = releases[step(live(3), 5)];
    s.fastShare = 1.0;
    s.knee = knees[step(live(4), 2)];
    s.detectorPower = 2.0;
    s.detectorTime = 0.0005;
    s.inputGain = 1.0;
    s.outputGain = std::pow(10.0, std::clamp(static_cast<double>(live(7)), -10.0, 20.0) / 20.0);
    s.mix = std::clamp(live(8), 0.0f, 1.0f);
}

void ThrustComp::process(float* left, float* right, int numSamples)
{
    applyParameters();
    processBlock(left, right, numSamples);
    for (float* channel : {left, right})
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = channel[i];
            // The square term makes the curve lopsided: 1 becomes 0.992 and -1 becomes -0.968. It
            // runs at every mix setting.
            channel[i] = x + 0.012f * x * x - 0.02f * x * x * x;
        }
}

std::unique_ptr<Module> makeThrustComp()
{
    return std::make_unique<ThrustComp>();
}
} // namespace halvek::fx
