#pragma once

#include "sampler/SamplesFile.h"

#include <cstdint>
#include <vector>

namespace halvek::sampler
{
class BlockDecoder;

// Fixed when a pool is made.
struct PoolSettings
{
    std::int32_t storedFormat = 1; // StoredAudio format of the heads: 0 float, 1 packed 24-bit, 2 16-bit
    float tailTrimDb = 90.0f;      // frames after the last one louder than peak minus this are dropped; <= 0 keeps all
    std::int32_t headFrames = 0;   // frames of each sample kept in memory; <= 0 keeps the whole sample
};

// The samples of one loaded kit.
class SamplePool
{
public:
    explicit SamplePool(PoolSettings settings);

    const PoolSettings& settings() const { return poolSettings; }

    // Playable length of a packed entry under the tail-trim level: found from
    // the block peaks and one decoded block. Throws std::runtime_error
    // "<store path>/<entry name>: cannot decode".
    std::int32_t playableFrames(const SamplesFile& store, const SamplesFile::Entry& entry,
                                BlockDecoder& decoder) const;

    // The same rule on samples in memory (equal-length channels): at least
    // one frame unless there are none.
    static std::int32_t playableFrames(const std::vector<std::vector<float>>& channels, float tailTrimDb);

private:
    PoolSettings poolSettings;
};
} // namespace halvek::sampler
