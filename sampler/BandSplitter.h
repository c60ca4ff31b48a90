#pragma once

#include <array>
#include <cstddef>
#include <vector>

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

    static constexpr float sqrt2 = 1.41421356237f;
    static constexpr float twoSqrt2 = 2.828427f;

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

    // Up to maxLanes signals side by side, each through a splitter of its own made for the rate: the bands of
    // lane l at frame i are what process gives for that lane's signal alone. bands(i, band, value of each lane)
    // is called for every frame in order.
    static constexpr int maxLanes = 8;
    template <typename Sink>
    static void splitLanes(float rateHz, const float* const* lanes, int laneCount, int frames, Sink&& bands);

    struct Crossover
    {
        SvFilter a, b, c;
        std::array<SvFilter, 2> allPass;
        int allPassCount = 0;
    };
    const std::array<Crossover, 3>& stageFilters() const { return stages; }

private:
    std::array<Crossover, 3> stages;
};

namespace bandLanes
{
// SvFilter's arithmetic on Lanes signals with the coefficients of one filter.
template <int Lanes> struct SvLanes
{
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float s1[std::size_t{Lanes}] = {}, s2[std::size_t{Lanes}] = {};

    explicit SvLanes(const SvFilter& f) : a1(f.a1), a2(f.a2), a3(f.a3) {}

    // out = the output of SvFilter::process selected by Which (0 low, 2 high, 3 all-pass).
    template <int Which> void process(const float* u, float* out)
    {
        for (int l = 0; l < Lanes; ++l)
        {
            const float d = u[l] - s2[l];
            const float bp = a1 * s1[l] + a2 * d;
            const float lp = s2[l] + a2 * s1[l] + a3 * d;
            s1[l] = 2.0f * bp - s1[l];
            s2[l] = 2.0f * lp - s2[l];
            if constexpr (Which == 0)
                out[l] = lp;
            else if constexpr (Which == 2)
                out[l] = u[l] - SvFilter::sqrt2 * bp - lp;
            else
                out[l] = u[l] - SvFilter::twoSqrt2 * bp;
        }
    }
};

template <int Lanes, typename Sink>
void splitLanes(const BandSplitter& made, const float* const* lanes, int frames, Sink& bands)
{
    struct Stage
    {
        SvLanes<Lanes> a, b, c;
        std::array<SvLanes<Lanes>, 2> allPass;
        int allPassCount;
    };
    std::vector<Stage> stages;
    for (const auto& s : made.stageFilters())
        stages.push_back({SvLanes<Lanes>(s.a),
                          SvLanes<Lanes>(s.b),
                          SvLanes<Lanes>(s.c),
                          {SvLanes<Lanes>(s.allPass[0]), SvLanes<Lanes>(s.allPass[1])},
                          s.allPassCount});
    constexpr std::size_t width = Lanes;
    float input[width], a[width], high[width], aHigh[width], low[width], band[4][width];
    float unused[width];
    for (int i = 0; i < frames; ++i)
    {
        for (int l = 0; l < Lanes; ++l)
            input[l] = lanes[l][i];
        for (std::size_t st = 0; st < stages.size(); ++st)
        {
            auto& s = stages[st];
            // The a filter's low and high outputs both feed on: run it once and take both.
            for (int l = 0; l < Lanes; ++l)
            {
                const float d = input[l] - s.a.s2[l];
                const float bp = s.a.a1 * s.a.s1[l] + s.a.a2 * d;
                const float lp = s.a.s2[l] + s.a.a2 * s.a.s1[l] + s.a.a3 * d;
                s.a.s1[l] = 2.0f * bp - s.a.s1[l];
                s.a.s2[l] = 2.0f * lp - s.a.s2[l];
                a[l] = lp;
                aHigh[l] = input[l] - SvFilter::sqrt2 * bp - lp;
            }
            s.b.template process<0>(a, low);
            s.c.template process<2>(aHigh, high);
            for (int k = 0; k < s.allPassCount; ++k)
            {
                s.allPass[static_cast<std::size_t>(k)].template process<3>(low, unused);
                for (int l = 0; l < Lanes; ++l)
                    low[l] = unused[l];
            }
            for (int l = 0; l < Lanes; ++l)
            {
                band[st][l] = low[l];
                input[l] = high[l];
            }
        }
        for (int l = 0; l < Lanes; ++l)
            band[3][l] = input[l];
        for (int b = 0; b < 4; ++b)
            bands(i, b, static_cast<const float*>(band[b]));
    }
}
} // namespace bandLanes

template <typename Sink>
void BandSplitter::splitLanes(float rateHz, const float* const* lanes, int laneCount, int frames, Sink&& bands)
{
    const BandSplitter made(rateHz);
    switch (laneCount)
    {
    case 1:
        return bandLanes::splitLanes<1>(made, lanes, frames, bands);
    case 2:
        return bandLanes::splitLanes<2>(made, lanes, frames, bands);
    case 3:
        return bandLanes::splitLanes<3>(made, lanes, frames, bands);
    case 4:
        return bandLanes::splitLanes<4>(made, lanes, frames, bands);
    case 5:
        return bandLanes::splitLanes<5>(made, lanes, frames, bands);
    case 6:
        return bandLanes::splitLanes<6>(made, lanes, frames, bands);
    case 7:
        return bandLanes::splitLanes<7>(made, lanes, frames, bands);
    case 8:
        return bandLanes::splitLanes<8>(made, lanes, frames, bands);
    default:
        return;
    }
}
} // namespace halvek::sampler
