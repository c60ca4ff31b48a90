#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Stored and file samples to float, n at a time, on the widest vectors the processor has. Every value is what
// converting it alone gives: the integer in single precision (exact up to 24 bits) times the scale, one rounding,
// no fused multiply-add. Any thread; no allocation.
namespace halvek::sampler
{
// One stored little-endian sample as float: 16 bits x 2^-15, 24 bits x 2^-23,
// 32 bits x 2^-31 (in double, then rounded), a float as it is. The caller
// guarantees the bytes are there.
inline float readSampleValue(const std::uint8_t* p, std::int32_t bitsPerSample, bool isFloat)
{
    if (isFloat)
    {
        const std::uint32_t bits = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                                   (std::uint32_t{p[3]} << 24);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    if (bitsPerSample == 16)
        return static_cast<float>(static_cast<std::int16_t>(std::uint16_t{p[0]} | (std::uint16_t{p[1]} << 8))) *
               (1.0f / 32768.0f);
    if (bitsPerSample == 24)
    {
        const std::uint32_t u = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        const auto v = static_cast<std::int32_t>(u << 8) >> 8;
        return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    const std::uint32_t u =
        std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) * (1.0 / 2147483648.0));
}

// n packed little-endian 24-bit integers (3 bytes each) from p, times scale.
void packed24ToFloat(const std::uint8_t* p, std::size_t n, float scale, float* out) noexcept;
// n little-endian 16-bit integers (2 bytes each, any alignment) from p, times scale.
void int16ToFloat(const std::uint8_t* p, std::size_t n, float scale, float* out) noexcept;
// One channel of n interleaved frames of `frameBytes` bytes from p (p points at the channel's first sample) as
// readSampleValue gives each: 16-bit x 2^-15, 24-bit x 2^-23, 32-bit integers x 2^-31, 32-bit floats as they are.
// bitsPerSample is 16, 24 or 32 (32 with isFloat for floats); frameBytes at least the sample's width.
void interleavedToFloat(const std::uint8_t* p, std::size_t frameBytes, std::int32_t bitsPerSample, bool isFloat,
                        std::size_t n, float* out) noexcept;
} // namespace halvek::sampler
