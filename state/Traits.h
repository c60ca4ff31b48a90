#pragma once

#include <cstdint>

namespace halvek
{

// Where a value lives: the application configuration file, the saved session, or nowhere.
struct Scope
{
    static constexpr int32_t appConfig = 0;
    static constexpr int32_t session = 1;
    static constexpr int32_t transient = 2;
};

// One bit of a value's tag set; a tag names a group of values that are reset together.
struct Tag
{
    int bit = 0;

    constexpr explicit Tag(int b) : bit(b) {}
    constexpr uint32_t mask() const { return bit >= 0 && bit < 32 ? (uint32_t{1} << bit) : 0u; }
};

// The values that belong to one kit: reset when another kit loads.
inline constexpr Tag kitTag{0};

// How a field or a parameter is stored, saved, undone and reset. Copied by value.
struct Traits
{
    int32_t scope = Scope::session;
    bool perSlot = false;     // scope 1: belongs to the current A/B slot rather than the global tree
    bool inPreset = false;    // written to and read from presets
    bool undoable = false;    // a change takes an undo step
    bool audioCopy = false;   // a field keeps an atomic copy for the audio thread
    bool keepOnReset = false; // left alone when session values go back to their factory defaults
    uint32_t tags = 0;        // bit n set: carries Tag n
    bool jsonText = false;    // a text field holding JSON: a session or preset is refused when it does not read

    constexpr bool carries(Tag t) const { return (tags & t.mask()) != 0; }

    constexpr bool operator==(const Traits&) const = default;

    // Short forms for declarations.
    static constexpr Traits app() { return Traits{Scope::appConfig}; }
    static constexpr Traits global() { return Traits{Scope::session}; }
    static constexpr Traits transientValue() { return Traits{Scope::transient}; }
    static constexpr Traits slot() { return Traits{Scope::session, true}; }
    constexpr Traits preset() const
    {
        auto t = *this;
        t.inPreset = true;
        return t;
    }
    constexpr Traits undo() const
    {
        auto t = *this;
        t.undoable = true;
        return t;
    }
    constexpr Traits json() const
    {
        auto t = *this;
        t.jsonText = true;
        return t;
    }
    constexpr Traits tagged(Tag tag) const
    {
        auto t = *this;
        t.tags |= tag.mask();
        return t;
    }
};

// Traits of a registered parameter that declares none: per slot, in presets, undoable.
constexpr Traits defaultParameterTraits()
{
    return Traits::slot().preset().undo();
}

} // namespace halvek
