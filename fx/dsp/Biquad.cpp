/*
 * Designs second-order filters from type, frequency, gain and Q, and runs one such filter over a
 * stereo block. Coefficients are computed in double and rounded to float at the end, with a0
 * divided out so that the inner loop needs no division. Designing leaves the delay memories alone,
 * so a filter can be retuned between blocks and carry on from its state.
 */
#include "fx/dsp/Biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvek::fx
{
BiquadCoefficients designBiquad(const BiquadSpec& spec, double sampleRate)
{
    // A is the square root of the linear gain, because numerator and denominator each supply one
    // factor of it. At +6 dB A is 1.413, and the low shelf's gain at DC comes to A * A = 1.995.
    const double A = std::pow(10.0, static_cast<double>(spec.gainDb) / 40.0);
    const double w0 = 2.0 * std::numbers::pi * static_cast<double>(spec.frequency) / sampleRate;
    const double cs = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * std::max(static_cast<double>(spec.q), 0.0001));
    const double rootA = 2.0 * std::sqrt(A) * alpha;

    double b0, b1, b2, a0, a1, a2;
    switch (spec.type)
    {
    case lowShelf:
        b0 = A * ((A + 1) - (A - 1) * cs + rootA);
        b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - rootA);
        a0 = (A + 1) + (A - 1) * cs + rootA;
        a1 = -2 * ((A - 1) + (A + 1) * cs);
        a2 = (A + 1) + (A - 1) * cs - rootA;
        break;
    case highShelf:
        b0 = A * ((A + 1) + (A - 1) * cs + rootA);
        b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - rootA);
        a0 = (A + 1) - (A - 1) * cs + rootA;
        a1 = 2 * ((A - 1) - (A + 1) * cs);
        a2 = (A + 1) - (A - 1) * cs - rootA;
        break;
    case highPass:
        // The three b terms sum to zero, which blocks DC; the low-pass below does the same at
        // Nyquist.
        b0 = (1 + cs) / 2;
        b1 = -(1 + cs);
        b2 = (1 + cs) / 2;
        a0 = 1 + alpha;
        a1 = -2 * cs;
        a2 = 1 - alpha;
        break;
    case lowPass:
        b0 = (1 - cs) / 2;
        b1 = 1 - cs;
        b2 = (1 - cs) / 2;
        a0 = 1 + alpha;
        a1 = -2 * cs;
        a2 = 1 - alpha;
        break;
    case notch:
        // Puts the zeros on the unit circle at w0, so that frequency cancels completely.
        b0 = 1;
        b1 = -2 * cs;
        b2 = 1;
        a0 = 1 + alpha;
        a1 = -2 * cs;
        a2 = 1 - alpha;
        break;
    case bandPass:
        b0 = alpha;
        b1 = 0;
        b2 = -alpha;
        a0 = 1 + alpha;
        a1 = -2 * cs;
        a2 = 1 - alpha;
        break;
    case allPass:
        // The numerator is the denominator in reverse order, so the magnitude is 1 everywhere and
        // just the phase changes.
        b0 = 1 - alpha;
        b1 = -2 * cs;
        b2 = 1 + alpha;
        a0 = 1 + alpha;
        a1 = -2 * cs;
        a2 = 1 - alpha;
        break;
    default: // peaking, also for unknown codes
        b0 = 1 + alpha * A;
        b1 = -2 * cs;
        b2 = 1 - alpha * A;
        a0 = 1 + alpha / A;
        a1 = -2 * cs;
        a2 = 1 - alpha / A;
        break;
    }
    return {static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
            static_cast<float>(a1 / a0), static_cast<float>(a2 / a0)};
}

void Biquad::design(int type, float frequency, float gainDb, float q, double sampleRate) noexcept
{
    // Keeps the design below Nyquist: at 48 kHz a request for 23 kHz is designed at 21.6 kHz.
    const float limit = 0.45f * static_cast<float>(sampleRate);
    const auto c = designBiquad({type, std::min(frequency, limit), gainDb, q}, sampleRate);
    b0 = c.b0;
    b1 = c.b1;
    b2 = c.b2;
    a1 = c.a1;
    a2 = c.a2;
    // Each design overwrites this flag, so owners that set it themselves have to do so after every
    // call.
    active = gainDb != 0.0f ? 1 : 0;
}

namespace
{
void run(float* x, int n, float b0, float b1, float b2, float a1, float a2, float& s1, float& s2) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float in = x[i];
        const float y = b0 * in + s1;
        // s1 must be updated before s2, since it needs the s2 of the previous sample.
        s1 = b1 * in - a1 * y + s2;
        s2 = b2 * in - a2 * y;
        x[i] = y;
    }
}
} // namespace

void Biquad::process(float* left, float* right, int n) noexcept
{
    // The memories freeze while inactive and keep their last values until clear.
    if (active == 0)
        return;
    run(left, n, b0, b1, b2, a1, a2, leftS1, leftS2);
    run(right, n, b0, b1, b2, a1, a2, rightS1, rightS2);
}

void Biquad::clear() noexcept
{
    leftS1 = rightS1 = leftS2 = rightS2 = 0.0f;
}
} // namespace halvek::fx
