/*
 * Lays out a repeater by copying its children once per item, shifting each copy and filling its
 * placeholder texts. expandRepeater takes one offset per item from offsetOf, adds the repeater's
 * own position, and hands every copy to fillTexts, which runs fillTemplate over the text fields.
 * Sums are made in 64 bits and brought back to int by saturated. Nothing is kept between calls,
 * and the repeater itself is left unchanged.
 */
#include "skin/Repeaters.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace halvek::drums::skin
{
namespace
{
// Offsets come from the skin's numbers; an absurd pitch must not overflow.
int saturated(std::int64_t value)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void replaceAll(std::string& text, const std::string& placeholder, const std::string& replacement)
{
    // The search resumes behind the inserted text, so a replacement that contains the placeholder
    // cannot loop forever. The placeholder itself must not be empty.
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + replacement.size()))
        text.replace(at, placeholder.size(), replacement);
}

juce::Point<int> offsetOf(const Element& repeater, const RepeaterItem& item, std::size_t i)
{
    // An override by item id wins over both the x list and the pitch.
    if (const auto found = repeater.overrides.find(item.id); found != repeater.overrides.end())
        return found->second;
    const auto& x = repeater.x;
    const std::int64_t pitchX = repeater.pitch.x, pitchY = repeater.pitch.y;
    if (i < x.size())
        return {x[i], 0};
    if (! x.empty())
    {
        // Past the end of the x list, the pitch continues from its last entry: with x {10, 50},
        // pitch.x 40 and i = 2, k is 1 and the offset is 90.
        const auto k = static_cast<std::int64_t>(i - x.size() + 1);
        return {saturated(x.back() + pitchX * k), saturated(pitchY * k)};
    }
    const auto n = static_cast<std::int64_t>(i);
    return {saturated(pitchX * n), saturated(pitchY * n)};
}

void fillTexts(Element& e, const RepeaterItem& item, int index)
{
    const auto fill = [&](std::string& text) { text = fillTemplate(text, item, index); };
    for (auto* text : {&e.id, &e.bind, &e.set, &e.action, &e.meter, &e.visibleWhen, &e.list, &e.imageByValue, &e.slot,
                       &e.tip, &e.moveWhen})
        fill(*text);
    std::for_each(e.alsoBind.begin(), e.alsoBind.end(), fill);
    std::for_each(e.move.begin(), e.move.end(), fill);
    for (auto& light : e.lights)
        std::for_each(light.pieces.begin(), light.pieces.end(), fill);
}
} // namespace

std::string fillTemplate(const std::string& text, const RepeaterItem& item, int index)
{
    std::string filled = text;
    replaceAll(filled, "${id}", item.id);
    replaceAll(filled, "${name}", item.name);
    replaceAll(filled, "${index}", std::to_string(index));
    return filled;
}

std::vector<Element> expandRepeater(const Element& repeater, const std::vector<RepeaterItem>& items)
{
    std::vector<Element> placed;
    placed.reserve(items.size() * repeater.children.size());
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        const auto offset = offsetOf(repeater, items[i], i);
        const std::int64_t dx = std::int64_t{repeater.at.x} + offset.x;
        const std::int64_t dy = std::int64_t{repeater.at.y} + offset.y;
        for (const auto& child : repeater.children)
        {
            auto& copy = placed.emplace_back(child);
            // Both at and rect move by the same amount, so they keep their relation to each other.
            copy.at = {saturated(copy.at.x + dx), saturated(copy.at.y + dy)};
            copy.rect.setPosition(saturated(copy.rect.getX() + dx), saturated(copy.rect.getY() + dy));
            fillTexts(copy, items[i], static_cast<int>(i));
        }
    }
    return placed;
}
} // namespace halvek::drums::skin
