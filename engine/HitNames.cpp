/*
 * Numbers names in the order a fixed walk over the kit first meets them, so a number is simply a
 * position in one vector. The constructor fills that vector through add, which shares its linear
 * search with the lookups; afterwards the public methods only read it.
 */
#include "engine/HitNames.h"

#include "kits/KitModel.h"

#include <algorithm>

namespace halvek::sampler
{
HitNames::HitNames(const drums::KitModel& kit)
{
    // Has to come first: the empty name must land on number 0, the value of the constant empty.
    add({});
    for (const auto& trigger : kit.triggers)
    {
        add(trigger.articulation);
        add(trigger.alteration.first);
        for (const auto& name : trigger.alteration.then)
            add(name);
        for (const auto& gain : trigger.gainDb)
            add(gain.alteration);
        add(trigger.grace.alteration);
        add(trigger.grace.mainAlteration);
        for (const auto& stroke : trigger.strokes)
            add(stroke.hand);
        for (const auto& layer : trigger.layers)
        {
            add(layer.articulation);
            add(layer.alteration);
        }
    }
    // The names of the sounds themselves, so that two sounds of a piece tell their articulations apart by number.
    for (const auto& piece : kit.pieces)
        for (const auto& variant : piece.variants)
            for (const auto& articulation : variant.articulations)
            {
                add(articulation.id);
                for (const auto& alteration : articulation.alterations)
                    add(alteration.id);
            }
}

std::int32_t HitNames::add(const std::string& name)
{
    // A repeated name keeps its first number: with "", "a" and "b" stored, adding "a" returns 1
    // and adding "c" returns 3.
    if (const std::int32_t found = id(name); found >= 0)
        return found;
    names.push_back(name);
    return static_cast<std::int32_t>(names.size()) - 1;
}

std::int32_t HitNames::id(std::string_view name) const noexcept
{
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<std::int32_t>(found - names.begin());
}

std::string_view HitNames::name(std::int32_t id) const noexcept
{
    // The returned view points into the table, so it must not outlive it.
    if (id < 0 || id >= size())
        return {};
    return names[static_cast<std::size_t>(id)];
}
} // namespace halvek::sampler
