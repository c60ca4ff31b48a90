/*
 * Turns detector samples into smoothed gain reduction, one sample at a time. Each sample is
 * blended with the previous gained one, measured as a level in dB, mapped through a static gain
 * law and then smoothed over time. The filter and smoothing states carry over between calls, so a
 * later block continues where the last one ended. The sample rate must be set before running,
 * since the time constants are derived from the sample period.
 */
#include "fx/linked/CompressorCore.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvek::fx
{
void LevelDetector::setSettings(const CompressorHeader& header)
{
    highPass = header.sidechainHighPass;
    shelfFreq = header.sidechainShelfFreq;
    shelfDb = header.sidechainShelfDb;
    power = header.detectorPower;
    time = header.detectorTime;
    // The period is 0 until a rate is set; setSampleRate then computes the coefficients from the
    // values stored here.
    if (period > 0.0)
        updateCoefficients();
}

void LevelDetector::setSampleRate(double sampleRate)
{
    period = 1.0 / sampleRate;
    updateCoefficients();
}

void LevelDetector::updateCoefficients()
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    highPassCoeff = 1.0 - std::exp(-twoPi * highPass * period);
    shelfCoeff = 1.0 - std::exp(-twoPi * shelfFreq * period);
    shelfGain = std::pow(10.0, shelfDb / 20.0);
    levelCoeff = 1.0 - std::exp(-period / time);
}

void LevelDetector::clear()
{
    highPassState = 0.0;
    shelfState = 0.0;
    level = 0.0;
}

double LevelDetector::step(double d)
{
    highPassState += (d - highPassState) * highPassCoeff;
    const double h = d - highPassState;
    shelfState += (h - shelfState) * shelfCoeff;
    // shelfState is the low-passed h, so adding shelfGain - 1 times it scales the lows by
    // shelfGain and leaves the highs alone. At 0 dB nothing is added.
    const double s = h + (shelfGain - 1.0) * shelfState;

    double v;
    if (power == 1.0)
        v = std::fabs(s);
    else if (power == 2.0)
        v = s * s;
    else
        v = std::pow(std::fabs(s), power);

    level += (v - level) * levelCoeff;
    // Dividing by power undoes the exponent: a steady magnitude of 0.1 at power 2 gives level 0.01
    // and reads -20 dB. The 1e-12 keeps the logarithm finite in silence.
    return (20.0 / power) * std::log10(level + 1e-12);
}

double GainComputer::gain(double levelDb) const
{
    const double x = levelDb - threshold;
    double g = 0.0;
    // Compared as 2x against the knee so a knee of 0 is a hard corner with no division.
    if (knee <= 2.0 * x)
        g = -slope * x;
    else if (2.0 * x > -knee)
        g = -slope * (x + knee / 2.0) * (x + knee / 2.0) / (2.0 * knee);
    // The branches meet at the knee's edge: with slope 0.75, knee 6 and x = 3, both give -2.25 dB.
    // A positive curve can push the sum above 0, hence the cap below.
    const double c = g + curve * g * g / 24.0;
    return std::min(c, 0.0);
}

void GainSmoother::setSettings(const CompressorHeader& header)
{
    attack = header.attack;
    releaseFast = header.releaseFast;
    releaseSlow = header.releaseSlow;
    fastShare = header.fastShare;
    attackByDepth = header.attackByDepth;
    releaseByDepth = header.releaseByDepth;
}

void GainSmoother::setSampleRate(double sampleRate)
{
    period = 1.0 / sampleRate;
    // The keys track depth only, so a new period would go unnoticed without this.
    invalidate();
}

void GainSmoother::invalidate()
{
    attackKey = notANumber;
    releaseKey = notANumber;
}

void GainSmoother::clear()
{
    fast = 0.0;
    slow = 0.0;
    total = 0.0;
}

double GainSmoother::step(double target)
{
    // A NaN cache never compares equal, so the first step computes the coefficient.
    const double aKey = 0.1 * attackByDepth * total;
    if (aKey != attackKey)
    {
        attackKey = aKey;
        // The previous step's reduction stretches the time: attackByDepth 1 at 10 dB gives a key
        // of 1, so about 2.72 times the attack.
        attackCoeff = std::exp(-period / (std::exp(aKey) * attack));
    }

    double fastCoeff = attackCoeff, slowCoeff = attackCoeff;
    // The direction is judged on the sum, so both parts attack or release together. An equal
    // target takes the release path.
    if (! (target > fast + slow))
    {
        const double rKey = 0.1 * releaseByDepth * total;
        if (rKey != releaseKey)
        {
            releaseKey = rKey;
            releaseFastCoeff = std::exp(-period / (std::exp(rKey) * releaseFast));
            releaseSlowCoeff = std::exp(-period / (std::exp(rKey) * releaseSlow));
        }
        fastCoeff = releaseFastCoeff;
        slowCoeff = releaseSlowCoeff;
    }

    const double t = std::clamp(fastShare, 0.0, 1.0);
    // Each part heads for its own share of the target: a share of 0.25 and a target of 8 dB settle
    // at 2 and 6.
    fast = (fast - t * target) * fastCoeff + t * target;
    slow = (slow - (1.0 - t) * target) * slowCoeff + (1.0 - t) * target;
    total = fast + slow;
    return total;
}

void CompressorCore::prepare(double rate)
{
    sampleRate = rate;
    detector.setSampleRate(rate);
    detector.clear();
    smoother.setSampleRate(rate);
    smoother.clear();
    applySettings();
    reset();
}

void CompressorCore::reset()
{
    detector.clear();
    smoother.clear();
    feedbackSample = 0.0;
}

void CompressorCore::applySettings()
{
    detector.setSettings(header);
    smoother.setSettings(header);
    if (isPrepared())
        smoother.invalidate();
    gainComputer.threshold = header.threshold;
    gainComputer.slope = header.slope;
    gainComputer.knee = header.knee;
    gainComputer.curve = header.curve;
}

void CompressorCore::run(const double* detectorSignal, double* gainDb, int n)
{
    const double feedback = header.feedback;
    for (int i = 0; i < n; ++i)
    {
        const double x = detectorSignal[i];
        const double d = (1.0 - feedback) * x + feedback * feedbackSample;
        const double levelDb = detector.step(d);
        const double g = gainComputer.gain(levelDb);
        const double r = smoother.step(-g);
        // The feedback is the detector input after gain, one sample late, which breaks the loop.
        // At feedback 0 it has no weight, so the costly power is skipped.
        if (feedback != 0.0)
            feedbackSample = std::pow(10.0, -r / 20.0) * x;
        gainDb[i] = r;
    }
}
} // namespace halvek::fx
