/*
 * Colours audio by passing it through a shelf, a high-pass, slope-dependent distortion and a
 * saturating feedback loop, then a two-tap average. prepare turns the profile into coefficients
 * and a lookup table and must run before audio. process splits a block into the ramped part of the
 * drive and the rest at its target, and gives both channels the same drive for each sample while
 * their states stay apart.
 */
#include "fx/dsp/FetStage.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
constexpr double hundredPi = 314.1592653589793;
} // namespace

FetStage::FetStage()
{
    filters.shelfB0 = 1.0;
    filters.highPassB0 = 1.0;
}

void FetStage::prepare(double rate, const Profile& q)
{
    profile = q;
    setShelfAndHighPass(filters, rate, q[0], q[1], q[2], q[3], q[4]);

    // A two-tap average that loses at 20 kHz what a first-order low-pass at Q5 loses there.
    const double cw = std::cos(std::min(M_PI, 125663.70614359173 / rate));
    // Weights a and b that sum to 1 lose 2ab(1 - cos w) of the power. Setting this equal to the
    // low-pass loss gives ab = need, capped at 0.25, the equal-weight case, to keep the root real.
    // With q[5] at 20000 and a rate of 48000, need is 0.134 and the weights are 0.16 and 0.84.
    const double ratio = 20000.0 / q[5];
    const double need = (1.0 - 1.0 / (ratio * ratio + 1.0)) / (2.0 * (1.0 - cw));
    const double d = std::sqrt(0.25 - std::min(need, 0.25));
    previousWeight = 0.5 - d;
    currentWeight = 0.5 + d;

    period = 1.0 / rate;
    peakDecay = std::exp(-period / q[19]);
    // The rate turns the sample differences in processChannel into slopes, so the distortion
    // hardly depends on the rate; 2 pi * 1000 normalises them at 1 kHz.
    quadratic = rate * q[7] / 6283.185307179586;
    cubic = rate * q[8] / 6283.185307179586;

    for (int i = 0; i <= 2048; ++i)
    {
        const double r = i / 2048.0;
        // Square-law spacing puts more points near zero, and the lookup inverts it with a square
        // root: 0.25 lands on entry 512, where r is 0.25 and u is 0.25 again.
        const double u = 4.0 * r * r;
        double sum = 0.0, t = 0.0001;
        for (int n = 0; n < 8; ++n)
        {
            sum += std::tanh(u / t) * t * q[static_cast<std::size_t>(9 + n)];
            t *= 3.1622776601683795;
        }
        curve[static_cast<std::size_t>(i)] = sum;
    }

    drive.jump(drive.target);
    reset();
}

void FetStage::reset()
{
    channels[0] = {};
    channels[1] = {};
}

void FetStage::process(float* left, float* right, int n)
{
    const auto seg = drive.segment(n);
    // Without a ramp the whole block runs at the target and the second pass below is skipped.
    const int count = seg.count > 0 ? seg.count : n;
    const double start = seg.count > 0 ? seg.start : drive.target;
    const double increment = seg.count > 0 ? seg.increment : 0.0;
    processChannel(channels[0], left, count, start, increment);
    if (right != nullptr)
        processChannel(channels[1], right, count, start, increment);
    if (count < n)
    {
        processChannel(channels[0], left + count, n - count, drive.target, 0.0);
        if (right != nullptr)
            processChannel(channels[1], right + count, n - count, drive.target, 0.0);
    }
    drive.finishBlock(n);
}

void FetStage::processChannel(ChannelState& s, float* x, int n, double start, double increment)
{
    const auto& q = profile;
    const auto& f = filters;
    const double baseCorner = f.angularRate;
    double c = start;
    for (int i = 0; i < n; ++i)
    {
        // The drive moves before it is used, so the first sample gets start + increment. It must
        // not be zero, as the output is divided by it.
        c += increment;
        const double xs = x[i] * c;
        const double sh = f.shelfB0 * xs + f.shelfB1 * s.previousInput - f.shelfA1 * s.previousShelf;
        s.previousInput = xs;
        s.previousShelf = sh;

        const double u =
            f.highPassB0 * sh + f.highPassB1 * s.x1 + f.highPassB2 * s.x2 - f.highPassA1 * s.y1 - f.highPassA2 * s.y2;
        s.x2 = s.x1;
        s.x1 = sh;
        s.y2 = s.y1;
        s.y1 = u;

        const double u2 = u * u, u3 = u2 * u;
        const double driven = u + quadratic * (u2 - s.previousSquare) + cubic * (u3 - s.previousCube);
        s.previousSquare = u2;
        s.previousCube = u3;

        s.peak = std::max(s.peak * peakDecay, std::fabs(s.z));
        const double l = q[6] * s.previousLoop + s.z;
        const double corner = baseCorner * (1.0 + q[17] / (1.0 + s.peak / q[18]));

        const double v = 2048.0 * std::sqrt(std::min(std::fabs(l), 4.0) / 4.0);
        // The cap leaves a following entry to interpolate with; at 4 and above the fraction is 1,
        // which gives the last entry.
        const int index = std::min(static_cast<int>(v), 2047);
        const double a = curve[static_cast<std::size_t>(index)];
        double g = a + (curve[static_cast<std::size_t>(index + 1)] - a) * (v - index);
        if (l < 0.0)
            g = -g;

        // Solves for j with the corner term taken at the updated z, hence the division by 1 +
        // period * corner. The saturation g uses the previous j, so no iteration is needed.
        const double j = (driven - corner * s.z / hundredPi - g) / (1.0 + period * corner);
        s.z += period * hundredPi * j;
        s.previousLoop = j;

        const double out = (previousWeight * s.previousOutput + currentWeight * j) / c;
        s.previousOutput = j;
        x[i] = static_cast<float>(out);
    }
}
} // namespace halvek::fx
