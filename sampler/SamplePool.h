#pragma once

#include "sampler/SampleData.h"
#include "sampler/SamplesFile.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace halvek::drums
{
class LoadCache;
}

namespace halvek::sampler
{
class BlockDecoder;
class SharedSamples;

// Fixed when a pool is made.
struct PoolSettings
{
    std::int32_t storedFormat = 1; // StoredAudio format of the heads: 0 float, 1 packed 24-bit, 2 16-bit
    float tailTrimDb = 90.0f;      // frames after the last one louder than peak minus this are dropped; <= 0 keeps all
    std::int32_t headFrames = 0;   // frames of each sample kept in memory; <= 0 keeps the whole sample
};

// What a kit load shows while it runs; written with atomic adds by the
// loader threads, read by the message thread.
struct LoadProgress
{
    std::atomic<std::int32_t> files{0};
    std::atomic<std::int64_t> bytes{0}; // memory the stored heads take
};

// The samples of one loaded kit: one record per path, declared first and
// loaded later or both at once, the sample stores they come from, the memory
// packed heads are cut from, and the last failure per path. Any number of
// loader threads at once; the pool mutex is held only for map work, never
// while a file is read or decoded (except when samplesFile reopens a store).
class SamplePool
{
public:
    // One block of 64-byte aligned memory that the heads of one store's packed
    // samples are cut from; lives while any sample cut from it does.
    struct HeadChunk
    {
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::uint8_t* memory = nullptr;

        explicit HeadChunk(std::size_t bytes);
        ~HeadChunk();
        HeadChunk(const HeadChunk&) = delete;
        HeadChunk& operator=(const HeadChunk&) = delete;
    };

    struct HeadMemory
    {
        std::uint8_t* data = nullptr;
        std::shared_ptr<HeadChunk> owner;
    };

    static constexpr std::size_t headChunkBytes = 32u * 1024 * 1024;

    // cache and progress may be null; shared may be null (nothing shared).
    SamplePool(PoolSettings settings, drums::LoadCache* cache = nullptr, LoadProgress* progress = nullptr,
               SharedSamples* shared = nullptr);
    ~SamplePool();

    const PoolSettings& settings() const { return poolSettings; }

    // A record without audio: what the WAV header or store index tells. Two
    // threads declaring one path get the same record. Throws
    // std::runtime_error beginning with the path.
    std::shared_ptr<SampleData> declare(const std::string& path);
    // declare, recording a failure under the path before throwing it on.
    std::shared_ptr<SampleData> readOrNote(const std::string& path);
    // Reads the audio of a declared record once; later calls return at once.
    // Records a failure under the path before throwing it on.
    void load(const std::shared_ptr<SampleData>& record);
    // The record with its audio, read now when it is missing or its file changed.
    std::shared_ptr<SampleData> get(const std::string& path);
    // get; success clears the path's failure, a failure is recorded and thrown on.
    std::shared_ptr<SampleData> getOrNote(const std::string& path);

    // The open store, reopened when its file changed on disk. Throws what
    // SamplesFile::open throws.
    std::shared_ptr<const SamplesFile> samplesFile(const std::string& storePath);
    // Memory for packed heads of the store, cut from its current chunk.
    HeadMemory allocateHead(const std::string& storePath, std::size_t bytes);

    std::map<std::string, std::string> failures() const;

    // Drops records only the pool holds and stores nobody holds, then the
    // shared registry's entries whose sample nobody holds; does nothing when
    // the pool mutex is busy. Called after the engine freed retired sounds and
    // after a kit was let go.
    void trim();

    // The uncached loads. Throw std::runtime_error beginning with the path or name.
    std::shared_ptr<SampleData> loadWavSample(const std::string& path, std::optional<detail::FileStamp> stamp);
    std::shared_ptr<SampleData> loadPackedSample(const std::string& name,
                                                 const std::shared_ptr<const SamplesFile>& store,
                                                 const std::string& entryName);

    // "|" + storedFormat + "|" + tailTrimDb ("%f") + "|" + headFrames: the part
    // of a shared-sample key that the pool's settings decide.
    std::string settingsKey() const;

    // Playable length of a packed entry under the tail-trim level: found from
    // the block peaks and one decoded block. Throws std::runtime_error
    // "<store path>/<entry name>: cannot decode".
    std::int32_t playableFrames(const SamplesFile& store, const SamplesFile::Entry& entry, BlockDecoder& decoder) const;

    // The same rule on samples in memory (equal-length channels): at least
    // one frame unless there are none.
    static std::int32_t playableFrames(const std::vector<std::vector<float>>& channels, float tailTrimDb);

    // The samples to reload: loaded samples whose files changed on disk (at
    // most budget plain files are looked at per call, going on from where the
    // last call stopped), then failed samples whose files exist now. Empty
    // when the pool mutex is busy.
    std::vector<std::string> changedSamples(std::size_t budget);
    // A sample the change scan leaves alone.
    void skipInScan(const SampleData* sample);

    std::size_t recordCount() const;
    std::size_t pendingCount() const;
    // The bytes the held samples' stored channels take. Never waits: while the pool mutex is busy (a loader fills
    // the pool) it answers what the last call found, 0 before any.
    std::uint64_t memoryBytes() const;

    // The memory the pool's samples would take with heads of `frames` frames (0 or less: whole samples), at the
    // pool's stored format. Never waits: when the pool mutex is busy it answers what it last found for the same
    // length, 0 when it found nothing yet. Any thread.
    std::int64_t preloadBytes(std::int32_t frames) const;
    // Holds the pool mutex while the lock lives, as a loader thread at work would (for tests of callers that
    // must never wait for it).
    [[nodiscard]] std::unique_lock<std::mutex> holdMutex() const { return std::unique_lock<std::mutex>(mutex); }

private:
    struct StoreSlot
    {
        std::weak_ptr<const SamplesFile> store;
        std::weak_ptr<HeadChunk> chunk;
    };

    // The pool's record of `path` while `isCurrent` holds for it (a declared one read now), else `read()`'s,
    // which becomes the record unless another thread's current one came first.
    template <typename IsCurrent, typename Read>
    std::shared_ptr<SampleData> recordOrRead(const std::string& path, const IsCurrent& isCurrent, const Read& read);
    std::shared_ptr<SampleData> readWavSample(const std::string& path, std::optional<detail::FileStamp> stamp);
    std::shared_ptr<SampleData> readPackedSample(const std::string& name,
                                                 const std::shared_ptr<const SamplesFile>& store,
                                                 const std::string& entryName);
    std::shared_ptr<SampleData> loadWavHead(const std::string& path, const std::optional<detail::FileStamp>& stamp);
    void recordWavFacts(const std::string& path, const detail::FileStamp& stamp, const SampleData& sample);
    void count(const SampleData& sample, bool withBytes);
    std::mutex& loadLockFor(const SampleData* record);
    void note(const std::string& path, const std::string& text);

    PoolSettings poolSettings;
    drums::LoadCache* loadCache;
    LoadProgress* progress;
    SharedSamples* sharedSamples;

    mutable std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<SampleData>> records;
    std::unordered_set<const SampleData*> pending;
    std::array<std::mutex, 64> loadLocks;
    std::map<std::string, StoreSlot> stores;
    std::map<std::string, std::string> failureTexts;
    std::unordered_set<const SampleData*> scanSkips;
    std::size_t scanCursor = 0; // the caller's thread only
    mutable std::atomic<std::uint64_t> lastMemoryBytes{0};
    mutable std::mutex estimateMutex;
    mutable std::map<std::int32_t, std::int64_t> estimates; // by head length, under estimateMutex
};
} // namespace halvek::sampler
