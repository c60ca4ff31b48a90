#pragma once

#include <array>

namespace halvek::sampler
{
// Two-pole state-variable filter with Butterworth damping (k = sqrt 2). One
// object is one stage with its own integrator states.
class SvFilter
{
public:
    struct Outputs
    {
        float low, band, high, allPass;
    };

    // Sets the coefficients for cutoff (Hz) at the filter's rate; the cutoff
    // used is kept within 10 Hz .. 0.45 x rate. Returns g.
    float setCutoff(float cutoffHz);
    void setRate(float rateHz) { rate = rateHz; }
    void reset() { s1 = s2 = 0.0f; }
    Outputs process(float u);

    float rate = 48000.0f;
    float cutoff = 1000.0f;
    float g = 0.0f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
};

// Splits a signal into four bands (below 500 Hz, 500 .. 2,000, 2,000 .. 8,000,
// above 8,000) with fourth-order Linkwitz-Riley crossovers; the lower bands pass
// all-pass stages of the higher crossovers so that the bands stay in phase.
// Not thread-safe: one splitter per signal.
class BandSplitter
{
public:
    static constexpr std::array<float, 3> crossovers{500.0f, 2000.0f, 8000.0f};

    explicit BandSplitter(float rateHz = 48000.0f) { prepare(rateHz); }
    // Fresh coefficients for the rate and zero states.
    void prepare(float rateHz);
    void reset();
    std::array<float, 4> process(float x);

private:
    struct Crossover
    {
        SvFilter a, b, c;
        std::array<SvFilter, 2> allPass;
        int allPassCount = 0;
    };
    std::array<Crossover, 3> stages;
};
} // namespace halvek::sampler
