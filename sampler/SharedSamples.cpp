#include "sampler/SharedSamples.h"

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
    static SharedSamples instance;
    return instance;
}
} // namespace halvek::sampler
