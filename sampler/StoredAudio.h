#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvek::sampler
{
// One channel of a sample's head in memory: 32-bit float, or packed 24-bit or
// 16-bit integers. Samples of an integer file that fit the stored width are
// kept exactly (the file's own steps); others are scaled to the channel's own
// peak so that a quiet sample keeps its full resolution. Immutable once built;
// readFrames is safe on the audio thread (no allocation, no lock).
struct StoredAudio
{
    enum Format : std::int32_t
    {
        float32 = 0,
        packed24 = 1,
        int16 = 2
    };

    std::int32_t format = float32;
    std::int32_t frames = 0;
    float scale = 1.0f; // stored integer to float; 1 for float32
    // The samples of an integer file, stored on its own grid: they read back as the file's values exactly.
    bool exact = false;
    std::vector<float> floats;
    std::vector<std::uint8_t> packed; // 3 bytes per sample, little-endian
    std::vector<std::int16_t> shorts;
    // Samples in memory owned elsewhere (a pool's head memory, or the shared
    // sample a view points into); the owned vectors then stay empty.
    const std::uint8_t* external = nullptr;

    StoredAudio() = default;
    // Stores count samples in the format; into `destination` (which must hold
    // count x bytesPerSample(format) bytes) when given, else into owned memory.
    // sourceBits is the width of the integer file the samples were read from
    // (each a whole multiple of 2^-(sourceBits - 1)), 0 for a float source or
    // computed audio: a source no wider than the format is stored exactly, so
    // that a head and the frames streamed after it read as the file's own.
    StoredAudio(const float* source, std::int32_t count, std::int32_t format, std::uint8_t* destination = nullptr,
                std::int32_t sourceBits = 0);

    // A channel reading the same samples without owning them.
    static StoredAudio viewOf(const StoredAudio& other);

    static std::int32_t bytesPerSample(std::int32_t format)
    {
        return format == float32 ? 4 : format == packed24 ? 3 : 2;
    }

    // The stored bytes, wherever they live.
    const std::uint8_t* data() const;

    // Converts count frames from `first` on; the caller keeps within frames.
    void readFrames(std::int32_t first, std::int32_t count, float* destination) const;
    // Asks the processor to bring count frames from `first` on into its caches, ahead of a readFrames; frames
    // outside the channel are ignored. Changes nothing and never waits.
    void prefetch(std::int32_t first, std::int32_t count) const noexcept;
};

// The largest magnitude of n samples; NaNs are left out.
float peakOf(const float* samples, std::size_t n);
} // namespace halvek::sampler
