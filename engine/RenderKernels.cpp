#include "engine/RenderKernels.h"

#include "platform/WideLoops.h"
#include "sampler/Lanes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvek::sampler
{
namespace
{
constexpr float fadeStep = 0.010416667f; // 1 / 96

// The gain lanes stay in vector registers from one group of four to the next instead of going through memory (which
// the possible aliasing of the output with them forced).
using lanes::Four;
typedef std::int32_t FourInts __attribute__((vector_size(16)));

inline Four load(const float* p) noexcept
{
    Four v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, Four v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

inline Four broadcast(float x) noexcept
{
    return Four{x, x, x, x};
}

struct NoFade
{
    static constexpr bool fades = false;
    float operator()(int) const noexcept { return 1.0f; }
    Four four(int) const noexcept { return broadcast(1.0f); }
};

struct Fade
{
    static constexpr bool fades = true;
    int base; // R + F
    float operator()(int i) const noexcept { return static_cast<float>(base - i) * fadeStep; }
    Four four(int i) const noexcept
    {
        const FourInts left = FourInts{base - i, base - i - 1, base - i - 2, base - i - 3};
        return __builtin_convertvector(left, Four) * broadcast(fadeStep);
    }
};

// A gain in four lanes: lane j holds the gain of sample 4k + j of the run.
struct GeometricLanes
{
    float lane[4];
    float step4;

    GeometricLanes(float g0, float r, int phase = 0) noexcept
    {
        lane[0] = g0;
        lane[1] = g0 * r;
        lane[2] = lane[1] * r;
        lane[3] = lane[2] * r;
        const float r2 = r * r;
        step4 = r2 * r2;
        for (int k = 0; k < phase / 4; ++k)
            advance();
    }
    void advance() noexcept
    {
        for (float& g : lane)
            g *= step4;
    }
    static Four next(Four g, Four step) noexcept { return g * step; }
};

struct LinearLanes
{
    float lane[4];
    float step4;

    LinearLanes(float g0, float d, int phase = 0) noexcept
    {
        lane[0] = g0;
        lane[1] = g0 + d;
        lane[2] = g0 + 2.0f * d;
        lane[3] = g0 + 3.0f * d;
        step4 = 4.0f * d;
        for (int k = 0; k < phase / 4; ++k)
            advance();
    }
    void advance() noexcept
    {
        for (float& g : lane)
            g += step4;
    }
    static Four next(Four g, Four step) noexcept { return g + step; }
};

template <typename Lanes, typename Weight>
void mixOne(float* out, const float* a, int start, int end, Lanes gains, Weight weight, int phase = 0) noexcept
{
    int i = start;
    // A run going on from an earlier call first finishes its group of four.
    if (phase % 4 != 0)
    {
        for (int j = phase % 4; j < 4; ++j, ++i)
        {
            if (i >= end)
                return;
            out[i] += (gains.lane[j] * a[i]) * weight(i);
        }
        gains.advance();
    }
    if (i + 4 <= end)
    {
        Four g = load(gains.lane);
        const Four step = broadcast(gains.step4);
        for (; i + 4 <= end; i += 4)
        {
            // Times a weight of 1 the product is itself.
            if constexpr (Weight::fades)
                store(out + i, load(out + i) + (g * load(a + i)) * weight.four(i));
            else
                store(out + i, load(out + i) + g * load(a + i));
            g = Lanes::next(g, step);
        }
        store(gains.lane, g);
    }
    // The tail continues from the lane values, one sample per lane.
    for (int j = 0; i < end; ++i, ++j)
        out[i] += (gains.lane[j] * a[i]) * weight(i);
}

// The two-band mixes of one or more microphones over the same samples, side by side in one loop: each
// microphone's gains step from one group of four to the next by a multiplication that waits for the one before,
// and the steps of several microphones overlap where those of one alone would leave the processor waiting. Each
// output gets the very operations, in the same order, that a loop of its own gives.
struct TwoBands
{
    float* out;
    const float* a;
    const float* b;
    GeometricLanes ga, gb;
};

template <std::size_t N, typename Weight>
void mixTwo(TwoBands (&m)[N], int start, int end, Weight weight, int phase = 0) noexcept
{
    int i = start;
    if (phase % 4 != 0)
    {
        for (int j = phase % 4; j < 4; ++j, ++i)
        {
            if (i >= end)
                return;
            for (auto& x : m)
                x.out[i] += weight(i) * (x.ga.lane[j] * x.a[i] + x.gb.lane[j] * x.b[i]);
        }
        for (auto& x : m)
        {
            x.ga.advance();
            x.gb.advance();
        }
    }
    if (i + 4 <= end)
    {
        Four gA[N], gB[N], stepA[N], stepB[N];
#pragma GCC unroll 4
        for (std::size_t n = 0; n < N; ++n)
        {
            gA[n] = load(m[n].ga.lane);
            gB[n] = load(m[n].gb.lane);
            stepA[n] = broadcast(m[n].ga.step4);
            stepB[n] = broadcast(m[n].gb.step4);
        }
        for (; i + 4 <= end; i += 4)
#pragma GCC unroll 4
            for (std::size_t n = 0; n < N; ++n)
            {
                const Four sum = gA[n] * load(m[n].a + i) + gB[n] * load(m[n].b + i);
                if constexpr (Weight::fades)
                    store(m[n].out + i, load(m[n].out + i) + weight.four(i) * sum);
                else
                    store(m[n].out + i, load(m[n].out + i) + sum);
                gA[n] = GeometricLanes::next(gA[n], stepA[n]);
                gB[n] = GeometricLanes::next(gB[n], stepB[n]);
            }
#pragma GCC unroll 4
        for (std::size_t n = 0; n < N; ++n)
        {
            store(m[n].ga.lane, gA[n]);
            store(m[n].gb.lane, gB[n]);
        }
    }
    for (int j = 0; i < end; ++i, ++j)
        for (auto& x : m)
            x.out[i] += weight(i) * (x.ga.lane[j] * x.a[i] + x.gb.lane[j] * x.b[i]);
}

TwoBands twoBands(const BandMix& mix, int phase) noexcept
{
    return {mix.out, mix.a, mix.b, GeometricLanes(mix.gainA, mix.ratioA, phase),
            GeometricLanes(mix.gainB, mix.ratioB, phase)};
}
} // namespace

void mixGeometric2Fading(float* out, const float* a, const float* b, int start, int end, float gainA, float ratioA,
                         float gainB, float ratioB, int fadeLeft, int fadeFirst, int phase) noexcept
{
    TwoBands m[1] = {{out, a, b, GeometricLanes(gainA, ratioA, phase), GeometricLanes(gainB, ratioB, phase)}};
    mixTwo(m, start, end, Fade{fadeLeft + fadeFirst}, phase);
}

void mixGeometric2(float* out, const float* a, const float* b, int start, int end, float gainA, float ratioA,
                   float gainB, float ratioB, int phase) noexcept
{
    TwoBands m[1] = {{out, a, b, GeometricLanes(gainA, ratioA, phase), GeometricLanes(gainB, ratioB, phase)}};
    mixTwo(m, start, end, NoFade{}, phase);
}

void mixGeometric2Pair(const BandMix& first, const BandMix& second, int start, int end, int phase) noexcept
{
    TwoBands m[2] = {twoBands(first, phase), twoBands(second, phase)};
    mixTwo(m, start, end, NoFade{}, phase);
}

void mixGeometric2PairFading(const BandMix& first, const BandMix& second, int start, int end, int fadeLeft,
                             int fadeFirst, int phase) noexcept
{
    TwoBands m[2] = {twoBands(first, phase), twoBands(second, phase)};
    mixTwo(m, start, end, Fade{fadeLeft + fadeFirst}, phase);
}

void mixGeometricFading(float* out, const float* a, int start, int end, float gain, float ratio, int fadeLeft,
                        int fadeFirst, int phase) noexcept
{
    mixOne(out, a, start, end, GeometricLanes(gain, ratio, phase), Fade{fadeLeft + fadeFirst}, phase);
}

void mixGeometric(float* out, const float* a, int start, int end, float gain, float ratio, int phase) noexcept
{
    mixOne(out, a, start, end, GeometricLanes(gain, ratio, phase), NoFade{}, phase);
}

void mixLinearFading(float* out, const float* a, int start, int end, float gain, float step, int fadeLeft,
                     int fadeFirst, int phase) noexcept
{
    mixOne(out, a, start, end, LinearLanes(gain, step, phase), Fade{fadeLeft + fadeFirst}, phase);
}

void mixLinear(float* out, const float* a, int start, int end, float gain, float step, int phase) noexcept
{
    mixOne(out, a, start, end, LinearLanes(gain, step, phase), NoFade{}, phase);
}
} // namespace halvek::sampler

// ---- Band split

namespace halvek::sampler
{
namespace
{
using lanes::Eight;
using lanes::loadRow;
using lanes::storeRow;
using lanes::transpose;

// One transposed direct form II section on each lane: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y. The
// value goes in as x and comes out as y. Each lane gets the very operations, in the same order, of a scalar section.
template <typename V> HALVEK_INLINE_LOOP void section(const float* c, V& v, V& s1, V& s2) noexcept
{
    const V x = v;
    v = c[0] * x + s1;
    s1 = c[1] * x - c[3] * v + s2;
    s2 = c[2] * x - c[4] * v;
}

// The split with the microphones of the list as the N lanes of V; lanes past `count` run on silence and are not
// written. The states stay in registers over the whole range, and the samples are taken and given back N frames
// at a time, turned between rows of a microphone and rows of a frame, so that every step works on whole vectors.
template <typename V, int N, bool Band>
HALVEK_INLINE_LOOP void splitLanes(const float* crossover, const float* bandPass, float* crossoverState,
                                   float* bandPassState, int count, const float* const* in, float* const* a,
                                   float* const* b, float* const* c, int start, int end) noexcept
{
    // The coefficients in an array of the function's own, which no output store can alias.
    float k[30] = {};
    std::memcpy(k, crossover, sizeof(float) * 10);
    if constexpr (Band)
        std::memcpy(k + 10, bandPass, sizeof(float) * 20);
    V x1[2] = {}, x2[2] = {}, p1[4] = {}, p2[4] = {};
    for (int l = 0; l < count; ++l)
    {
        for (int s = 0; s < 2; ++s)
        {
            x1[s][l] = crossoverState[(s + l * 2) * 2];
            x2[s][l] = crossoverState[(s + l * 2) * 2 + 1];
        }
        if constexpr (Band)
            for (int s = 0; s < 4; ++s)
            {
                p1[s][l] = bandPassState[(s + l * 4) * 2];
                p2[s][l] = bandPassState[(s + l * 4) * 2 + 1];
            }
    }
    // One frame on every lane: x in, the high component out in x, the low one (less the band) in low, the band in
    // mid.
    const auto frame = [&](V& x, V& low, V& mid) HALVEK_INLINE_LAMBDA
    {
        V v = x;
        section(k, v, x1[0], x2[0]);
        section(k + 5, v, x1[1], x2[1]);
        x = x - v;
        if constexpr (Band)
        {
            mid = v;
#pragma GCC unroll 4
            for (int s = 0; s < 4; ++s)
                section(k + 10 + s * 5, mid, p1[s], p2[s]);
            low = v - mid;
        }
        else
            low = v;
    };
    int i = start;
    for (; i + N <= end; i += N)
    {
        constexpr auto lanes = static_cast<std::size_t>(N);
        V x[lanes], low[lanes], mid[lanes];
#pragma GCC unroll 8
        for (int l = 0; l < N; ++l)
        {
            if (l < count)
                loadRow(x[l], in[l] + i);
            else
                x[l] = V{};
        }
        transpose(x);
#pragma GCC unroll 8
        for (int t = 0; t < N; ++t)
            frame(x[t], low[t], mid[t]);
        transpose(x);
        transpose(low);
        if constexpr (Band)
            transpose(mid);
#pragma GCC unroll 8
        for (int l = 0; l < N; ++l)
            if (l < count)
            {
                storeRow(b[l] + i, x[l]);
                storeRow(a[l] + i, low[l]);
                if constexpr (Band)
                    storeRow(c[l] + i, mid[l]);
            }
    }
    for (; i < end; ++i)
    {
        V x = {}, low = {}, mid = {};
        for (int l = 0; l < count; ++l)
            x[l] = in[l][i];
        frame(x, low, mid);
        for (int l = 0; l < count; ++l)
        {
            b[l][i] = x[l];
            a[l][i] = low[l];
            if constexpr (Band)
                c[l][i] = mid[l];
        }
    }
    for (int l = 0; l < count; ++l)
    {
        for (int s = 0; s < 2; ++s)
        {
            crossoverState[(s + l * 2) * 2] = x1[s][l];
            crossoverState[(s + l * 2) * 2 + 1] = x2[s][l];
        }
        if constexpr (Band)
            for (int s = 0; s < 4; ++s)
            {
                bandPassState[(s + l * 4) * 2] = p1[s][l];
                bandPassState[(s + l * 4) * 2 + 1] = p2[s][l];
            }
    }
}

// Called from splitBandLanes alone (see HALVEK_WIDE_LOOPS).
HALVEK_WIDE_LOOPS void wideSplit(const float* crossover, const float* bandPass, float* crossoverState,
                                 float* bandPassState, int count, const float* const* in, float* const* a,
                                 float* const* b, float* const* c, int start, int end) noexcept
{
    if (count <= 4)
    {
        if (bandPass != nullptr)
            splitLanes<Four, 4, true>(crossover, bandPass, crossoverState, bandPassState, count, in, a, b, c, start,
                                      end);
        else
            splitLanes<Four, 4, false>(crossover, bandPass, crossoverState, bandPassState, count, in, a, b, c, start,
                                       end);
    }
    else if (bandPass != nullptr)
        splitLanes<Eight, 8, true>(crossover, bandPass, crossoverState, bandPassState, count, in, a, b, c, start, end);
    else
        splitLanes<Eight, 8, false>(crossover, bandPass, crossoverState, bandPassState, count, in, a, b, c, start, end);
}
} // namespace

void splitBandLanes(const float* crossover, const float* bandPass, float* crossoverState, float* bandPassState,
                    int count, const float* const* in, float* const* a, float* const* b, float* const* c, int start,
                    int end) noexcept
{
    wideSplit(crossover, bandPass, crossoverState, bandPassState, count, in, a, b, c, start, end);
}
} // namespace halvek::sampler

// ---- Checks

namespace halvek::sampler
{
namespace
{
// The largest exponent field of the samples: a number is not finite when its field has every bit set. An integer
// maximum is the same in any order, so the loop runs on vectors. Called from allFinite alone (see HALVEK_WIDE_LOOPS).
HALVEK_WIDE_LOOPS bool wideAllFinite(const float* x, int n) noexcept
{
    constexpr std::uint32_t exponent = 0x7f800000u;
    std::uint32_t most = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        bits &= exponent;
        most = most < bits ? bits : most;
    }
    return most != exponent;
}
} // namespace

bool allFinite(const float* x, int n) noexcept
{
    return wideAllFinite(x, n);
}
} // namespace halvek::sampler
