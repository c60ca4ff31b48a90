#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace halvek::fx
{
// Change of magnetisation for a field change dh (Jiles-Atherton with a
// Langevin anhysteretic curve, saturation magnetisation normalised to 1).
// m: magnetisation, h: field, a: shape, k: pinning, c: reversibility, alpha: coupling.
double hysteresisDelta(double m, double h, double dh, double a, double k, double c, double alpha);

// Filter fields of an FET output stage: a first-order shelf (gain G at DC,
// unity at Nyquist), a second-order high-pass and the loop's angular rate.
struct ShelfAndHighPass
{
    double shelfB0 = 1.0, shelfB1 = 0.0, shelfA1 = 0.0;
    double highPassB0 = 1.0, highPassB1 = 0.0, highPassB2 = 0.0, highPassA1 = 0.0, highPassA2 = 0.0;
    double angularRate = 0.0; // rad/s
};

void setShelfAndHighPass(ShelfAndHighPass& stage, double sampleRate, double shelfGainDb, double shelfFrequency,
                         double highPassFrequency, double highPassQ, double rateParameter);

// A lookup table of the power-tanh soft clip tanh(|v|^p)^(1/p), signed: v for
// small v, approaching 1 as v grows; the power sets the knee's sharpness.
// build runs off the audio thread or at a block start; lookup on the audio thread.
template <int Steps> class PowerTanhTable
{
public:
    static constexpr int steps = Steps;

    // Recomputes the curve unless both arguments equal the ones it was built for.
    void build(double power, double span)
    {
        if (power == builtPower && span == builtSpan)
            return;
        builtPower = power;
        builtSpan = span;
        for (int i = 0; i <= Steps; ++i)
        {
            const double v = i * span / Steps;
            const double y = std::pow(std::tanh(std::pow(std::fabs(v), power)), 1.0 / power);
            curve[static_cast<std::size_t>(i)] = static_cast<float>(v < 0.0 ? -y : y);
        }
        indexScale = static_cast<float>(Steps / span);
    }

    // The curve at x x gain, interpolated linearly, with the sign of x.
    float lookup(float x, float gain) const noexcept
    {
        const float s = std::min(std::fabs(x) * gain * indexScale, static_cast<float>(Steps) - 0.001f);
        const int i = static_cast<int>(s);
        const float a = curve[static_cast<std::size_t>(i)];
        const float value = a + (curve[static_cast<std::size_t>(i + 1)] - a) * (s - static_cast<float>(i));
        return x < 0.0f ? -value : value;
    }

    float point(int i) const noexcept { return curve[static_cast<std::size_t>(i)]; }
    double power() const noexcept { return builtPower; }
    double span() const noexcept { return builtSpan; }
    float scale() const noexcept { return indexScale; }

private:
    std::array<float, static_cast<std::size_t>(Steps + 1)> curve{};
    double builtPower = -1.0, builtSpan = -1.0;
    float indexScale = 1.0f;
};
} // namespace halvek::fx
