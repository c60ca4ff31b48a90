#include "ui/ScaledSheet.h"

#include "platform/BackgroundPool.h"

#include <algorithm>
#include <cmath>

namespace halvek
{
namespace
{
// Rounds to steps of 1/16, so that placements differing by tiny float errors get equal keys and
// share a rendition: 10.37 becomes 10.375.
float sixteenths(float value)
{
    return std::round(value * 16.0f) / 16.0f;
}

bool isNativeContext(juce::Graphics& g)
{
    // Any context other than JUCE's software renderer counts as native.
    return dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&g.getInternalContext()) == nullptr;
}

juce::Image toNative(const juce::Image& image, bool native)
{
    return native ? juce::NativeImageType().convert(image) : image;
}

// The sheet's frame at the key's geometry; a plain function so render jobs never touch the sheet.
juce::Image renderAt(const juce::Image& cut, const ScaledSheet::Key& key)
{
    return resampleArea(cut, key.subX, key.subY, key.scaledWidth, key.scaledHeight, key.pixelWidth, key.pixelHeight);
}

ScaledSheet::Key keyOf(const SheetPlacement& p)
{
    return {p.pixelWidth, p.pixelHeight, p.subX, p.subY, p.scaledWidth, p.scaledHeight};
}
} // namespace

// The nearest ArtOffThread, starting with the component itself, decides alone. With none in the
// parent chain the answer is false, and draw then renders even large frames synchronously.
bool artAllowed(juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (auto* art = dynamic_cast<ArtOffThread*>(c))
            return art->artVisible();
    return false;
}

// Lists for each output pixel the source pixels it covers, with the share of the output pixel each
// one fills. With 4 source pixels, a scaled length of 2, an offset of 0.5 and 3 outputs, r is 2:
// output 0 gets source 0 at 0.5, output 1 gets sources 1 and 2 at 0.5 each, and output 2 gets
// source 3 at 0.5. Edge weights are deliberately not normalised to 1, which makes partly covered
// edges fade out.
AreaWeights areaWeights(int sourceLength, int outputLength, float offset, float scaledLength)
{
    AreaWeights weights(static_cast<std::size_t>(std::max(0, outputLength)));
    if (sourceLength <= 0 || scaledLength <= 0)
        return weights;
    const double r = static_cast<double>(sourceLength) / scaledLength;
    for (int i = 0; i < outputLength; ++i)
    {
        const double s0 = std::max(0.0, (static_cast<float>(i) - offset) * r);
        const double s1 = std::min((static_cast<float>(i + 1) - offset) * r, static_cast<double>(sourceLength));
        // An output pixel wholly outside the scaled image keeps an empty list and so stays
        // transparent.
        if (! (s0 < s1))
            continue;
        const int last = std::min(static_cast<int>(std::ceil(s1)), sourceLength) - 1;
        for (int j = static_cast<int>(std::floor(s0)); j <= last; ++j)
        {
            const double covered = std::min(j + 1.0, s1) - std::max(static_cast<double>(j), s0);
            if (covered > 0)
                weights[static_cast<std::size_t>(i)].emplace_back(j, static_cast<float>(covered / r));
        }
    }
    return weights;
}

// Resamples in two passes, columns first and then rows, since the area weight of a pixel is the
// product of its horizontal and vertical weights. JUCE stores ARGB premultiplied, so the four
// bytes can be averaged alike without transparent pixels tinting the edges. An invalid source
// gives a clear image of the requested size, at least 1 x 1.
juce::Image resampleArea(const juce::Image& source, float offsetX, float offsetY, float scaledWidth, float scaledHeight,
                         int width, int height)
{
    width = std::max(1, width);
    height = std::max(1, height);
    juce::Image out(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    if (! source.isValid())
        return out;
    const auto argb = source.convertedToFormat(juce::Image::ARGB);
    const int sw = argb.getWidth();
    const int sh = argb.getHeight();
    const auto across = areaWeights(sw, width, offsetX, scaledWidth);
    const auto down = areaWeights(sh, height, offsetY, scaledHeight);

    // Horizontal pass into floats, four channels per pixel, as stored.
    std::vector<float> rows(static_cast<std::size_t>(sh) * static_cast<std::size_t>(width) * 4, 0.0f);
    {
        const juce::Image::BitmapData in(argb, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < sh; ++y)
        {
            auto* row = rows.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
            for (int x = 0; x < width; ++x)
                for (const auto& [j, w] : across[static_cast<std::size_t>(x)])
                {
                    const auto* px = in.getPixelPointer(j, y);
                    for (int c = 0; c < 4; ++c)
                        row[x * 4 + c] += w * px[c];
                }
        }
    }
    const juce::Image::BitmapData target(out, juce::Image::BitmapData::writeOnly);
    std::vector<float> sum(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y)
    {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (const auto& [j, w] : down[static_cast<std::size_t>(y)])
        {
            const auto* row = rows.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(width) * 4;
            for (std::size_t k = 0; k < sum.size(); ++k)
                sum[k] += w * row[k];
        }
        for (int x = 0; x < width; ++x)
        {
            // Rounding happens only here, after both passes, so the horizontal pass adds no
            // rounding error of its own. The clamp keeps float excess from wrapping in the byte.
            auto* px = target.getPixelPointer(x, y);
            for (int c = 0; c < 4; ++c)
                px[c] = static_cast<juce::uint8>(
                    std::clamp(std::lround(sum[static_cast<std::size_t>(x * 4 + c)]), 0L, 255L));
        }
    }
    return out;
}

juce::Image dimmedImage(const juce::Image& rendition, float dim)
{
    // The conversions may return an image that shares its pixels with the rendition; createCopy
    // keeps the dimming out of the cached plain frame.
    auto copy = juce::SoftwareImageType().convert(rendition.convertedToFormat(juce::Image::ARGB)).createCopy();
    const float keep = 1.0f - std::clamp(dim, 0.0f, 1.0f);
    const juce::Image::BitmapData data(copy, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
        {
            auto* px = reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(x, y));
            // The channels are premultiplied and the luma weights add up to 1, so grey never
            // exceeds alpha and the pixel stays valid. For red 200, green 100, blue 50 and dim
            // 0.4, the luma 124.2 times 0.6 gives 75.
            const auto grey = static_cast<juce::uint8>(std::clamp(
                std::lround((0.299f * px->getRed() + 0.587f * px->getGreen() + 0.114f * px->getBlue()) * keep), 0L,
                255L));
            px->setARGB(px->getAlpha(), grey, grey, grey);
        }
    return copy;
}

SheetPlacement placeSheet(juce::Graphics& g, juce::Component& component, juce::Rectangle<float> area)
{
    SheetPlacement p;
    auto* top = component.getTopLevelComponent();
    const auto inTop = top == &component ? area : top->getLocalArea(&component, area);
    if (inTop.getWidth() <= 0 || inTop.getHeight() <= 0 || area.getWidth() <= 0)
        return p;
    p.pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Physical pixels per top-level unit. With a pixel scale of 3 and an area 50 wide that spans
    // 75 in the top-level component, s is 2 and the exact width 150.
    const float s = p.pixelScale * area.getWidth() / inTop.getWidth();
    p.exactX = s * inTop.getX();
    p.exactY = s * inTop.getY();
    p.exactWidth = s * inTop.getWidth();
    p.exactHeight = s * inTop.getHeight();
    // Splits the position into a whole pixel and a fraction, and sizes the image to hold both. An
    // exactX of 10.3 and width of 40.2 give pixelX 10, subX 0.3125, scaledWidth 40.1875 and
    // pixelWidth 41. A fraction from about 0.97 rounds up to a subX of 1, which the ceil covers
    // with an extra pixel.
    p.pixelX = static_cast<int>(std::floor(p.exactX));
    p.pixelY = static_cast<int>(std::floor(p.exactY));
    p.subX = sixteenths(p.exactX - static_cast<float>(p.pixelX));
    p.subY = sixteenths(p.exactY - static_cast<float>(p.pixelY));
    p.scaledWidth = sixteenths(p.exactWidth);
    p.scaledHeight = sixteenths(p.exactHeight);
    p.pixelWidth = static_cast<int>(std::ceil(p.scaledWidth + p.subX));
    p.pixelHeight = static_cast<int>(std::ceil(p.scaledHeight + p.subY));
    p.valid = p.pixelWidth > 0 && p.pixelHeight > 0;
    return p;
}

// ---- ScaledSheet

ScaledSheet::ScaledSheet(juce::Image image, int frameCount) : sheet(std::move(image)), frames(std::max(1, frameCount))
{
}

int ScaledSheet::clampFrame(int frame) const
{
    // The constructor keeps frames at 1 or more, so the upper bound is never below the lower one.
    return std::clamp(frame, 0, frames - 1);
}

juce::Image ScaledSheet::cutFrame(int frame) const
{
    // The clipped image shares the sheet's pixels; the copy gives a background job pixels of its
    // own.
    return sheet.getClippedImage({0, frame * frameHeight(), sheet.getWidth(), frameHeight()}).createCopy();
}

// Keeps the two latest geometries, with the current one in slot 0. From slots B, A a request for A
// swaps them, while a request for C swaps and then overwrites A, leaving C, B. The returned
// reference means slot 0, whatever it holds, so it is good only until the next call.
ScaledSheet::Geometry& ScaledSheet::entryFor(const Key& key, float dim)
{
    Geometry* chosen = &geometry[0];
    if (! (geometry[0].key == key))
    {
        std::swap(geometry[0], geometry[1]);
        if (! (geometry[0].key == key))
            geometry[0] = Geometry{key, {}, {}};
    }
    // Dimmed frames are not keyed by their amount, so a new amount empties both slots. A dim of 0
    // leaves them alone, and returning to the same amount finds them again.
    if (dim > 0 && dim != dimAmount)
    {
        geometry[0].dimmed.clear();
        geometry[1].dimmed.clear();
        dimAmount = dim;
    }
    return *chosen;
}

// Returns the frame from the entry, rendering what is missing. Dimmed frames are derived from the
// plain one and stay in this sheet's entry; only plain ones go to the shared cache.
juce::Image ScaledSheet::renderedFrame(Geometry& entry, int frame, float dim, bool native)
{
    frame = clampFrame(frame);
    auto found = entry.plain.find(frame);
    if (found == entry.plain.end())
    {
        auto rendition = toNative(renderAt(cutFrame(frame), entry.key), native);
        ++renders;
        FrameCache::Key cacheKey{native, entry.key, frame, reinterpret_cast<std::uintptr_t>(sheet.getPixelData())};
        frameCache().put(cacheKey, sheet, rendition);
        found = entry.plain.emplace(frame, std::move(rendition)).first;
    }
    if (dim <= 0)
        return found->second;
    auto dimmed = entry.dimmed.find(frame);
    if (dimmed == entry.dimmed.end())
        dimmed = entry.dimmed.emplace(frame, toNative(dimmedImage(found->second, dim), native)).first;
    return dimmed->second;
}

void ScaledSheet::draw(juce::Graphics& g, juce::Component& component, int frame, juce::Rectangle<float> area,
                       float opacity, float dim)
{
    if (! sheet.isValid() || area.getWidth() <= 0 || area.getHeight() <= 0)
        return;
    const auto placement = placeSheet(g, component, area);
    if (! placement.valid)
        return;
    const auto key = keyOf(placement);
    auto& entry = entryFor(key, dim);
    const bool native = isNativeContext(g);
    // Must follow entryFor: a delivery is filed only in a slot that already has its key, and this
    // draw can then use it.
    takeDelivered(native);
    frame = clampFrame(frame);

    if (entry.plain.count(frame) == 0)
        if (auto hit = frameCache().find(FrameCache::keyFor(placement, native, frame, sheet)))
            entry.plain.emplace(frame, *hit);

    // The 64-bit product avoids overflow on big sheets.
    const bool large = static_cast<std::int64_t>(frameHeight()) * sheet.getWidth() > largeFramePixels;
    if (! synchronous && large && entry.plain.count(frame) == 0 && artAllowed(component))
    {
        // Repeated paints may get here while the job runs; order ignores a request that is still
        // pending.
        order(component, key, frame);
        if (! drawInterim(g, frame, area, opacity, dim))
        {
            g.setOpacity(opacity);
            g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
            g.drawImage(sheet.getClippedImage({0, frame * frameHeight(), sheet.getWidth(), frameHeight()}), area);
        }
        return;
    }

    const auto rendition = renderedFrame(entry, frame, dim, native);
    const float p = placement.pixelScale;
    // Moves the origin back to the whole pixel the rendition starts on, in component units: with
    // exactX 20.6 and a scale of 2, x lies 0.3 left of the area. Image pixels then match physical
    // ones, and low quality resampling costs no sharpness.
    const float x = area.getX() - (placement.exactX - static_cast<float>(placement.pixelX)) / p;
    const float y = area.getY() - (placement.exactY - static_cast<float>(placement.pixelY)) / p;
    g.setOpacity(opacity);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImage(rendition,
                {x, y, static_cast<float>(placement.pixelWidth) / p, static_cast<float>(placement.pixelHeight) / p});
}

// Orders frame 0 for this placement ahead of its first draw, unless the shared cache has it. The
// result waits in the inbox until a draw collects it.
void ScaledSheet::warmUp(juce::Graphics& g, juce::Component& component, juce::Rectangle<float> area)
{
    if (! sheet.isValid() || area.getWidth() <= 0 || area.getHeight() <= 0)
        return;
    const auto placement = placeSheet(g, component, area);
    if (! placement.valid)
        return;
    if (! frameCache().find(FrameCache::keyFor(placement, isNativeContext(g), 0, sheet)))
        order(component, keyOf(placement), 0);
}

void ScaledSheet::order(juce::Component& component, const Key& key, int frame)
{
    frame = std::max(0, std::min(frame, frames - 1));
    if (inbox == nullptr)
        inbox = std::make_shared<Inbox>();
    {
        const std::lock_guard lock(inbox->mutex);
        // A request stays pending until takeDelivered collects it, not just until the job ends, so
        // a waiting delivery is not rendered twice.
        if (! inbox->pending.insert({frame, key}).second)
            return;
    }
    ++orders;
    // The job holds the inbox weakly and never captures the sheet; if the sheet goes first, the
    // lock fails and the result is dropped.
    std::weak_ptr<Inbox> weak = inbox;
    platform::backgroundPool().addJob(
        [weak, cut = cutFrame(frame), key, frame, target = juce::Component::SafePointer<juce::Component>(&component)]
        {
            // Rendering comes before the lock, so a draw never waits on the mutex for a whole
            // render.
            auto rendition = renderAt(cut, key);
            const auto box = weak.lock();
            if (box == nullptr)
                return;
            {
                const std::lock_guard lock(box->mutex);
                box->deliveries.push_back({key, frame, std::move(rendition)});
            }
            if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
                juce::MessageManager::callAsync(
                    [target]
                    {
                        // The component is used only here, on the message thread; one deleted
                        // meanwhile reads as null.
                        if (target != nullptr)
                            target->repaint();
                    });
        });
}

void ScaledSheet::takeDelivered(bool native)
{
    if (inbox == nullptr)
        return;
    std::vector<Inbox::Delivery> taken;
    {
        const std::lock_guard lock(inbox->mutex);
        // Swapping the list out keeps the lock short; the image conversions below run without it.
        taken.swap(inbox->deliveries);
        for (const auto& d : taken)
            inbox->pending.erase({d.frame, d.key});
    }
    for (auto& d : taken)
    {
        const auto image = toNative(d.image, native);
        // Only the fields that keyOf reads are filled in, which is all keyFor needs.
        SheetPlacement placement;
        placement.pixelWidth = d.key.pixelWidth;
        placement.pixelHeight = d.key.pixelHeight;
        placement.subX = d.key.subX;
        placement.subY = d.key.subY;
        placement.scaledWidth = d.key.scaledWidth;
        placement.scaledHeight = d.key.scaledHeight;
        frameCache().put(FrameCache::keyFor(placement, native, d.frame, sheet), sheet, image);
        // A delivery for a size that has since left both slots reaches only the shared cache.
        for (auto& entry : geometry)
            if (entry.key == d.key && entry.plain.count(d.frame) == 0)
                entry.plain.emplace(d.frame, image);
    }
}

// Stretches a rendition of the same frame from another geometry over the area, and returns false
// when neither slot has one. A dimmed draw accepts only frames dimmed by the same amount.
bool ScaledSheet::drawInterim(juce::Graphics& g, int frame, juce::Rectangle<float> area, float opacity, float dim)
{
    frame = clampFrame(frame);
    for (auto& entry : geometry)
    {
        const auto& map = dim > 0 && dim == dimAmount ? entry.dimmed : entry.plain;
        const auto found = map.find(frame);
        if (found == map.end())
            continue;
        auto subX = entry.key.subX;
        auto subY = entry.key.subY;
        auto width = entry.key.scaledWidth;
        auto height = entry.key.scaledHeight;
        if (width <= 0 || height <= 0)
        {
            const auto bounds = found->second.getBounds().toFloat();
            subX = bounds.getX();
            subY = bounds.getY();
            width = bounds.getWidth();
            height = bounds.getHeight();
        }
        g.setOpacity(opacity);
        g.setImageResamplingQuality(juce::Graphics::mediumResamplingQuality);
        // Removes the sub-pixel offset before scaling, so the art and not the image edge meets the
        // area. With subX 0.25, width 100 and an area 150 wide at 20, the art's edges at 0.25 and
        // 100.25 land on 20 and 170.
        g.drawImageTransformed(found->second, juce::AffineTransform::translation(-subX, -subY)
                                                  .scaled(area.getWidth() / width, area.getHeight() / height)
                                                  .translated(area.getX(), area.getY()));
        return true;
    }
    return false;
}

// ---- FrameCache

FrameCache::Key FrameCache::keyFor(const SheetPlacement& placement, bool native, int frame,
                                   const juce::Image& sheetImage)
{
    // The sheet is identified by the address of its pixel data, so copies of one juce::Image share
    // their renditions.
    return {native, keyOf(placement), frame, reinterpret_cast<std::uintptr_t>(sheetImage.getPixelData())};
}

std::optional<juce::Image> FrameCache::find(const Key& key)
{
    const auto found = entries.find(key);
    if (found == entries.end())
        return std::nullopt;
    // Splicing moves the list node to the newest end without invalidating the iterator kept in the
    // entry.
    recency.splice(recency.end(), recency, found->second.recent);
    return found->second.rendition;
}

void FrameCache::put(const Key& key, const juce::Image& sheetImage, const juce::Image& rendition)
{
    if (entries.count(key) != 0)
        return;
    const std::int64_t cost = static_cast<std::int64_t>(rendition.getWidth()) * rendition.getHeight() * 4;
    const auto recent = recency.insert(recency.end(), key);
    // The sheet's image is stored with the rendition because the key has only an address: while
    // the image is held, no other sheet can take that address and match.
    entries.emplace(key, Entry{sheetImage, rendition, cost, recent});
    total += cost;
    // Drops the least recently used entries until the cost in bytes fits. The newest is at the
    // back and the last entry is never dropped, so a rendition larger than the whole budget stays,
    // alone.
    while (total > budget && entries.size() > 1)
    {
        const auto oldest = entries.find(recency.front());
        total -= oldest->second.cost;
        entries.erase(oldest);
        recency.pop_front();
    }
}

// One cache for all sheets, made on first use. It takes no lock, so jobs must keep handing their
// results to the inbox instead of calling it.
FrameCache& frameCache()
{
    static FrameCache cache;
    return cache;
}
} // namespace halvek
