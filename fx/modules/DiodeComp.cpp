/*
 * Compresses a stereo block, limits it if the limiter is in, then bends the result with a
 * polynomial whose strength follows the measured gain reduction. A parameter change is stored in
 * the owner, then each stage gets a new count that makes it configure again from the owner's
 * values. The summed stage meters set the shaper's coefficients, so the stages have to run before
 * the colour loop. Preparing and resetting reach both stages and the DC blocker.
 */
#include "fx/modules/DiodeComp.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace halvek::fx
{
namespace
{
struct Recovery
{
    double releaseFast, releaseSlow, fastShare; // s, s, share
};

// The last two rows are program dependent: 60 % of the reduction releases
// fast, 40 % slowly.
constexpr std::array<Recovery, 6> compressorRecovery = {{
    {0.1, 0.1, 1.0},
    {0.4, 0.4, 1.0},
    {0.8, 0.8, 1.0},
    {1.5, 1.5, 1.0},
    {0.04, 2.0, 0.6},
    {0.15, 5.0, 0.6},
}};
// The first four rows release faster than the compressor's; the program-dependent rows are the
// same.
constexpr std::array<Recovery, 6> limiterRecovery = {{
    {0.05, 0.05, 1.0},
    {0.1, 0.1, 1.0},
    {0.2, 0.2, 1.0},
    {0.8, 0.8, 1.0},
    {0.04, 2.0, 0.6},
    {0.15, 5.0, 0.6},
}};
constexpr std::array<double, 5> ratios = {1.5, 2.0, 3.0, 4.0, 6.0};

constexpr float limitThresholdTop = 16.0f; // dB; reads as off
} // namespace

DiodeComp::Stage::Stage(const DiodeComp& ownerModule, Role stageRole)
    : LinkedComp<1>(std::array<float, 1>{0.0f}), owner(ownerModule), role(stageRole)
{
}

void DiodeComp::Stage::touch()
{
    // The stage's own parameter carries a count, not a knob value. fetch_add returns the old
    // count, so adding 1 gives this call's number, and the first touch stores 1 over the initial
    // 0.
    const int count = changeCount.fetch_add(1, std::memory_order_relaxed) + 1;
    setParameter(0, static_cast<float>(count));
}

void DiodeComp::Stage::configure(Settings& s) const
{
    const auto& p = owner.parameters;
    s.detectorPower = 1.0;
    s.detectorTime = 0.0005;
    s.inputGain = 1.0;
    s.outputGain = 1.0;
    if (role == compressor)
    {
        // Knob 0 stands for -18 dB inside the stage, so the range -20..10 becomes -38..-8 dB. The
        // limiter uses the same offset.
        s.threshold = std::clamp(static_cast<double>(p[0]), -20.0, 10.0) - 18.0;
        // The slope is the share of the overshoot that is removed: 4:1 gives 1 - 1/4 = 0.75.
        s.slope = 1.0 - 1.0 / ratios[static_cast<std::size_t>(choiceIndex(p[1], 4))];
        s.knee = 6.0;
        s.attack = 0.003;
        const auto& recovery = compressorRecovery[static_cast<std::size_t>(choiceIndex(p[2], 5))];
        s.releaseFast = recovery.releaseFast;
        s.releaseSlow = recovery.releaseSlow;
        s.fastShare = recovery.fastShare;
        s.mix = std::clamp(p[6], 0.0f, 1.0f);
    }
    else
    {
        s.threshold = std::clamp(static_cast<double>(p[3]), 4.0, 15.0) - 18.0;
        s.slope = 0.98; // 50:1
        s.knee = 1.0;
        s.attack = 0.002;
        const auto& recovery = limiterRecovery[static_cast<std::size_t>(choiceIndex(p[4], 5))];
        s.releaseFast = recovery.releaseFast;
        s.releaseSlow = recovery.releaseSlow;
        s.fastShare = recovery.fastShare;
        s.mix = 1.0f;
    }
}

DiodeComp::DiodeComp() = default;

bool DiodeComp::limiterIsOn(float limitThreshold)
{
    // The tolerance is 16 * 0.001 = 0.016 dB: 15.99 reads as off, while 15.98 still limits.
    return std::fabs(limitThreshold - limitThresholdTop) > limitThresholdTop * 0.001f;
}

void DiodeComp::setParameter(int index, float value)
{
    // Stored before the touches, because a stage that configures reads the owner's live values. In
    // the other order it could pick up the old value and see no later change.
    parameters.set(index, value);
    // Even for an index outside the list: the stages then configure again
    // from unchanged values, which is harmless.
    compStage.touch();
    limitStage.touch();
}

float DiodeComp::meterValue(int meter) const
{
    if (meter != 0)
        return 0.0f;
    return limitStage.meterValue(0) + compStage.meterValue(0);
}

float DiodeComp::curvePoint(float inputDb) const
{
    const float c = compStage.curvePoint(inputDb);
    if (! limiterIsOn(parameters[3]))
        return c;
    // The limiter sees the compressor's output, so its curve is read at the reduced level and the
    // two gains add in dB. With -10 dB in and c = -4, it is asked about -14 dB.
    return c + limitStage.curvePoint(inputDb + c);
}

void DiodeComp::prepare(double rate, int maxBlockSize)
{
    for (Stage* stage : {&compStage, &limitStage})
    {
        stage->pendingReset = true;
        stage->prepare(rate, maxBlockSize);
    }
    dcBlocker.prepare(rate);
}

void DiodeComp::reset()
{
    for (Stage* stage : {&compStage, &limitStage})
    {
        stage->pendingReset = true;
        stage->reset();
    }
    dcBlocker.clear();
}

void DiodeComp::processBypassed(float* left, float* right, int numSamples)
{
    compStage.processBypassed(left, right, numSamples);
    limitStage.processBypassed(left, right, numSamples);
}

void DiodeComp::process(float* left, float* right, int numSamples)
{
    if (parameters.takeChanges(context))
    {
        limiterOn = limiterIsOn(parameters[3]);
        // 0..20 dB becomes a linear gain of 1..10, kept until the next change.
        drive = std::pow(10.0f, std::clamp(parameters[5], 0.0f, 20.0f) / 20.0f);
    }

    // The stages run the way the engine runs a module, under this module's context.
    runModule(compStage, context, left, right, numSamples);
    if (limiterOn)
        runModule(limitStage, context, left, right, numSamples);
    else
        limitStage.processBypassed(left, right, 0); // a limiter that is out reduces nothing

    // The colour grows with the total reduction and stops growing at 18 dB.
    const float reduction = meterValue(0);
    // Read once after the stages have run and used for the whole block. At 6 dB of reduction k is
    // 0.5, which gives even = 0.021 and odd = 0.014.
    const float k = std::clamp(-reduction / 12.0f, 0.0f, 1.5f);
    const float even = 0.03f * k + 0.006f;
    const float odd = 0.02f * k + 0.004f;
    for (int c = 0; c < 2; ++c)
    {
        float* channel = c == 0 ? left : right;
        for (int i = 0; i < numSamples; ++i)
        {
            // Within ±1.6 the curve keeps rising even at the largest coefficients (0.051 and
            // 0.034), where its slope at -1.6 is still about 0.58. Louder input flattens instead
            // of folding back.
            const float u = std::clamp(drive * channel[i], -1.6f, 1.6f);
            // The squared term adds a constant offset to the signal, which the DC blocker takes
            // out, with separate history for each channel.
            channel[i] = dcBlocker.step(c, u + even * u * u - odd * u * u * u);
        }
    }
}

std::unique_ptr<Module> makeDiode609()
{
    return std::make_unique<DiodeComp>();
}
} // namespace halvek::fx
