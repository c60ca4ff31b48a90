#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// WAV files as the sample loaders read them. No shared state; any thread.
namespace halvek::sampler
{
struct WavData
{
    std::int32_t channels = 0;
    double sampleRate = 0;
    std::int32_t bitsPerSample = 0;
    bool isFloat = false;
    std::int64_t dataOffset = 0;             // file offset of the data chunk's payload
    std::vector<std::vector<float>> samples; // one vector per channel, equal lengths
};

// Reads and converts the whole file. Accepts integer PCM of 16, 24 or 32 bits
// and 32-bit float; any channel count of 1 or more. On failure the error text
// (when asked for) becomes "<path>: " + one of "cannot open", "cannot read",
// "not a RIFF WAVE file", "no fmt chunk", "no data chunk",
// "unsupported sample format". Never throws.
std::optional<WavData> readWav(const std::string& path, std::string* error = nullptr);

// (channels, sample rate) from the first 4096 bytes; (0, 0) when no format
// chunk lies there.
std::pair<std::int32_t, double> wavHeaderInfo(const std::string& path);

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
} // namespace halvek::sampler
