#pragma once

#include <array>
#include <cstddef>

namespace halvek::fx
{
// Zeroth-order modified Bessel function of the first kind (the Kaiser window's kernel).
double besselI0(double x);

// Kaiser-windowed half-band low-pass taps, j = -N .. N, normalised to unit gain at DC.
std::array<double, 43> designHalfbandLong(double beta);
std::array<double, 11> designHalfbandShort(double beta);
std::array<double, 7> designHalfbandTiny(double beta);

// The designs the oversamplers use, computed once per process (thread-safe).
const std::array<double, 43>& halfbandLongTaps();  // beta 7
const std::array<double, 11>& halfbandShortTaps(); // beta 4
const std::array<double, 7>& halfbandTinyTaps();   // beta 3

// A symmetric half-band FIR of 2N + 1 taps in direct form: only the centre and
// the odd taps are nonzero, and the mirrored history keeps every window
// contiguous. Audio thread only after construction.
template <int N> class HalfbandFir
{
public:
    static constexpr int length = 2 * N + 1;
    static constexpr auto size = static_cast<std::size_t>(length);

    // taps: the 2N + 1 designed taps, j = -N .. N.
    explicit HalfbandFir(const std::array<double, size>& taps) noexcept
    {
        centre = taps[N];
        for (int j = 1, k = 0; j <= N; j += 2, ++k)
            odd[static_cast<std::size_t>(k)] = taps[static_cast<std::size_t>(N + j)];
        reset();
    }

    // Pushes one sample and returns one filtered sample.
    double step(double x) noexcept
    {
        history[static_cast<std::size_t>(pos)] = x;
        history[static_cast<std::size_t>(pos + length)] = x;
        const double* w = history.data() + pos + 1 + N; // the centre of the window
        double y = centre * w[0];
        for (int j = 1, k = 0; j <= N; j += 2, ++k)
            y += odd[static_cast<std::size_t>(k)] * (w[-j] + w[j]);
        if (++pos == length)
            pos = 0;
        return y;
    }

    void reset() noexcept
    {
        history.fill(0.0);
        pos = 0;
    }

private:
    double centre = 0.5;
    std::array<double, static_cast<std::size_t>((N + 1) / 2)> odd{}; // taps at j = 1, 3, .., N
    std::array<double, 2 * size> history{};
    int pos = 0;
};

using HalfbandLong = HalfbandFir<21>;
using HalfbandShort = HalfbandFir<5>;
using HalfbandTiny = HalfbandFir<3>;

// 4x oversampling in two direct-form half-band stages, one instance per
// channel. Up then down delays by 24 host samples. Audio thread only after
// construction; the owner resets it in its prepare and reset.
class Oversampler
{
public:
    Oversampler() noexcept;

    std::array<double, 4> upsample(double x) noexcept;
    double downsample(const std::array<double, 4>& q) noexcept;
    void reset() noexcept;

    // Open for owners that drive the stages themselves.
    HalfbandLong upLong, downLong;
    HalfbandShort upShort, downShort;
    double saved = 0.0; // the 2x sample held over to the next host period
};

// The Oversampler's stages plus a third, 7-tap stage and a compensation delay,
// for an owner that runs them itself at a factor of 2, 4 or 8.
class Oversampler8 : public Oversampler
{
public:
    Oversampler8() noexcept;

    // Clears every stage, the delay ring and its index; factor and delay length stay.
    void reset() noexcept;

    HalfbandTiny upTiny, downTiny;
    std::array<double, 64> delayRing{};
    int delayIndex = 0;
    int factor = 4;
    int delayLength = 6; // in oversampled samples
};

// The short half-band in polyphase form: no multiplications by stuffed zeros.
class PolyphaseHalfband11
{
public:
    explicit PolyphaseHalfband11(double beta) noexcept;

    // One sample in, two at the doubled rate out.
    std::array<double, 2> interpolate(double s) noexcept;
    // Two samples at the doubled rate in, one out.
    double decimate(double a, double b) noexcept;
    void reset() noexcept;

private:
    std::array<double, 3> odd{}; // taps at j = -5, -3, -1
    double centre = 0.5;
    std::array<double, 12> up{}, firstPhase{}, secondPhase{};
    int upPos = 0, downPos = 0;
};

// 4x oversampling with the same designs in polyphase form, one instance per
// channel. Up then down delays by 23 host samples. Audio thread only after
// construction.
class PolyphaseOversampler
{
public:
    PolyphaseOversampler() noexcept;

    std::array<double, 4> upsample(double x) noexcept;
    double downsample(const std::array<double, 4>& u) noexcept;
    void reset() noexcept;

private:
    std::array<double, 22> odd{}; // taps at j = -21, -19, .., 21
    double centre = 0.5;
    std::array<double, 44> up{}, firstPhase{}, secondPhase{};
    int upPos = 0, downPos = 0;
    PolyphaseHalfband11 upStage{4.0}, downStage{4.0};
};
} // namespace halvek::fx
