/*
 * Converts integers and floating-point values to and from little-endian bytes by shifting one byte
 * at a time, so neither byte order nor alignment of the source matters. Callers must make sure
 * enough bytes are there.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

// Little-endian fields of the program's binary files, independent of the
// machine's own byte order.
namespace halvek::sampler::le
{
template <typename T> T read(const void* p)
{
    static_assert(std::is_integral_v<T>);
    const auto* b = static_cast<const std::uint8_t*>(p);
    std::make_unsigned_t<T> v = 0;
    // Bytes 34 12 (hex) give 0x1234. Each byte is widened before the shift, as shifting an int by
    // 32 or more would be undefined.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(b[i]) << (8 * i));
    return static_cast<T>(v);
}

inline float readFloat(const void* p)
{
    const auto bits = read<std::uint32_t>(p);
    float f;
    // Copies the bit pattern, with no numeric conversion.
    std::memcpy(&f, &bits, 4);
    return f;
}

inline double readDouble(const void* p)
{
    const auto bits = read<std::uint64_t>(p);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

template <typename T> void append(std::string& out, T value)
{
    static_assert(std::is_integral_v<T>);
    const auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void appendFloat(std::string& out, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    append(out, bits);
}

inline void appendDouble(std::string& out, double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    append(out, bits);
}
} // namespace halvek::sampler::le
