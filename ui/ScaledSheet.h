#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <compare>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace halvek
{
// A base of components whose sprite art may render off the message thread: only while it answers true do large
// frames go to the background pool (with an interim picture meanwhile). Message thread only.
class ArtOffThread
{
public:
    virtual ~ArtOffThread() = default;
    // The forced answer when one is set, else whether the owner is on screen.
    virtual bool artVisible() { return forced && forcedValue; }

    // Tests and off-screen renders fix the answer.
    void forceArtVisible(bool visible)
    {
        forced = true;
        forcedValue = visible;
    }
    void clearForcedArtVisible() { forced = false; }

protected:
    bool forced = false;
    bool forcedValue = false;
};

// The first ArtOffThread among the component and its parents answers; false when there is none.
bool artAllowed(juce::Component& component);

// Weights of one axis of the area-averaging resampler: for every output pixel, the source pixels it covers with
// the covered share of the span. Spans cut off at a source edge weigh less than 1 and so fade to transparent.
using AreaWeights = std::vector<std::vector<std::pair<int, float>>>;
AreaWeights areaWeights(int sourceLength, int outputLength, float offset, float scaledLength);

// The source scaled to scaledWidth x scaledHeight and placed at the sub-pixel offset inside a new cleared ARGB image
// of width x height (each at least 1). Any thread.
juce::Image resampleArea(const juce::Image& source, float offsetX, float offsetY, float scaledWidth, float scaledHeight,
                         int width, int height);

// The rendition with every pixel set to its luminance times (1 - dim); alpha kept. Any thread.
juce::Image dimmedImage(const juce::Image& rendition, float dim);

// Where one frame lands on the physical pixels of its window.
struct SheetPlacement
{
    bool valid = false;
    int pixelWidth = 0;
    int pixelHeight = 0;
    float subX = 0;
    float subY = 0;
    float scaledWidth = 0;
    float scaledHeight = 0;
    int pixelX = 0;
    int pixelY = 0;
    float pixelScale = 1;
    float exactX = 0;
    float exactY = 0;
    float exactWidth = 0;
    float exactHeight = 0;
};

SheetPlacement placeSheet(juce::Graphics& g, juce::Component& component, juce::Rectangle<float> area);

// A sprite sheet (frames stacked top to bottom) drawn one frame at a time at exactly the physical pixel size and
// sub-pixel position where it shows, so the graphics context never scales it. Renditions are kept per sheet for the
// current and the previous placement and in the process-wide frame cache; frames larger than 160 x 160 source
// pixels render on the background pool while a visible kit page shows an interim picture.
// Thread contract: message thread only, except its Inbox, which render jobs reach through a weak reference.
class ScaledSheet
{
public:
    struct Key
    {
        int pixelWidth = 0;
        int pixelHeight = 0;
        float subX = 0;
        float subY = 0;
        float scaledWidth = 0;
        float scaledHeight = 0;

        // Member by member in declaration order, written out: clang 14 warns inside its own defaulted ordering.
        bool operator==(const Key&) const = default;
        auto members() const { return std::tie(pixelWidth, pixelHeight, subX, subY, scaledWidth, scaledHeight); }
        std::partial_ordering operator<=>(const Key& other) const { return members() <=> other.members(); }
    };

    // Finished off-thread renditions waiting for the next paint. The mutex guards both members.
    struct Inbox
    {
        struct Delivery
        {
            Key key;
            int frame = 0;
            juce::Image image;
        };
        std::mutex mutex;
        std::set<std::pair<int, Key>> pending;
        std::vector<Delivery> deliveries;
    };

    static constexpr int largeFramePixels = 25600;

    ScaledSheet(juce::Image image, int frameCount);

    // Frame `frame` (clamped) into `area` of `component`; dim 0 draws the frame as it is.
    void draw(juce::Graphics& g, juce::Component& component, int frame, juce::Rectangle<float> area, float opacity,
              float dim);
    // Orders frame 0 for the area when no rendition of it is cached, as the kit page's warm-up of other pages does.
    void warmUp(juce::Graphics& g, juce::Component& component, juce::Rectangle<float> area);

    const juce::Image& image() const { return sheet; }
    int frameCount() const { return frames; }
    int frameHeight() const { return frames > 0 ? sheet.getHeight() / frames : 0; }
    bool isValid() const { return sheet.isValid(); }
    // Every frame renders during paint, however large.
    void setSynchronousRender(bool on) { synchronous = on; }
    // Frames rendered on the message thread, and off-thread orders posted, over the sheet's life.
    int renderCount() const { return renders; }
    int orderCount() const { return orders; }

private:
    struct Geometry
    {
        Key key;
        std::map<int, juce::Image> plain;
        std::map<int, juce::Image> dimmed;
    };

    struct CacheKeyParts;

    int clampFrame(int frame) const;
    Geometry& entryFor(const Key& key, float dim);
    juce::Image renderedFrame(Geometry& entry, int frame, float dim, bool native);
    void order(juce::Component& component, const Key& key, int frame);
    bool drawInterim(juce::Graphics& g, int frame, juce::Rectangle<float> area, float opacity, float dim);
    void takeDelivered(bool native);
    juce::Image cutFrame(int frame) const;

    juce::Image sheet;
    int frames = 1;
    float dimAmount = 0;
    Geometry geometry[2]; // current, previous
    bool synchronous = false;
    std::shared_ptr<Inbox> inbox;
    int renders = 0;
    int orders = 0;
};

// The process-wide cache of renditions, least recently drawn first out once the total passes the budget; the last
// entry always stays. Message thread only (it has no lock).
class FrameCache
{
public:
    struct Key
    {
        bool native = false;
        ScaledSheet::Key geometry;
        int frame = 0;
        std::uintptr_t pixels = 0; // identity of the sheet's pixel data, kept valid by the entry's reference

        bool operator==(const Key&) const = default;
        auto members() const { return std::tie(native, geometry, frame, pixels); }
        std::partial_ordering operator<=>(const Key& other) const { return members() <=> other.members(); }
    };

    static constexpr std::int64_t defaultBudget = 0x6000000;

    explicit FrameCache(std::int64_t budgetBytes = defaultBudget) : budget(budgetBytes) {}

    std::optional<juce::Image> find(const Key& key);
    void put(const Key& key, const juce::Image& sheetImage, const juce::Image& rendition);

    std::int64_t totalBytes() const { return total; }
    std::size_t size() const { return entries.size(); }

    static Key keyFor(const SheetPlacement& placement, bool native, int frame, const juce::Image& sheetImage);

private:
    struct Entry
    {
        juce::Image sheet;
        juce::Image rendition;
        std::int64_t cost = 0;
        std::list<Key>::iterator recent;
    };

    std::int64_t budget;
    std::int64_t total = 0;
    std::map<Key, Entry> entries;
    std::list<Key> recency; // least recent first
};

FrameCache& frameCache();
} // namespace halvek
