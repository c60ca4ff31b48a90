#include "engine/RenderKernels.h"

namespace halvek::sampler
{
namespace
{
constexpr float fadeStep = 0.010416667f; // 1 / 96

struct NoFade
{
    float operator()(int) const noexcept { return 1.0f; }
};

struct Fade
{
    int base; // R + F
    float operator()(int i) const noexcept { return static_cast<float>(base - i) * fadeStep; }
};

// A gain in four lanes: lane j holds the gain of sample 4k + j of the run.
struct GeometricLanes
{
    float lane[4];
    float step4;

    GeometricLanes(float g0, float r) noexcept
    {
        lane[0] = g0;
        lane[1] = g0 * r;
        lane[2] = lane[1] * r;
        lane[3] = lane[2] * r;
        const float r2 = r * r;
        step4 = r2 * r2;
    }
    void advance() noexcept
    {
        for (float& g : lane)
            g *= step4;
    }
};

struct LinearLanes
{
    float lane[4];
    float step4;

    LinearLanes(float g0, float d) noexcept
    {
        lane[0] = g0;
        lane[1] = g0 + d;
        lane[2] = g0 + 2.0f * d;
        lane[3] = g0 + 3.0f * d;
        step4 = 4.0f * d;
    }
    void advance() noexcept
    {
        for (float& g : lane)
            g += step4;
    }
};

template <typename Lanes, typename Weight>
void mixOne(float* out, const float* a, int start, int end, Lanes gains, Weight weight) noexcept
{
    int i = start;
    for (; i + 4 <= end; i += 4)
    {
        for (int j = 0; j < 4; ++j)
            out[i + j] += (gains.lane[j] * a[i + j]) * weight(i + j);
        gains.advance();
    }
    // The tail continues from the lane values, one sample per lane.
    for (int j = 0; i < end; ++i, ++j)
        out[i] += (gains.lane[j] * a[i]) * weight(i);
}

template <typename Weight>
void mixTwo(float* out, const float* a, const float* b, int start, int end, GeometricLanes ga, GeometricLanes gb,
            Weight weight) noexcept
{
    int i = start;
    for (; i + 4 <= end; i += 4)
    {
        for (int j = 0; j < 4; ++j)
            out[i + j] += weight(i + j) * (ga.lane[j] * a[i + j] + gb.lane[j] * b[i + j]);
        ga.advance();
        gb.advance();
    }
    for (int j = 0; i < end; ++i, ++j)
        out[i] += weight(i) * (ga.lane[j] * a[i] + gb.lane[j] * b[i]);
}
} // namespace

void mixGeometric2Fading(float* out, const float* a, const float* b, int start, int end, float gainA, float ratioA,
                         float gainB, float ratioB, int fadeLeft, int fadeFirst) noexcept
{
    mixTwo(out, a, b, start, end, GeometricLanes(gainA, ratioA), GeometricLanes(gainB, ratioB),
           Fade{fadeLeft + fadeFirst});
}

void mixGeometric2(float* out, const float* a, const float* b, int start, int end, float gainA, float ratioA,
                   float gainB, float ratioB) noexcept
{
    mixTwo(out, a, b, start, end, GeometricLanes(gainA, ratioA), GeometricLanes(gainB, ratioB), NoFade{});
}

void mixGeometricFading(float* out, const float* a, int start, int end, float gain, float ratio, int fadeLeft,
                        int fadeFirst) noexcept
{
    mixOne(out, a, start, end, GeometricLanes(gain, ratio), Fade{fadeLeft + fadeFirst});
}

void mixGeometric(float* out, const float* a, int start, int end, float gain, float ratio) noexcept
{
    mixOne(out, a, start, end, GeometricLanes(gain, ratio), NoFade{});
}

void mixLinearFading(float* out, const float* a, int start, int end, float gain, float step, int fadeLeft,
                     int fadeFirst) noexcept
{
    mixOne(out, a, start, end, LinearLanes(gain, step), Fade{fadeLeft + fadeFirst});
}

void mixLinear(float* out, const float* a, int start, int end, float gain, float step) noexcept
{
    mixOne(out, a, start, end, LinearLanes(gain, step), NoFade{});
}
} // namespace halvek::sampler
