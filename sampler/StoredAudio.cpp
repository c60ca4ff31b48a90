#include "sampler/StoredAudio.h"

#include "platform/WideLoops.h"
#include "sampler/SampleConversion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace halvek::sampler
{
namespace
{
// Integers of one chunk of samples, nearest to the quotient of sample and scale with halves away from zero, within
// [lowest, limit]. The chunk runs side by side: every step is an exactly rounded operation of its own, so the
// integers are those of a sample at a time.
constexpr std::size_t chunk = 64;

// Clamps the quotients of a chunk to [lowest, limit] (a NaN to 0) and rounds them to the nearest integer, halves
// away from zero, into out. Clamping first and rounding after gives what rounding and then clamping gives, as the
// limits are whole numbers; the rounding itself is a truncation and the exact fraction's comparison with one half,
// without a library call. Returns how many quotients lay within `margin` of a half-integer.
HALVEK_INLINE_LOOP int roundQuotients(double* q, std::int32_t* out, double limit, double lowest, double margin)
{
    for (std::size_t i = 0; i < chunk; ++i)
    {
        double v = q[i] == q[i] ? q[i] : 0.0;
        v = v < lowest ? lowest : v;
        q[i] = v > limit ? limit : v;
    }
    for (std::size_t i = 0; i < chunk; ++i)
        out[i] = static_cast<std::int32_t>(q[i]);
    int nearHalf = 0;
    for (std::size_t i = 0; i < chunk; ++i)
    {
        const double fraction = q[i] - static_cast<double>(out[i]);
        out[i] += static_cast<std::int32_t>(fraction >= 0.5) - static_cast<std::int32_t>(fraction <= -0.5);
        nearHalf += static_cast<int>(std::fabs(std::fabs(fraction) - 0.5) <= margin);
    }
    return nearHalf;
}

// The integers of peak-scaled samples: the nearest integer to the quotient of sample and scale in double precision.
// The product with the scale's reciprocal (in double precision too) lies within 2^-28 of the exact quotient, and the
// correctly rounded quotient within 2^-29, while the quotients stay below 2^24 as a scale from the peak keeps them;
// so both round to the same integer unless the product lies within 2^-27 of a half-integer. A chunk where any does
// takes its quotients by division. A NaN sample, or infinity over an infinite peak, stores 0.
HALVEK_INLINE_LOOP void quantiseScaled(const float* source, std::int32_t* out, double scale, double reciprocal,
                                       double limit, double lowest)
{
    double q[chunk];
    for (std::size_t i = 0; i < chunk; ++i)
        q[i] = static_cast<double>(source[i]) * reciprocal;
    if (roundQuotients(q, out, limit, lowest, 0x1p-26) == 0)
        return;
    for (std::size_t i = 0; i < chunk; ++i)
        q[i] = static_cast<double>(source[i]) / scale;
    roundQuotients(q, out, limit, lowest, 0.0);
}

// The same for samples on the grid of full scale 2^(width - 1), `fullScale` = 2^(width - 1): as the grid's scale
// is a power of two, the quotient is exact in single precision too (an overflow to infinity clamps as the larger
// quotient would), and so is the fraction after truncation.
HALVEK_INLINE_LOOP void quantiseOnGrid(const float* source, std::int32_t* out, float fullScale, float limit,
                                       float lowest)
{
    for (std::size_t i = 0; i < chunk; ++i)
    {
        float q = source[i] * fullScale;
        q = q == q ? q : 0.0f; // NaN
        q = q < lowest ? lowest : q;
        q = q > limit ? limit : q;
        const auto whole = static_cast<std::int32_t>(q);
        const float fraction = q - static_cast<float>(whole);
        out[i] = whole + static_cast<std::int32_t>(fraction >= 0.5f) - static_cast<std::int32_t>(fraction <= -0.5f);
    }
}

// A chunk's integers as 3 little-endian bytes each, four samples to three 32-bit words, each stored on its own.
HALVEK_INLINE_LOOP void pack24(const std::int32_t* values, std::uint8_t* out)
{
    static_assert(std::endian::native == std::endian::little);
    for (std::size_t i = 0; i < chunk; i += 4, out += 12)
    {
        const auto v0 = static_cast<std::uint32_t>(values[i]), v1 = static_cast<std::uint32_t>(values[i + 1]),
                   v2 = static_cast<std::uint32_t>(values[i + 2]), v3 = static_cast<std::uint32_t>(values[i + 3]);
        const std::uint32_t w0 = (v0 & 0xFFFFFFu) | v1 << 24, w1 = (v1 >> 8 & 0xFFFFu) | v2 << 16,
                            w2 = (v2 >> 16 & 0xFFu) | v3 << 8;
        std::memcpy(out, &w0, 4);
        std::memcpy(out + 4, &w1, 4);
        std::memcpy(out + 8, &w2, 4);
    }
}

HALVEK_INLINE_LOOP void pack16(const std::int32_t* values, std::uint8_t* out)
{
    std::int16_t v[chunk];
    for (std::size_t i = 0; i < chunk; ++i)
        v[i] = static_cast<std::int16_t>(values[i]);
    std::memcpy(out, v, sizeof v);
}

// Every sample's integer, `bytes` (3 or 2) to a sample, from `out` on, a chunk at a time, the last one through a
// padded copy: on the grid when `exact`, else peak-scaled by `scale`.
HALVEK_WIDE_LOOPS void storeIntegers(const float* source, std::size_t n, std::uint8_t* out, std::size_t bytes,
                                     bool exact, float scale, std::int32_t limit, std::int32_t lowest)
{
    const auto fullScale = static_cast<float>(limit) + 1.0f;
    float padded[chunk];
    std::int32_t values[chunk];
    std::uint8_t packedChunk[chunk * 3];
    for (std::size_t first = 0; first < n; first += chunk)
    {
        const std::size_t taken = std::min(chunk, n - first);
        const float* from = source + first;
        if (taken < chunk)
        {
            std::fill(std::copy(from, from + taken, padded), padded + chunk, 0.0f);
            from = padded;
        }
        if (exact)
            quantiseOnGrid(from, values, fullScale, static_cast<float>(limit), static_cast<float>(lowest));
        else
            quantiseScaled(from, values, static_cast<double>(scale), 1.0 / static_cast<double>(scale),
                           static_cast<double>(limit), static_cast<double>(lowest));
        std::uint8_t* to = taken < chunk ? packedChunk : out + first * bytes;
        if (bytes == 3)
            pack24(values, to);
        else
            pack16(values, to);
        if (taken < chunk)
            std::memcpy(out + first * bytes, packedChunk, taken * bytes);
    }
}

// peak / limit, or 1 for silence and for a peak so small (denormal) that the
// division underflows to 0.
float usableScale(float peak, float limit)
{
    const float scale = peak / limit;
    return scale > 0 && std::isfinite(scale) ? scale : 1.0f;
}
} // namespace

StoredAudio::StoredAudio(const float* source, std::int32_t count, std::int32_t fmt, std::uint8_t* destination,
                         std::int32_t sourceBits)
    : format(fmt), frames(std::max(count, 0))
{
    if (format != float32 && format != packed24)
        format = int16;
    const std::int32_t width = format == packed24 ? 24 : 16;
    // An integer source that fits is stored on its own grid, full scale 2^(width - 1), which loses nothing; a
    // peak-scaled grid would round every sample once more. Otherwise the grid spans the peak, kept symmetric.
    exact = sourceBits > 0 && (format == float32 || sourceBits <= width);
    const std::int32_t limit = (1 << (width - 1)) - 1;
    const std::int32_t lowest = exact ? -limit - 1 : -limit;
    const auto n = static_cast<std::size_t>(frames);
    const float peak = format != float32 && ! exact ? peakOf(source, n) : 0.0f;

    if (format == float32)
    {
        scale = 1.0f;
        if (destination != nullptr)
            std::memcpy(destination, source, n * sizeof(float));
        else
            floats.assign(source, source + n);
    }
    else
    {
        const std::size_t bytes = format == packed24 ? 3 : 2;
        scale = exact ? 1.0f / static_cast<float>(1 << (width - 1)) : usableScale(peak, static_cast<float>(limit));
        std::uint8_t* out = destination;
        if (out == nullptr && format == packed24)
        {
            packed.resize(n * 3);
            out = packed.data();
        }
        else if (out == nullptr)
        {
            shorts.resize(n);
            out = reinterpret_cast<std::uint8_t*>(shorts.data());
        }
        storeIntegers(source, n, out, bytes, exact, scale, limit, lowest);
    }
    if (destination != nullptr)
        external = destination;
}

StoredAudio StoredAudio::viewOf(const StoredAudio& other)
{
    StoredAudio view;
    view.format = other.format;
    view.frames = other.frames;
    view.scale = other.scale;
    view.exact = other.exact;
    view.external = other.data();
    return view;
}

const std::uint8_t* StoredAudio::data() const
{
    if (external != nullptr)
        return external;
    switch (format)
    {
    case float32:
        return reinterpret_cast<const std::uint8_t*>(floats.data());
    case packed24:
        return packed.data();
    default:
        return reinterpret_cast<const std::uint8_t*>(shorts.data());
    }
}

void StoredAudio::readFrames(std::int32_t first, std::int32_t count, float* destination) const
{
    const std::uint8_t* base = data();
    if (count <= 0 || base == nullptr)
        return;
    const auto start = static_cast<std::size_t>(first);
    const auto n = static_cast<std::size_t>(count);
    if (format == float32)
        std::memcpy(destination, base + start * 4, n * 4);
    else if (format == packed24)
        packed24ToFloat(base + start * 3, n, scale, destination);
    else
        int16ToFloat(base + start * 2, n, scale, destination);
}

void StoredAudio::prefetch(std::int32_t first, std::int32_t count) const noexcept
{
    const std::uint8_t* base = data();
    first = std::max(first, 0);
    count = std::min(count, frames - first);
    if (count <= 0 || base == nullptr)
        return;
    constexpr std::size_t line = 64;
    const auto width = static_cast<std::size_t>(bytesPerSample(format));
    const std::uint8_t* from = base + static_cast<std::size_t>(first) * width;
    const std::uint8_t* to = from + static_cast<std::size_t>(count) * width;
    for (const std::uint8_t* p = from; p < to; p += line)
        __builtin_prefetch(p);
    __builtin_prefetch(to - 1);
}

namespace
{
// In sixteen running maxima side by side: the largest is the same in any order. Called from peakOf alone (see
// HALVEK_WIDE_LOOPS).
HALVEK_WIDE_LOOPS float widePeakOf(const float* samples, std::size_t n)
{
    constexpr std::size_t lanes = 16;
    float most[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        for (std::size_t l = 0; l < lanes; ++l)
        {
            const float v = std::fabs(samples[i + l]);
            most[l] = most[l] < v ? v : most[l];
        }
    float peak = 0.0f;
    for (; i < n; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    for (float m : most)
        peak = std::max(peak, m);
    return peak;
}
} // namespace

float peakOf(const float* samples, std::size_t n)
{
    return widePeakOf(samples, n);
}
} // namespace halvek::sampler
