/*
 * Reads a palette from JSON text and derives the fourteen theme colours from a palette.
 * readPalette walks two key tables beside matching arrays of pointers into the result, and gives
 * up with the fallback at the first value it can't accept. derivePalette takes a palette from
 * either source, blends or copies its base colours and adds fixed ones.
 */
#include "ui/Palette.h"

#include "kits/KitDocument.h"
#include "ui/ColourMath.h"

namespace halvek
{
namespace
{
// Key i fills pointer i of the matching array in readPalette, so a change of order or length here
// must be made there too.
constexpr const char* requiredKeys[] = {"menu", "text", "border", "accent"};
constexpr const char* optionalKeys[] = {"activate", "deactivate", "hover", "link"};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#rrggbb" exactly: seven characters, upper- or lower-case digits.
std::optional<juce::Colour> parseColour(const nlohmann::json& value)
{
    if (! value.is_string())
        return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    juce::uint32 rgb = 0;
    for (std::size_t i = 1; i < 7; ++i)
    {
        const int digit = hexDigit(text[i]);
        if (digit < 0)
            return std::nullopt;
        // Each digit moves the earlier ones up four bits, so "#c9a04a" ends as 0xc9a04a; the
        // return then sets full alpha.
        rgb = (rgb << 4) | (juce::uint32)digit;
    }
    return juce::Colour(0xff000000u | rgb);
}

// Perceived luminance, 0..1, as the text-on-accent choice weighs it.
double perceivedLuminance(juce::Colour c)
{
    return (0.299 * c.getRed() + 0.587 * c.getGreen() + 0.114 * c.getBlue()) / 255.0;
}
} // namespace

Palette Palette::fallback()
{
    Palette palette;
    palette.menu = juce::Colour(0xff272729);
    palette.text = juce::Colour(0xffbabbbe);
    palette.border = juce::Colour(0xff4a4a4e);
    palette.accent = juce::Colour(0xffc9a04a);
    return palette;
}

PaletteRead readPalette(const juce::String& text)
{
    // Made before parsing so that each early return hands back complete colours, never a
    // half-filled palette.
    const PaletteRead invalid{Palette::fallback(), false};
    nlohmann::json doc;
    try
    {
        doc = drums::parseKitJson(text.toStdString());
    }
    catch (const std::exception&)
    {
        return invalid;
    }
    if (! doc.is_object())
        return invalid;

    PaletteRead read;
    juce::Colour* required[] = {&read.palette.menu, &read.palette.text, &read.palette.border, &read.palette.accent};
    for (std::size_t i = 0; i < std::size(requiredKeys); ++i)
    {
        const auto found = doc.find(requiredKeys[i]);
        if (found == doc.end())
            return invalid;
        const auto colour = parseColour(*found);
        if (! colour)
            return invalid;
        *required[i] = *colour;
    }

    std::optional<juce::Colour>* optional[] = {&read.palette.activate, &read.palette.deactivate, &read.palette.hover,
                                               &read.palette.link};
    // Counts the optional keys present, for the size check below: a document with only "hover"
    // besides the required four must hold exactly five keys.
    std::size_t optionalFound = 0;
    for (std::size_t i = 0; i < std::size(optionalKeys); ++i)
    {
        const auto found = doc.find(optionalKeys[i]);
        if (found == doc.end())
            continue;
        const auto colour = parseColour(*found);
        if (! colour)
            return invalid;
        *optional[i] = *colour;
        ++optionalFound;
    }

    // Any key beyond the known ones rejects the palette, even with a well-formed colour.
    if (doc.size() != std::size(requiredKeys) + optionalFound)
        return invalid;
    read.valid = true;
    return read;
}

std::array<juce::Colour, 14> derivePalette(const Palette& base)
{
    using detail::mixColour;
    // The text is judged against the accent blended with the menu colour, not the bare accent; a
    // luminance of exactly 0.5 gives white.
    const auto onAccent =
        perceivedLuminance(mixColour(base.accent, 0.43, base.menu)) > 0.5 ? juce::Colours::black : juce::Colours::white;
    // The position in this list is the role, so swapping two lines swaps the colours of two roles.
    return {
        mixColour(juce::Colours::black, 0.3, base.menu),
        base.menu.withAlpha(1.0f),
        base.accent.withAlpha(1.0f),
        base.text.withAlpha(1.0f),
        mixColour(base.text, 0.64, base.menu),
        mixColour(base.border, 0.6, base.menu),
        onAccent,
        juce::Colour(0xff5fd35f),
        juce::Colour(0xfff2c14e),
        juce::Colour(0xffe0544a),
        juce::Colour(0xfff2c14e),
        juce::Colour(0xffe05545),
        base.activate.value_or(juce::Colour(0xff689759)).withAlpha(1.0f),
        base.deactivate.value_or(juce::Colour(0xffd75547)).withAlpha(1.0f),
    };
}
} // namespace halvek
