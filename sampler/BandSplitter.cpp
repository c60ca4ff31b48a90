/*
 * Peels the lowest band off at each of three crossovers and hands the remainder to the next, one
 * sample at a time. The coefficients are set in prepare and only read in process, while the
 * integrator states carry over between samples. Samples must therefore come in order, with a reset
 * before an unrelated signal.
 */
#include "sampler/BandSplitter.h"

#include <cmath>

namespace halvek::sampler
{
namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

float SvFilter::setCutoff(float x)
{
    cutoff = x;
    float effective = x;
    // The tangent grows without bound towards half the rate, so the cutoff stops short: at 8,000
    // Hz, the 8,000 crossover runs at 3,600.
    if (x > 0.45f * rate)
        effective = 0.45f * rate;
    else if (x < 10.0f)
        effective = 10.0f;
    g = static_cast<float>(std::tan(pi * effective / rate));
    a1 = 1.0f / ((g + sqrt2) * g + 1.0f);
    a2 = g * a1;
    a3 = g * a2;
    reset();
    return g;
}

SvFilter::Outputs SvFilter::process(float u)
{
    const float d = u - s2;
    const float bp = a1 * s1 + a2 * d;
    const float lp = s2 + a2 * s1 + a3 * d;
    s1 = 2.0f * bp - s1;
    s2 = 2.0f * lp - s2;
    return {lp, bp, u - sqrt2 * bp - lp, u - twoSqrt2 * bp};
}

void BandSplitter::prepare(float rateHz)
{
    for (std::size_t i = 0; i < stages.size(); ++i)
    {
        auto& s = stages[i];
        for (SvFilter* f : {&s.a, &s.b, &s.c})
        {
            // The rate goes first because setCutoff derives g from it.
            f->setRate(rateHz);
            f->setCutoff(crossovers[i]);
        }
        s.allPassCount = static_cast<int>(stages.size() - 1 - i);
        for (int k = 0; k < s.allPassCount; ++k)
        {
            auto& ap = s.allPass[static_cast<std::size_t>(k)];
            ap.setRate(rateHz);
            // Stage 0 gets all-passes at 2,000 and 8,000 Hz, stage 1 one at 8,000, stage 2 none.
            ap.setCutoff(crossovers[i + 1 + static_cast<std::size_t>(k)]);
        }
    }
}

void BandSplitter::reset()
{
    for (auto& s : stages)
    {
        s.a.reset();
        s.b.reset();
        s.c.reset();
        for (auto& ap : s.allPass)
            ap.reset();
    }
}

std::array<float, 4> BandSplitter::process(float x)
{
    std::array<float, 4> bands{};
    float input = x;
    for (std::size_t i = 0; i < stages.size(); ++i)
    {
        auto& s = stages[i];
        const auto a = s.a.process(input);
        // The second pass through an equal two-pole filter makes the slope fourth-order.
        float low = s.b.process(a.low).low;
        const float high = s.c.process(a.high).high;
        for (int k = 0; k < s.allPassCount; ++k)
            low = s.allPass[static_cast<std::size_t>(k)].process(low).allPass;
        bands[i] = low;
        input = high;
    }
    bands[3] = input;
    return bands;
}
} // namespace halvek::sampler
