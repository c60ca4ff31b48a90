#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

namespace halvek
{
// The base colours of a look, as read from a palette file: four that every palette has and four optional
// ones. All opaque. A plain value.
struct Palette
{
    juce::Colour menu, text, border, accent;
    std::optional<juce::Colour> activate, deactivate, hover, link;

    // The colours used when a palette file is missing or not valid.
    static Palette fallback();

    bool operator==(const Palette&) const = default;
};

struct PaletteRead
{
    Palette palette;
    bool valid = false;
};

// Reads palette JSON: an object whose values are "#rrggbb" strings under the keys "menu", "text", "border",
// "accent" (all required) and "activate", "deactivate", "hover", "link" (optional). Anything else (another
// key, a malformed colour, text that is not an object) makes the whole palette invalid; the caller then uses
// the fallback. Never throws.
PaletteRead readPalette(const juce::String& text);

// The fourteen colours of a theme palette derived from a base palette (the roles are Theme::Role).
std::array<juce::Colour, 14> derivePalette(const Palette& base);
} // namespace halvek
