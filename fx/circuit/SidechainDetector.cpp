/*
 * Turns a mix of input and feedback into a smoothed level in dB, one sample at a time. Settings
 * are copied first and then combined with samplePeriod into per-sample factors. The level step
 * reads both, so a change of settings needs the derivation before the next step, and its running
 * state lives entirely in the memories passed in.
 */
#include "fx/circuit/SidechainDetector.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
void SidechainDetector::setValues(const CircuitValues& v)
{
    feedbackWeight = v.feedbackWeight;
    highPassHz = v.highPassHz;
    highPassQ = v.highPassQ;
    lowShelfHz = v.lowShelfHz;
    lowShelfDb = v.lowShelfDb;
    highShelfHz = v.highShelfHz;
    highShelfDb = v.highShelfDb;
    detectorMode = v.detectorMode;
    detectorPower = v.detectorPower;
    detectorAttack = v.detectorAttack;
    detectorRelease = v.detectorRelease;
}

void SidechainDetector::deriveCoefficients()
{
    const double dt = samplePeriod;
    constexpr double twoPi = 2.0 * M_PI;
    highPassOn = highPassHz > 0.0;
    highPassCoef = highPassOn ? 1.0 - std::exp(-twoPi * dt * highPassHz) : 0.0;

    twoPole = highPassQ > 0.0;
    // tan prewarps the corner for the bilinear form; the cap at 0.49 of the rate stays clear of
    // Nyquist, where tan grows without bound.
    svfG = std::tan(M_PI * std::min(0.49, highPassHz * dt));
    svfDamping = 0.5 / std::max(0.05, highPassQ);
    svfNorm = 1.0 / (2.0 * svfDamping * svfG + 1.0 + svfG * svfG);

    lowShelfCoef = 1.0 - std::exp(-twoPi * dt * std::max(1.0, lowShelfHz));
    lowShelfGain = std::pow(10.0, lowShelfDb / 20.0) - 1.0;
    highShelfCoef = 1.0 - std::exp(-twoPi * dt * std::max(1.0, highShelfHz));
    highShelfGain = std::pow(10.0, highShelfDb / 20.0) - 1.0;

    attackCoef = detectorAttack > 0.0 ? 1.0 - std::exp(-dt / detectorAttack) : 1.0;
    releaseCoef = detectorRelease > 0.0 ? 1.0 - std::exp(-dt / detectorRelease) : 1.0;

    inputWeight = 1.0 - feedbackWeight;
    powerIsTwo = detectorPower == 2.0;
    // Dividing by the power undoes the exponent: a steady 0.1 at power 2 gives an envelope of 0.01
    // and 10 * log10(0.01) = -20 dB, the same as mode 1.
    powerDbScale = 20.0 / std::max(0.001, detectorPower);
}

double SidechainDetector::level(double x, double y, Memories& m) const
{
    double c = x * inputWeight + y * feedbackWeight;
    if (highPassOn)
    {
        if (twoPole)
        {
            // Solves the filter's feedback loop for the current sample, so no extra delay enters
            // it; s1 and s2 are the two integrator states.
            const double hp = (c - (svfG + 2.0 * svfDamping) * m.s1 - m.s2) * svfNorm;
            const double p = svfG * hp;
            const double bp = p + m.s1;
            m.s1 = bp + p;
            const double q = svfG * bp;
            m.s2 = m.s2 + 2.0 * q;
            c = hp;
        }
        else
        {
            m.highPass += (c - m.highPass) * highPassCoef;
            c -= m.highPass;
        }
    }
    m.lowShelf += (c - m.lowShelf) * lowShelfCoef;
    m.highShelf += (c - m.highShelf) * highShelfCoef;
    // Both one-poles above saw the same c, so the shelves act in parallel: one adds lows, the
    // other what its low-pass left over.
    c = c + m.lowShelf * lowShelfGain + (c - m.highShelf) * highShelfGain;

    double v;
    if (detectorMode == 1)
        v = std::fabs(c);
    else if (powerIsTwo)
        v = c * c;
    else
        v = c == 0.0 ? 0.0 : std::pow(std::fabs(c), detectorPower);

    // A rising value uses the attack, a falling or equal one the release. The 1e-12 below keeps
    // the logarithm finite on silence.
    m.envelope += (v - m.envelope) * (v > m.envelope ? attackCoef : releaseCoef);
    if (detectorMode == 1)
        return 20.0 * std::log10(m.envelope + 1e-12);
    return powerDbScale * std::log10(m.envelope + 1e-12);
}
} // namespace halvek::fx
