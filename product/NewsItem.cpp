/*
 * Draws a popup-menu row through the current look and feel, adding an unread dot and a link glyph,
 * and prepares the row's text.
 */
#include "product/NewsItem.h"

#include "platform/TextHelpers.h"
#include "ui/LookAndFeel.h"
#include "ui/MenuRows.h"

namespace tavu
{
namespace
{
// A text of 40 characters stays whole; one of 41 goes to elideMiddle with a limit of 39.
constexpr int longestRowText = 40;
constexpr int elidedRowText = 39;
} // namespace

// Passing true to the base class lets a click on the row trigger the item as for an ordinary one.
NewsItem::NewsItem(juce::String label, int mark)
    : juce::PopupMenu::CustomComponent(true), text(std::move(label)), unread(mark)
{
    if (unread == 0)
        return;
    auto circle = std::make_unique<juce::DrawablePath>();
    juce::Path path;
    path.addEllipse(0.0f, 0.0f, dotSize, dotSize);
    circle->setPath(path);
    circle->setFill(juce::Colour(dotColour));
    dot = std::move(circle);
}

void NewsItem::getIdealSize(int& idealWidth, int& idealHeight)
{
    auto& look = getLookAndFeel();
    look.getIdealPopupMenuItemSize(text, false, 0, idealWidth, idealHeight);
    // Widens the row by the glyph's width, so that the glyph painted at the end has room beside
    // the text.
    idealWidth += halvek::detail::linkGlyphWidth(look);
}

void NewsItem::paint(juce::Graphics& g)
{
    const auto area = halvek::detail::fullWidthRowArea(*this);
    const bool highlighted = isItemHighlighted();
    auto& look = getLookAndFeel();
    look.drawPopupMenuItem(g, area, false, true, highlighted, false, false, text, {}, dot.get(), nullptr);
    // Under a foreign look the row is still drawn, just without the glyph.
    if (auto* ours = dynamic_cast<halvek::LookAndFeel*>(&look))
        halvek::detail::drawLinkGlyph(*ours, g, area, true, highlighted);
}

juce::String newsRowText(const juce::String& menuText)
{
    const auto text = menuText.trim();
    if (text.isEmpty())
        return "More from Halvek";
    return text.length() > longestRowText ? halvek::detail::elideMiddle(text, elidedRowText) : text;
}
} // namespace tavu
