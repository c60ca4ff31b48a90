#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>

namespace tavu
{
// The photographs of the factory kits, decoded; immutable once made. Images are handed out as copies of their
// shared pixel data.
struct KitPictures
{
    enum Set
    {
        views, // the large picture behind a kit's prompt
        tiles  // the picture of a kit's tile and of its prompt card
    };

    std::map<juce::String, juce::Image> viewPictures;
    std::map<juce::String, juce::Image> tilePictures;

    // The kit's picture of the set; a null image when it has none.
    juce::Image picture(Set set, const juce::String& kit) const;
};

// The encoded bytes of an embedded resource by its name; none (null, 0) when the program has no such resource.
using ResourceBytes = std::function<std::pair<const void*, std::size_t>(const char* resourceName)>;

// Decodes every picture of the program (a picture that does not decode is kept as a null image).
KitPictures loadKitPictures();
KitPictures loadKitPictures(const ResourceBytes& bytes);

// Decodes the pictures once on a background thread of its own and hands them out without ever waiting.
// Thread contract: pictures() on the message thread; the task touches nothing but its own result.
class KitPictureLoader
{
public:
    explicit KitPictureLoader(std::function<KitPictures()> decode = [] { return loadKitPictures(); });
    // Waits for a task still decoding.
    ~KitPictureLoader();

    KitPictureLoader(const KitPictureLoader&) = delete;
    KitPictureLoader& operator=(const KitPictureLoader&) = delete;

    // Starts the task on the first call; the decoded pictures once it has finished (the same address on every
    // later call), null until then.
    const KitPictures* pictures();

private:
    std::function<KitPictures()> decode;
    std::mutex mutex;
    std::future<KitPictures> task;
    std::optional<KitPictures> result;
};

// The process-wide pictures: started by the first caller, null while decoding. Cleared when the framework shuts
// down, so no image outlives it in a plug-in.
const KitPictures* kitPictures();
// A picture of the process-wide set; a null image while decoding or when the kit has none.
juce::Image kitPicture(KitPictures::Set set, const juce::String& kit);
} // namespace tavu
