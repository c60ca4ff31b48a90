#pragma once

#include "ui/Palette.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

namespace halvek
{
// The colours, typefaces and widget sizes of a look-and-feel: two fourteen-colour palettes and the index
// choosing between them, the typefaces (empty: the shared ones), the base palette they were derived from,
// and the size presets that widgets read. A plain value, copied between looks on the message thread.
struct Theme
{
    // What each palette entry is for.
    enum Role
    {
        windowBackground = 0,
        surface = 1, // menus, panels, text fields
        accent = 2,
        text = 3,
        secondaryText = 4,
        border = 5,
        textOnAccent = 6,
        meterLevel = 7,
        meterWarning = 8,
        meterClip = 9,
        zoneWarning = 10,
        zoneHot = 11,
        activate = 12,
        deactivate = 13,
    };
    using Colours = std::array<juce::Colour, 14>;

    struct Size
    {
        int width = 0, height = 0;
    };

    Size square{64, 64};
    Size tall{28, 120};
    Size wide{120, 28};
    Size small{72, 24};
    Size medium{88, 28};
    Size tiny{56, 18};
    int gap = 8;

    // Palette 0 (derived from a base palette) and palette 1 (light).
    std::array<Colours, 2> palettes;
    // 0 selects palette 0, any other value palette 1.
    int paletteIndex = 0;

    juce::Typeface::Ptr typeface;
    juce::Typeface::Ptr headingTypeface;
    std::optional<Palette> basePalette;

    // The external-link mark of menu rows, in the unit square (y downwards); empty draws no mark.
    juce::Path linkIcon;

    // Palette 0 derived from the fallback palette, palette 1 light.
    Theme();

    const Colours& selected() const { return palettes[paletteIndex == 0 ? 0 : 1]; }
    juce::Colour colour(Role role) const { return selected()[(std::size_t)role]; }

    static const Colours& lightPalette();
};

// The theme of a palette file's text: both palettes derived from it (from the fallback when it is not
// valid, which is never an error), palette 0 selected, the base palette kept.
Theme themeFromPalette(const juce::String& paletteText);

// The palette file compiled into the program ("palette_json"); empty when there is none.
juce::String embeddedPaletteText();
} // namespace halvek
