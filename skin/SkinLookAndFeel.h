#pragma once

#include "skin/Skin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace halvek::drums::skin
{
// The look of one kit page and of the popup menus shown below it: the skin's menu colours and fonts, and the
// value-popup settings that the page's value hints read. Message thread only.
class SkinLookAndFeel : public juce::LookAndFeel_V4, public SkinStyle
{
public:
    SkinLookAndFeel();
    ~SkinLookAndFeel() override;

    // Takes the skin's style; its font files are read from disk or from the kit file that holds them, and a font
    // that is refused leaves the look's own font in its place and a problem in fontProblems.
    void applyStyle(const Skin& skin);

    // The style's typeface at that height, else the editor's sans-serif.
    juce::Font font(float height) const;

    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    juce::Typeface::Ptr typeface;
    juce::Colour accent{0xffc9a04a};
    juce::Typeface::Ptr valuePopupTypeface;
    // "style.font: unreadable font <path> (<why>)" and the same for "style.valuePopup.font".
    std::vector<std::string> fontProblems;
};
} // namespace halvek::drums::skin
