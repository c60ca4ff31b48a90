/*
 * Builds themes by deriving one set of colours from a base palette, and fetches the palette text
 * embedded in the program.
 */
#include "ui/Theme.h"

#include "BinaryData.h"

namespace halvek
{
Theme::Theme()
{
    palettes[0] = derivePalette(Palette::fallback());
    palettes[1] = lightPalette();
}

const Theme::Colours& Theme::lightPalette()
{
    // The entries follow the order of Theme::Role, so the first is windowBackground and the fourth
    // text; change both together.
    static const Colours light{
        juce::Colour(0xfff2f2f4), juce::Colour(0xffffffff), juce::Colour(0xff6a6a70), juce::Colour(0xff1d1d1f),
        juce::Colour(0xff6a6a70), juce::Colour(0xffd0d0d6), juce::Colour(0xff1d1d1f), juce::Colour(0xff37a637),
        juce::Colour(0xffc89a2e), juce::Colour(0xffd23b2c), juce::Colour(0xffc89a2e), juce::Colour(0xffd23b2c),
        juce::Colour(0xff689759), juce::Colour(0xffd75547),
    };
    return light;
}

Theme themeFromPalette(const juce::String& paletteText)
{
    const auto read = readPalette(paletteText);
    const auto base = read.valid ? read.palette : Palette::fallback();
    Theme theme;
    theme.palettes[0] = derivePalette(base);
    // Replaces the light palette that the constructor put here, so changing paletteIndex does not
    // alter the colours of such a theme.
    theme.palettes[1] = theme.palettes[0];
    theme.paletteIndex = 0;
    theme.basePalette = base;
    return theme;
}

juce::String embeddedPaletteText()
{
    int size = 0;
    const char* data = BinaryData::getNamedResource("palette_json", size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::String::fromUTF8(data, size);
}
} // namespace halvek
