#include "sampler/DiskStreamer.h"

#include "platform/Files.h"
#include "platform/ThreadPriority.h"
#include "sampler/SampleConversion.h"
#include "sampler/SampleData.h"
#include "sampler/WavReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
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
} // namespace

DiskStreamer::DiskStreamer(int32_t slotCount, bool wait)
    : count(std::max(slotCount, 1)), slots(new StreamSlot[static_cast<std::size_t>(std::max(slotCount, 1))]),
      // Not filled up front: a ring's memory is taken when its slot first streams, and no frame of a ring is
      // read before the streamer wrote it.
      rings(new float[static_cast<std::size_t>(count) * 2 * StreamSlot::ringFrames]), waitForDisk(wait),
      freeList(static_cast<std::size_t>(count)), released(static_cast<std::size_t>(count)),
      openedSlots(static_cast<std::size_t>(count)), isServed(static_cast<std::size_t>(count), 0)
{
    serving.reserve(static_cast<std::size_t>(count));
    rawBuffer.reserve(32768);
    decoded.resize(2 * static_cast<std::size_t>(chunkFrames));
    for (int32_t i = 0; i < count; ++i)
    {
        slots[static_cast<std::size_t>(i)].ring =
            rings.get() + static_cast<std::size_t>(i) * 2 * StreamSlot::ringFrames;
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
    {
        auto& s = slots[static_cast<std::size_t>(i)];
        closeFile(s);
        s.storeRef.reset();
        s.spillRef.reset();
    }
}

void DiskStreamer::giveBack(int32_t index)
{
    if (freeCount < count)
        freeList[static_cast<std::size_t>(freeCount++)] = index;
}

void DiskStreamer::collectReleased()
{
    int32_t index = -1;
    while (released.pop(index))
    {
        if (freeCount < count)
            freeList[static_cast<std::size_t>(freeCount++)] = index;
    }
}

int32_t DiskStreamer::claimSlot()
{
    collectReleased();
    if (freeCount == 0)
    {
        refused.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    const int32_t index = freeList[static_cast<std::size_t>(--freeCount)];
    if (count - freeCount > mostInUse.load(std::memory_order_relaxed))
        mostInUse.store(count - freeCount, std::memory_order_relaxed);
    return index;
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
        giveBack(index);
        return false;
    }
    std::memcpy(s.path, path.data(), path.size());
    s.path[path.size()] = '\0';
    s.dataOffset = dataOffset;
    s.fileChannels = fileChannels;
    s.bitsPerSample = bitsPerSample;
    s.isFloat = isFloat;
    s.store = nullptr;
    s.entry = nullptr;
    s.spill = nullptr;
    s.headFrames = std::max(headFrames, 0);
    s.totalFrames = std::max(totalFrames, 0);
    s.channels = channels;
    s.failed.store(0, std::memory_order_relaxed);
    s.filled.store(startFrame, std::memory_order_relaxed);
    // The reader raises it from its first read on.
    s.neededFrom.store(0, std::memory_order_relaxed);
    s.state.store(StreamSlot::openRequested, std::memory_order_release);
    if (! openedSlots.push(index))
        openedLost.store(true, std::memory_order_release);
    return true;
}

bool DiskStreamer::openPacked(int32_t index, const std::shared_ptr<const SamplesFile>& store,
                              const SamplesFile::Entry* entry, int32_t headFrames, int32_t totalFrames,
                              int32_t channels, int32_t startFrame)
{
    if (store == nullptr || entry == nullptr || channels < 1 || channels > 2)
    {
        giveBack(index);
        return false;
    }
    auto& s = slot(index);
    s.path[0] = '\0';
    s.spill = nullptr;
    s.store = store.get();
    s.storeRef = store;
    s.entry = entry;
    s.dataOffset = 0;
    s.fileChannels = entry->channels;
    s.bitsPerSample = entry->bitsPerSample;
    s.isFloat = entry->isFloat;
    s.headFrames = std::max(headFrames, 0);
    s.totalFrames = std::max(totalFrames, 0);
    s.channels = channels;
    s.failed.store(0, std::memory_order_relaxed);
    s.filled.store(startFrame, std::memory_order_relaxed);
    // The reader raises it from its first read on.
    s.neededFrom.store(0, std::memory_order_relaxed);
    s.state.store(StreamSlot::openRequested, std::memory_order_release);
    if (! openedSlots.push(index))
        openedLost.store(true, std::memory_order_release);
    return true;
}

bool DiskStreamer::openSpilled(int32_t index, const std::shared_ptr<const SpillFile>& file, int64_t offset,
                               int32_t fileChannels, int32_t headFrames, int32_t totalFrames, int32_t channels)
{
    if (file == nullptr || offset < 0 || fileChannels < 1 || channels < 1 || channels > 2)
    {
        giveBack(index);
        return false;
    }
    auto& s = slot(index);
    s.path[0] = '\0';
    s.store = nullptr;
    s.entry = nullptr;
    s.spill = file.get();
    s.spillRef = file;
    // Where frame 0 would lie: the reads go by frames from there.
    s.dataOffset = offset - int64_t(std::max(headFrames, 0)) * fileChannels * int64_t(sizeof(float));
    s.fileChannels = fileChannels;
    s.bitsPerSample = 32;
    s.isFloat = true;
    s.headFrames = std::max(headFrames, 0);
    s.totalFrames = std::max(totalFrames, 0);
    s.channels = channels;
    s.failed.store(0, std::memory_order_relaxed);
    s.filled.store(s.headFrames, std::memory_order_relaxed);
    // The reader raises it from its first read on.
    s.neededFrom.store(0, std::memory_order_relaxed);
    s.state.store(StreamSlot::openRequested, std::memory_order_release);
    if (! openedSlots.push(index))
        openedLost.store(true, std::memory_order_release);
    return true;
}

bool DiskStreamer::openFor(int32_t index, const SampleData& sample, int32_t channels, int32_t startFrame)
{
    const int32_t head = sample.channels.empty() ? 0 : sample.channels.front().frames;
    if (sample.store != nullptr)
        return openPacked(index, sample.store, sample.entry, head, sample.frames, channels, startFrame);
    return openWav(index, sample.name, sample.dataOffset, sample.channelCount, sample.bitsPerSample, sample.isFloat,
                   head, sample.frames, channels, startFrame);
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
    // A spill file's descriptor belongs to the file.
    if (s.file >= 0 && s.spill == nullptr)
        ::close(s.file);
    s.file = -1;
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
    if (first + frames > filled && waitsForDisk())
    {
        const int64_t start = nowNs();
        // A slot that fails or is no longer streaming will not fill any further.
        while (first + frames > filled && s.failed.load(std::memory_order_acquire) == 0 &&
               s.state.load(std::memory_order_acquire) != StreamSlot::idle &&
               s.state.load(std::memory_order_acquire) != StreamSlot::closeRequested)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            filled = s.filled.load(std::memory_order_acquire);
        }
        waitedNs.fetch_add(nowNs() - start, std::memory_order_relaxed);
    }
    const int32_t end = std::max(first, std::min(filled, first + frames));
    const float* ring = s.ring + static_cast<std::size_t>(channel) * StreamSlot::ringFrames;
    // In at most two runs: up to the ring's end, then from its start.
    for (int32_t f = first; f < end;)
    {
        const int32_t at = f & StreamSlot::ringMask;
        const int32_t run = std::min(end - f, StreamSlot::ringFrames - at);
        std::memcpy(destination + (f - first), ring + at, sizeof(float) * static_cast<std::size_t>(run));
        f += run;
    }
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
    const auto offset = static_cast<uint64_t>(s.dataOffset + int64_t(first) * static_cast<int64_t>(frameBytes));
    if (s.file < 0 || ! platform::readAt(s.file, offset, rawBuffer.data(), bytes))
        return false;
    const auto sampleBytes = static_cast<std::size_t>(s.bitsPerSample / 8);
    for (int32_t c = 0; c < s.channels; ++c)
    {
        // A mono file feeds both ring channels.
        const auto source = static_cast<std::size_t>(std::min(c, s.fileChannels - 1));
        float* ring = s.ring + static_cast<std::size_t>(c) * StreamSlot::ringFrames;
        // In at most two runs: up to the ring's end, then from its start.
        for (int32_t done = 0; done < frames;)
        {
            const int32_t at = (first + done) & StreamSlot::ringMask;
            const int32_t run = std::min(frames - done, StreamSlot::ringFrames - at);
            interleavedToFloat(rawBuffer.data() + static_cast<std::size_t>(done) * frameBytes + source * sampleBytes,
                               frameBytes, s.bitsPerSample, s.isFloat, static_cast<std::size_t>(run), ring + at);
            done += run;
        }
    }
    return true;
}

int32_t DiskStreamer::decodePackedBlock(StreamSlot& s, int32_t first, int32_t maxFrames)
{
    const auto& entry = *s.entry;
    // The voice streams entries of one or two channels only; the decoder writes one output per channel of the entry.
    if (entry.channels < 1 || entry.channels > 2)
        return 0;
    const int32_t blockFrames = entry.blockFrames;
    const int32_t block = first / blockFrames;
    const int32_t offset = first % blockFrames;
    const int32_t blockStart = block * blockFrames;
    const int32_t inBlock = std::min(entry.frames - blockStart, blockFrames);
    const int32_t frames = std::clamp(inBlock - offset, 0, maxFrames);
    // The entry's channels that reach the ring; a mono entry fills both ring channels.
    const int32_t used = std::min(s.channels, entry.channels);
    const float* sources[2] = {};
    bool kept = true;
    for (int32_t c = 0; c < used; ++c)
    {
        sources[c] = cache.find(s.store, &entry, block, c);
        kept = kept && sources[c] != nullptr;
    }
    if (! kept)
    {
        float* outputs[2] = {};
        for (int32_t c = 0; c < used; ++c)
        {
            outputs[c] = cache.place(s.storeRef, &entry, block, c);
            if (outputs[c] == nullptr)
                outputs[c] = decoded.data() + static_cast<std::size_t>(c) * chunkFrames;
        }
        bool read = false;
        try
        {
            read = decoder.decodeBlock(*s.store, entry, block, outputs);
        }
        catch (const std::bad_alloc&)
        {
            // Short of memory the block is missed as a block that does not decode is: the streaming thread goes on.
        }
        if (! read)
        {
            for (int32_t c = 0; c < used; ++c)
                cache.forget(&entry, block, c);
            return 0;
        }
        packedBlocks.fetch_add(1, std::memory_order_relaxed);
        for (int32_t c = 0; c < used; ++c)
            sources[c] = outputs[c];
    }
    for (int32_t c = 0; c < s.channels; ++c)
    {
        float* ring = s.ring + static_cast<std::size_t>(c) * StreamSlot::ringFrames;
        const float* source = sources[std::min(c, used - 1)] + offset;
        // In at most two runs: up to the ring's end, then from its start.
        for (int32_t done = 0; done < frames;)
        {
            const int32_t at = (first + done) & StreamSlot::ringMask;
            const int32_t run = std::min(frames - done, StreamSlot::ringFrames - at);
            std::memcpy(ring + at, source + done, sizeof(float) * static_cast<std::size_t>(run));
            done += run;
        }
    }
    return frames;
}

bool DiskStreamer::serve(StreamSlot& s, bool urgent)
{
    const int32_t state = s.state.load(std::memory_order_acquire);
    if (state == StreamSlot::closeRequested)
    {
        closeFile(s);
        s.store = nullptr;
        s.entry = nullptr;
        s.storeRef.reset();
        s.spill = nullptr;
        s.spillRef.reset();
        s.state.store(StreamSlot::idle, std::memory_order_release);
        const auto index = static_cast<int32_t>(&s - slots.get());
        // Never full: each slot is released once per claim.
        released.push(index);
        return true;
    }
    const bool opened = state == StreamSlot::openRequested;
    if (opened)
    {
        closeFile(s);
        if (s.spill != nullptr)
            s.file = s.spill->descriptor();
        else if (s.store == nullptr)
        {
            s.file = platform::openReadOnly(s.path);
            if (s.file < 0)
                fail(s, errno);
        }
        int32_t expected = StreamSlot::openRequested;
        s.state.compare_exchange_strong(expected, StreamSlot::streaming, std::memory_order_acq_rel);
        // A WAV file reads nothing in the cycle that opens it; a packed slot
        // has nothing to open and goes on at once.
        if (s.store == nullptr)
            return true;
    }
    else if (state != StreamSlot::streaming)
    {
        return false;
    }
    if (s.failed.load(std::memory_order_relaxed) != 0)
        return opened;

    const int32_t filled = s.filled.load(std::memory_order_relaxed);
    const int32_t needed = s.neededFrom.load(std::memory_order_acquire);
    // In real time as far ahead of the reader as the ring holds, counted from its place in the head too: a voice
    // that ends within its head, as most do with long heads, has nothing read or decoded for it, and one that plays
    // on has the ring's lead ahead of it when it leaves the head just as it has while it streams. A reader that
    // waits for the disk (offline) is ahead of the streamer all the time: there the ring fills from the head's end
    // on at once, so that the reader waits the less.
    const int32_t from = waitsForDisk() ? std::max(needed, s.headFrames) : needed;
    const int64_t target = std::min<int64_t>(int64_t(from) + StreamSlot::ringFrames, s.totalFrames);
    if (filled >= target)
        return opened;
    if (urgent && filled - needed >= urgentLead)
        return opened;
    const auto n = static_cast<int32_t>(std::min<int64_t>(target - filled, chunkFrames));
    int32_t produced = 0;
    if (s.store != nullptr)
    {
        const int32_t blockFrames = s.entry->blockFrames;
        if (blockFrames > chunkFrames)
        {
            fail(s, 0);
            return true;
        }
        // A block is decoded only when the ring has room for all of its remaining frames.
        const int64_t blockEnd =
            std::min<int64_t>(int64_t(filled / blockFrames) * blockFrames + blockFrames, s.totalFrames);
        if (filled + n < blockEnd)
            return opened;
        produced = decodePackedBlock(s, filled, n);
    }
    else if (readWavFrames(s, filled, n))
    {
        produced = n;
    }
    if (produced > 0)
        s.filled.store(filled + produced, std::memory_order_release);
    else
        fail(s, 0);
    return true;
}

void DiskStreamer::fail(StreamSlot& s, int error)
{
    s.failed.store(1, std::memory_order_release);
    lastFailure.store(error, std::memory_order_relaxed);
    failureCount.fetch_add(1, std::memory_order_acq_rel);
}

void DiskStreamer::adoptOpened()
{
    const auto adopt = [this](int32_t index)
    {
        if (index < 0 || index >= count || isServed[static_cast<std::size_t>(index)] != 0)
            return;
        isServed[static_cast<std::size_t>(index)] = 1;
        serving.push_back(index);
    };
    int32_t index = -1;
    while (openedSlots.pop(index))
        adopt(index);
    if (openedLost.exchange(false, std::memory_order_acq_rel))
        for (int32_t i = 0; i < count; ++i)
            if (slots[static_cast<std::size_t>(i)].state.load(std::memory_order_acquire) != StreamSlot::idle)
                adopt(i);
}

bool DiskStreamer::pass(bool urgent)
{
    adoptOpened();
    bool worked = false;
    for (std::size_t k = 0; k < serving.size();)
    {
        const int32_t index = serving[k];
        auto& s = slots[static_cast<std::size_t>(index)];
        worked = serve(s, urgent) || worked;
        // A slot that went back to idle is served again once it is opened again.
        if (s.state.load(std::memory_order_acquire) == StreamSlot::idle)
        {
            isServed[static_cast<std::size_t>(index)] = 0;
            serving[k] = serving.back();
            serving.pop_back();
        }
        else
            ++k;
    }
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
        {
            busyNs.fetch_add(nowNs() - start, std::memory_order_relaxed);
        }
        else
        {
            cache.releaseUnused();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}
} // namespace halvek::sampler
