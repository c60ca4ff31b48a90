/*
 * Draws two kinds of popup menu row through the look and feel's own item drawing, so that they
 * match the standard rows around them. VariantItem adds a tick, a preview button and a lighter
 * text during playback, while DownloadItem puts a drawn glyph in the icon's place. Neither class
 * acts on a choice itself.
 */
#include "skin/VariantRows.h"

namespace halvek::drums::skin
{
VariantItem::VariantItem(juce::String text, bool isTicked, std::function<void()> preview, std::function<bool()> playing)
    // The row's own action only closes the menu through its item, which carries the choice.
    : PreviewRow(
          std::move(text), [] {}, std::move(preview), std::move(playing)),
      ticked(isTicked)
{
}

VariantItem::~VariantItem() = default;

void VariantItem::paint(juce::Graphics& g)
{
    const bool highlighted = isItemHighlighted();
    const bool playing = isPreviewing && isPreviewing();
    const juce::Colour lit(0xffd8dbe0);
    // The lighter colour is passed only for a row that is not highlighted, and a null pointer
    // leaves the text colour to the look and feel.
    getLookAndFeel().drawPopupMenuItem(g, getLocalBounds(), false, true, highlighted, ticked, false, label, {}, nullptr,
                                       playing && ! highlighted ? &lit : nullptr);
    // Drawn last, because the row would otherwise cover it.
    paintPreviewButton(g);
}

// The true lets JUCE trigger the item on a click, without any mouse code here.
DownloadItem::DownloadItem(juce::String rowText) : juce::PopupMenu::CustomComponent(true), text(std::move(rowText)) {}

DownloadItem::~DownloadItem() = default;

juce::Path DownloadItem::glyph(float s)
{
    juce::Path outline;
    outline.startNewSubPath(0.5f * s, 0.0f);
    outline.lineTo(0.5f * s, 0.62f * s);
    outline.startNewSubPath(0.22f * s, 0.36f * s);
    outline.lineTo(0.5f * s, 0.62f * s);
    outline.lineTo(0.78f * s, 0.36f * s);
    outline.startNewSubPath(0.0f, 0.72f * s);
    outline.lineTo(0.0f, s);
    outline.lineTo(s, s);
    outline.lineTo(s, 0.72f * s);
    juce::Path stroked;
    // The lines become an outline that can be filled, since paint colours the icon by its fill. At
    // side 20 the stroke is 2.8 wide, so the tray reaches 1.4 past the square.
    juce::PathStrokeType(0.14f * s, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createStrokedPath(stroked, outline);
    return stroked;
}

void DownloadItem::paint(juce::Graphics& g)
{
    const float side = static_cast<float>(getHeight()) / 2.0f;
    juce::DrawablePath icon;
    icon.setPath(glyph(side));
    icon.setFill(juce::Colour(0xffc9a04a));
    getLookAndFeel().drawPopupMenuItem(g, getLocalBounds(), false, true, isItemHighlighted(), false, false, text, {},
                                       &icon, nullptr);
}

void DownloadItem::getIdealSize(int& idealWidth, int& idealHeight)
{
    // Asks for the standard size of the same text; -1 sets no fixed row height.
    getLookAndFeel().getIdealPopupMenuItemSize(text, false, -1, idealWidth, idealHeight);
}

juce::String DownloadItem::getTooltip()
{
    return "Not downloaded yet: click to download the rest of the kit";
}
} // namespace halvek::drums::skin
