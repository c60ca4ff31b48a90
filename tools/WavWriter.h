#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// WAV files of every variant the sample reader meets, built chunk by chunk so
// that a test can reorder, repeat, cut or mislabel any part.
namespace halvek::fixtures
{
struct WavChunk
{
    std::string id; // four characters
    std::string payload;
    // Written in place of the payload's size, e.g. to claim more than is there.
    std::optional<std::uint32_t> declaredSize;
};

struct WavImage
{
    std::string riff = "RIFF";
    std::string wave = "WAVE";
    std::optional<std::uint32_t> riffSize; // default: the true size
    std::vector<WavChunk> chunks;
};

// Chunks are written in order; an odd payload is followed by its pad byte.
std::string buildWav(const WavImage& image);

// A "fmt " chunk. With extensible set the tag becomes 0xFFFE and the sub-format
// (its first two bytes) carries subFormatTag; payloadSize cuts or extends it.
WavChunk fmtChunk(int formatTag, int channels, std::uint32_t sampleRate, int bitsPerSample, bool extensible = false,
                  int subFormatTag = 1, std::optional<std::size_t> payloadSize = std::nullopt);

// Interleaved little-endian frames. Integer samples are taken as they are
// (8, 16, 24 or 32 bits); float samples as 32- or 64-bit IEEE values.
std::string interleaveInts(const std::vector<std::vector<std::int32_t>>& channels, int bitsPerSample);
std::string interleaveFloats(const std::vector<std::vector<float>>& channels, int bitsPerSample = 32);

// A plain file: "fmt " then "data", integer PCM or 32-bit float.
std::string makeWav(const std::vector<std::vector<std::int32_t>>& channels, std::uint32_t sampleRate, int bitsPerSample,
                    bool extensible = false);
std::string makeFloatWav(const std::vector<std::vector<float>>& channels, std::uint32_t sampleRate);

// Full-scale integer of a float in -1 ... 1 at the given width, rounded and
// clamped; the inverse of value x 2^-(bits-1).
std::int32_t toInt(float value, int bitsPerSample);

// A test signal: a decaying sine per channel, at most `level` of full scale,
// followed by `silentTail` exact zeros.
std::vector<std::vector<std::int32_t>> testTone(int channels, int frames, int bitsPerSample, double level = 0.9,
                                                int silentTail = 0);
} // namespace halvek::fixtures
