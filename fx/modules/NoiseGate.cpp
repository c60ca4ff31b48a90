/*
 * Turns each side-chain magnitude into one gate gain. Two envelopes follow the same input: the
 * fast one opens and closes the gate, and the ratio of slow to fast picks the release speed. run
 * then moves the gain towards 1, its held value or the smoothed floor. Changed settings act only
 * after configure, which leaves the envelopes and the gain running.
 */
#include "fx/modules/NoiseGate.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
float dbToGain(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// One envelope with instant rise, a hold and an exponential fall.
void follow(float& envelope, int& holdLeft, float s, float fallCoef, int holdSamples)
{
    // A value equal to the envelope also re-arms the hold, so a steady level does not start to
    // fall.
    if (envelope <= s)
    {
        envelope = s;
        holdLeft = holdSamples;
    }
    else if (holdLeft <= 0)
    {
        envelope += (s - envelope) * fallCoef;
        if (envelope < 1e-12f)
            envelope = 0.0f;
    }
    else
        --holdLeft;
}
} // namespace

void NoiseGate::prepare(double rate)
{
    sampleRate = rate;
    fastEnv = slowEnv = 0.0f;
    fastEnvHold = slowEnvHold = 0;
    configure();
    // Has to follow configure, which derives floor; before it, the smoothing would start from the
    // previous setting.
    floorSmoothed = floor;
    open = false;
    gain = 0.0f;
    settled = false;
}

void NoiseGate::configure()
{
    const auto fs = static_cast<float>(sampleRate);
    closeLevel = dbToGain(thresholdDb);
    // At -40 dB with 7 dB of hysteresis the gate opens above 0.0224 and closes below 0.01; in
    // between it keeps its state.
    openLevel = dbToGain(thresholdDb + std::max(0.0f, hysteresisDb));
    attackInstant = attackMs <= 0.0f;
    attackCoef = attackInstant ? 1.0f : 1.0f - std::exp(-1.0f / (attackMs * 0.001f * fs));
    holdSamples = static_cast<int>(holdMs * 0.001f * fs);
    const float r1 = std::max(0.1f, releaseMs);
    // Unlike attackCoef and the fall coefficients, the release pair is the fraction kept per
    // sample, so run applies 1 - f.
    releaseCoef = std::exp(-1.0f / (r1 * 0.001f * fs));
    const float r2 = std::max(r1, releaseSlowMs);
    releaseSlowCoef = std::exp(-1.0f / (r2 * 0.001f * fs));
    spreadLow = dbToGain(spreadLowDb);
    // The 0.001 margin keeps the divisor in run above zero when both spreads coincide.
    spreadHigh = std::max(dbToGain(spreadHighDb), spreadLow + 0.001f);
    floor = rangeDb <= -200.0f ? 0.0f : dbToGain(std::min(0.0f, rangeDb));
    floorCoef = 1.0f - std::exp(-1.0f / (0.01f * fs));
    fastFallCoef = 1.0f - std::exp(-1.0f / (std::max(0.1f, fastFallMs) * 0.001f * fs));
    slowFallCoef = 1.0f - std::exp(-1.0f / (std::max(0.1f, slowFallMs) * 0.001f * fs));
    envHoldSamples = static_cast<int>(std::max(0.0f, holdMs) * 0.001f * fs);
}

void NoiseGate::reset()
{
    floorSmoothed = floor;
    fastEnv = slowEnv = 0.0f;
    fastEnvHold = slowEnvHold = 0;
    open = false;
    gain = 0.0f;
    settled = false;
}

void NoiseGate::run(const float* magnitude, float* gains, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float s = magnitude[i];
        follow(fastEnv, fastEnvHold, s, fastFallCoef, envHoldSamples);
        follow(slowEnv, slowEnvHold, s, slowFallCoef, envHoldSamples);

        if (open && fastEnv < closeLevel)
            open = false;
        else if (! open && fastEnv > openLevel)
            open = true;

        floorSmoothed += (floor - floorSmoothed) * floorCoef;

        float target;
        bool atFloor = false;
        if (open)
        {
            target = 1.0f;
            holdCount = holdSamples;
            settled = false;
        }
        else if (holdCount > 0)
        {
            target = gain;
            --holdCount;
        }
        else
        {
            target = floorSmoothed;
            atFloor = true;
        }

        // Once settled, the gain tracks floor moves directly, without attack or release, until the
        // gate opens again.
        if (settled && atFloor)
        {
            gain = floorSmoothed;
            gains[i] = gain;
            continue;
        }

        if (target > gain)
            gain = attackInstant ? target : gain + (target - gain) * attackCoef;
        else
        {
            // Fast release right after the level dropped (slow envelope far
            // above the fast one), slow release as the two meet.
            const float spread = std::max(1.0f, slowEnv / std::max(1e-12f, fastEnv));
            // The default 5 and 16 dB are ratios of 1.778 and 6.310, so a spread of 4 gives k =
            // 0.49, about midway between slow and fast release.
            const float k = std::clamp((spread - spreadLow) / (spreadHigh - spreadLow), 0.0f, 1.0f);
            const float f = releaseSlowCoef + (releaseCoef - releaseSlowCoef) * k;
            gain += (target - gain) * (1.0f - f);
            if (gain < 1e-7f && target <= 1e-7f)
                gain = target;
        }

        // With a floor of 0.1 the gain counts as settled below 0.101001.
        if (atFloor && floorSmoothed * 0.01f + 1e-6f > gain - floorSmoothed)
            settled = true;

        gains[i] = gain;
    }
}
} // namespace halvek::fx
