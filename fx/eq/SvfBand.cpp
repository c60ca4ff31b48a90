/*
 * Filters a stereo block in single precision with a state-variable filter, where one loop serves
 * every band type through different mix weights. SvfBand::set limits its inputs and moves the ramp
 * targets; process advances the ramps per chunk, redesigns on a change and runs each channel on
 * its own state. The frequency limit depends on the sample rate, so prepare comes before set. An
 * inactive band leaves the samples alone and clears its state.
 */
#include "fx/eq/SvfBand.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvek::fx
{
namespace
{
constexpr float notDesigned = std::numeric_limits<float>::quiet_NaN();
constexpr int chunk = 16;
} // namespace

void SvfBand::invalidateDesign() noexcept
{
    lastFrequency = lastGain = lastQ = notDesigned;
}

void SvfBand::set(int newType, float frequencyHz, float gainDb, float newQ, const ProcessContext& context) noexcept
{
    type = newType;
    // Done on every call, so the next chunk that runs picks up a new type even when the ramps
    // rest.
    invalidateDesign();
    enabled = 1;
    // The tangent in design grows without bound towards half the sample rate; at 48000 Hz the
    // limit is 23520 Hz.
    const float top = static_cast<float>(0.49 * sampleRate);
    if (frequencyHz > top)
        frequencyHz = top;
    else if (frequencyHz < 10.0f)
        frequencyHz = 10.0f;
    const float log2Frequency = std::log2(frequencyHz);
    // design divides by Q, so it must stay above zero.
    newQ = std::max(newQ, 0.05f);
    setBandRamps(frequency, gain, q, log2Frequency, gainDb, newQ, justPrepared != 0, context);
}

void SvfBand::prepare(double rate) noexcept
{
    sampleRate = rate;
    frequency.prepare(rate);
    gain.prepare(rate);
    q.prepare(rate);
    invalidateDesign();
    justPrepared = 1;
    clear();
}

void SvfBand::clear() noexcept
{
    for (auto& channel : state)
        std::fill(std::begin(channel), std::end(channel), 0.0f);
}

SvfBand::Coefficients SvfBand::design(float log2Frequency, float gainDb, float bandQ) const noexcept
{
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float t = std::tan(std::exp2(log2Frequency) * 3.1415927f / static_cast<float>(sampleRate));
    float g = t, k = 1.0f / bandQ;
    Coefficients c;
    switch (type)
    {
    case Bell:
        // The band signal peaks at 1 / k, so this weight adds A * A - 1 times the input at the
        // centre, about 2.98 for 12 dB.
        k = 1.0f / (bandQ * A);
        c.m1 = k * (A * A - 1.0f);
        break;
    case LowShelf:
        g = t / std::sqrt(A);
        c.m1 = k * (A - 1.0f);
        c.m2 = A * A - 1.0f;
        break;
    case HighShelf:
        g = t * std::sqrt(A);
        // At 0 Hz the low output equals the input and the band output is 0, so m0 + m2 leaves a
        // gain of 1; far above, only m0 = A * A remains.
        c.m0 = A * A;
        c.m1 = k * (1.0f - A) * A;
        c.m2 = 1.0f - A * A;
        break;
    case HighPass:
    case HighPass18:
        c.m1 = -k;
        c.m2 = -1.0f;
        break;
    case LowPass:
        c.m0 = 0.0f;
        c.m2 = 1.0f;
        break;
    default:
        break;
    }
    // Solves the filter's feedback loop in advance, so runChannel needs no division per sample.
    c.a1 = 1.0f / (g * (g + k) + 1.0f);
    c.a2 = g * c.a1;
    c.a3 = g * c.a2;
    c.onePole = g / (g + 1.0f);
    return c;
}

bool SvfBand::isActive() const noexcept
{
    // These types have no use for gain and follow enabled instead; the others stay active until a
    // ramp to 0 dB has finished.
    if (type == HighPass || type == LowPass || type == HighPass18)
        return enabled != 0 || frequency.remaining > 0;
    return gain.target != 0.0f || gain.remaining > 0;
}

void SvfBand::runChannel(const Coefficients& c, float* s, float* x, int n) const noexcept
{
    float s1 = s[0], s2 = s[1], z = s[2];
    const bool eighteen = type == HighPass18;
    for (int i = 0; i < n; ++i)
    {
        const float u = x[i];
        const float d = u - s2;
        const float band = c.a1 * s1 + c.a2 * d;
        const float low = s2 + c.a2 * s1 + c.a3 * d;
        // Trapezoidal integrator updates; they come after band and low because both need the old
        // s1 and s2.
        s1 = 2.0f * band - s1;
        s2 = 2.0f * low - s2;
        float y = c.m0 * u + c.m1 * band + c.m2 * low;
        if (eighteen)
        {
            // A one-pole low-pass tracks y and is subtracted from it, which adds 6 dB per octave
            // to the second-order slope.
            const float v = (y - z) * c.onePole;
            const float smooth = v + z;
            z = v + smooth;
            y = y - smooth;
        }
        x[i] = y;
    }
    s[0] = s1;
    s[1] = s2;
    s[2] = z;
}

void SvfBand::process(float* left, float* right, int numSamples) noexcept
{
    justPrepared = 0;
    if (! isActive())
    {
        clear();
        return;
    }
    for (int offset = 0; offset < numSamples; offset += chunk)
    {
        const int c = std::min(chunk, numSamples - offset);
        const float f = frequency.advance(c);
        const float g = gain.advance(c);
        const float bandQ = q.advance(c);
        // NaN never compares equal, so an invalidated design always redesigns.
        if (! (f == lastFrequency && g == lastGain && bandQ == lastQ))
        {
            lastFrequency = f;
            lastGain = g;
            lastQ = bandQ;
            coefficients[0] = design(f + frequencyOffset[0], g + gainOffset[0], bandQ);
            // While channelsDiffer is 0 the right channel copies the left design, which saves the
            // power and tangent calls, and its own offsets have no effect.
            coefficients[1] =
                channelsDiffer != 0 ? design(f + frequencyOffset[1], g + gainOffset[1], bandQ) : coefficients[0];
        }
        runChannel(coefficients[0], state[0], left + offset, c);
        runChannel(coefficients[1], state[1], right + offset, c);
        // Flushes decaying state to zero long before it reaches denormal floats, which can slow
        // the loop badly.
        for (auto& channel : state)
            for (float& v : channel)
                if (std::fabs(v) < 1e-20f)
                    v = 0.0f;
    }
}
} // namespace halvek::fx
