#include "sampler/StoredAudio.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace halvek::sampler
{
namespace
{
// Nearest integer with halves away from zero, within [lowest, limit].
inline std::int32_t quantise(float value, float scale, std::int32_t limit, std::int32_t lowest)
{
    const double q = static_cast<double>(value) / static_cast<double>(scale);
    if (std::isnan(q)) // a NaN sample, or infinity over an infinite peak
        return 0;
    // Clamping first and rounding after gives what rounding and then clamping gives, as the limits are whole
    // numbers; the rounding itself is a truncation and the exact fraction's comparison with one half, without
    // a library call.
    const double clamped = std::clamp(q, static_cast<double>(lowest), static_cast<double>(limit));
    const auto whole = static_cast<std::int32_t>(clamped);
    const double fraction = clamped - static_cast<double>(whole);
    return whole + static_cast<std::int32_t>(fraction >= 0.5) - static_cast<std::int32_t>(fraction <= -0.5);
}
// quantise for samples on the grid of full scale 2^(width - 1), `fullScale` = 2^(width - 1), over one chunk: as
// the grid's scale is a power of two, the quotient is exact in single precision too (an overflow to infinity
// clamps as the larger quotient would), and so is the fraction after truncation; this gives quantise's integers
// while the compiler runs the chunk's samples side by side.
constexpr std::size_t chunk = 64;
void quantiseOnGrid(const float* source, std::int32_t* out, float fullScale, float limit, float lowest)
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
    const bool exact = sourceBits > 0 && sourceBits <= width;
    const std::int32_t limit = (1 << (width - 1)) - 1;
    const std::int32_t lowest = exact ? -limit - 1 : -limit;
    const auto n = static_cast<std::size_t>(frames);
    float peak = 0;
    if (format != float32 && ! exact)
        for (std::size_t i = 0; i < n; ++i)
            peak = std::max(peak, std::fabs(source[i]));

    // Hands every sample's integer to store(index, integer).
    const auto quantiseAll = [&](auto&& store)
    {
        if (! exact)
        {
            for (std::size_t i = 0; i < n; ++i)
                store(i, quantise(source[i], scale, limit, lowest));
            return;
        }
        const auto fullScale = static_cast<float>(1 << (width - 1));
        float padded[chunk];
        std::int32_t values[chunk];
        for (std::size_t first = 0; first < n; first += chunk)
        {
            const std::size_t taken = std::min(chunk, n - first);
            const float* from = source + first;
            if (taken < chunk)
            {
                std::fill(std::copy(from, from + taken, padded), padded + chunk, 0.0f);
                from = padded;
            }
            quantiseOnGrid(from, values, fullScale, static_cast<float>(limit), static_cast<float>(lowest));
            for (std::size_t i = 0; i < taken; ++i)
                store(first + i, values[i]);
        }
    };

    if (format == float32)
    {
        scale = 1.0f;
        if (destination != nullptr)
            std::memcpy(destination, source, n * sizeof(float));
        else
            floats.assign(source, source + n);
    }
    else if (format == packed24)
    {
        scale = exact ? 1.0f / 8388608.0f : usableScale(peak, 8388607.0f);
        std::uint8_t* out = destination;
        if (out == nullptr)
        {
            packed.resize(n * 3);
            out = packed.data();
        }
        quantiseAll(
            [&](std::size_t i, std::int32_t value)
            {
                const auto v = static_cast<std::uint32_t>(value);
                out[3 * i] = static_cast<std::uint8_t>(v & 0xFF);
                out[3 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
                out[3 * i + 2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
            });
    }
    else
    {
        scale = exact ? 1.0f / 32768.0f : usableScale(peak, 32767.0f);
        std::int16_t* out = reinterpret_cast<std::int16_t*>(destination);
        if (out == nullptr)
        {
            shorts.resize(n);
            out = shorts.data();
        }
        quantiseAll(
            [&](std::size_t i, std::int32_t value)
            {
                const auto v = static_cast<std::int16_t>(value);
                std::memcpy(out + i, &v, sizeof v);
            });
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
    {
        const std::uint8_t* p = base + start * 3;
        // Four samples from three 32-bit words at a time, then sample by sample.
        static_assert(std::endian::native == std::endian::little);
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4, p += 12)
        {
            std::uint32_t w[3];
            std::memcpy(w, p, sizeof w);
            const std::int32_t v[4] = {static_cast<std::int32_t>(w[0] << 8) >> 8,
                                       static_cast<std::int32_t>((w[0] >> 24 | w[1] << 8) << 8) >> 8,
                                       static_cast<std::int32_t>((w[1] >> 16 | w[2] << 16) << 8) >> 8,
                                       static_cast<std::int32_t>(w[2]) >> 8};
            for (std::size_t k = 0; k < 4; ++k)
                destination[i + k] = static_cast<float>(v[k]) * scale;
        }
        for (; i < n; ++i, p += 3)
        {
            const std::uint32_t u = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
            destination[i] = static_cast<float>(static_cast<std::int32_t>(u << 8) >> 8) * scale;
        }
    }
    else
    {
        const std::uint8_t* p = base + start * 2;
        for (std::size_t i = 0; i < n; ++i, p += 2)
        {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            destination[i] = static_cast<float>(v) * scale;
        }
    }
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
} // namespace halvek::sampler
