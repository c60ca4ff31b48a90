#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::drums
{
struct KitModel;
}

namespace halvek::sampler
{
// Every articulation and alteration name that a kit's triggers can put on a hit, numbered once when the engine is
// built, so that the audio thread matches a hit to a sound's articulation and alteration by number. Two tables
// built from the same kit number the names alike; the empty name is always number 0. Immutable once built.
class HitNames
{
public:
    static constexpr std::int32_t empty = 0;

    HitNames() : names(1) {}
    explicit HitNames(const drums::KitModel& kit);

    // The number of a name, -1 when no trigger of the kit names it.
    std::int32_t id(std::string_view name) const noexcept;
    // The name of a number; empty for -1 or a number out of range.
    std::string_view name(std::int32_t id) const noexcept;
    int size() const noexcept { return static_cast<int>(names.size()); }

private:
    std::int32_t add(const std::string& name);

    std::vector<std::string> names;
};
} // namespace halvek::sampler
