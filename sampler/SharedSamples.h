#pragma once

#include "platform/FileHelpers.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace halvek::sampler
{
struct SampleData;

// Decoded samples shared by every pool and every instance of the process, so
// that a sample two kits (or two instances) use is decoded once. Holds samples
// only weakly: a sample lives while some pool or voice holds it. Any thread;
// the map mutex is held only for the lookup, and loads of different keys run
// in parallel.
class SharedSamples
{
public:
    using Loader = std::function<std::shared_ptr<const SampleData>()>;

    // The sample for the key: the live one, or what the loader builds. A second
    // request for a key that is loading waits for that load and gets its
    // result. When the loader throws, the exception reaches the caller and the
    // next request loads again.
    std::shared_ptr<const SampleData> getOrLoad(const std::string& key, const Loader& loader);

    // Drops entries whose sample nobody holds any more; does nothing when the
    // map mutex is busy.
    void prune();
    // Number of keys in the map.
    std::size_t size();

    // The process's one instance.
    static SharedSamples& process();

private:
    struct Entry
    {
        std::mutex loadMutex;
        std::mutex pointerMutex;
        std::weak_ptr<const SampleData> sample;
    };
    struct KeyHash
    {
        std::size_t operator()(const std::string& key) const { return static_cast<std::size_t>(detail::fnv1a64(key)); }
    };

    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Entry>, KeyHash> entries;
};
} // namespace halvek::sampler
