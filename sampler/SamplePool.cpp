#include "sampler/SamplePool.h"

#include "sampler/BlockDecoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace halvek::sampler
{
namespace
{
float trimThreshold(float peak, float tailTrimDb) { return peak * std::pow(10.0f, -tailTrimDb / 20.0f); }
} // namespace

SamplePool::SamplePool(PoolSettings settings) : poolSettings(settings) {}

std::int32_t SamplePool::playableFrames(const SamplesFile& store, const SamplesFile::Entry& entry,
                                        BlockDecoder& decoder) const
{
    const float trim = poolSettings.tailTrimDb;
    if (! (trim > 0.0f) || entry.frames == 0)
        return entry.frames;

    float peak = 0;
    for (float p : entry.blockPeaks)
        peak = std::max(peak, p);
    const float threshold = trimThreshold(peak, trim);

    int last = -1;
    for (int b = entry.blockCount() - 1; b >= 0; --b)
        if (entry.blockPeaks[static_cast<std::size_t>(b)] > threshold)
        {
            last = b;
            break;
        }
    if (last < 0)
        return 1;

    const int frames = entry.framesInBlock(last);
    std::vector<std::vector<float>> decoded(static_cast<std::size_t>(entry.channels),
                                            std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<float*> pointers;
    for (auto& ch : decoded)
        pointers.push_back(ch.data());
    if (! decoder.decodeBlock(store, entry, last, pointers.data()))
        throw std::runtime_error(store.path() + "/" + entry.name + ": cannot decode");

    int lastLoud = 0;
    for (int i = frames - 1; i > 0 && lastLoud == 0; --i)
        for (const auto& ch : decoded)
            if (std::fabs(ch[static_cast<std::size_t>(i)]) > threshold)
            {
                lastLoud = i;
                break;
            }
    const std::int64_t result = std::int64_t { last } * entry.blockFrames + lastLoud + 1;
    return static_cast<std::int32_t>(std::max<std::int64_t>(result, 1));
}

std::int32_t SamplePool::playableFrames(const std::vector<std::vector<float>>& channels, float tailTrimDb)
{
    const auto frames = channels.empty() ? std::size_t { 0 } : channels[0].size();
    if (frames == 0)
        return 0;
    if (! (tailTrimDb > 0.0f))
        return static_cast<std::int32_t>(frames);
    float peak = 0;
    for (const auto& ch : channels)
        for (float v : ch)
            peak = std::max(peak, std::fabs(v));
    const float threshold = trimThreshold(peak, tailTrimDb);
    for (std::size_t i = frames; i-- > 0;)
        for (const auto& ch : channels)
            if (std::fabs(ch[i]) > threshold)
                return static_cast<std::int32_t>(i + 1);
    return 1;
}
} // namespace halvek::sampler
