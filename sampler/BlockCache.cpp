/*
 * Keeps decoded blocks in one float array, with a parallel list of keys telling what each place
 * holds. After a miss in find, place hands out memory for the caller to fill, and forget withdraws
 * it. A running clock stamps each use, so the smallest stamp marks the place to give up. The
 * shared store pointers keep the keys' raw pointers valid until releaseUnused drops both.
 */
#include "sampler/BlockCache.h"

#include <algorithm>

namespace halvek::sampler
{
BlockCache::BlockCache(int places, int blockFrames)
    : frames(std::max(blockFrames, 1)), keys(static_cast<std::size_t>(std::max(places, 0))),
      memory(new float[keys.size() * static_cast<std::size_t>(frames)])
{
}

int BlockCache::lookUp(const SamplesFile::Entry* entry, int block, int channel) const
{
    // The entry's address stands for its store too: the cache keeps the store of each place, and so the entry, alive.
    for (std::size_t p = 0; p < keys.size(); ++p)
    {
        const auto& k = keys[p];
        // The stamp test keeps a cleared key from matching a null entry with block and channel -1.
        if (k.entry == entry && k.block == block && k.channel == channel && k.used != 0)
            return static_cast<int>(p);
    }
    return -1;
}

const float* BlockCache::find(const SamplesFile* store, const SamplesFile::Entry* entry, int block, int channel)
{
    const int p = lookUp(entry, block, channel);
    if (p < 0 || keys[static_cast<std::size_t>(p)].store != store)
        return nullptr;
    keys[static_cast<std::size_t>(p)].used = ++clock;
    return memory.get() + static_cast<std::size_t>(p) * static_cast<std::size_t>(frames);
}

float* BlockCache::place(const std::shared_ptr<const SamplesFile>& store, const SamplesFile::Entry* entry, int block,
                         int channel)
{
    if (keys.empty())
        return nullptr;
    int p = lookUp(entry, block, channel);
    if (p < 0)
    {
        // Empty places carry stamp 0 and so go first: stamps 5, 0, 3 give place 1.
        const auto oldest =
            std::min_element(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.used < b.used; });
        p = static_cast<int>(oldest - keys.begin());
    }
    if (std::find(stores.begin(), stores.end(), store) == stores.end())
        stores.push_back(store);
    auto& k = keys[static_cast<std::size_t>(p)];
    k.store = store.get();
    k.entry = entry;
    k.block = block;
    k.channel = channel;
    k.used = ++clock;
    return memory.get() + static_cast<std::size_t>(p) * static_cast<std::size_t>(frames);
}

void BlockCache::forget(const SamplesFile::Entry* entry, int block, int channel)
{
    if (const int p = lookUp(entry, block, channel); p >= 0)
        keys[static_cast<std::size_t>(p)] = Key{};
}

void BlockCache::releaseUnused()
{
    for (std::size_t i = 0; i < stores.size();)
    {
        if (stores[i].use_count() > 1)
        {
            ++i;
            continue;
        }
        // Keys are cleared before the store goes, as their entry pointers would otherwise dangle.
        for (auto& k : keys)
            if (k.store == stores[i].get())
                k = Key{};
        // The last store fills the gap and i stays put, so that store is checked next.
        stores[i] = std::move(stores.back());
        stores.pop_back();
    }
}
} // namespace halvek::sampler
