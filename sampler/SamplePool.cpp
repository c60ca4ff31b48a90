/*
 * Keeps one record per path for WAV files and packed store entries, with just the head of each
 * sample in memory when the settings ask for that. get reads a sample in one step; declare takes
 * only header facts, and load later fills the same object, with pending telling the two states
 * apart. The mutex guards the maps and is released while audio is read. With SharedSamples given,
 * audio can be loaded once per key of file stamp and settings, and records become views of it.
 */
#include "sampler/SamplePool.h"

#include "sampler/BlockDecoder.h"
#include "sampler/KitFile.h"
#include "sampler/LoadCache.h"
#include "sampler/SampleConversion.h"
#include "sampler/SharedSamples.h"
#include "sampler/WavReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

namespace halvek::sampler
{
namespace
{
// Turns decibels below the peak into a linear level: a peak of 0.5 and a trim of 60 dB give 0.5 x
// 10^-3 = 0.0005.
float trimThreshold(float peak, float tailTrimDb)
{
    return peak * std::pow(10.0f, -tailTrimDb / 20.0f);
}

// The width of the integer file a sample is read from, 0 for a float file: its samples are stored on the file's own
// grid when they fit the stored format.
std::int32_t integerBits(const SampleData& sample)
{
    return sample.isFloat ? 0 : sample.bitsPerSample;
}

// A setting of 0 or less, or one beyond the sample's end, keeps the whole sample: 8192 of 5000
// frames gives 5000.
std::int32_t headLength(std::int32_t headFrames, std::int32_t frames)
{
    return headFrames > 0 && headFrames < frames ? headFrames : frames;
}

std::int64_t storedBytes(const SampleData& s)
{
    std::int64_t bytes = 0;
    for (const auto& c : s.channels)
        bytes += std::int64_t{c.frames} * StoredAudio::bytesPerSample(c.format);
    return bytes;
}

[[noreturn]] void notInStore(const std::string& name, const std::string& storePath)
{
    throw std::runtime_error(name + ": not in " + storePath);
}

std::string tooManyChannels(const std::string& path, std::int64_t channels)
{
    return path + ": " + std::to_string(channels) + " channels (at most 2)";
}

// The last block of an entry whose peak lies above the tail-trim threshold (-1 when none does), and the threshold.
std::pair<int, float> lastLoudBlock(const SamplesFile::Entry& entry, float tailTrimDb)
{
    // Only the stored block peaks are consulted, so nothing is decoded here. In a silent entry
    // peak and threshold are both 0, and the strict comparison finds no block.
    float peak = 0;
    for (float p : entry.blockPeaks)
        peak = std::max(peak, p);
    const float threshold = trimThreshold(peak, tailTrimDb);
    for (int b = entry.blockCount() - 1; b >= 0; --b)
        if (entry.blockPeaks[static_cast<std::size_t>(b)] > threshold)
            return {b, threshold};
    return {-1, threshold};
}

// The playable frames of an entry whose block `last` is the last loud one, found in that block decoded (channel c
// at channels[c]): up to its last frame above the threshold, at least 1.
std::int32_t framesUpToLoud(const SamplesFile::Entry& entry, int last, const float* const* channels, float threshold)
{
    // Frame 0 is not tested: it is the answer when no later frame is loud. With blocks of 1024
    // frames, last = 3 and frame 10 the last loud one, the length is 3 x 1024 + 10 + 1 = 3083.
    int lastLoud = 0;
    for (int i = entry.framesInBlock(last) - 1; i > 0 && lastLoud == 0; --i)
        for (int c = 0; c < entry.channels; ++c)
            if (std::fabs(channels[c][i]) > threshold)
            {
                lastLoud = i;
                break;
            }
    const std::int64_t result = std::int64_t{last} * entry.blockFrames + lastLoud + 1;
    return static_cast<std::int32_t>(std::max<std::int64_t>(result, 1));
}
} // namespace

// The base is aligned to 64 bytes so that the rounded offsets of allocateHead give aligned heads.
// Memory from aligned new must go back through the delete with the same alignment.
SamplePool::HeadChunk::HeadChunk(std::size_t bytes)
    : capacity(bytes), memory(static_cast<std::uint8_t*>(::operator new[](bytes, std::align_val_t{64})))
{
}

SamplePool::HeadChunk::~HeadChunk()
{
    ::operator delete[](memory, std::align_val_t{64});
}

SamplePool::SamplePool(PoolSettings settings, drums::LoadCache* cache, LoadProgress* progressRecord,
                       SharedSamples* shared)
    : poolSettings(settings), loadCache(cache), progress(progressRecord), sharedSamples(shared)
{
}

SamplePool::~SamplePool() = default;

// The settings that shape a stored head become part of the shared key, so pools set differently do
// not mix heads. Format 1, 60 dB and 8192 frames give "|1|60.000000|8192".
std::string SamplePool::settingsKey() const
{
    char trim[64];
    std::snprintf(trim, sizeof trim, "%f", static_cast<double>(poolSettings.tailTrimDb));
    return "|" + std::to_string(poolSettings.storedFormat) + "|" + trim + "|" + std::to_string(poolSettings.headFrames);
}

// Picks one of 64 locks by the record's address. Two records may share a lock, which only makes
// their loads wait for one another; one record always gets the same lock, and load relies on that.
std::mutex& SamplePool::loadLockFor(const SampleData* record)
{
    const auto address = reinterpret_cast<std::uintptr_t>(record);
    // Records are heap objects: the low bits are alignment, so mix first.
    const auto mixed = (address >> 4) ^ (address >> 10) ^ (address >> 16);
    return loadLocks[mixed & 63u];
}

void SamplePool::note(const std::string& path, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    failureTexts[path] = text;
}

void SamplePool::count(const SampleData& sample, bool withBytes)
{
    if (progress == nullptr)
        return;
    progress->files.fetch_add(1, std::memory_order_relaxed);
    if (withBytes)
        progress->bytes.fetch_add(storedBytes(sample), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Records

std::shared_ptr<SampleData> SamplePool::declare(const std::string& path)
{
    // Reads header facts only: frames stays 0 and channels stays empty until load fills this same
    // object, so callers can hold the pointer beforehand.
    std::string container, entryName;
    std::shared_ptr<const SamplesFile> store;
    const bool packed = splitContainerPath(path, container, entryName);
    if (packed)
        store = samplesFile(container);

    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = records.find(path);
        if (it != records.end() && (! packed || it->second->store == store))
            return it->second;
    }

    auto record = std::make_shared<SampleData>();
    record->name = path;
    if (packed)
    {
        const auto* entry = store->find(entryName);
        if (entry == nullptr)
            notInStore(path, container);
        record->sampleRate = entry->sampleRate;
        record->channelCount = entry->channels;
        record->bitsPerSample = entry->bitsPerSample;
        record->isFloat = entry->isFloat;
        record->stampA = entry->stampA;
        record->stampB = static_cast<std::int64_t>(entry->stampB);
        record->store = store;
        record->entry = entry;
    }
    else
    {
        const auto [channels, rate] = wavHeaderInfo(path);
        if (channels < 1)
            throw std::runtime_error(path + ": not a readable WAVE file");
        if (channels > 2)
            throw std::runtime_error(tooManyChannels(path, channels));
        record->sampleRate = rate;
        record->channelCount = channels;
        if (const auto stamp = detail::fileStamp(path))
        {
            record->stampA = stamp->size;
            record->stampB = stamp->modified;
        }
    }

    std::lock_guard<std::mutex> lock(mutex);
    // A record already in the map wins, also one of a store that has since
    // been reopened: whoever holds it can still load it.
    const auto [it, inserted] = records.try_emplace(path, record);
    if (inserted)
        pending.insert(record.get());
    return it->second;
}

// Declares the record and reads no audio. A failure is kept under the path, where changedSamples
// looks for it, and then passed on to the caller.
std::shared_ptr<SampleData> SamplePool::readOrNote(const std::string& path)
{
    try
    {
        return declare(path);
    }
    catch (const std::exception& e)
    {
        note(path, e.what());
        throw;
    }
}

// Fills a declared record in place. The load lock is held throughout, so a second thread asking
// for the same record waits, then finds it no longer pending and returns. The order is load lock
// first, then mutex; the reverse anywhere could deadlock. After a failure the record stays
// pending.
void SamplePool::load(const std::shared_ptr<SampleData>& record)
{
    std::lock_guard<std::mutex> loading(loadLockFor(record.get()));
    std::string path;
    std::shared_ptr<const SamplesFile> store;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.count(record.get()) == 0)
            return;
        path = record->name;
        store = record->store;
    }

    std::shared_ptr<SampleData> loaded;
    try
    {
        std::string container, entryName;
        if (splitContainerPath(path, container, entryName))
        {
            // The record's own store is preferred to the current one, so a record declared before
            // the file was reopened still loads from its own entries.
            if (store == nullptr)
                store = samplesFile(container);
            loaded = readPackedSample(path, store, entryName);
        }
        else
            loaded = readWavSample(path, detail::fileStamp(path));
    }
    catch (const std::exception& e)
    {
        note(path, e.what());
        throw;
    }

    // The fields go into the existing object because others already hold it. All of this, down to
    // the erase from pending, is under one lock, so code checking pending under the mutex sees an
    // unread record or a complete one.
    std::lock_guard<std::mutex> lock(mutex);
    failureTexts.erase(path);
    record->frames = loaded->frames;
    record->channels = std::move(loaded->channels);
    record->headMemory = std::move(loaded->headMemory);
    record->source = loaded->source;
    record->name = loaded->name;
    record->dataOffset = loaded->dataOffset;
    record->channelCount = loaded->channelCount;
    record->bitsPerSample = loaded->bitsPerSample;
    record->isFloat = loaded->isFloat;
    record->stampA = loaded->stampA;
    record->stampB = loaded->stampB;
    record->store = loaded->store;
    record->entry = loaded->entry;
    count(*record, true);
    pending.erase(record.get());
}

// The part of get that WAV and packed samples share. isCurrent says whether a record still fits
// its file and runs under the mutex, so it must not lock it again; read makes a new sample and
// runs without it.
template <typename IsCurrent, typename Read>
std::shared_ptr<SampleData> SamplePool::recordOrRead(const std::string& path, const IsCurrent& isCurrent,
                                                     const Read& read)
{
    std::shared_ptr<SampleData> record;
    bool isPending = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = records.find(path);
        if (it != records.end() && isCurrent(*it->second))
        {
            record = it->second;
            isPending = pending.count(record.get()) != 0;
        }
    }
    if (record != nullptr)
    {
        // A record declared but not read yet (its read may have failed, for want of memory too) is read now: handed
        // over empty, its stems would play nothing.
        if (isPending)
            load(record);
        else
            count(*record, false);
        return record;
    }
    auto sample = read();
    count(*sample, true);
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = records[path];
    // Another thread may have stored this path while read ran. Its record is returned if current,
    // and the sample just read is dropped.
    if (slot != nullptr && isCurrent(*slot))
        return slot;
    // pending holds bare pointers: an address left behind could later belong to a new record and
    // mark it as unread.
    if (slot != nullptr)
        pending.erase(slot.get());
    slot = sample;
    return slot;
}

std::shared_ptr<SampleData> SamplePool::get(const std::string& path)
{
    std::string container, entryName;
    if (splitContainerPath(path, container, entryName))
    {
        // samplesFile returns the same object while the store is in use and its file unchanged, so
        // comparing pointers tells whether a record is current.
        const auto store = samplesFile(container);
        return recordOrRead(
            path, [&](const SampleData& r) { return r.store == store; },
            [&] { return readPackedSample(path, store, entryName); });
    }
    // Without a stamp, as when the file is gone, a record already in the map counts as current and
    // is kept.
    const auto stamp = detail::fileStamp(path);
    return recordOrRead(
        path, [&](const SampleData& r) { return ! stamp || (r.stampA == stamp->size && r.stampB == stamp->modified); },
        [&] { return readWavSample(path, stamp); });
}

std::shared_ptr<SampleData> SamplePool::getOrNote(const std::string& path)
{
    try
    {
        auto record = get(path);
        std::lock_guard<std::mutex> lock(mutex);
        failureTexts.erase(path);
        return record;
    }
    catch (const std::exception& e)
    {
        note(path, e.what());
        throw;
    }
}

std::map<std::string, std::string> SamplePool::failures() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return failureTexts;
}

// Does not wait for the mutex: when it is busy, the total stored by the last full count is
// returned. Counted are the channels' samples, not the padding in the chunks.
std::uint64_t SamplePool::memoryBytes() const
{
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (! lock.owns_lock())
        return lastMemoryBytes.load(std::memory_order_relaxed);
    std::uint64_t total = 0;
    for (const auto& [key, sample] : records)
        if (sample != nullptr)
            for (const auto& channel : sample->channels)
                total += (std::uint64_t)std::max(channel.frames, 0) *
                         (std::uint64_t)StoredAudio::bytesPerSample(channel.format);
    lastMemoryBytes.store(total, std::memory_order_relaxed);
    return total;
}

std::size_t SamplePool::recordCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return records.size();
}

std::size_t SamplePool::pendingCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return pending.size();
}

// Estimates what the records would take with heads of the given length, 0 or less meaning whole
// samples. A long stereo sample at 2 bytes a sample with heads of 8192 counts 2 x 2 x 8192 = 32768
// bytes. Pending records have a length of 0 and add nothing.
std::int64_t SamplePool::preloadBytes(std::int32_t frames) const
{
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (! lock.owns_lock())
    {
        // The pool is busy, so the last result for this head length serves, or 0 if there is none.
        // estimateMutex is held only around map access.
        const std::lock_guard<std::mutex> hold(estimateMutex);
        const auto found = estimates.find(frames);
        return found != estimates.end() ? found->second : 0;
    }
    const std::int64_t bytesPerSample = StoredAudio::bytesPerSample(poolSettings.storedFormat);
    std::int64_t total = 0;
    for (const auto& [path, sample] : records)
    {
        if (sample == nullptr)
            continue;
        const std::int64_t channels =
            std::max<std::int64_t>(sample->channelCount, (std::int64_t)sample->channels.size());
        const std::int64_t counted = frames > 0 && frames < sample->frames ? frames : sample->frames;
        total += bytesPerSample * channels * counted;
    }
    const std::lock_guard<std::mutex> hold(estimateMutex);
    estimates[frames] = total;
    return total;
}

void SamplePool::trim()
{
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (! lock.owns_lock())
        return;
    for (auto it = records.begin(); it != records.end();)
    {
        // A count of 1 means the map is the last holder. Copies are taken from the map under the
        // mutex held here, so the count cannot rise between this test and the erase.
        if (it->second.use_count() == 1)
        {
            pending.erase(it->second.get());
            it = records.erase(it);
        }
        else
            ++it;
    }
    for (auto it = stores.begin(); it != stores.end();)
        it = it->second.store.expired() ? stores.erase(it) : std::next(it);
    // prune comes last, when the views dropped above have let go of their shared samples, and runs
    // without the pool's mutex.
    lock.unlock();
    if (sharedSamples != nullptr)
        sharedSamples->prune();
}

// ---------------------------------------------------------------------------
// Stores and head memory

std::shared_ptr<const SamplesFile> SamplePool::samplesFile(const std::string& storePath)
{
    // The slot holds the store weakly, so its users decide how long it lives. It is opened anew
    // when none is left or the file's stamp has changed; if the file has no stamp, a store still
    // in use is kept. Opening under the mutex gives simultaneous callers the same object.
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = stores[storePath];
    auto store = slot.store.lock();
    const auto stamp = detail::fileStamp(storePath);
    if (store == nullptr || (stamp && ! (*stamp == store->stamp())))
    {
        store = SamplesFile::open(storePath);
        slot.store = store;
        // Heads of the new store start a fresh chunk; the old chunk lives on as long as samples
        // hold it.
        slot.chunk.reset();
    }
    return store;
}

// Cuts heads one after another from a chunk per store. The slot refers to the chunk weakly, so the
// caller must keep the returned owner. Pieces are not given back singly: a chunk is freed whole
// with its last owner.
SamplePool::HeadMemory SamplePool::allocateHead(const std::string& storePath, std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = stores[storePath];
    auto chunk = slot.chunk.lock();
    if (chunk != nullptr)
    {
        // Rounds up to a multiple of 64: 100 bytes used gives a start of 128. The start can pass
        // the capacity, which is tested first because the unsigned subtraction would wrap around.
        const std::size_t start = (chunk->used + 63) & ~std::size_t{63};
        if (start <= chunk->capacity && chunk->capacity - start >= bytes)
        {
            chunk->used = start + bytes;
            return {chunk->memory + start, chunk};
        }
    }
    // A request too large for the usual chunk size gets a chunk made to fit. The slot merely
    // forgets the former chunk; samples cut from it keep it alive.
    chunk = std::make_shared<HeadChunk>(std::max(bytes + 64, headChunkBytes));
    chunk->used = bytes;
    slot.chunk = chunk;
    return {chunk->memory, chunk};
}

// ---------------------------------------------------------------------------
// Loading

std::shared_ptr<SampleData> SamplePool::readWavSample(const std::string& path, std::optional<detail::FileStamp> stamp)
{
    if (sharedSamples == nullptr || ! stamp)
        return loadWavSample(path, stamp);
    const std::string key =
        "wav|" + path + "|" + std::to_string(stamp->size) + "|" + std::to_string(stamp->modified) + settingsKey();
    const auto shared = sharedSamples->getOrLoad(key, [&] { return loadWavSample(path, stamp); });
    // If the sample was already shared, the loader did not run here and this pool's cache may lack
    // the file's facts, so they are added now.
    if (loadCache != nullptr && ! loadCache->holds(path, stamp->size, stamp->modified))
        recordWavFacts(path, *stamp, *shared);
    return SampleData::viewOf(shared);
}

// Callers make sure loadCache is set. The frames recorded are the playable length after the trim,
// so loadWavHead need not search the file for it.
void SamplePool::recordWavFacts(const std::string& path, const detail::FileStamp& stamp, const SampleData& sample)
{
    drums::LoadCache::Entry e;
    e.size = stamp.size;
    e.modified = stamp.modified;
    e.sampleRate = sample.sampleRate;
    e.frames = sample.frames;
    e.channels = sample.channelCount;
    e.bits = sample.bitsPerSample;
    e.isFloat = sample.isFloat;
    e.dataOffset = sample.dataOffset;
    loadCache->put(path, e);
}

std::shared_ptr<SampleData> SamplePool::loadWavSample(const std::string& path, std::optional<detail::FileStamp> stamp)
{
    std::shared_ptr<SampleData> sample;
    // The short way reads the head alone, so it is taken only when the settings ask for a head.
    // Null from it leads to the full read below and is not an error.
    if (loadCache != nullptr && stamp && poolSettings.headFrames > 0)
        sample = loadWavHead(path, stamp);

    if (sample == nullptr)
    {
        std::string error;
        auto wav = readWav(path, &error);
        if (! wav)
            throw std::runtime_error(error);
        if (wav->channels > 2)
            throw std::runtime_error(tooManyChannels(path, wav->channels));

        sample = std::make_shared<SampleData>();
        sample->sampleRate = wav->sampleRate;
        sample->frames = playableFrames(wav->samples, poolSettings.tailTrimDb);
        sample->dataOffset = wav->dataOffset;
        sample->channelCount = wav->channels;
        sample->bitsPerSample = wav->bitsPerSample;
        sample->isFloat = wav->isFloat;
        // The whole file was read to find the playable length, yet only the head is stored; frames
        // keeps the full length.
        const auto head = headLength(poolSettings.headFrames, sample->frames);
        for (const auto& channel : wav->samples)
            sample->channels.emplace_back(channel.data(), head, poolSettings.storedFormat, nullptr,
                                          integerBits(*sample));
        if (loadCache != nullptr && stamp)
            recordWavFacts(path, *stamp, *sample);
    }
    if (stamp)
    {
        sample->stampA = stamp->size;
        sample->stampB = stamp->modified;
    }
    sample->name = path;
    return sample;
}

std::shared_ptr<SampleData> SamplePool::loadWavHead(const std::string& path,
                                                    const std::optional<detail::FileStamp>& stamp)
{
    // stamp must hold a value here. Facts that do not fit, or a failed read, return null, which
    // sends loadWavSample to the full read instead.
    const auto facts = loadCache->find(path, stamp->size, stamp->modified);
    if (! facts)
        return nullptr;
    const auto& r = *facts;
    // Cached facts are checked against the file before anything is read.
    if ((r.channels != 1 && r.channels != 2) || (r.bits != 16 && r.bits != 24 && r.bits != 32) ||
        (r.isFloat && r.bits != 32) || r.frames < 0 || r.dataOffset < 0 || ! (r.sampleRate > 0))
        return nullptr;
    const std::uint64_t frameBytes = static_cast<std::uint64_t>(r.channels) * static_cast<std::uint64_t>(r.bits / 8);
    if (r.size < static_cast<std::uint64_t>(r.frames) * frameBytes || r.size < static_cast<std::uint64_t>(r.dataOffset))
        return nullptr;

    const std::int32_t head = std::min(poolSettings.headFrames, r.frames);
    detail::FileHandle f(detail::openFile(path, "rb"));
    if (! f)
        return nullptr;
    const auto bytes = detail::readBytesAt(f.get(), static_cast<std::uint64_t>(r.dataOffset),
                                           static_cast<std::uint64_t>(head) * frameBytes);
    if (! bytes)
        return nullptr;

    auto sample = std::make_shared<SampleData>();
    sample->sampleRate = r.sampleRate;
    sample->frames = r.frames;
    sample->dataOffset = r.dataOffset;
    sample->channelCount = r.channels;
    sample->bitsPerSample = r.bits;
    sample->isFloat = r.isFloat;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    std::vector<float> channel(static_cast<std::size_t>(head));
    for (int c = 0; c < r.channels; ++c)
    {
        // Each channel starts one sample width further into the frame: the second of 24-bit stereo
        // begins at byte 3 and repeats every 6 bytes.
        interleavedToFloat(data + static_cast<std::uint64_t>(c) * static_cast<std::uint64_t>(r.bits / 8), frameBytes,
                           r.bits, r.isFloat, static_cast<std::size_t>(head), channel.data());
        sample->channels.emplace_back(channel.data(), head, poolSettings.storedFormat, nullptr, integerBits(*sample));
    }
    return sample;
}

std::shared_ptr<SampleData> SamplePool::readPackedSample(const std::string& name,
                                                         const std::shared_ptr<const SamplesFile>& store,
                                                         const std::string& entryName)
{
    if (sharedSamples == nullptr)
        return loadPackedSample(name, store, entryName);
    const auto* entry = store->find(entryName);
    if (entry == nullptr)
        notInStore(name, store->path());
    const std::string key = "packed|" + name + "|" + std::to_string(store->stamp().size) + "|" +
                            std::to_string(store->stamp().modified) + "|" + std::to_string(entry->stampB) +
                            settingsKey();
    const auto shared = sharedSamples->getOrLoad(key, [&] { return loadPackedSample(name, store, entryName); });
    auto view = SampleData::viewOf(shared);
    // The shared sample may come from another SamplesFile object of the same file. entry points
    // into store, so both are replaced together; otherwise the pointer comparison in get would
    // find the record outdated.
    view->store = store;
    view->entry = entry;
    return view;
}

std::shared_ptr<SampleData> SamplePool::loadPackedSample(const std::string& name,
                                                         const std::shared_ptr<const SamplesFile>& store,
                                                         const std::string& entryName)
{
    const auto* entry = store->find(entryName);
    if (entry == nullptr)
        notInStore(name, store->path());
    // Leased, not the thread's own: a context of the thread would register its end, which fails fatally short of
    // memory.
    const BlockDecoder::Lease lease;
    auto& decoder = *lease;

    // The head's blocks are decoded once the playable length is known, and that length needs the last loud block
    // decoded: when it lies within the longest head the length allows, it is decoded once, as part of the head.
    const auto blockFrames = static_cast<std::size_t>(entry->blockFrames);
    const auto channels = static_cast<std::size_t>(entry->channels);
    const float trim = poolSettings.tailTrimDb;
    const bool trims = trim > 0.0f && entry->frames != 0;
    const auto [last, threshold] = trims ? lastLoudBlock(*entry, trim) : std::pair<int, float>{-1, 0.0f};
    // An upper bound for the playable length, known before decoding: with 1024-frame blocks, last
    // = 3 and 10000 frames it is 4 x 1024 = 4096. A silent entry keeps 1 frame.
    const std::int32_t longest = ! trims    ? entry->frames
                                 : last < 0 ? 1
                                            : static_cast<std::int32_t>(std::min<std::int64_t>(
                                                  entry->frames, std::int64_t{last + 1} * entry->blockFrames));
    const auto headBound = static_cast<std::size_t>(headLength(poolSettings.headFrames, longest));
    // Rounded up to whole blocks. In that example heads of 1500 frames need (1500 + 1023) / 1024 =
    // 2 blocks, so block 3 lies outside; heads of 8192 are bounded by 4096, which makes 4 blocks
    // and includes it.
    const std::size_t blockBound = blockFrames > 0 ? (headBound + blockFrames - 1) / blockFrames : 0;
    std::vector<std::vector<float>> decoded(channels, std::vector<float>(blockBound * blockFrames));
    std::vector<float*> pointers(channels);
    const auto blockAt = [&](std::size_t b)
    {
        for (std::size_t c = 0; c < channels; ++c)
            pointers[c] = decoded[c].data() + b * blockFrames;
        return pointers.data();
    };
    const bool lastInHead = last >= 0 && static_cast<std::size_t>(last) < blockBound;

    auto sample = std::make_shared<SampleData>();
    sample->sampleRate = entry->sampleRate;
    if (lastInHead)
    {
        if (! decoder.decodeBlock(*store, *entry, last, blockAt(static_cast<std::size_t>(last))))
            throw std::runtime_error(store->path() + "/" + entry->name + ": cannot decode");
        sample->frames = framesUpToLoud(*entry, last, pointers.data(), threshold);
    }
    else
        sample->frames = playableFrames(*store, *entry, decoder);
    sample->name = name;
    sample->channelCount = entry->channels;
    sample->bitsPerSample = entry->bitsPerSample;
    sample->isFloat = entry->isFloat;
    sample->stampA = entry->stampA;
    sample->stampB = static_cast<std::int64_t>(entry->stampB);
    sample->store = store;
    sample->entry = entry;

    // The actual length is at most the bound above, so these blocks fit the buffers already made.
    const auto head = static_cast<std::size_t>(headLength(poolSettings.headFrames, sample->frames));
    const std::size_t blocks = blockFrames > 0 ? (head + blockFrames - 1) / blockFrames : 0;
    for (std::size_t b = 0; b < blocks; ++b)
        if (! (lastInHead && b == static_cast<std::size_t>(last)) &&
            ! decoder.decodeBlock(*store, *entry, static_cast<int>(b), blockAt(b)))
            throw std::runtime_error(name + ": cannot decode");

    const std::size_t bytesPerSample = static_cast<std::size_t>(StoredAudio::bytesPerSample(poolSettings.storedFormat));
    // Each channel is padded to a multiple of 64 so that the next one starts aligned: 1000 samples
    // of 3 bytes take 3000, padded to 3008.
    const std::size_t stride = (bytesPerSample * head + 63) & ~std::size_t{63};
    // An empty head needs no memory (and must not start a chunk).
    HeadMemory memory;
    if (stride > 0)
        memory = allocateHead(store->path(), channels * stride);
    for (std::size_t c = 0; c < channels; ++c)
        sample->channels.emplace_back(decoded[c].data(), static_cast<std::int32_t>(head), poolSettings.storedFormat,
                                      memory.data != nullptr ? memory.data + c * stride : nullptr,
                                      integerBits(*sample));
    // The store's slot holds the chunk only weakly; without this owner the memory under the
    // channels would be freed.
    sample->headMemory = std::move(memory.owner);
    return sample;
}

// ---------------------------------------------------------------------------
// Playable length

std::int32_t SamplePool::playableFrames(const SamplesFile& store, const SamplesFile::Entry& entry,
                                        BlockDecoder& decoder) const
{
    const float trim = poolSettings.tailTrimDb;
    if (! (trim > 0.0f) || entry.frames == 0)
        return entry.frames;

    const auto [last, threshold] = lastLoudBlock(entry, trim);
    if (last < 0)
        return 1;

    // One block is enough to decode: the stored peaks already show that the blocks after it stay
    // within the threshold.
    const int frames = entry.framesInBlock(last);
    std::vector<std::vector<float>> decoded(static_cast<std::size_t>(entry.channels),
                                            std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<float*> pointers;
    for (auto& ch : decoded)
        pointers.push_back(ch.data());
    if (! decoder.decodeBlock(store, entry, last, pointers.data()))
        throw std::runtime_error(store.path() + "/" + entry.name + ": cannot decode");
    return framesUpToLoud(entry, last, pointers.data(), threshold);
}

// Does the same for channels already decoded, which must all be as long as the first. One channel
// above the threshold makes a frame loud, so stereo is cut where both have faded; silence keeps 1
// frame.
std::int32_t SamplePool::playableFrames(const std::vector<std::vector<float>>& channels, float tailTrimDb)
{
    const auto frames = channels.empty() ? std::size_t{0} : channels[0].size();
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

// ---------------------------------------------------------------------------
// Upkeep

void SamplePool::skipInScan(const SampleData* sample)
{
    std::lock_guard<std::mutex> lock(mutex);
    scanSkips.insert(sample);
}

// Lists the paths worth loading again and replaces no record. Packed samples are checked at each
// call, with one stamp read per store; WAV files take turns, at most budget of them a call. Paths
// that failed earlier come last.
std::vector<std::string> SamplePool::changedSamples(std::size_t budget)
{
    struct Copy
    {
        std::string path;
        std::shared_ptr<SampleData> sample;
    };
    std::vector<Copy> copies;
    {
        std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
        if (! lock.owns_lock())
            return {};
        // The copied pointers keep the samples alive while files are checked without the mutex.
        // Pending records are left out because load may still write to them.
        for (const auto& [path, sample] : records)
            if (pending.count(sample.get()) == 0 && scanSkips.count(sample.get()) == 0)
                copies.push_back({path, sample});
    }
    // The cursor counts positions in this order, so the order must not vary from call to call.
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.path < b.path; });

    const std::size_t plainCount = static_cast<std::size_t>(
        std::count_if(copies.begin(), copies.end(), [](const Copy& c) { return c.sample->store == nullptr; }));
    const std::size_t start = plainCount > 0 ? scanCursor % plainCount : 0;

    std::vector<std::string> result;
    std::map<std::string, std::optional<detail::FileStamp>> containerStamps;
    std::map<std::string, std::shared_ptr<const SamplesFile>> opened;
    std::size_t plainIndex = 0;
    std::size_t looked = 0;
    for (const auto& copy : copies)
    {
        const SampleData& sample = *copy.sample;
        if (sample.store != nullptr)
        {
            const std::string& container = sample.store->path();
            auto stampIt = containerStamps.find(container);
            if (stampIt == containerStamps.end())
                stampIt = containerStamps.emplace(container, detail::fileStamp(container)).first;
            if (! stampIt->second || *stampIt->second == sample.store->stamp() || sample.entry == nullptr)
                continue;
            auto openIt = opened.find(container);
            if (openIt == opened.end())
            {
                std::shared_ptr<const SamplesFile> store;
                try
                {
                    // A store that cannot be opened leaves a null in opened, so its other samples
                    // do not try it again in this scan.
                    store = samplesFile(container);
                }
                catch (const std::exception&)
                {
                }
                openIt = opened.emplace(container, std::move(store)).first;
            }
            // A changed store is not enough: an entry is reported only if its own stamp differs,
            // which spares the untouched ones a reload.
            if (openIt->second != nullptr)
                if (const auto* entry = openIt->second->find(sample.entry->name);
                    entry != nullptr && entry->stampA != sample.entry->stampA)
                    result.push_back(copy.path);
            continue;
        }
        const std::size_t n = plainIndex++;
        // The window of budget files wraps around: with 10 files, start 8 and budget 4, files 8,
        // 9, 0 and 1 have distances 0 to 3 and are looked at. The cursor becomes 12, so the next
        // call starts at 2.
        if ((n + plainCount - start) % plainCount >= budget)
            continue;
        ++looked;
        if (const auto stamp = detail::fileStamp(copy.path);
            stamp && (stamp->size != sample.stampA || stamp->modified != sample.stampB))
            result.push_back(copy.path);
    }
    scanCursor = start + looked;

    // Failed paths are reported once there is something to read again, outside the budget.
    // failures returns a copy, so the mutex is free during the file access.
    for (const auto& [path, text] : failures())
    {
        std::string container, entryName;
        if (splitContainerPath(path, container, entryName))
        {
            try
            {
                if (SamplesFile::open(container)->find(entryName) != nullptr)
                    result.push_back(path);
            }
            catch (const std::exception&)
            {
            }
        }
        else if (detail::fileStamp(path))
        {
            result.push_back(path);
        }
    }
    return result;
}
} // namespace halvek::sampler
