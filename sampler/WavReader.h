#pragma once

#include "sampler/SampleConversion.h"

#include <cstdint>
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
} // namespace halvek::sampler
