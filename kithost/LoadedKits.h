#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace halvek::drums
{
// The loaded kits alive in this process, counted by load key, so that a kit
// host can tell whether a kit it is asked for is already loaded (for instance
// by another instance). Shared by all instances; every access takes the mutex.
struct LoadedKitRegistry
{
    std::mutex mutex;
    std::map<std::string, std::int32_t> counts;

    std::int32_t count(const std::string& key);
};

// The process's registry, created on first use.
LoadedKitRegistry& loadedKits();

// Key of a loaded kit in the process's loaded kits: path "|" time "|" preload frames.
std::string cacheKey(const std::string& kitPath, std::int64_t modifiedTime, std::uint32_t preloadFrames);

// Counts its key for as long as it lives; a loaded kit keeps one.
class LoadedKitRegistration
{
public:
    explicit LoadedKitRegistration(std::string key);
    ~LoadedKitRegistration();
    LoadedKitRegistration(const LoadedKitRegistration&) = delete;
    LoadedKitRegistration& operator=(const LoadedKitRegistration&) = delete;

    const std::string& key() const { return loadKey; }

private:
    std::string loadKey;
};
} // namespace halvek::drums
