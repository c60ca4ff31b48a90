#include "kithost/LoadedKits.h"

#include "platform/ProcessServices.h"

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
    // Kept by the process's services: the load threads of an instance that a host leaves alive at exit go on
    // registering kits while the statics are destroyed.
    static LoadedKitRegistry& registry = detail::ProcessServices::process().adopt(
        detail::ProcessServices::sharedRecordsRank, std::make_unique<LoadedKitRegistry>());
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
