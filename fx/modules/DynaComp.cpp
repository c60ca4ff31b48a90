/*
 * Runs a compressor or limiter through the linked framework, or computes an expander or gate gain
 * itself. After the parameters are applied, process picks the path from the mode. The expander and
 * gate path splits the block into pieces, takes the louder channel's magnitude as detector signal,
 * turns it into one gain per sample and applies that to both channels. The mode and the smallest
 * gain go out through atomics, from which the meter picks its source. prepare has to come first,
 * since it sizes the buffers those pieces use.
 */
#include "fx/modules/DynaComp.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
// 25 ms .. 5 s over the "Release" control.
double releaseSeconds(float control)
{
    // Halfway, at 5, this gives the square root of 200 times 25 ms, about 0.35 s.
    return std::pow(200.0, std::clamp(static_cast<double>(control), 0.0, 10.0) / 10.0) * 0.025;
}
} // namespace

void DynaComp::configure(Settings& s) const
{
    const int mode = modeOf(live(0));
    s.threshold = std::clamp(static_cast<double>(live(1)), -40.0, 20.0) - 18.0;
    if (mode == limit)
    {
        // A slope of 0.99 is a 100:1 ratio; the ratio knob plays no part in this mode.
        s.slope = 0.99;
        s.knee = 0.0;
        s.attack = 5e-05;
    }
    else
    {
        // The lower clamp of 1 keeps the divisor away from zero and the slope from going negative:
        // 1 gives 0, 4 gives 0.75.
        s.slope = 1.0 - 1.0 / std::clamp(static_cast<double>(live(2)), 1.0, 20.0);
        s.knee = 3.0;
        s.attack = 0.0005;
    }
    s.detectorTime = 0.0003;
    s.detectorPower = 1.0;
    s.releaseFast = s.releaseSlow = releaseSeconds(live(3));
    s.fastShare = 1.0;
    s.inputGain = 1.0;
    s.outputGain = std::pow(10.0, std::clamp(static_cast<double>(live(5)), -20.0, 20.0) / 20.0);
    s.mix = std::clamp(live(6), 0.0f, 1.0f);
}

float DynaComp::meterValue(int meter) const
{
    // Uses the mode the audio thread last ran, not the live knob, so the reading belongs to the
    // gain that was applied.
    if (meter == 0 && appliedMode.load(std::memory_order_relaxed) > limit)
        return dynaReadingDb.load(std::memory_order_relaxed);
    return LinkedComp<7>::meterValue(meter);
}

float DynaComp::curvePoint(float inputDb) const
{
    // The framework's curve does not describe the expander or gate, so these modes report no gain
    // change.
    if (modeOf(live(0)) > limit)
        return 0.0f;
    return LinkedComp<7>::curvePoint(inputDb);
}

void DynaComp::prepare(double rate, int maxBlockSize)
{
    // The base goes first because preparedBlock() sizes the buffers below.
    LinkedComp<7>::prepare(rate, maxBlockSize);
    gate.prepare(rate);
    sidechainMagnitude.assign(static_cast<std::size_t>(preparedBlock()), 0.0f);
    gateGain.assign(static_cast<std::size_t>(preparedBlock()), 1.0f);
    sampleRateSeen = rate;
    // Forces the next expander or gate block to configure the gate again, even if its inputs have
    // not changed.
    gateConfigured = false;
    expanderEnvelope = 0.0f;
}

void DynaComp::reset()
{
    LinkedComp<7>::reset();
    gate.reset();
    expanderEnvelope = 0.0f;
    gateConfigured = false;
}

void DynaComp::process(float* left, float* right, int numSamples)
{
    applyParameters();
    const int mode = modeOf(applied(0));
    appliedMode.store(mode, std::memory_order_relaxed);
    if (mode < expand)
    {
        processBlock(left, right, numSamples);
        return;
    }
    expandOrGate(mode, left, right, numSamples);
}

void DynaComp::configureGate(int mode)
{
    // The gate is configured again only when one of these differs. The mode is among them because
    // it decides the hysteresis.
    const std::array<float, 5> inputs = {applied(0), applied(1), applied(2), applied(3), applied(4)};
    if (gateConfigured && inputs == gateInputs)
        return;
    gate.thresholdDb = std::clamp(applied(1), -40.0f, 20.0f) - 18.0f;
    gate.hysteresisDb = mode == gateMode ? 3.0f : 0.0f;
    gate.attackMs = 0.1f;
    gate.holdMs = 5.0f;
    gate.fastFallMs = 30.0f;
    gate.slowFallMs = 300.0f;
    gate.releaseMs = gate.releaseSlowMs = static_cast<float>(releaseSeconds(applied(3)) * 1000.0);
    gate.spreadLowDb = 5.0f;
    gate.spreadHighDb = 16.0f;
    gate.rangeDb = std::clamp(applied(4), -80.0f, 0.0f);
    gate.configure();
    if (context.change == ProcessContext::jump)
        gate.jumpToFloor();
    gateInputs = inputs;
    gateConfigured = true;
}

void DynaComp::expandOrGate(int mode, float* left, float* right, int numSamples)
{
    configureGate(mode);

    const float threshold = std::clamp(applied(1), -40.0f, 20.0f);
    const float ratio = std::clamp(applied(2), 1.0f, 20.0f);
    const float range = std::clamp(applied(4), -80.0f, 0.0f);
    // Per-sample factor that shrinks the envelope's distance to the signal to 1/e over the release
    // time. At 25 ms and 48 kHz that is exp(-1/1200), about 0.9992.
    const auto fall = static_cast<float>(std::exp(-1.0 / (releaseSeconds(applied(3)) * sampleRateSeen)));
    const float output = std::pow(10.0f, std::clamp(applied(5), -20.0f, 20.0f) / 20.0f);
    const float wet = std::clamp(applied(6), 0.0f, 1.0f);

    // Starts at unity, so a block without reduction reads 0 dB.
    float smallest = 1.0f;
    forEachPiece(numSamples, preparedBlock(),
                 [&](int offset, int count)
                 {
                     float* l = left + offset;
                     float* r = right + offset;
                     if (count > static_cast<int>(gateGain.size()))
                         return; // not prepared
                     // One detector value for both channels gives them the same gain, which keeps
                     // the stereo balance.
                     for (int i = 0; i < count; ++i)
                         sidechainMagnitude[static_cast<std::size_t>(i)] = std::max(std::fabs(l[i]), std::fabs(r[i]));

                     if (mode == gateMode)
                         gate.run(sidechainMagnitude.data(), gateGain.data(), count);
                     else
                     {
                         // Instant rise, exponential fall; below the threshold the gain
                         // falls by (ratio - 1) dB per dB, down to the range.
                         for (int i = 0; i < count; ++i)
                         {
                             const float s = sidechainMagnitude[static_cast<std::size_t>(i)];
                             float& e = expanderEnvelope;
                             e = s > e ? s : s + (e - s) * fall;
                             // The floor avoids the logarithm of zero during silence.
                             const float level = e > 1e-9f ? 20.0f * std::log10(e) : -180.0f;
                             // With threshold 0, ratio 3 and range -40, a level of -24 dB lies 6
                             // dB below -18 and gets -12 dB. At -48 dB the result would be -60, so
                             // the range holds it at -40.
                             const float db =
                                 std::max(std::min(0.0f, (level - (threshold - 18.0f)) * (ratio - 1.0f)), range);
                             gateGain[static_cast<std::size_t>(i)] = std::pow(10.0f, db / 20.0f);
                         }
                     }

                     for (int i = 0; i < count; ++i)
                     {
                         const float g = gateGain[static_cast<std::size_t>(i)];
                         smallest = std::min(smallest, g);
                         // With wet at 0.5 and g at 0.25, a sample keeps 0.125 + 0.5 = 0.625 of
                         // its level before the output gain.
                         l[i] = (l[i] * wet * g + l[i] * (1.0f - wet)) * output;
                         r[i] = (r[i] * wet * g + r[i] * (1.0f - wet)) * output;
                     }
                 });

    // 1e-6 is -120 dB, the same as the floor, so the two cases meet and a fully closed gate does
    // not take the logarithm of zero.
    dynaReadingDb.store(smallest <= 1e-6f ? readingFloorDb : 20.0f * std::log10(smallest), std::memory_order_relaxed);
}

std::unique_ptr<Module> makeDyna430()
{
    return std::make_unique<DynaComp>();
}
} // namespace halvek::fx
