#include "sampler/SampleReader.h"

#include "platform/WideLoops.h"
#include "sampler/BlockDecoder.h"
#include "sampler/DiskStreamer.h"
#include "sampler/Lanes.h"
#include "sampler/SampleData.h"
#include "sampler/SincTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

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
// The most group sums run side by side (groups of a block, channels of a file).
constexpr int maxSums = 4;
// The most channels whose sums share a group's kernels at a time.
constexpr int maxShared = 8;
// A frame's kernel is kept with zeros before and after its taps, so that a group's window is read from it in runs of
// eight weights whatever the frame's place in the group: kernelLead zeros, the taps, and zeros to kernelStride.
constexpr int32_t kernelLead = 32;
constexpr int32_t kernelStride = kernelLead + maxTaps + 32;
static_assert(kernelLead >= maxSpread && kernelStride - kernelLead - maxTaps >= groupFrames - 1 + maxSpread);

// Eight floats side by side, kept in vector registers (two of them without AVX).
using lanes::Eight;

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

// Row a blended toward row b by t, over a table's taps.
template <int Taps>
HALVEK_INLINE_LOOP void blendRows(const float* __restrict a, const float* __restrict b, float t,
                                  float* __restrict kernel)
{
    for (int k = 0; k < Taps; ++k)
        kernel[k] = a[k] + t * (b[k] - a[k]);
}

// Where x lies past its whole frames `whole`, as the kernel for reading there is made from it: row r of the table
// blended toward row r + 1 by t.
struct Fraction
{
    int r;
    float t;
};
HALVEK_INLINE_LOOP Fraction fractionAt(double x, double whole)
{
    const double q = (x - whole) * SincTable::fractions;
    const int r = std::min(static_cast<int>(q), SincTable::fractions - 1);
    return {r, static_cast<float>(q - r)};
}

// The kernel of a fraction, over Taps taps (any other width, the cubic table's, when Taps is 0).
template <int Taps> HALVEK_INLINE_LOOP void kernelOf(const SincTable& table, Fraction f, float* kernel)
{
    const float* a = table.row(f.r);
    const float* b = table.row(f.r + 1);
    if constexpr (Taps > 0)
        blendRows<Taps>(a, b, f.t, kernel);
    else
        for (int k = 0; k < table.taps(); ++k)
            kernel[k] = a[k] + f.t * (b[k] - a[k]);
}

// The kernel for reading at x, whose whole frames are `whole`.
template <int Taps> HALVEK_INLINE_LOOP void kernelAt(const SincTable& table, double x, double whole, float* kernel)
{
    kernelOf<Taps>(table, fractionAt(x, whole), kernel);
}

// The kernel for reading at x: row r blended toward row r + 1.
HALVEK_INLINE_LOOP void kernelAt(const SincTable& table, double x, float* kernel)
{
    const auto whole = static_cast<double>(wholeFrames(x));
    const double q = (x - whole) * SincTable::fractions;
    const int r = std::min(static_cast<int>(q), SincTable::fractions - 1);
    const auto t = static_cast<float>(q - r);
    const float* a = table.row(r);
    const float* b = table.row(r + 1);
    // The sets' widths with their loops unrolled; any other width (the cubic table's) in one loop.
    switch (table.taps())
    {
    case 16:
        blendRows<16>(a, b, t, kernel);
        break;
    case 32:
        blendRows<32>(a, b, t, kernel);
        break;
    case 64:
        blendRows<64>(a, b, t, kernel);
        break;
    default:
        for (int k = 0; k < table.taps(); ++k)
            kernel[k] = a[k] + t * (b[k] - a[k]);
        break;
    }
}

// Lays the kernels of eight frames side by side over their common window, whose frame m frame j weighs by
// block[8 m + j]: frame j's window starts spread[j] frames after frame 0's, and its weights outside its own taps
// are zero. A sum over the group's window then gives each frame the very sum of its own taps, in their order: the
// zero products before its first tap leave the sum at +0 and those after it leave it as it is (for finite samples).
// Each kernel has its zeros around it (kernelLead before, the rest of kernelStride after), so the window is laid
// eight frames of it at a time, each run of eight weights of the eight kernels turned into eight rows of the block;
// the last run may lay rows past the window, which no sum reads.
HALVEK_INLINE_LOOP void layGroup(const float* const kernels[groupFrames], const int32_t spread[groupFrames],
                                 int32_t taps, float* block)
{
    const int32_t span = taps + spread[groupFrames - 1];
    const float* from[groupFrames];
#pragma GCC unroll 8
    for (int j = 0; j < groupFrames; ++j)
        from[j] = kernels[j] - spread[j];
    for (int32_t m = 0; m < span; m += groupFrames)
    {
        Eight rows[groupFrames];
#pragma GCC unroll 8
        for (int j = 0; j < groupFrames; ++j)
            lanes::loadRow(rows[j], from[j] + m);
        lanes::transpose(rows);
        // Each row stored on its own (a row built in an array first would be copied through the stack).
        float* to = block + groupFrames * m;
#pragma GCC unroll 8
        for (int t = 0; t < groupFrames; ++t)
            lanes::storeRow(to + groupFrames * t, rows[t]);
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
    const float* blocks[static_cast<std::size_t>(G)];
    const float* xs[static_cast<std::size_t>(G)];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
    {
        common = std::min(common, sums[g].span);
        blocks[g] = sums[g].block;
        xs[g] = sums[g].x;
    }
    Eight s[static_cast<std::size_t>(G)] = {};
    for (int32_t m = 0; m < common; ++m)
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g)
            addFrame(s[g], blocks[g] + groupFrames * m, xs[g][m]);
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
    {
        for (int32_t m = common; m < sums[g].span; ++m)
            addFrame(s[g], blocks[g] + groupFrames * m, xs[g][m]);
        std::memcpy(sums[g].out, &s[g], sizeof s[g]);
    }
}

// The first n group sums, n at most G.
template <int G> HALVEK_INLINE_LOOP void sumSome(int n, const GroupSum* sums)
{
    if constexpr (G > 0)
    {
        if (n == G)
            sumGroups<G>(sums);
        else
            sumSome<G - 1>(n, sums);
    }
}
} // namespace

namespace
{
// One group's sums over the windows of T channels from xs, into outs[0 .. T - 1][0 .. 7]: each row of the group's
// kernels is read once for all of them, and each sum adds its products in the order a group of its own does.
template <int T>
HALVEK_INLINE_LOOP void sumShared(const float* block, int32_t span, const float* const* xs, float* const* outs)
{
    const float* x[static_cast<std::size_t>(T)];
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t)
        x[t] = xs[t];
    Eight s[static_cast<std::size_t>(T)] = {};
    for (int32_t m = 0; m < span; ++m)
    {
        Eight w;
        std::memcpy(&w, block + groupFrames * m, sizeof w);
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t)
        {
            const float v = x[t][m];
            s[t] += w * Eight{v, v, v, v, v, v, v, v};
        }
    }
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t)
        std::memcpy(outs[t], &s[t], sizeof s[t]);
}

// sumShared over the first n channels, n at most T.
template <int T>
HALVEK_INLINE_LOOP void sumSharedSome(int n, const float* block, int32_t span, const float* const* xs,
                                      float* const* outs)
{
    if constexpr (T > 0)
    {
        if (n == T)
            sumShared<T>(block, span, xs, outs);
        else
            sumSharedSome<T - 1>(n, block, span, xs, outs);
    }
}

// The first n group sums, n at most maxSums, in a function of its own (as sumSharedRun).
__attribute__((noinline)) HALVEK_WIDE_LOOPS void sumSomeRun(int n, const GroupSum* sums)
{
    sumSome<maxSums>(n, sums);
}

// sumShared over n channels, n at most maxShared: a function of its own, whose loop keeps its sums and the
// channels' places in registers whatever the reading around it holds.
__attribute__((noinline)) HALVEK_WIDE_LOOPS void sumSharedRun(int n, const float* block, int32_t span,
                                                              const float* const* xs, float* const* outs)
{
    sumSharedSome<maxShared>(n, block, span, xs, outs);
}

// Frames start .. end of a reader's channel into w: those before the sample's start and past its end are zeros.
HALVEK_INLINE_LOOP void fillWindow(SampleReader& reader, int32_t channel, int64_t start, int64_t end, float* w)
{
    const int64_t window = end - start + 1;
    const int64_t from = std::max<int64_t>(start, 0);
    const int64_t to = std::min<int64_t>(end, reader.sample().frames - 1);
    if (to < from)
    {
        std::fill(w, w + window, 0.0f);
        return;
    }
    std::fill(w, w + (from - start), 0.0f);
    reader.readFrames(channel, static_cast<int32_t>(from), static_cast<int32_t>(to - from + 1), w + (from - start));
    std::fill(w + (to - start + 1), w + window, 0.0f);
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
    : kernels(static_cast<std::size_t>(std::max(capacityFrames, 0)) * kernelStride),
      groups(static_cast<std::size_t>(std::max(capacityFrames, 0) / groupFrames) * groupFloats),
      spreads(static_cast<std::size_t>(std::max(capacityFrames, 0) / groupFrames), -1),
      laid(static_cast<std::size_t>(std::max(capacityFrames, 0) / groupFrames), nullptr),
      phaseKeys(capacityFrames > 0 ? static_cast<std::size_t>(maxPeriod) : 0u),
      phaseGroups(capacityFrames > 0 ? static_cast<std::size_t>(maxPeriod) * groupFloats : 0u),
      phaseStamps(capacityFrames > 0 ? static_cast<std::size_t>(maxPeriod) : 0u, 0),
      offsets(static_cast<std::size_t>(std::max(capacityFrames, 0))), frames(std::max(capacityFrames, 0))
{
}

namespace
{
// The fewest frames after which frames read at `ratio` fall on the same fractions of a frame again (up to the
// rounding of their positions), or 0 when that takes more than `most`.
int32_t periodOf(double ratio, int32_t most)
{
    for (int32_t p = 1; p <= most; ++p)
    {
        const double steps = ratio * p;
        if (std::abs(steps - std::nearbyint(steps)) <= 1.0e-9 * steps)
            return p;
    }
    return 0;
}
} // namespace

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
    : source(sample), table(t), speed(boundRatio(ratio)), origin(position), pos(position), streamer(s), slot(streamSlot)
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

bool SampleReader::readDirect(float* const* out, int32_t count, int32_t& made)
{
    made = 0;
    if (source.readHead == nullptr || count <= 0)
        return true;
    const int32_t frames = source.frames;
    const int32_t channels = source.channels;
    if (pos >= frames)
    {
        for (int32_t c = 0; c < channels; ++c)
            std::fill(out[c], out[c] + count, 0.0f);
        return true;
    }
    if (speed == 1.0 && std::floor(pos) == pos && pos >= 0.0)
    {
        const auto p = static_cast<int32_t>(pos);
        // A streamed read never asks for more than the ring holds ahead of it.
        const int32_t n = std::min({frames - p, count, slot != nullptr ? StreamSlot::ringFrames : count});
        for (int32_t c = 0; c < channels; ++c)
        {
            readFrames(c, p, n, out[c]);
            std::fill(out[c] + n, out[c] + count, 0.0f);
        }
        advance(count);
        raiseNeeded(static_cast<int64_t>(pos));
        made = n;
        return true;
    }
    if (table == nullptr)
    {
        for (int32_t c = 0; c < channels; ++c)
            std::fill(out[c], out[c] + count, 0.0f);
        advance(count);
        return true;
    }
    return false;
}

HALVEK_WIDE_LOOPS void SampleReader::readWide(SampleReader* const* readers, float* const* const* outs, int32_t n,
                                              int32_t count, float* scratch, int32_t scratchFloats, KernelCache* cache,
                                              int32_t* produced)
{
    // The readers that interpolate in step with the first that does; any other reads on its own.
    SampleReader* step[maxInStep];
    float* const* stepOut[maxInStep];
    int32_t* made[maxInStep];
    int m = 0;
    for (int32_t r = 0; r < n; ++r)
    {
        SampleReader& reader = *readers[r];
        if (reader.readDirect(outs[r], count, produced[r]))
            continue;
        if (m == maxInStep || (m > 0 && (reader.origin != step[0]->origin || reader.done != step[0]->done ||
                                         reader.speed != step[0]->speed || reader.table != step[0]->table)))
        {
            readWide(readers + r, outs + r, 1, count, scratch, scratchFloats, cache, produced + r);
            continue;
        }
        step[m] = &reader;
        stepOut[m] = outs[r];
        made[m] = produced + r;
        ++m;
    }
    if (m == 0)
        return;
    const double origin = step[0]->origin;
    const int64_t readSoFar = step[0]->done;
    const double speed = step[0]->speed;
    // Where frame i of this read plays (see origin).
    const auto playsAt = [&](int64_t i) HALVEK_INLINE_LAMBDA
    { return origin + static_cast<double>(readSoFar + i) * speed; };
    const double pos = playsAt(0);
    const SincTable* table = step[0]->table;
    const double whole = std::floor(pos);
    const int32_t u = table->halfWidth();
    const int32_t taps = table->taps();
    const auto start = static_cast<int64_t>(whole) - u + 1;
    const auto windowFor = [&](int32_t frames)
    { return static_cast<int64_t>(std::floor(playsAt(frames - 1))) + u - start + 1; };
    int32_t make = count;
    if (m == 1)
    {
        // Only as many frames as the scratch buffer (and a stream's ring) holds a window for are made; a bounded
        // ratio with a block of at most maxBlock frames always fits.
        const int32_t channels = step[0]->source.channels;
        int64_t room = channels > 0 ? scratchFloats / channels : 0;
        if (step[0]->slot != nullptr)
            room = std::min<int64_t>(room, StreamSlot::ringFrames);
        if (windowFor(make) > room)
            make = static_cast<int32_t>(std::clamp<double>(std::floor(double(room - 2 * u - 1) / speed), 0.0, count));
        while (make > 0 && windowFor(make) > room)
            --make;
    }
    else
    {
        // Every reader's window in its own part of the scratch buffer, or each reads on its own.
        const int64_t each = windowFor(count);
        int64_t need = 0;
        bool fits = true;
        for (int k = 0; k < m; ++k)
        {
            need += each * step[k]->source.channels;
            fits = fits && (step[k]->slot == nullptr || each <= StreamSlot::ringFrames);
        }
        if (! fits || need > scratchFloats)
        {
            for (int k = 0; k < m; ++k)
                readWide(&step[k], &stepOut[k], 1, count, scratch, scratchFloats, cache, made[k]);
            return;
        }
    }
    const int64_t end = static_cast<int64_t>(std::floor(playsAt(std::max(make, 1) - 1))) + u;
    const auto window = static_cast<std::size_t>(end - start + 1);

    const float* windows[maxInStep];
    int32_t ready[maxInStep];
    int32_t readyAll = make;
    std::size_t used = 0;
    for (int k = 0; k < m; ++k)
    {
        SampleReader& reader = *step[k];
        windows[k] = scratch + used;
        if (make > 0)
            for (int32_t c = 0; c < reader.source.channels; ++c)
                fillWindow(reader, c, start, end, scratch + used + static_cast<std::size_t>(c) * window);
        used += static_cast<std::size_t>(reader.source.channels) * window;
        ready[k] = make;
        while (ready[k] > 0 && playsAt(ready[k] - 1) >= reader.source.frames)
            --ready[k]; // frames from here on lie past the sample's end
        readyAll = std::min(readyAll, ready[k]);
    }

    const auto offsetOf = [&](int32_t i) HALVEK_INLINE_LAMBDA { return wholeFrames(playsAt(i)) - u + 1 - start; };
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
    const auto cachedKernel = [&](int32_t i) HALVEK_INLINE_LAMBDA
    { return cache->kernels.data() + static_cast<std::size_t>(i) * kernelStride + kernelLead; };
    const bool prepares = cached && (cache->keyOrigin != origin || cache->keyDone != readSoFar ||
                                     cache->keyRatio != speed || cache->keyTable != table || cache->keyFrames < make);
    if (prepares)
    {
        // Each frame's window start, then the kernels, in loops built for the table's width. A group's kernels are
        // made among the zeros of the local lanes and laid side by side from there, while they are at hand; only the
        // frames outside a group keep their kernels in the cache.
        int32_t* offsets = cache->offsets.data();
        const auto base = static_cast<int64_t>(whole);
        float lanes[groupFrames][kernelStride];
        std::fill(&lanes[0][0], &lanes[0][0] + groupFrames * kernelStride, 0.0f);
        // The groups laid by phase belong to one ratio and table (those of the cache's last preparation): another
        // pair starts them again.
        if (cache->keyRatio != speed || cache->keyTable != table)
        {
            cache->period = cache->phaseKeys.empty() ? 0 : periodOf(speed, KernelCache::maxPeriod);
            cache->phaseValidFrom = cache->preparations + 1;
        }
        const uint64_t preparation = ++cache->preparations;
        const auto period = static_cast<int64_t>(cache->period);
        const auto prepare = [&](auto width) HALVEK_INLINE_LAMBDA
        {
            constexpr int Taps = decltype(width)::value;
            // Frame i's kernel, its whole frames taken from the window starts worked out first.
            const auto kernelInto = [&](int32_t i, float* kernel) HALVEK_INLINE_LAMBDA
            { kernelAt<Taps>(*table, playsAt(i), static_cast<double>(base + offsets[i]), kernel); };
            for (int32_t i = 0; i < make; ++i)
                offsets[i] = static_cast<int32_t>(wholeFrames(playsAt(i)) - base);
            int32_t g = 0;
            for (; g + groupFrames <= make; g += groupFrames)
            {
                const auto group = static_cast<std::size_t>(g / groupFrames);
                int32_t spread[groupFrames];
                bool close = true;
                for (int32_t j = 0; j < groupFrames; ++j)
                {
                    spread[j] = offsets[g + j] - offsets[g];
                    close = close && (j == 0 || spread[j] - spread[j - 1] <= taps);
                }
                cache->spreads[group] = close && spread[groupFrames - 1] <= maxSpread ? spread[groupFrames - 1] : -1;
                if (cache->spreads[group] < 0)
                {
                    for (int32_t j = 0; j < groupFrames; ++j)
                        kernelInto(g + j, cachedKernel(g + j));
                    continue;
                }
                float* own = cache->groups.data() + group * groupFloats;
                const auto layInto = [&](float* block, const Fraction* fractions) HALVEK_INLINE_LAMBDA
                {
                    const float* kernels[groupFrames];
                    for (int32_t j = 0; j < groupFrames; ++j)
                    {
                        kernelOf<Taps>(*table, fractions[j], lanes[j] + kernelLead);
                        kernels[j] = lanes[j] + kernelLead;
                    }
                    layGroup(kernels, spread, taps, block);
                };
                Fraction fractions[groupFrames];
                for (int32_t j = 0; j < groupFrames; ++j)
                    fractions[j] = fractionAt(playsAt(g + j), static_cast<double>(base + offsets[g + j]));
                if (period == 0)
                {
                    layInto(own, fractions);
                    cache->laid[group] = own;
                    continue;
                }
                // The group's place in the ratio's period, and what its kernels are made from.
                const auto place = static_cast<std::size_t>((readSoFar + g) % period);
                KernelCache::PhaseKey key;
                for (int32_t j = 0; j < groupFrames; ++j)
                {
                    key.rows[j] = fractions[j].r;
                    key.fractions[j] = fractions[j].t;
                    key.spreads[j] = spread[j];
                }
                auto& stamp = cache->phaseStamps[place];
                float* shared = cache->phaseGroups.data() + place * groupFloats;
                if (stamp >= cache->phaseValidFrom && std::memcmp(&key, &cache->phaseKeys[place], sizeof key) == 0)
                {
                    stamp = preparation;
                    cache->laid[group] = shared;
                }
                else if (stamp == preparation)
                {
                    // Another group of this block reads the place's kernels (its fractions rounded otherwise).
                    layInto(own, fractions);
                    cache->laid[group] = own;
                }
                else
                {
                    layInto(shared, fractions);
                    cache->phaseKeys[place] = key;
                    stamp = preparation;
                    cache->laid[group] = shared;
                }
            }
            for (; g < make; ++g)
                kernelInto(g, cachedKernel(g));
        };
        switch (taps)
        {
        case 16:
            prepare(std::integral_constant<int, 16>{});
            break;
        case 32:
            prepare(std::integral_constant<int, 32>{});
            break;
        case 64:
            prepare(std::integral_constant<int, 64>{});
            break;
        default:
            prepare(std::integral_constant<int, 0>{});
            break;
        }
        cache->keyOrigin = origin;
        cache->keyDone = readSoFar;
        cache->keyRatio = speed;
        cache->keyTable = table;
        cache->keyFrames = make;
    }

    // Where frame i's window starts: as the cache keeps it, or worked out.
    const auto offsetAt = [&](int32_t i) HALVEK_INLINE_LAMBDA -> int64_t
    { return cached ? cache->offsets[static_cast<std::size_t>(i)] : offsetOf(i); };

    // Frames are made eight or four at a time: each sum still adds its taps in order, so every frame is what a frame
    // made alone gives, but the sums run side by side instead of each waiting for its previous addition.
    // Without a cache, each lane's kernel in its place among zeros.
    float local[groupFrames][kernelStride];
    if (! cached)
        std::fill(&local[0][0], &local[0][0] + groupFrames * kernelStride, 0.0f);
    float localGroup[groupFloats];
    // A frame's kernel: kept by the cache unless its group was laid there, else made in the lane's place.
    const auto kernelFor = [&](int32_t i, int lane) HALVEK_INLINE_LAMBDA -> const float*
    {
        if (cached && (i >= cache->keyFrames / groupFrames * groupFrames ||
                       cache->spreads[static_cast<std::size_t>(i / groupFrames)] < 0))
            return cachedKernel(i);
        kernelAt(*table, playsAt(i), local[lane] + kernelLead);
        return local[lane] + kernelLead;
    };
    // The spread of the group at frame i (a multiple of the group's frames) and its kernels side by side.
    const auto groupAt = [&](int32_t i, float* localBlock, const float*& block) HALVEK_INLINE_LAMBDA -> int32_t
    {
        if (cached)
        {
            block = cache->laid[static_cast<std::size_t>(i / groupFrames)];
            return cache->spreads[static_cast<std::size_t>(i / groupFrames)];
        }
        const int32_t spread = spreadOf(i);
        if (spread < 0)
            return spread;
        float* kernels[groupFrames];
        for (int j = 0; j < groupFrames; ++j)
        {
            kernels[j] = local[j] + kernelLead;
            kernelAt(*table, playsAt(i + j), kernels[j]);
        }
        layAt(i, kernels, localBlock);
        block = localBlock;
        return spread;
    };
    // Four frames of reader r from `at`, each over its own window.
    const auto makeFour = [&](int r, int32_t at) HALVEK_INLINE_LAMBDA
    {
        const int32_t channels = step[r]->source.channels;
        float* const* out = stepOut[r];
        const float* k0 = kernelFor(at, 0);
        const float* k1 = kernelFor(at + 1, 1);
        const float* k2 = kernelFor(at + 2, 2);
        const float* k3 = kernelFor(at + 3, 3);
        const int64_t f0 = offsetAt(at), f1 = offsetAt(at + 1), f2 = offsetAt(at + 2), f3 = offsetAt(at + 3);
        for (int32_t c = 0; c < channels; ++c)
        {
            const float* w = windows[r] + static_cast<std::size_t>(c) * window;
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
    float* const localGroups[2] = {localGroup, secondGroup};
    // Runs of groups of readers first .. first + readersIn - 1 from produced up to limit, every channel of each. A
    // run of readers stops at a group whose frames are too far apart; a single reader makes those four at a time.
    const auto runGroups = [&](int first, int readersIn, int32_t& doneFrames, int32_t limit) HALVEK_INLINE_LAMBDA
    {
        int channelsIn = 0;
        for (int k = first; k < first + readersIn; ++k)
            channelsIn += step[k]->source.channels;
        if (readersIn > 1)
        {
            // One group at a time, each row of its kernels read once for every channel of every reader.
            const float* xs[2 * maxInStep];
            float* sums[2 * maxInStep];
            while (doneFrames + groupFrames <= limit)
            {
                const float* block = nullptr;
                const int32_t spread = groupAt(doneFrames, localGroups[0], block);
                if (spread < 0)
                    return;
                const int64_t f = offsetAt(doneFrames);
                int lanes = 0;
                for (int k = first; k < first + readersIn; ++k)
                    for (int32_t c = 0; c < step[k]->source.channels; ++c)
                    {
                        xs[lanes] = windows[k] + static_cast<std::size_t>(c) * window + f;
                        sums[lanes++] = stepOut[k][c] + doneFrames;
                    }
                for (int from = 0; from < lanes; from += maxShared)
                    sumSharedRun(std::min(lanes - from, maxShared), block, taps + spread, xs + from, sums + from);
                doneFrames += groupFrames;
            }
            return;
        }
        while (doneFrames + groupFrames <= limit)
        {
            // Up to maxSums group sums at a time: a run of groups, every channel of each, so that a file of one
            // channel runs as many sums side by side as one of two. Without a cache, runs of two groups, made in
            // local blocks.
            const int most = std::clamp(maxSums / std::max(channelsIn, 1), 1, cached ? maxSums : 2);
            const float* blocks[maxSums];
            int32_t spans[maxSums];
            int64_t firsts[maxSums];
            int groups = 0;
            while (groups < most && doneFrames + (groups + 1) * groupFrames <= limit)
            {
                const int32_t at = doneFrames + groups * groupFrames;
                const int32_t spread = groupAt(at, localGroups[groups & 1], blocks[groups]);
                if (spread < 0)
                    break;
                spans[groups] = taps + spread;
                firsts[groups] = offsetAt(at);
                ++groups;
            }
            if (groups == 0)
            {
                if (readersIn > 1)
                    return;
                makeFour(first, doneFrames);
                makeFour(first, doneFrames + 4);
                doneFrames += groupFrames;
                continue;
            }
            GroupSum sums[maxSums];
            int queued = 0;
            const auto flush = [&]() HALVEK_INLINE_LAMBDA
            {
                sumSomeRun(queued, sums);
                queued = 0;
            };
            for (int k = first; k < first + readersIn; ++k)
                for (int32_t c = 0; c < step[k]->source.channels; ++c)
                {
                    const float* w = windows[k] + static_cast<std::size_t>(c) * window;
                    for (int g = 0; g < groups; ++g)
                        sums[queued++] = {blocks[g], w + firsts[g], spans[g],
                                          stepOut[k][c] + doneFrames + g * groupFrames};
                    if (queued + groups > maxSums)
                        flush();
                }
            flush();
            doneFrames += groupFrames * groups;
        }
    };
    // The groups every reader has, each group's kernels read once for all of them; then each reader's own rest.
    int32_t together = 0;
    runGroups(0, m, together, readyAll);
    for (int k = 0; k < m; ++k)
    {
        SampleReader& reader = *step[k];
        const int32_t channels = reader.source.channels;
        float* const* out = stepOut[k];
        int32_t done = together;
        runGroups(k, 1, done, ready[k]);
        for (; done + 4 <= ready[k]; done += 4)
            makeFour(k, done);
        for (; done < ready[k]; ++done)
        {
            const float* kernel = kernelFor(done, 0);
            const int64_t first = offsetAt(done);
            for (int32_t c = 0; c < channels; ++c)
            {
                const float* w = windows[k] + static_cast<std::size_t>(c) * window + first;
                float sum = 0.0f;
                for (int32_t j = 0; j < taps; ++j)
                    sum += kernel[j] * w[j];
                out[c][done] = sum;
            }
        }
        for (int32_t c = 0; c < channels; ++c)
            std::fill(out[c] + done, out[c] + count, 0.0f);
        reader.advance(count);
        reader.raiseNeeded(static_cast<int64_t>(std::floor(reader.pos)) - u + 1);
        *made[k] = done;
    }
}

int32_t SampleReader::read(float* const* out, int32_t count, float* scratch, int32_t scratchFloats, KernelCache* cache)
{
    SampleReader* self = this;
    int32_t made = 0;
    readWide(&self, &out, 1, count, scratch, scratchFloats, cache, &made);
    return made;
}

void SampleReader::readInStep(SampleReader* const* readers, float* const* const* destinations, int32_t n, int32_t count,
                              float* scratch, int32_t scratchFloats, KernelCache* cache, int32_t* produced)
{
    readWide(readers, destinations, n, count, scratch, scratchFloats, cache, produced);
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
