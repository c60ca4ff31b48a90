#pragma once

#include "sampler/SamplesFile.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace halvek::sampler
{
// The channels of packed blocks the streamer decoded lately, kept as float for
// the next voice that streams the same take: a groove plays its takes again and
// again, and a block found here is copied instead of read and decoded once
// more. A fixed number of one-channel places of `blockFrames` floats each, the
// least recently used given up first; the cache keeps the stores of its places
// open. Streamer thread only.
class BlockCache
{
public:
    BlockCache(int places, int blockFrames);

    // Channel `channel` of the block, or null when it is not kept.
    const float* find(const SamplesFile* store, const SamplesFile::Entry* entry, int block, int channel);
    // The place the channel of the block is decoded into, taken from the least
    // recently used one; it counts as kept from now on.
    float* place(const std::shared_ptr<const SamplesFile>& store, const SamplesFile::Entry* entry, int block,
                 int channel);
    // The channel of the block is not kept after all (its decoding failed).
    void forget(const SamplesFile::Entry* entry, int block, int channel);
    // Gives up the places of stores that nothing but this cache holds any more (a kit that was unloaded).
    void releaseUnused();

    int places() const { return static_cast<int>(keys.size()); }
    int blockFrames() const { return frames; }

private:
    struct Key
    {
        const SamplesFile* store = nullptr;
        const SamplesFile::Entry* entry = nullptr;
        int block = -1;
        int channel = -1;
        std::uint64_t used = 0; // 0: an empty place
    };

    int lookUp(const SamplesFile::Entry* entry, int block, int channel) const;

    const int frames;
    std::vector<Key> keys;
    std::vector<std::shared_ptr<const SamplesFile>> stores; // every store a place has named since it was last let go
    std::unique_ptr<float[]> memory; // place p at p * frames; its pages are taken when first written
    std::uint64_t clock = 0;
};
} // namespace halvek::sampler
