/*
 * Finds or builds one decoded sample per key. The map lock covers finding the key's record; the
 * record's own locks then cover loading and the weak pointer, so a slow load blocks only requests
 * for its own key.
 */
#include "sampler/SharedSamples.h"

#include "platform/ProcessServices.h"
#include "sampler/SampleData.h"

namespace halvek::sampler
{
std::shared_ptr<const SampleData> SharedSamples::getOrLoad(const std::string& key, const Loader& loader)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto& slot = entries[key];
        if (slot == nullptr)
            slot = std::make_shared<Entry>();
        entry = slot;
    }

    // Held across the loader, so a loader must not request its own key. The local entry pointer
    // keeps prune from erasing the record meanwhile.
    std::lock_guard<std::mutex> loading(entry->loadMutex);
    {
        std::lock_guard<std::mutex> lock(entry->pointerMutex);
        if (auto live = entry->sample.lock())
            return live;
    }
    auto sample = loader();
    {
        std::lock_guard<std::mutex> lock(entry->pointerMutex);
        entry->sample = sample;
    }
    return sample;
}

SharedSamples& SharedSamples::process()
{
    // Kept by the process's services: the load threads of an instance that a host leaves alive at exit go on
    // asking for samples while the statics are destroyed.
    static SharedSamples& instance = detail::ProcessServices::process().adopt(
        detail::ProcessServices::sharedRecordsRank, std::make_unique<SharedSamples>());
    return instance;
}

std::size_t SharedSamples::size()
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

void SharedSamples::prune()
{
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (! lock.owns_lock())
        return;
    for (auto it = entries.begin(); it != entries.end();)
    {
        // A count of 1 means only the map holds the record. New holders need the map mutex, held
        // here, so none can appear before the erase.
        if (it->second.use_count() == 1)
        {
            // The inner scope releases pointerMutex before erase destroys the record containing
            // it.
            std::shared_ptr<const SampleData> alive;
            {
                std::lock_guard<std::mutex> pointerLock(it->second->pointerMutex);
                alive = it->second->sample.lock();
            }
            if (alive == nullptr)
            {
                it = entries.erase(it);
                continue;
            }
        }
        ++it;
    }
}
} // namespace halvek::sampler
