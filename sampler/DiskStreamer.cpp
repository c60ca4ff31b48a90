#include "sampler/DiskStreamer.h"

#include "platform/Files.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unistd.h>

namespace halvek::sampler
{
namespace
{
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

float sampleValue(const uint8_t* p, int32_t bits, bool isFloat)
{
    if (isFloat)
    {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (bits == 16)
        return static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8))) * (1.0f / 32768.0f);
    if (bits == 24)
    {
        int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        if (v & 0x800000)
            v -= 0x1000000;
        return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    const auto v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                        (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
    return static_cast<float>(double(v) / 2147483648.0);
}
} // namespace

DiskStreamer::DiskStreamer(int32_t slotCount, bool wait)
    : count(std::max(slotCount, 1)), slots(new StreamSlot[static_cast<std::size_t>(std::max(slotCount, 1))]),
      rings(new float[static_cast<std::size_t>(count) * 2 * StreamSlot::ringFrames]()), waitForDisk(wait),
      freeList(static_cast<std::size_t>(count)), released(static_cast<std::size_t>(count), -1)
{
    rawBuffer.reserve(32768);
    for (int32_t i = 0; i < count; ++i)
    {
        slots[static_cast<std::size_t>(i)].ring = rings.get() + static_cast<std::size_t>(i) * 2 * StreamSlot::ringFrames;
        // Descending, so that slot 0 is claimed first.
        freeList[static_cast<std::size_t>(i)] = count - 1 - i;
    }
    freeCount = count;
    thread = std::thread([this] { run(); });
}

DiskStreamer::~DiskStreamer()
{
    stop.store(true, std::memory_order_release);
    if (thread.joinable())
        thread.join();
    for (int32_t i = 0; i < count; ++i)
        closeFile(slots[static_cast<std::size_t>(i)]);
}

void DiskStreamer::collectReleased()
{
    const uint32_t written = releasedWritten.load(std::memory_order_acquire);
    while (releasedRead != written)
    {
        const int32_t index = released[releasedRead % static_cast<uint32_t>(count)];
        ++releasedRead;
        if (freeCount < count)
            freeList[static_cast<std::size_t>(freeCount++)] = index;
    }
}

int32_t DiskStreamer::claimSlot()
{
    collectReleased();
    if (freeCount == 0)
        return -1;
    return freeList[static_cast<std::size_t>(--freeCount)];
}

bool DiskStreamer::openWav(int32_t index, std::string_view path, int64_t dataOffset, int32_t fileChannels,
                           int32_t bitsPerSample, bool isFloat, int32_t headFrames, int32_t totalFrames,
                           int32_t channels, int32_t startFrame)
{
    auto& s = slot(index);
    const bool readable = path.size() < StreamSlot::maxPath && path.find('\0') == std::string_view::npos &&
                          fileChannels >= 1 && channels >= 1 && channels <= 2 && dataOffset >= 0 &&
                          (bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32) &&
                          (! isFloat || bitsPerSample == 32);
    if (! readable)
    {
        if (freeCount < count)
            freeList[static_cast<std::size_t>(freeCount++)] = index;
        return false;
    }
    std::memcpy(s.path, path.data(), path.size());
    s.path[path.size()] = '\0';
    s.dataOffset = dataOffset;
    s.fileChannels = fileChannels;
    s.bitsPerSample = bitsPerSample;
    s.isFloat = isFloat;
    s.headFrames = std::max(headFrames, 0);
    s.totalFrames = std::max(totalFrames, 0);
    s.channels = channels;
    s.failed.store(0, std::memory_order_relaxed);
    s.filled.store(startFrame, std::memory_order_relaxed);
    s.neededFrom.store(startFrame, std::memory_order_relaxed);
    s.state.store(StreamSlot::openRequested, std::memory_order_release);
    return true;
}

void DiskStreamer::close(int32_t index)
{
    auto& s = slot(index);
    for (int32_t expected : {int32_t(StreamSlot::openRequested), int32_t(StreamSlot::streaming)})
        if (s.state.compare_exchange_strong(expected, StreamSlot::closeRequested, std::memory_order_acq_rel))
            return;
}

void DiskStreamer::closeFile(StreamSlot& s)
{
    if (s.file >= 0)
    {
        ::close(s.file);
        s.file = -1;
    }
}

void DiskStreamer::readRing(const StreamSlot& s, int32_t channel, int32_t first, int32_t frames, float* destination)
{
    int32_t filled = s.filled.load(std::memory_order_acquire);
    if (filled < s.totalFrames)
    {
        const int32_t lead = filled - first - frames;
        int32_t seen = minLead.load(std::memory_order_relaxed);
        while (lead < seen && ! minLead.compare_exchange_weak(seen, lead, std::memory_order_relaxed))
        {
        }
    }
    if (first + frames > filled && waitForDisk)
    {
        const int64_t start = nowNs();
        while (first + frames > filled && s.failed.load(std::memory_order_acquire) == 0)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            filled = s.filled.load(std::memory_order_acquire);
        }
        waitedNs.fetch_add(nowNs() - start, std::memory_order_relaxed);
    }
    const int32_t end = std::max(first, std::min(filled, first + frames));
    const float* ring = s.ring + static_cast<std::size_t>(channel) * StreamSlot::ringFrames;
    for (int32_t f = first; f < end; ++f)
        destination[f - first] = ring[f & StreamSlot::ringMask];
    if (end < first + frames)
    {
        std::fill(destination + (end - first), destination + frames, 0.0f);
        if (channel == 0)
            underrunCount.fetch_add(1, std::memory_order_relaxed);
    }
}

bool DiskStreamer::readWavFrames(StreamSlot& s, int32_t first, int32_t frames)
{
    const auto frameBytes = static_cast<std::size_t>(s.bitsPerSample / 8) * static_cast<std::size_t>(s.fileChannels);
    const std::size_t bytes = frameBytes * static_cast<std::size_t>(frames);
    rawBuffer.resize(bytes);
    const auto offset = static_cast<uint64_t>(s.dataOffset) + static_cast<uint64_t>(first) * frameBytes;
    if (s.file < 0 || ! platform::readAt(s.file, offset, rawBuffer.data(), bytes))
        return false;
    const auto sampleBytes = static_cast<std::size_t>(s.bitsPerSample / 8);
    for (int32_t c = 0; c < s.channels; ++c)
    {
        // A mono file feeds both ring channels.
        const auto source = static_cast<std::size_t>(std::min(c, s.fileChannels - 1));
        float* ring = s.ring + static_cast<std::size_t>(c) * StreamSlot::ringFrames;
        for (int32_t i = 0; i < frames; ++i)
            ring[(first + i) & StreamSlot::ringMask] =
                sampleValue(rawBuffer.data() + static_cast<std::size_t>(i) * frameBytes + source * sampleBytes,
                            s.bitsPerSample, s.isFloat);
    }
    return true;
}

bool DiskStreamer::serve(StreamSlot& s, bool urgent)
{
    const int32_t state = s.state.load(std::memory_order_acquire);
    if (state == StreamSlot::closeRequested)
    {
        closeFile(s);
        s.state.store(StreamSlot::idle, std::memory_order_release);
        const auto index = static_cast<int32_t>(&s - slots.get());
        const uint32_t w = releasedWritten.load(std::memory_order_relaxed);
        released[w % static_cast<uint32_t>(count)] = index;
        releasedWritten.store(w + 1, std::memory_order_release);
        return true;
    }
    if (state == StreamSlot::openRequested)
    {
        closeFile(s);
        s.file = platform::openReadOnly(s.path);
        if (s.file < 0)
            s.failed.store(1, std::memory_order_release);
        int32_t expected = StreamSlot::openRequested;
        s.state.compare_exchange_strong(expected, StreamSlot::streaming, std::memory_order_acq_rel);
        return true;
    }
    if (state != StreamSlot::streaming || s.failed.load(std::memory_order_relaxed) != 0)
        return false;

    const int32_t filled = s.filled.load(std::memory_order_relaxed);
    const int32_t needed = s.neededFrom.load(std::memory_order_acquire);
    const int64_t target =
        std::min<int64_t>(int64_t(std::max(needed, s.headFrames)) + StreamSlot::ringFrames, s.totalFrames);
    if (filled >= target)
        return false;
    if (urgent && filled - needed >= urgentLead)
        return false;
    const auto n = static_cast<int32_t>(std::min<int64_t>(target - filled, chunkFrames));
    if (readWavFrames(s, filled, n))
        s.filled.store(filled + n, std::memory_order_release);
    else
        s.failed.store(1, std::memory_order_release);
    return true;
}

bool DiskStreamer::pass(bool urgent)
{
    bool worked = false;
    for (int32_t i = 0; i < count; ++i)
        worked = serve(slots[static_cast<std::size_t>(i)], urgent) || worked;
    return worked;
}

void DiskStreamer::run()
{
    // Refused without privileges; the thread then streams at normal priority.
    platform::setCurrentThreadPriority(platform::ThreadPriority::highest);
    while (! stop.load(std::memory_order_acquire))
    {
        const int64_t start = nowNs();
        bool worked = pass(true);
        if (! worked)
            worked = pass(false);
        if (worked)
            busyNs.fetch_add(nowNs() - start, std::memory_order_relaxed);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
} // namespace halvek::sampler
