/*
 * Turns a parsed skin's style into live JUCE look state: applyStyle copies the style fields, reads
 * the font files and puts the menu colours into the colour table that the popup background is
 * painted from. Until applyStyle has run, font() has no typeface of the skin's to give.
 */
#include "skin/SkinLookAndFeel.h"

#include "skin/SkinFont.h"
#include "ui/Typefaces.h"

namespace halvek::drums::skin
{
SkinLookAndFeel::SkinLookAndFeel() = default;
SkinLookAndFeel::~SkinLookAndFeel() = default;

void SkinLookAndFeel::applyStyle(const Skin& skin)
{
    // Comes first because the font paths, popup settings and menu colours read below are members
    // this assignment fills.
    static_cast<SkinStyle&>(*this) = skin;

    fontProblems.clear();
    const auto read = [this](const juce::File& file, const char* path)
    {
        auto font = readSkinFont(file);
        if (! font.problem.empty())
            fontProblems.push_back(std::string(path) + ": " + font.problem);
        return font.typeface;
    };
    // The qualifier is needed: font(float) hides the style's field of the same name.
    typeface = read(SkinStyle::font, "style.font");
    valuePopupTypeface = valuePopup.enabled ? read(valuePopup.font, "style.valuePopup.font") : nullptr;

    setColour(juce::PopupMenu::backgroundColourId, menuBackground);
    setColour(juce::PopupMenu::textColourId, menuText);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, menuHighlight);
    setColour(juce::PopupMenu::highlightedTextColourId, menuHighlightText);
}

juce::Font SkinLookAndFeel::font(float height) const
{
    if (typeface != nullptr)
        return juce::Font(typeface).withHeight(height);
    return juce::Font(regularTypeface()).withHeight(height);
}

void SkinLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    g.fillRect(0, 0, width, height);
}

juce::Font SkinLookAndFeel::getPopupMenuFont()
{
    return font(menuFontSize);
}
} // namespace halvek::drums::skin
