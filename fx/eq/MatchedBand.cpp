/*
 * Filters a stereo block through one second-order section per channel, with coefficients that
 * follow ramped frequency, gain and Q. MatchedBand::set only moves the ramp targets; process
 * advances the ramps chunk by chunk and redesigns both sections when a value differs from the last
 * design. A redesign places poles and zeros for the band type, lets designMatched fit the
 * coefficients, and inverts the result for a cut. Filter state carries over between chunks and
 * redesigns, and is cleared by prepare or while the gain rests at zero.
 */
#include "fx/eq/MatchedBand.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvek::fx
{
void MatchedSection::processChannel(int channel, float* samples, int numSamples) noexcept
{
    // Transposed direct form II: s1 and s2 carry partial sums for the next outputs. s1 is updated
    // first because it needs the old s2.
    double& s1 = state[channel];
    double& s2 = state[2 + channel];
    for (int i = 0; i < numSamples; ++i)
    {
        const double u = samples[i];
        const double y = b0 * u + s1;
        s1 = b1 * u - a1 * y + s2;
        s2 = b2 * u - a2 * y;
        samples[i] = static_cast<float>(y);
    }
}

void MatchedSection::process(float* left, float* right, int numSamples) noexcept
{
    if (enabled == 0)
        return;
    processChannel(0, left, numSamples);
    processChannel(1, right, numSamples);
}

void MatchedSection::clear() noexcept
{
    std::fill(std::begin(state), std::end(state), 0.0);
}

double prototypeMagnitude(double f, double fz, double qz, double fp, double qp, double gain, bool lowPass)
{
    // Frequencies enter only as ratios, so Hz serve without the factor 2 pi. For the low-pass at f
    // = fp the result is qp squared.
    const double f2 = f * f;
    const double denominator = (fp * fp - f2) * (fp * fp - f2) + (fp * f / qp) * (fp * f / qp);
    if (lowPass)
        return fp * fp * fp * fp / denominator;
    const double numerator = (fz * fz - f2) * (fz * fz - f2) + (fz * f / qz) * (fz * f / qz);
    return gain * gain * numerator / denominator;
}

void designMatched(MatchedSection& section, double fz, double qz, double fp, double qp, double gain, double sampleRate,
                   bool lowPass)
{
    const double pi = std::numbers::pi;
    const double zeta = 0.5 / qp;
    const double w0 = 2.0 * pi * fp / sampleRate;
    const double e = std::exp(-zeta * w0);
    // A Q below 0.5 makes zeta exceed 1: the poles turn real and the cosine becomes a hyperbolic
    // one. At zeta = 1 both forms give 1.
    const double c =
        zeta <= 1.0 ? std::cos(std::sqrt(1.0 - zeta * zeta) * w0) : std::cosh(std::sqrt(zeta * zeta - 1.0) * w0);
    const double a1 = -2.0 * e * c;
    const double a2 = e * e;

    // The cap, 21600 Hz at 48000, keeps the match point off Nyquist, where phi0 and therefore the
    // divisor phi2 would be 0.
    const double fm = std::min(lowPass ? fp : std::sqrt(fz * fp), 0.45 * sampleRate);
    const double s = std::sin(pi * fm / sampleRate);
    const double phi1 = s * s;
    const double phi0 = 1.0 - phi1;
    const double phi2 = 4.0 * phi0 * phi1;

    // A0 and A1 are the squared denominator at 0 Hz and Nyquist. Multiplying by the wanted squared
    // magnitudes gives the numerator there, and B2 is then solved from the match frequency.
    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double atDc = lowPass ? 1.0 : gain * gain * (fz * fz * fz * fz) / (fp * fp * fp * fp);
    const double atNyquist = prototypeMagnitude(sampleRate / 2.0, fz, qz, fp, qp, gain, lowPass);
    const double atMatch = prototypeMagnitude(fm, fz, qz, fp, qp, gain, lowPass);

    const double B0 = A0 * atDc;
    const double B1 = A1 * atNyquist;
    const double B2 = (atMatch * (A0 * phi0 + A1 * phi1 - 4.0 * a2 * phi2) - B0 * phi0 - B1 * phi1) / phi2;

    // The roots of B0 and B1 are b0 + b1 + b2 and b0 - b1 + b2, so W is b0 + b2. With B2 = -4 b0
    // b2 this leaves a quadratic for b0; the clamp keeps its root real.
    const double W = (std::sqrt(B0) + std::sqrt(B1)) / 2.0;
    section.b0 = (W + std::sqrt(std::max(0.0, W * W + B2))) / 2.0;
    section.b1 = (std::sqrt(B0) - std::sqrt(B1)) / 2.0;
    section.b2 = -B2 / (4.0 * section.b0);
    section.a1 = a1;
    section.a2 = a2;
}

void MatchedBand::set(int newType, double frequencyHz, double gainDb, double newQ,
                      const ProcessContext& context) noexcept
{
    // Compared before type is overwritten; without this, resting ramps would keep the old type's
    // coefficients in use.
    if (newType != type)
        invalidateDesign();
    type = newType;
    // Limited before the logarithm, which has no finite value at zero or below.
    if (frequencyHz > 100000.0)
        frequencyHz = 100000.0;
    else if (frequencyHz < 10.0)
        frequencyHz = 10.0;
    const auto log2Frequency = static_cast<float>(std::log2(frequencyHz));
    const auto gainValue = static_cast<float>(gainDb);
    const auto qValue = static_cast<float>(std::max(newQ, 0.05));
    setBandRamps(frequency, gain, q, log2Frequency, gainValue, qValue, justPrepared != 0, context);
}

void MatchedBand::prepare(double rate) noexcept
{
    sampleRate = rate;
    frequency.prepare(rate);
    gain.prepare(rate);
    q.prepare(rate);
    // Until the first process call, set lands on its values at once instead of gliding from the
    // earlier ones.
    justPrepared = 1;
    invalidateDesign();
    clear();
}

void MatchedBand::clear() noexcept
{
    sections[0].clear();
    sections[1].clear();
}

void MatchedBand::redesign(int channel, float f, float g, float bandQ) noexcept
{
    auto& section = sections[channel];
    // The offset is added in octaves, so an offset of 1 doubles the frequency.
    const double w = std::exp2(static_cast<double>(f) + frequencyOffset[channel]);
    const double gc = static_cast<double>(g) + gainOffset[channel];
    const double A = std::pow(10.0, std::fabs(gc) / 40.0);
    const double qd = bandQ;
    switch (type)
    {
    case LowShelf:
        // The zero-to-pole frequency ratio is A, which gives A * A at 0 Hz and 1 far above. For 12
        // dB, A is about 1.995 and A * A about 3.98.
        designMatched(section, w * std::sqrt(A), qd, w / std::sqrt(A), qd, 1.0, sampleRate, false);
        break;
    case HighShelf:
        designMatched(section, w / std::sqrt(A), qd, w * std::sqrt(A), qd, A * A, sampleRate, false);
        break;
    case LowPass:
        designMatched(section, 0.0, 1.0, w, qd, 1.0, sampleRate, true);
        break;
    default:
        // Zeros and poles share w, so the peak there is the ratio of the two Q values, A * A.
        designMatched(section, w, qd / A, w, qd * A, 1.0, sampleRate, false);
        break;
    }
    section.enabled = 1;
    // A cut is the exact inverse of the boost of the same size.
    if (type != LowPass && gc < 0.0)
    {
        // Numerator and denominator trade places, divided by b0 so the leading denominator term
        // stays 1. The copies are needed because b1 and b2 are overwritten before a1 and a2 take
        // their old values.
        const double b0 = section.b0, b1 = section.b1, b2 = section.b2;
        section.b0 = 1.0 / b0;
        section.b1 = section.a1 / b0;
        section.b2 = section.a2 / b0;
        section.a1 = b1 / b0;
        section.a2 = b2 / b0;
    }
}

void MatchedBand::process(float* left, float* right, int numSamples) noexcept
{
    justPrepared = 0;
    // A ramp towards 0 dB runs to its end before the band drops out; after that the samples pass
    // unchanged.
    if (gain.target == 0.0f && gain.remaining == 0)
    {
        clear();
        invalidateDesign();
        return;
    }
    for (int offset = 0; offset < numSamples; offset += 16)
    {
        const int c = std::min(16, numSamples - offset);
        // Each chunk uses the values reached at its end: 40 samples run as 16, 16 and 8.
        const float f = frequency.advance(c);
        const float g = gain.advance(c);
        const float bandQ = q.advance(c);
        if (! (f == lastFrequency && g == lastGain && bandQ == lastQ))
        {
            lastFrequency = f;
            lastGain = g;
            lastQ = bandQ;
            redesign(0, f, g, bandQ);
            redesign(1, f, g, bandQ);
        }
        if (sections[0].enabled != 0)
            sections[0].processChannel(0, left + offset, c);
        if (sections[1].enabled != 0)
            sections[1].processChannel(1, right + offset, c);
    }
}
} // namespace halvek::fx
