#pragma once

#include "skin/Skin.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek::drums::skin
{
// The look of one kit page and of the popup menus shown below it: the skin's menu colours and fonts, and the
// value-popup settings that the page's value hints read. Message thread only.
class SkinLookAndFeel : public juce::LookAndFeel_V4, public SkinStyle
{
public:
    SkinLookAndFeel();
    ~SkinLookAndFeel() override;

    // Takes the skin's style; its font files are read from disk or from the kit file that holds them.
    void applyStyle(const Skin& skin);

    // The style's typeface at that height, else the editor's sans-serif.
    juce::Font font(float height) const;

    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    juce::Typeface::Ptr typeface;
    juce::Colour accent{0xffc9a04a};
    juce::Typeface::Ptr valuePopupTypeface;
};

// The typeface of a font file on disk or inside a kit file; null when it cannot be read. Any thread.
juce::Typeface::Ptr typefaceFromFile(const juce::File& file);
} // namespace halvek::drums::skin
