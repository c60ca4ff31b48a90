/*
 * Maps stepped controls to compressor settings and runs a noise gate around the shared
 * compression. In each piece the gate measures the untouched input, the compressor then rewrites
 * the audio, and a fixed polynomial colour and the gate's gain finish it. The gate's gain is kept
 * in a buffer between its measurement and its use, so the buffers must match the prepared block
 * size.
 */
#include "fx/modules/BroadcastComp.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace halvek::fx
{
namespace
{
constexpr std::array<double, 5> ratios = {1.0, 2.0, 3.0, 5.0, 30.0};
// The last index into ratios; it also selects the narrower knee in configure.
constexpr int limitRatio = 4;
} // namespace

float BroadcastComp::gateThresholdDb(float setting)
{
    // A setting of 1 gives -70 dB and 10 gives -25 dB. Settings between gateOff and 1 act as 1.
    return std::clamp(setting, 1.0f, 10.0f) * 5.0f - 75.0f;
}

void BroadcastComp::configure(Settings& s) const
{
    // "Threshold" in dBm, 0 dBm sitting at -18 dB.
    s.threshold = std::clamp(static_cast<double>(live(0)), -8.0, 24.0) - 18.0;
    const int ratio = choiceIndex(live(1), limitRatio);
    // Ratio 1 gives slope 0, no compression; ratio 5 gives 0.8.
    s.slope = 1.0 - 1.0 / ratios[static_cast<std::size_t>(ratio)];
    s.knee = ratio == limitRatio ? 2.0 : 5.0;
    s.detectorTime = 0.0008;
    s.detectorPower = 1.0;
    s.attack = 0.002;
    // Each step doubles the time, from 0.1 s at position 0 to 3.2 s at 5. With fastShare at 1 the
    // slow part carries no reduction.
    s.releaseFast = s.releaseSlow = 0.1 * std::pow(2.0, choiceIndex(live(2), 5));
    s.fastShare = 1.0;
    s.inputGain = 1.0;
    s.outputGain = std::pow(10.0, std::clamp(static_cast<double>(live(4)), -10.0, 20.0) / 20.0);
    s.mix = std::clamp(live(5), 0.0f, 1.0f);
}

void BroadcastComp::prepare(double rate, int maxBlockSize)
{
    // Must come first: preparedBlock() sizes the buffers below and is set in here.
    LinkedComp<7>::prepare(rate, maxBlockSize);
    gate.prepare(rate);
    sidechainMagnitude.assign(static_cast<std::size_t>(preparedBlock()), 0.0f);
    gateGain.assign(static_cast<std::size_t>(preparedBlock()), 1.0f);
    // No setting that turns the gate on can equal -1, so the first gated block configures the
    // gate.
    gateThresholdSeen = -1.0f;
}

void BroadcastComp::reset()
{
    LinkedComp<7>::reset();
    gate.reset();
}

void BroadcastComp::process(float* left, float* right, int numSamples)
{
    const float threshold = live(3);
    const float attenuation = std::clamp(live(6), -50.0f, -20.0f);
    const bool gateOn = threshold > gateOff;
    // Reconfigures only on a change. While the gate is off the remembered pair stays put, so a
    // change made meanwhile is picked up when it is switched on.
    if (gateOn && (threshold != gateThresholdSeen || attenuation != gateAttenuationSeen))
    {
        gate.thresholdDb = gateThresholdDb(threshold);
        gate.hysteresisDb = 4.0f;
        gate.attackMs = 0.5f;
        gate.holdMs = 15.0f;
        gate.fastFallMs = 30.0f;
        gate.slowFallMs = 300.0f;
        gate.releaseMs = 40.0f;
        gate.releaseSlowMs = 400.0f;
        gate.spreadLowDb = 5.0f;
        gate.spreadHighDb = 16.0f;
        gate.rangeDb = attenuation;
        gate.configure();
        gateThresholdSeen = threshold;
        gateAttenuationSeen = attenuation;
    }

    applyParameters();

    float deepest = 0.0f;
    forEachPiece(numSamples, preparedBlock(),
                 [&](int offset, int count)
                 {
                     float* l = left + offset;
                     float* r = right + offset;
                     if (count > static_cast<int>(gateGain.size()))
                         return; // not prepared
                     // The gate listens to the input, before the compressor.
                     if (gateOn)
                     {
                         // Must precede compressPiece, which overwrites l and r. The louder
                         // channel decides, so both get the same gate gain.
                         for (int i = 0; i < count; ++i)
                             sidechainMagnitude[static_cast<std::size_t>(i)] =
                                 std::max(std::fabs(l[i]), std::fabs(r[i]));
                         gate.run(sidechainMagnitude.data(), gateGain.data(), count);
                     }
                     deepest = std::max(deepest, compressPiece(l, r, count));
                     for (float* channel : {l, r})
                         for (int i = 0; i < count; ++i)
                         {
                             const float x = channel[i];
                             // The squared term has the same sign for both polarities, so 0.5
                             // becomes 0.50125 but -0.5 becomes -0.49125. The colour follows the
                             // dry/wet mix, so it is heard even at mix 0.
                             float y = x + 0.02f * x * x - 0.03f * x * x * x;
                             if (gateOn)
                                 y *= gateGain[static_cast<std::size_t>(i)];
                             channel[i] = y;
                         }
                 });
    finishBlock(deepest);
}

std::unique_ptr<Module> makeBroadcastComp()
{
    return std::make_unique<BroadcastComp>();
}
} // namespace halvek::fx
