#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace halvek::drums
{
// What the sample pool learned about each WAV file of one kit (format,
// playable length, where the sample data starts), kept in one "HKLC" file in
// the cache folder so that the next load of the kit reads each file's head
// directly. Shared by one kit load's loader threads: every call takes the
// cache's mutex; hits() is atomic.
class LoadCache
{
public:
    struct Entry
    {
        std::uint64_t size = 0;    // of the sample file, from its file stamp
        std::int64_t modified = 0; // of the sample file, from its file stamp
        double sampleRate = 0;
        std::int32_t frames = 0; // playable length after the pool's tail trim
        std::int32_t channels = 0;
        std::int32_t bits = 0;
        bool isFloat = false;
        std::int64_t dataOffset = 0; // of the data chunk's payload

        bool operator==(const Entry&) const = default;
    };

    static constexpr std::uint32_t version = 3;
    static constexpr std::uint32_t maxKeyLength = 65536;

    // Sets the file and loads it.
    explicit LoadCache(std::string filePath);

    // Reads the file, all or nothing: a missing, foreign, older or damaged
    // file leaves the entries as they were.
    void load();

    // The entry when the path is known with exactly this size and time; a
    // changed file is a miss. Counts hits.
    std::optional<Entry> find(const std::string& path, std::uint64_t size, std::int64_t modified);
    // Like find, without counting a hit.
    bool holds(const std::string& path, std::uint64_t size, std::int64_t modified) const;
    void put(const std::string& path, const Entry& entry);

    // Writes the whole file through a temporary file when something changed;
    // true without touching the disk when nothing did. On failure the old
    // file stays and no temporary file is left.
    bool save();

    const std::string& path() const { return file; }
    int hits() const { return hitCount.load(std::memory_order_relaxed); }
    std::size_t size() const;
    bool changed() const;

private:
    std::string file;
    mutable std::mutex mutex;
    std::map<std::string, Entry> entries;
    bool dirty = false;
    std::atomic<int> hitCount{0};
};

std::unique_ptr<LoadCache> makeLoadCache(const std::string& filePath);

// "%016llx.cache" of the kit description path's 64-bit FNV-1a hash, started
// from 0x14650FB0739D0383 rather than the usual offset basis.
std::string loadCacheFileName(const std::string& kitPath);
} // namespace halvek::drums
