/*
 * Turns a fixed table of embedded pictures into two maps keyed by kit name and hands them out
 * without waiting for the decoding. A request goes through one process-wide loader, whose first
 * call starts the work on another thread; later calls poll it. Until the result is there, callers
 * get a null pointer or a null image and have to ask again.
 */
#include "content/KitPictures.h"

#include "ui/ImageDecoding.h"

#include <BinaryData.h>

#include <juce_events/juce_events.h>

namespace tavu
{
namespace
{
struct Source
{
    KitPictures::Set set;
    const char* kit;
    const char* resource;
};

constexpr Source sources[] = {
    {KitPictures::views, "DorvGrande", "kit_view_dorvgrande_jpg"},
    {KitPictures::views, "DorvGroove", "kit_view_dorvgroove_jpg"},
    {KitPictures::tiles, "DorvGrande", "kit_dorvgrande_jpg"},
    {KitPictures::tiles, "DorvGroove", "kit_dorvgroove_jpg"},
};

std::pair<const void*, std::size_t> embedded(const char* name)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource(name, size);
    if (data == nullptr || size <= 0)
        return {nullptr, 0};
    return {data, static_cast<std::size_t>(size)};
}

// The process-wide loader, deleted with the framework's other objects at shutdown; the next caller after that
// makes a new one.
class SharedPictures : private juce::DeletedAtShutdown
{
public:
    static const KitPictures* pictures()
    {
        const std::lock_guard<std::mutex> hold(mutex());
        if (instance() == nullptr)
            instance() = new SharedPictures();
        return instance()->loader.pictures();
    }

    // The loader member is destroyed after this body has released the mutex, so its wait for a
    // running decode does not hold the lock. Pointers handed out by pictures() end here.
    ~SharedPictures() override
    {
        const std::lock_guard<std::mutex> hold(mutex());
        if (instance() == this)
            instance() = nullptr;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static SharedPictures*& instance()
    {
        static SharedPictures* shared = nullptr;
        return shared;
    }

    KitPictureLoader loader;
};
} // namespace

juce::Image KitPictures::picture(Set set, const juce::String& kit) const
{
    const auto& pictures = set == views ? viewPictures : tilePictures;
    const auto found = pictures.find(kit);
    return found == pictures.end() ? juce::Image() : found->second;
}

KitPictures loadKitPictures()
{
    return loadKitPictures(embedded);
}

KitPictures loadKitPictures(const ResourceBytes& bytes)
{
    KitPictures decoded;
    for (const auto& s : sources)
    {
        const auto [data, size] = bytes(s.resource);
        // A picture that is missing or too short still gets its map entry, holding a null image,
        // so it does not stop the others.
        const auto image = data != nullptr && size > 4 ? halvek::decodeImageWic(data, size) : juce::Image();
        (s.set == KitPictures::views ? decoded.viewPictures : decoded.tilePictures)[s.kit] = image;
    }
    return decoded;
}

KitPictureLoader::KitPictureLoader(std::function<KitPictures()> decoder) : decode(std::move(decoder)) {}

KitPictureLoader::~KitPictureLoader()
{
    // The future is valid only between the start of the task and get(); waiting on it outside that
    // span is undefined.
    if (task.valid())
        task.wait();
}

const KitPictures* KitPictureLoader::pictures()
{
    const std::lock_guard<std::mutex> hold(mutex);
    // Must come before the task test: get() leaves the future invalid, so without this return a
    // later call would decode everything again.
    if (result)
        return &*result;
    if (! task.valid())
        task = std::async(std::launch::async, decode);
    if (task.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return nullptr;
    result = task.get();
    return &*result;
}

const KitPictures* kitPictures()
{
    return SharedPictures::pictures();
}

juce::Image kitPicture(KitPictures::Set set, const juce::String& kit)
{
    const auto* pictures = kitPictures();
    return pictures == nullptr ? juce::Image() : pictures->picture(set, kit);
}
} // namespace tavu
