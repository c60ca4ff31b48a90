/*
 * Changes the sample rate of audio by a whole-number fraction up/down taken from the two rates.
 * The rates and the spec first give a fraction and a filter length, from which the design builds a
 * windowed sinc, pads it and splits it into one row of taps per phase. prepare must succeed before
 * process is called, since it stores that design and sizes the buffers of each channel. process
 * then expects consecutive blocks, because the history, the phase and the carry link each block to
 * the one before. convertAssetRate runs the whole sequence over one asset, feeds zeros after its
 * end and drops the delayed start.
 */
#include "sampler/Resampler.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numeric>

namespace halvek::sampler
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// I0 by its power series, stopped once a term no longer matters.
double besselI0Series(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 63; ++k)
    {
        // Each term is the one before times (x / 2k)^2, so no factorial is formed that could
        // overflow. For x = 2 the terms run 1, 1, 0.25, 0.028.
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < sum * 1e-21)
            break;
    }
    return sum;
}

// In-place radix-2 transform, bit-reversed reordering, twiddles by recurrence.
// sign -1 is the forward transform; the inverse is not scaled.
void fft(std::vector<std::complex<double>>& a, int sign)
{
    // The length must be a power of two, which minimumPhase provides; both the reordering and the
    // doubling of len rely on it.
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        // j counts upward with its bits mirrored: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7. Swapping
        // only when i < j exchanges each pair once instead of undoing it.
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = sign * 2.0 * pi / double(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// The minimum-phase filter with the same magnitude response (real cepstrum).
std::vector<double> minimumPhase(const std::vector<double>& h)
{
    const std::size_t n = h.size();
    // Padding to at least eight times the length limits the wrap-around of the cepstrum, which is
    // longer than the filter. A filter of 1001 taps gives m = 8192.
    std::size_t m = 1;
    while (m < 8 * n)
        m <<= 1;
    std::vector<std::complex<double>> x(m);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = h[i];
    fft(x, -1);
    double largest = 0.0;
    for (const auto& v : x)
        largest = std::max(largest, std::abs(v));
    // The stop band can hold zeros, whose logarithm would be minus infinity; the floor sits 200 dB
    // below the largest magnitude.
    const double floor = 1e-10 * largest;
    for (auto& v : x)
        v = std::log(std::max(std::abs(v), floor));
    fft(x, 1);
    for (auto& v : x)
        v /= double(m);
    // Folding the cepstrum: the second half moves onto the first, while bins 0 and m / 2 have no
    // partner and stay as they are. This keeps the magnitude and leaves only the phase of a
    // causal, minimum-phase filter.
    for (std::size_t i = 1; i < m / 2; ++i)
        x[i] *= 2.0;
    for (std::size_t i = m / 2 + 1; i < m; ++i)
        x[i] = 0.0;
    fft(x, -1);
    for (auto& v : x)
        v = std::exp(v);
    // The result is cut back to n taps, and the division by m makes up for the unscaled inverse.
    fft(x, 1);
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = x[i].real() / double(m);
    return y;
}

// Mean group delay over 32 frequencies from 0 to edge (cycles per sample).
double meanGroupDelay(const std::vector<double>& h, double edge)
{
    double total = 0.0;
    for (int i = 0; i < 32; ++i)
    {
        // Dividing by 31 makes the last of the 32 points fall on edge itself. The delay at w is
        // the real part of the transform of k x h[k] over the transform of h.
        const double w = 2.0 * pi * i * edge / 31.0;
        std::complex<double> hSum, dSum;
        const std::complex<double> step(std::cos(w), -std::sin(w));
        std::complex<double> rot(1.0, 0.0);
        for (std::size_t k = 0; k < h.size(); ++k)
        {
            hSum += h[k] * rot;
            dSum += double(k) * h[k] * rot;
            rot *= step;
        }
        total += (dSum / hSum).real();
    }
    return total / 32.0;
}
} // namespace

double Resampler::kaiserBeta(double a)
{
    if (a > 50.0)
        return 0.1102 * (a - 8.7);
    if (a >= 21.0)
        return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    // Beta 0 makes each window value 1, a plain rectangular cut.
    return 0.0;
}

namespace
{
// The ratio and the prototype's length that a design has; length 0 when no filter can be made.
struct Shape
{
    int64_t up = 1;
    int64_t down = 1;
    int64_t length = 0;
    double fc = 0.0; // cut-off, in cycles per up-sampled sample
    double dw = 0.0; // transition width, likewise
};

Shape shapeOf(double a, double b, const Resampler::Spec& spec)
{
    Shape shape;
    // The fraction comes from rates rounded to whole hertz: 44100 to 48000 has the divisor 300, so
    // up = 160 and down = 147. The filter's frequencies below use the unrounded rates.
    const auto inRate = std::llround(a);
    const auto outRate = std::llround(b);
    if (inRate <= 0 || outRate <= 0)
        return shape;
    const auto g = std::gcd(inRate, outRate);
    shape.up = outRate / g;
    shape.down = inRate / g;
    // One row of taps is stored per phase, so up bounds the table. 44100 to 48001 shares no
    // divisor and is refused, with length still 0.
    if (shape.up > 4096)
        return shape;

    // The lower of the two rates sets the band, so the filter removes images when going up and
    // aliases when going down. The transition ends exactly at that Nyquist frequency, since fc +
    // dw / 2 = nyquist / upRate.
    const double nyquist = std::min(a, b) * 0.5;
    const double tw = spec.transitionPercent / 100.0;
    const double upRate = double(shape.up) * a;
    shape.dw = tw * nyquist / upRate;
    shape.fc = (nyquist - tw * nyquist * 0.5) / upRate;

    // For 44100 to 48000 at 140 dB and 5 percent, dw is 0.00015625 and the length becomes 58867.
    // It is kept odd so that the centre falls on a tap, and at least 3 so that makeDesign can
    // divide by n - 1.
    const double lengthEstimate = std::ceil((spec.attenuationDb - 7.95) / (2.285 * 2.0 * pi * shape.dw)) + 1.0;
    // Beyond this the design is far outside anything this converter is for.
    if (lengthEstimate < 1e8)
        shape.length = std::max<int64_t>(static_cast<int64_t>(lengthEstimate), 3) | 1;
    return shape;
}
} // namespace

double Resampler::estimatedWork(double inputRate, double outputRate, const Spec& spec, double inputFrames,
                                int32_t channelCount)
{
    if (std::llround(inputRate) == std::llround(outputRate))
        return 0.0;
    const auto shape = shapeOf(inputRate, outputRate, spec);
    // Infinity compares above any finite limit on the work.
    if (shape.length == 0)
        return std::numeric_limits<double>::infinity();
    // The window costs a series of some dozens of terms per tap; each output sums one phase of the filter.
    const double taps = double(shape.length) / double(shape.up);
    const double outputFrames = inputFrames * double(shape.up) / double(shape.down);
    return 64.0 * double(shape.length) + outputFrames * std::ceil(taps) * double(std::max(channelCount, 0));
}

Resampler::Design Resampler::makeDesign(double a, double b, const Spec& spec, int32_t extra)
{
    Design d;
    // The ratio is filled in even when no filter can be made; prepare recognises that case by the
    // empty phases.
    const auto shape = shapeOf(a, b, spec);
    d.up = shape.up;
    d.down = shape.down;
    if (shape.length == 0)
        return d;
    const double fc = shape.fc;
    const double dw = shape.dw;
    const double attenuation = spec.attenuationDb;
    int64_t n = shape.length;

    const double beta = kaiserBeta(attenuation);
    const double i0b = besselI0Series(beta);
    std::vector<double> h(static_cast<std::size_t>(n));
    const double centre = double(n - 1) / 2.0;
    for (int64_t i = 0; i < n; ++i)
    {
        const double x = double(i) - centre;
        const double arg = 2.0 * pi * fc * x;
        // The middle tap takes the limit of the sinc, as 0 / 0 would put a NaN into the filter.
        const double s = x == 0.0 ? 1.0 : std::sin(arg) / arg;
        // r runs from -1 to 1 across the window; clamping at 0 below keeps a rounding error at the
        // ends from reaching the square root.
        const double r = 2.0 * double(i) / double(n - 1) - 1.0;
        const double w = besselI0Series(beta * std::sqrt(std::max(1.0 - r * r, 0.0))) / i0b;
        h[static_cast<std::size_t>(i)] = 2.0 * fc * s * w;
    }

    if (spec.phase == 1)
    {
        h = minimumPhase(h);
        // The delay of a minimum-phase filter varies with frequency, so this is an average over
        // the lower half of the pass band and need not be a whole number.
        d.latency = meanGroupDelay(h, (fc - dw / 2.0) / 2.0) + extra;
    }
    else
    {
        d.latency = centre + extra;
    }

    const auto up = static_cast<std::size_t>(d.up);
    const std::size_t filled = static_cast<std::size_t>(extra) + h.size();
    // Rounding up to a multiple of up gives each phase the same number of taps: 58867 taps at up =
    // 160 become 58880, or 368 per phase.
    const std::size_t length = (filled + up - 1) / up * up;
    d.prototype.assign(length, 0.0);
    std::copy(h.begin(), h.end(), d.prototype.begin() + extra);
    d.coefficients.assign(d.prototype.begin(), d.prototype.end());
    d.tapsPerPhase = static_cast<int64_t>(length / up);

    const auto taps = static_cast<std::size_t>(d.tapsPerPhase);
    d.phases.assign(up * taps, 0.0f);
    for (std::size_t p = 0; p < up; ++p)
    {
        double sum = 0.0;
        for (std::size_t j = 0; j < taps; ++j)
            sum += d.prototype[p + j * up];
        // Each phase is scaled to sum to 1, so a constant input does not ripple from phase to
        // phase. A sum near zero is replaced by 1 to avoid blowing up the taps.
        if (std::abs(sum) < 1e-12)
            sum = 1.0;
        // Storing the taps backwards lets process walk samples and coefficients forward together,
        // oldest sample first.
        for (std::size_t j = 0; j < taps; ++j)
            d.phases[p * taps + taps - 1 - j] = static_cast<float>(d.prototype[p + j * up] / sum);
    }
    return d;
}

bool Resampler::prepare(double inputRate, double outputRate, int32_t block, int32_t channelCount, const Spec& spec,
                        int32_t extraDelay)
{
    // Clearing everything first means a failed call leaves channels at 0, so process then returns
    // 0 frames.
    filter = {};
    history.clear();
    work.clear();
    phase = 0;
    carry = 0;
    channels = 0;
    blockSize = 0;
    passThrough = false;

    // The negated comparisons also reject NaN, which a plain <= 0 test would let through.
    if (! (inputRate > 0.0) || ! (outputRate > 0.0) || block < 1 || channelCount < 1 || extraDelay < 0)
        return false;
    if (! (spec.attenuationDb >= 20.0f && spec.attenuationDb <= 200.0f))
        return false;
    if (! (spec.transitionPercent > 0.0f && spec.transitionPercent <= 99.0f))
        return false;

    const auto inRate = std::llround(inputRate);
    const auto outRate = std::llround(outputRate);
    if (inRate <= 0 || outRate <= 0)
        return false;
    const auto g = std::gcd(inRate, outRate);
    // Equal rates with an extra delay still need a filter, as a copy could not delay the signal.
    if (outRate / g == 1 && inRate / g == 1 && extraDelay == 0)
    {
        passThrough = true;
        channels = channelCount;
        blockSize = block;
        return true;
    }

    filter = makeDesign(inputRate, outputRate, spec, extraDelay);
    if (filter.phases.empty())
    {
        filter = {};
        return false;
    }
    // An output needs the newest sample and the taps - 1 before it. The history starts as zeros,
    // so the first outputs see silence before the start.
    const auto keep = static_cast<std::size_t>(filter.tapsPerPhase - 1);
    history.assign(static_cast<std::size_t>(channelCount), std::vector<float>(keep, 0.0f));
    work.assign(static_cast<std::size_t>(channelCount),
                std::vector<float>(static_cast<std::size_t>(block) + keep, 0.0f));
    channels = channelCount;
    blockSize = block;
    return true;
}

double Resampler::latency() const
{
    if (passThrough || filter.down == 0)
        return 0.0;
    // Dividing by down turns up-sampled steps into output samples: 29433 / 147 is about 200.2.
    return filter.latency / double(filter.down);
}

int32_t Resampler::maxOutput(int32_t n) const
{
    if (passThrough)
        return n;
    // The rounded-up quotient plus one spare: 4096 frames at 160 / 147 give 4460.
    return static_cast<int32_t>((int64_t(n) * filter.up + filter.down - 1) / filter.down + 1);
}

int32_t Resampler::process(const float* const* input, int32_t n, float* const* output)
{
    // A call handles at most blockSize frames, the room that work has after the history.
    n = std::clamp(n, 0, blockSize);
    if (passThrough)
    {
        for (int32_t c = 0; c < channels; ++c)
            std::memcpy(output[c], input[c], sizeof(float) * static_cast<std::size_t>(n));
        return n;
    }
    if (channels == 0)
        return 0;

    const int64_t up = filter.up;
    const int64_t down = filter.down;
    const auto taps = static_cast<std::size_t>(filter.tapsPerPhase);
    const std::size_t keep = taps - 1;
    int64_t b = carry;
    int64_t q = phase;
    int32_t produced = 0;
    for (int32_t c = 0; c < channels; ++c)
    {
        auto& w = work[static_cast<std::size_t>(c)];
        auto& h = history[static_cast<std::size_t>(c)];
        std::copy(h.begin(), h.end(), w.begin());
        std::memcpy(w.data() + keep, input[c], sizeof(float) * static_cast<std::size_t>(n));

        // Each channel restarts from the same carry and phase; the members change only after the
        // last channel, which keeps the channels in step.
        b = carry;
        q = phase;
        int32_t written = 0;
        float* out = output[c];
        while (b < n)
        {
            const float* coeffs = filter.phases.data() + static_cast<std::size_t>(q) * taps;
            // The window ends at w[b + keep], which is input frame b.
            const float* x = w.data() + b;
            float sum = 0.0f;
            for (std::size_t j = 0; j < taps; ++j)
                sum += coeffs[j] * x[j];
            out[written++] = sum;
            // The position moves by down / up input frames. At 160 / 147 the phase goes 0, 147,
            // 134 while b goes 0, 0, 1.
            q += down;
            b += q / up;
            q %= up;
        }
        produced = written;
        // Taken from the joined buffer, so a block shorter than the history still keeps some older
        // samples.
        std::copy(w.begin() + n, w.begin() + n + static_cast<std::ptrdiff_t>(keep), h.begin());
    }
    // b can end past the block when down exceeds up: at 1 / 4 with n = 5 it stops at 8, and the
    // next block starts 3 frames in.
    carry = b - n;
    phase = q;
    return produced;
}

bool convertAssetRate(int channelCount, double assetRate, double targetRate, std::vector<std::vector<float>>& channels)
{
    constexpr int32_t block = 4096;
    // No channels to convert counts as success, before the rates are looked at.
    channelCount = std::clamp(channelCount, 0, static_cast<int>(channels.size()));
    if (channelCount == 0)
        return true;
    Resampler converter;
    if (! converter.prepare(assetRate, targetRate, block, channelCount, Resampler::Spec{140.0f, 5.0f, 0}, 0))
        return false;

    const std::size_t frames = channels[0].size();
    const auto delay = static_cast<std::size_t>(std::llround(converter.latency()));
    const auto length = static_cast<std::size_t>(std::llround(double(frames) * targetRate / assetRate));
    // Zeros after the end push the delayed last samples out of the filter, with 64 output frames
    // to spare. A delay of 200 from 44100 to 48000 needs 243 input frames.
    const auto tail = static_cast<std::size_t>(std::ceil(double(delay + 64) * assetRate / targetRate));
    const std::size_t total = frames + tail;

    std::vector<std::vector<float>> result(static_cast<std::size_t>(channelCount));
    for (auto& r : result)
        r.reserve(length);
    std::vector<std::vector<float>> inBlock(static_cast<std::size_t>(channelCount), std::vector<float>(block));
    std::vector<std::vector<float>> outBlock(static_cast<std::size_t>(channelCount),
                                             std::vector<float>(static_cast<std::size_t>(converter.maxOutput(block))));
    std::vector<const float*> in(static_cast<std::size_t>(channelCount));
    std::vector<float*> out(static_cast<std::size_t>(channelCount));
    std::size_t skipped = 0;
    for (std::size_t start = 0; start < total; start += block)
    {
        const std::size_t n = std::min<std::size_t>(block, total - start);
        for (std::size_t c = 0; c < in.size(); ++c)
        {
            const auto& src = channels[c];
            auto& dst = inBlock[c];
            // The first channel sets the frame count, so a shorter channel is filled up with
            // zeros.
            for (std::size_t i = 0; i < n; ++i)
                dst[i] = start + i < src.size() ? src[start + i] : 0.0f;
            in[c] = dst.data();
            out[c] = outBlock[c].data();
        }
        const auto produced =
            static_cast<std::size_t>(converter.process(in.data(), static_cast<int32_t>(n), out.data()));
        std::size_t from = 0;
        // The delay may span several blocks, so skipped counts what has been dropped so far.
        if (skipped < delay)
        {
            from = std::min(produced, delay - skipped);
            skipped += from;
        }
        for (std::size_t c = 0; c < result.size(); ++c)
            for (std::size_t i = from; i < produced && result[c].size() < length; ++i)
                result[c].push_back(outBlock[c][i]);
    }
    for (std::size_t c = 0; c < result.size(); ++c)
    {
        // The channels are replaced only now, after the last block has read them; a failed prepare
        // leaves them untouched. Any shortfall is filled with silence.
        result[c].resize(length, 0.0f);
        channels[c] = std::move(result[c]);
    }
    return true;
}
} // namespace halvek::sampler
