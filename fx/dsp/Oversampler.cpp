/*
 * Raises the sample rate by four and brings it back through windowed halfband low-passes, a long
 * one next to the base rate and a short one at the higher rate. One variant steps complete
 * filters, the polyphase one computes just the taps and outputs that matter. Each object carries
 * filter history, so upsample and downsample have to be called once per base sample in order, and
 * reset starts a new stream.
 */
#include "fx/dsp/Oversampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvek::fx
{
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= 63; ++k)
    {
        // Each term is the previous one times (x / 2k)^2: for x = 2 the sum runs 1, 2, 2.25 and on
        // to about 2.28. It stops once a term is too small to change a double.
        const double r = x / (2.0 * k);
        term *= r * r;
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

namespace
{
template <int N> std::array<double, static_cast<std::size_t>(2 * N + 1)> designHalfband(double beta)
{
    std::array<double, static_cast<std::size_t>(2 * N + 1)> taps{};
    const double norm = besselI0(beta);
    double total = 0.0;
    for (int j = -N; j <= N; ++j)
    {
        double ideal = 0.0;
        // A halfband response has zero taps at even distances from the centre, which the polyphase
        // classes exploit. The others alternate in sign: 0.318 at distance 1, -0.106 at 3, before
        // the Kaiser window.
        if (j == 0)
            ideal = 0.5;
        else if (j % 2 != 0)
            ideal = std::sin(j * std::numbers::pi / 2.0) / (j * std::numbers::pi);
        const double c = static_cast<double>(j) / N;
        const double w = std::sqrt(std::max(1.0 - c * c, 0.0));
        const double tap = ideal * besselI0(beta * w) / norm;
        taps[static_cast<std::size_t>(j + N)] = tap;
        total += tap;
    }
    // Windowing shifts the sum of the taps slightly; dividing by it restores a gain of exactly 1
    // at DC, up to rounding.
    for (auto& tap : taps)
        tap /= total;
    return taps;
}
} // namespace

std::array<double, 43> designHalfbandLong(double beta)
{
    return designHalfband<21>(beta);
}

std::array<double, 11> designHalfbandShort(double beta)
{
    return designHalfband<5>(beta);
}

std::array<double, 7> designHalfbandTiny(double beta)
{
    return designHalfband<3>(beta);
}

const std::array<double, 43>& halfbandLongTaps()
{
    // Designed on the first call and shared afterwards, so the Bessel series does not run again
    // for later objects.
    static const auto taps = designHalfbandLong(7.0);
    return taps;
}

const std::array<double, 11>& halfbandShortTaps()
{
    static const auto taps = designHalfbandShort(4.0);
    return taps;
}

const std::array<double, 7>& halfbandTinyTaps()
{
    static const auto taps = designHalfbandTiny(3.0);
    return taps;
}

Oversampler::Oversampler() noexcept
    : upLong(halfbandLongTaps()), downLong(halfbandLongTaps()), upShort(halfbandShortTaps()),
      downShort(halfbandShortTaps())
{
}

std::array<double, 4> Oversampler::upsample(double x) noexcept
{
    // Zero stuffing at each stage, its gain of 2 restored.
    const double a = upLong.step(x);
    const double b = upLong.step(0.0);
    // Elements of a braced list are evaluated left to right, so the four filter steps run in time
    // order. Plain function arguments would not guarantee that.
    return {2.0 * upShort.step(2.0 * a), 2.0 * upShort.step(0.0), 2.0 * upShort.step(2.0 * b), 2.0 * upShort.step(0.0)};
}

double Oversampler::downsample(const std::array<double, 4>& q) noexcept
{
    const double a = downShort.step(q[0]);
    // The result is dropped, but the sample still has to enter the filter's history.
    downShort.step(q[1]);
    const double b = downShort.step(q[2]);
    downShort.step(q[3]);
    // The second 2x sample is held over, so the long stage sees the 2x stream
    // in order and its output is taken at the odd phase.
    const double c = saved;
    saved = b;
    const double y = downLong.step(c);
    downLong.step(a);
    return y;
}

void Oversampler::reset() noexcept
{
    upLong.reset();
    downLong.reset();
    upShort.reset();
    downShort.reset();
    saved = 0.0;
}

Oversampler8::Oversampler8() noexcept : upTiny(halfbandTinyTaps()), downTiny(halfbandTinyTaps())
{
    reset();
}

void Oversampler8::reset() noexcept
{
    Oversampler::reset();
    upTiny.reset();
    downTiny.reset();
    delayRing.fill(0.0);
    delayIndex = 0;
}

PolyphaseHalfband11::PolyphaseHalfband11(double beta) noexcept
{
    const auto taps = designHalfbandShort(beta);
    for (std::size_t k = 0; k < odd.size(); ++k)
        odd[k] = taps[2 * k];
    centre = taps[5];
}

std::array<double, 2> PolyphaseHalfband11::interpolate(double s) noexcept
{
    // Mirrored: the newest sample sits at upPos + 6, s[m - k] at upPos + 6 - k.
    up[static_cast<std::size_t>(upPos)] = s;
    up[static_cast<std::size_t>(upPos + 6)] = s;
    const double* h = up.data() + upPos + 6;
    double sum = 0.0;
    for (int k = 0; k < 3; ++k)
        sum += odd[static_cast<std::size_t>(k)] * (h[-5 + k] + h[-k]);
    const double centreSample = h[-2];
    if (++upPos == 6)
        upPos = 0;
    // The first output meets the six side taps, the second the centre tap alone, because the
    // stuffed zeros fall on the rest. The 2 restores the level lost to them.
    return {2.0 * sum, 2.0 * centre * centreSample};
}

double PolyphaseHalfband11::decimate(double a, double b) noexcept
{
    firstPhase[static_cast<std::size_t>(downPos)] = a;
    firstPhase[static_cast<std::size_t>(downPos + 6)] = a;
    secondPhase[static_cast<std::size_t>(downPos)] = b;
    secondPhase[static_cast<std::size_t>(downPos + 6)] = b;
    const double* p = firstPhase.data() + downPos + 6;
    const double* q = secondPhase.data() + downPos + 6;
    double sum = 0.0;
    for (int k = 0; k < 3; ++k)
        sum += odd[static_cast<std::size_t>(k)] * (p[-5 + k] + p[-k]);
    // The output is aligned with a, and the centre tap lies five samples earlier, which is the b
    // of three calls ago. The newest b thus counts in later calls.
    sum += centre * q[-3];
    if (++downPos == 6)
        downPos = 0;
    return sum;
}

void PolyphaseHalfband11::reset() noexcept
{
    up.fill(0.0);
    firstPhase.fill(0.0);
    secondPhase.fill(0.0);
    upPos = downPos = 0;
}

PolyphaseOversampler::PolyphaseOversampler() noexcept
{
    const auto& taps = halfbandLongTaps();
    for (std::size_t k = 0; k < odd.size(); ++k)
        odd[k] = taps[2 * k];
    centre = taps[21];
}

std::array<double, 4> PolyphaseOversampler::upsample(double x) noexcept
{
    // Writing each sample twice, 22 apart, keeps the latest 22 in one unbroken run ending at upPos
    // + 22, so the loop needs no wrap-around.
    up[static_cast<std::size_t>(upPos)] = x;
    up[static_cast<std::size_t>(upPos + 22)] = x;
    const double* h = up.data() + upPos + 22; // h[-k] = x[n - k]
    double e = 0.0;
    for (int i = 0; i < 11; ++i)
        e += odd[static_cast<std::size_t>(i)] * (h[-21 + i] + h[-i]);
    const double middle = centre * h[-10];
    if (++upPos == 22)
        upPos = 0;
    const auto first = upStage.interpolate(2.0 * e);
    const auto second = upStage.interpolate(2.0 * middle);
    return {first[0], first[1], second[0], second[1]};
}

double PolyphaseOversampler::downsample(const std::array<double, 4>& u) noexcept
{
    const double d0 = downStage.decimate(u[0], u[1]);
    const double d1 = downStage.decimate(u[2], u[3]);
    firstPhase[static_cast<std::size_t>(downPos)] = d0;
    firstPhase[static_cast<std::size_t>(downPos + 22)] = d0;
    secondPhase[static_cast<std::size_t>(downPos)] = d1;
    secondPhase[static_cast<std::size_t>(downPos + 22)] = d1;
    const double* p = firstPhase.data() + downPos + 22;
    const double* q = secondPhase.data() + downPos + 22;
    double y = 0.0;
    // Here the output is aligned with the second sample d1, so the side taps read q and the
    // centre, 21 samples back, reads d0 from ten calls ago.
    for (int i = 0; i < 11; ++i)
        y += odd[static_cast<std::size_t>(i)] * (q[-21 + i] + q[-i]);
    y += centre * p[-10];
    if (++downPos == 22)
        downPos = 0;
    return y;
}

void PolyphaseOversampler::reset() noexcept
{
    up.fill(0.0);
    firstPhase.fill(0.0);
    secondPhase.fill(0.0);
    // Any starting index works once the rings are zero; both nested stages hold history of their
    // own and must be cleared too.
    upPos = downPos = 0;
    upStage.reset();
    downStage.reset();
}
} // namespace halvek::fx
