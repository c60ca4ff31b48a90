#include "kithost/LoadedKits.h"

namespace halvek::drums
{
std::int32_t LoadedKitRegistry::count(const std::string& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

LoadedKitRegistry& loadedKits()
{
    static LoadedKitRegistry registry;
    return registry;
}

std::string cacheKey(const std::string& kitPath, std::int64_t modifiedTime, std::uint32_t preloadFrames)
{
    return kitPath + "|" + std::to_string(modifiedTime) + "|" + std::to_string(preloadFrames);
}

LoadedKitRegistration::LoadedKitRegistration(std::string key) : loadKey(std::move(key))
{
    auto& r = loadedKits();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.counts[loadKey];
}

LoadedKitRegistration::~LoadedKitRegistration()
{
    auto& r = loadedKits();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.counts.find(loadKey);
    if (it != r.counts.end() && --it->second <= 0)
        r.counts.erase(it);
}
} // namespace halvek::drums
