#include "sampler/SampleReader.h"

#include "platform/WideLoops.h"
#include "sampler/BlockDecoder.h"
#include "sampler/DiskStreamer.h"
#include "sampler/SampleData.h"
#include "sampler/SincTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvek::sampler
{
namespace
{
constexpr int32_t maxTaps = 2 * SincTable::maxHalfWidth;
// Eight frames whose windows start at most this many frames apart, each window reaching the next, are summed as a
// group.
constexpr int32_t groupFrames = 8;
constexpr int32_t maxSpread = 24;
constexpr int32_t groupFloats = (maxTaps + maxSpread) * groupFrames;

// Eight floats side by side, kept in vector registers (two of them without AVX).
typedef float Eight __attribute__((vector_size(32)));

void readFloatHead(const void* owner, int32_t channel, int32_t first, int32_t count, float* destination)
{
    const auto& channels = *static_cast<const std::vector<std::vector<float>>*>(owner);
    std::memcpy(destination, channels[static_cast<std::size_t>(channel)].data() + first,
                sizeof(float) * static_cast<std::size_t>(count));
}

// std::floor of a reading position, as a whole number, without a library call: positions are finite and far
// inside the range of the integer.
inline int64_t wholeFrames(double x)
{
    const auto t = static_cast<int64_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}

// The kernel for reading at x: row r blended toward row r + 1.
inline void kernelAt(const SincTable& table, double x, float* kernel)
{
    const auto whole = static_cast<double>(wholeFrames(x));
    const double q = (x - whole) * SincTable::fractions;
    const int r = std::min(static_cast<int>(q), SincTable::fractions - 1);
    const auto t = static_cast<float>(q - r);
    const float* a = table.row(r);
    const float* b = table.row(r + 1);
    for (int k = 0; k < table.taps(); ++k)
        kernel[k] = a[k] + t * (b[k] - a[k]);
}

// Lays the kernels of eight frames side by side over their common window, whose frame m frame j weighs by
// block[8 m + j]: frame j's window starts spread[j] frames after frame 0's, and its weights outside its own taps
// are zero. A sum over the group's window then gives each frame the very sum of its own taps, in their order: the
// zero products before its first tap leave the sum at +0 and those after it leave it as it is (for finite samples).
HALVEK_INLINE_LOOP void layGroup(const float* const kernels[groupFrames], const int32_t spread[groupFrames],
                                 int32_t taps, float* block)
{
    const int32_t span = taps + spread[groupFrames - 1];
    for (int j = 0; j < groupFrames; ++j)
    {
        float* lane = block + j;
        const int32_t first = spread[j];
        for (int32_t m = 0; m < first; ++m)
            lane[groupFrames * m] = 0.0f;
        for (int32_t k = 0; k < taps; ++k)
            lane[groupFrames * (k + first)] = kernels[j][k];
        for (int32_t m = first + taps; m < span; ++m)
            lane[groupFrames * m] = 0.0f;
    }
}

// One group's eight sums over the `span` frames of a channel's window from x, into out[0 .. 7].
struct GroupSum
{
    const float* block;
    const float* x;
    int32_t span;
    float* out;
};

// Adds the weights of frame m of a group's window times the sample into the eight sums.
HALVEK_INLINE_LOOP void addFrame(Eight& sum, const float* weights, float v)
{
    Eight w;
    std::memcpy(&w, weights, sizeof w);
    sum += w * Eight{v, v, v, v, v, v, v, v};
}

// G group sums side by side (groups of a block or channels of a file), so that their additions, each in its
// own order, do not wait for one another.
template <int G> HALVEK_INLINE_LOOP void sumGroups(const GroupSum* sums)
{
    int32_t common = sums[0].span;
    for (int g = 1; g < G; ++g)
        common = std::min(common, sums[g].span);
    Eight s[static_cast<std::size_t>(G)] = {};
    for (int32_t m = 0; m < common; ++m)
        for (int g = 0; g < G; ++g)
            addFrame(s[g], sums[g].block + groupFrames * m, sums[g].x[m]);
    for (int g = 0; g < G; ++g)
    {
        for (int32_t m = common; m < sums[g].span; ++m)
            addFrame(s[g], sums[g].block + groupFrames * m, sums[g].x[m]);
        std::memcpy(sums[g].out, &s[g], sizeof s[g]);
    }
}
} // namespace

ReadableSample ReadableSample::ofFloats(const std::vector<std::vector<float>>& channels)
{
    ReadableSample s;
    s.channels = static_cast<int32_t>(channels.size());
    s.frames = channels.empty() ? 0 : static_cast<int32_t>(channels.front().size());
    s.headFrames = s.frames;
    s.owner = &channels;
    s.readHead = readFloatHead;
    return s;
}

namespace
{
void readStoredHead(const void* owner, int32_t channel, int32_t first, int32_t count, float* destination)
{
    static_cast<const SampleData*>(owner)->channels[static_cast<std::size_t>(channel)].readFrames(first, count,
                                                                                                  destination);
}
} // namespace

ReadableSample ReadableSample::of(const SampleData& sample)
{
    ReadableSample s;
    s.channels = static_cast<int32_t>(sample.channels.size());
    s.frames = sample.frames;
    s.headFrames = sample.channels.empty() ? 0 : std::min(sample.channels.front().frames, sample.frames);
    s.owner = &sample;
    s.readHead = readStoredHead;
    return s;
}

KernelCache::KernelCache(int32_t capacityFrames)
    : kernels(static_cast<std::size_t>(std::max(capacityFrames, 0)) * maxTaps),
      groups(static_cast<std::size_t>(std::max(capacityFrames, 0) / groupFrames) * groupFloats),
      spreads(static_cast<std::size_t>(std::max(capacityFrames, 0) / groupFrames), -1),
      frames(std::max(capacityFrames, 0))
{
}

double SampleReader::boundRatio(double ratio)
{
    if (std::isnan(ratio))
        return 1.0;
    return std::clamp(ratio, minRatio, maxRatio);
}

int32_t SampleReader::scratchSize(int32_t channels, int32_t maxCount, int32_t halfWidth)
{
    const auto window = static_cast<int32_t>(std::ceil(double(std::max(maxCount, 1)) * maxRatio)) + 2 * halfWidth + 2;
    return std::max(channels, 1) * window;
}

SampleReader::SampleReader(const ReadableSample& sample, const SincTable* t, double ratio, double position,
                           DiskStreamer* s, StreamSlot* streamSlot)
    : source(sample), table(t), speed(boundRatio(ratio)), pos(position), streamer(s), slot(streamSlot)
{
}

void SampleReader::readFrames(int32_t channel, int32_t first, int32_t count, float* destination)
{
    const int32_t head = std::clamp(source.headFrames - first, 0, count);
    if (head > 0)
        source.readHead(source.owner, channel, first, head, destination);
    if (head == count)
        return;
    if (slot != nullptr && streamer != nullptr)
        streamer->readRing(*slot, channel, first + head, count - head, destination + head);
    else
        std::fill(destination + head, destination + count, 0.0f);
}

void SampleReader::raiseNeeded(int64_t frame)
{
    if (slot == nullptr)
        return;
    const auto value = static_cast<int32_t>(std::clamp<int64_t>(frame, 0, source.frames));
    if (value > slot->neededFrom.load(std::memory_order_relaxed))
        slot->neededFrom.store(value, std::memory_order_release);
}

HALVEK_WIDE_LOOPS int32_t SampleReader::readWide(float* const* out, int32_t count, float* scratch,
                                                 int32_t scratchFloats, KernelCache* cache)
{
    if (source.readHead == nullptr || count <= 0)
        return 0;
    const int32_t frames = source.frames;
    const int32_t channels = source.channels;
    if (pos >= frames)
    {
        for (int32_t c = 0; c < channels; ++c)
            std::fill(out[c], out[c] + count, 0.0f);
        return 0;
    }

    const double whole = std::floor(pos);
    if (speed == 1.0 && whole == pos && pos >= 0.0)
    {
        const auto p = static_cast<int32_t>(pos);
        // A streamed read never asks for more than the ring holds ahead of it.
        const int32_t n = std::min({frames - p, count, slot != nullptr ? StreamSlot::ringFrames : count});
        for (int32_t c = 0; c < channels; ++c)
        {
            readFrames(c, p, n, out[c]);
            std::fill(out[c] + n, out[c] + count, 0.0f);
        }
        pos += count;
        raiseNeeded(static_cast<int64_t>(pos));
        return n;
    }

    if (table == nullptr)
    {
        for (int32_t c = 0; c < channels; ++c)
            std::fill(out[c], out[c] + count, 0.0f);
        pos += count * speed;
        return 0;
    }

    const int32_t u = table->halfWidth();
    const int32_t taps = table->taps();
    const auto start = static_cast<int64_t>(whole) - u + 1;
    // Only as many frames as the scratch buffer (and a stream's ring) holds a
    // window for are made; a bounded ratio with a block of at most maxBlock
    // frames always fits.
    int64_t room = channels > 0 ? scratchFloats / channels : 0;
    if (slot != nullptr)
        room = std::min<int64_t>(room, StreamSlot::ringFrames);
    const auto windowFor = [&](int32_t n)
    { return static_cast<int64_t>(std::floor((n - 1) * speed + pos)) + u - start + 1; };
    int32_t make = count;
    if (windowFor(make) > room)
        make = static_cast<int32_t>(std::clamp<double>(std::floor(double(room - 2 * u - 1) / speed), 0.0, count));
    while (make > 0 && windowFor(make) > room)
        --make;
    const int64_t end = static_cast<int64_t>(std::floor((std::max(make, 1) - 1) * speed + pos)) + u;
    const int64_t window = end - start + 1;

    if (make > 0)
        for (int32_t c = 0; c < channels; ++c)
        {
            float* w = scratch + static_cast<std::size_t>(c) * static_cast<std::size_t>(window);
            std::fill(w, w + window, 0.0f);
            const int64_t from = std::max<int64_t>(start, 0);
            const int64_t to = std::min<int64_t>(end, frames - 1);
            if (to >= from)
                readFrames(c, static_cast<int32_t>(from), static_cast<int32_t>(to - from + 1), w + (from - start));
        }

    const auto offsetOf = [&](int32_t i) HALVEK_INLINE_LAMBDA { return wholeFrames(pos + i * speed) - u + 1 - start; };
    // Eight frames are a group when their windows start close enough: their kernels side by side then make the
    // eight sums of a channel in one pass over the group's window. Each frame's window reaches the next one's (a
    // step between them of at most the taps), so the group's window holds no sample that none of its frames
    // reaches, and a sample that is not finite reaches no frame outside the group of a frame it reaches.
    const auto spreadOf = [&](int32_t i) HALVEK_INLINE_LAMBDA
    {
        const int64_t first = offsetOf(i);
        int64_t previous = first;
        for (int32_t j = 1; j < groupFrames; ++j)
        {
            const int64_t next = offsetOf(i + j);
            if (next - previous > taps)
                return -1;
            previous = next;
        }
        return previous - first <= maxSpread ? static_cast<int32_t>(previous - first) : -1;
    };
    const auto layAt = [&](int32_t i, float* const kernels[groupFrames], float* block) HALVEK_INLINE_LAMBDA
    {
        const int64_t f = offsetOf(i);
        int32_t spread[groupFrames];
        const float* lanes[groupFrames];
        for (int32_t j = 0; j < groupFrames; ++j)
        {
            spread[j] = static_cast<int32_t>(offsetOf(i + j) - f);
            lanes[j] = kernels[j];
        }
        layGroup(lanes, spread, taps, block);
    };

    const bool cached = cache != nullptr && cache->capacity() >= make && make > 0;
    if (cached &&
        (cache->keyPosition != pos || cache->keyRatio != speed || cache->keyTable != table || cache->keyFrames < make))
    {
        for (int32_t i = 0; i < make; ++i)
            kernelAt(*table, pos + i * speed, cache->kernels.data() + static_cast<std::size_t>(i) * maxTaps);
        for (int32_t g = 0; g + groupFrames <= make; g += groupFrames)
        {
            const auto group = static_cast<std::size_t>(g / groupFrames);
            cache->spreads[group] = spreadOf(g);
            if (cache->spreads[group] < 0)
                continue;
            float* kernels[groupFrames];
            for (int j = 0; j < groupFrames; ++j)
                kernels[j] = cache->kernels.data() + static_cast<std::size_t>(g + j) * maxTaps;
            layAt(g, kernels, cache->groups.data() + group * groupFloats);
        }
        cache->keyPosition = pos;
        cache->keyRatio = speed;
        cache->keyTable = table;
        cache->keyFrames = make;
    }

    // Frames are made eight or four at a time: each sum still adds its taps in order, so every frame is what a frame
    // made alone gives, but the sums run side by side instead of each waiting for its previous addition.
    float local[groupFrames][maxTaps];
    float localGroup[groupFloats];
    const auto kernelFor = [&](int32_t i, int lane) HALVEK_INLINE_LAMBDA -> const float*
    {
        if (cached)
            return cache->kernels.data() + static_cast<std::size_t>(i) * maxTaps;
        kernelAt(*table, pos + i * speed, local[lane]);
        return local[lane];
    };
    int32_t ready = make;
    while (ready > 0 && pos + (ready - 1) * speed >= frames)
        --ready; // frames from here on lie past the sample's end
    // The spread of the group at frame i (a multiple of the group's frames) and its kernels side by side.
    const auto groupAt = [&](int32_t i, float* localBlock, const float*& block) HALVEK_INLINE_LAMBDA -> int32_t
    {
        if (cached)
        {
            block = cache->groups.data() + static_cast<std::size_t>(i / groupFrames) * groupFloats;
            return cache->spreads[static_cast<std::size_t>(i / groupFrames)];
        }
        const int32_t spread = spreadOf(i);
        if (spread < 0)
            return spread;
        float* kernels[groupFrames];
        for (int j = 0; j < groupFrames; ++j)
        {
            kernelAt(*table, pos + (i + j) * speed, local[j]);
            kernels[j] = local[j];
        }
        layAt(i, kernels, localBlock);
        block = localBlock;
        return spread;
    };
    // Four frames from `at`, each over its own window.
    const auto makeFour = [&](int32_t at) HALVEK_INLINE_LAMBDA
    {
        const float* k0 = kernelFor(at, 0);
        const float* k1 = kernelFor(at + 1, 1);
        const float* k2 = kernelFor(at + 2, 2);
        const float* k3 = kernelFor(at + 3, 3);
        const int64_t f0 = offsetOf(at), f1 = offsetOf(at + 1), f2 = offsetOf(at + 2), f3 = offsetOf(at + 3);
        for (int32_t c = 0; c < channels; ++c)
        {
            const float* w = scratch + static_cast<std::size_t>(c) * static_cast<std::size_t>(window);
            const float *w0 = w + f0, *w1 = w + f1, *w2 = w + f2, *w3 = w + f3;
            float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
            for (int32_t k = 0; k < taps; ++k)
            {
                s0 += k0[k] * w0[k];
                s1 += k1[k] * w1[k];
                s2 += k2[k] * w2[k];
                s3 += k3[k] * w3[k];
            }
            out[c][at] = s0;
            out[c][at + 1] = s1;
            out[c][at + 2] = s2;
            out[c][at + 3] = s3;
        }
    };
    float secondGroup[groupFloats];
    int32_t produced = 0;
    while (produced + groupFrames <= ready)
    {
        const float* block = nullptr;
        const int32_t spread = groupAt(produced, localGroup, block);
        if (spread < 0)
        {
            makeFour(produced);
            makeFour(produced + 4);
            produced += groupFrames;
            continue;
        }
        // Two groups at a time when the next one is a group too; every channel of each.
        const int64_t f0 = offsetOf(produced);
        const float* nextBlock = nullptr;
        const int32_t nextSpread =
            produced + 2 * groupFrames <= ready ? groupAt(produced + groupFrames, secondGroup, nextBlock) : -1;
        const int32_t groups = nextSpread >= 0 ? 2 : 1;
        const int64_t f8 = groups == 2 ? offsetOf(produced + groupFrames) : 0;
        GroupSum sums[4];
        int n = 0;
        const auto flush = [&]() HALVEK_INLINE_LAMBDA
        {
            switch (n)
            {
            case 1:
                sumGroups<1>(sums);
                break;
            case 2:
                sumGroups<2>(sums);
                break;
            case 3:
                sumGroups<3>(sums);
                break;
            case 4:
                sumGroups<4>(sums);
                break;
            default:
                break;
            }
            n = 0;
        };
        for (int32_t c = 0; c < channels; ++c)
        {
            const float* w = scratch + static_cast<std::size_t>(c) * static_cast<std::size_t>(window);
            sums[n++] = {block, w + f0, taps + spread, out[c] + produced};
            if (groups == 2)
                sums[n++] = {nextBlock, w + f8, taps + nextSpread, out[c] + produced + groupFrames};
            if (n + groups > 4)
                flush();
        }
        flush();
        produced += groupFrames * groups;
    }
    for (; produced + 4 <= ready; produced += 4)
        makeFour(produced);
    for (; produced < ready; ++produced)
    {
        const float* kernel = kernelFor(produced, 0);
        const int64_t first = offsetOf(produced);
        for (int32_t c = 0; c < channels; ++c)
        {
            const float* w = scratch + static_cast<std::size_t>(c) * static_cast<std::size_t>(window) + first;
            float sum = 0.0f;
            for (int32_t k = 0; k < taps; ++k)
                sum += kernel[k] * w[k];
            out[c][produced] = sum;
        }
    }
    for (int32_t c = 0; c < channels; ++c)
        std::fill(out[c] + produced, out[c] + count, 0.0f);

    pos += count * speed;
    raiseNeeded(static_cast<int64_t>(std::floor(pos)) - u + 1);
    return produced;
}

int32_t SampleReader::read(float* const* out, int32_t count, float* scratch, int32_t scratchFloats, KernelCache* cache)
{
    return readWide(out, count, scratch, scratchFloats, cache);
}

std::vector<std::vector<float>> renderAtRatio(const std::vector<std::vector<float>>& decoded, double ratio,
                                              const SincTable* table)
{
    if (ratio == 1.0)
        return decoded;
    std::vector<std::vector<float>> result;
    renderAtRatio(decoded, ratio, table, result);
    return result;
}

void renderAtRatio(const std::vector<std::vector<float>>& decoded, double ratio, const SincTable* table,
                   std::vector<std::vector<float>>& result)
{
    if (ratio == 1.0)
    {
        result = decoded;
        return;
    }
    ratio = SampleReader::boundRatio(ratio);
    const auto sample = ReadableSample::ofFloats(decoded);
    SampleReader reader(sample, table, ratio, 0.0);
    const auto length = static_cast<std::size_t>(std::ceil(sample.frames / ratio));
    result.resize(decoded.size());
    for (auto& channel : result)
        channel.resize(length);
    const int32_t halfWidth = table != nullptr ? table->halfWidth() : 0;
    std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(sample.channels, 512, halfWidth)));
    std::vector<float*> out(decoded.size());
    for (std::size_t done = 0; done < length; done += 512)
    {
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c] = result[c].data() + done;
        const auto n = static_cast<int32_t>(std::min<std::size_t>(512, length - done));
        reader.read(out.data(), n, scratch.data(), static_cast<int32_t>(scratch.size()));
    }
}
} // namespace halvek::sampler

namespace halvek::sampler
{
std::vector<std::vector<float>> renderAtRatio(const SampleData& sample, double ratio, const SincTable* table)
{
    auto decoded = decodeToFloat(sample, sample.frames);
    if (ratio == 1.0)
        return decoded; // no copy of the whole sample
    return renderAtRatio(decoded, ratio, table);
}
} // namespace halvek::sampler
