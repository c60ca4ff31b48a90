#pragma once

#include <cstddef>
#include <cstdint>

// Stored and file samples to float, n at a time, on the widest vectors the processor has. Every value is what
// converting it alone gives: the integer in single precision (exact up to 24 bits) times the scale, one rounding,
// no fused multiply-add. Any thread; no allocation.
namespace halvek::sampler
{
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
