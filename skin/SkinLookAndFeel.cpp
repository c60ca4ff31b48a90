#include "skin/SkinLookAndFeel.h"

#include "library/GrooveLibrary.h"
#include "sampler/KitFile.h"
#include "ui/Typefaces.h"

namespace halvek::drums::skin
{
juce::Typeface::Ptr typefaceFromFile(const juce::File& file)
{
    if (file == juce::File() || ! detail::fileOrKitMemberExists(file.getFullPathName().toStdString()))
        return nullptr;
    const auto bytes = sampler::readFileBlock(file.getFullPathName());
    if (bytes.isEmpty())
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(bytes.getData(), bytes.getSize());
}

SkinLookAndFeel::SkinLookAndFeel() = default;
SkinLookAndFeel::~SkinLookAndFeel() = default;

void SkinLookAndFeel::applyStyle(const Skin& skin)
{
    static_cast<SkinStyle&>(*this) = skin;

    typeface = typefaceFromFile(SkinStyle::font);
    valuePopupTypeface = valuePopup.enabled ? typefaceFromFile(valuePopup.font) : nullptr;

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
