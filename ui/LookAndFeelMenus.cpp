// Drawing and measuring of popup menus by the look-and-feel, and the external-link mark of menu rows.
#include "ui/LookAndFeel.h"

#include "ui/TextFit.h"

#include <algorithm>
#include <cmath>

namespace halvek
{
namespace
{
// Draws the rows, background, scroll zones and section headers of popup menus, and works out the
// sizes that rows ask for. The overloads that take options put the font of a target combo box into
// comboFont for the length of one call and then go through the base class, which calls back into
// the plain drawing and measuring methods here. Those read the font through getPopupMenuFont, so a
// row is measured and painted with the same one. currentItemFlag reaches drawPopupMenuItem in the
// same scoped way. The link mark repeats the inset and padding sums of the row drawing, so both
// must change together.
juce::Rectangle<float> insetRow(const juce::Rectangle<int>& area, int insetX, int insetY)
{
    // The size stops at zero but the origin still moves: an area 10 wide with an inset of 6 gives
    // a row of width 0 starting 6 to the right.
    return {(float)(area.getX() + insetX), (float)(area.getY() + insetY),
            (float)std::max(area.getWidth() - 2 * insetX, 0), (float)std::max(area.getHeight() - 2 * insetY, 0)};
}

} // namespace

void LookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    const float radius = s(menuCornerRadius);
    const float line = s(lineWidth);
    // Full alpha keeps the menu body opaque even when the theme's background colour is
    // translucent.
    g.setColour(findColour(juce::PopupMenu::backgroundColourId).withAlpha(1.0f));
    g.fillRoundedRectangle(0.0f, 0.0f, (float)width, (float)height, radius);
    g.setColour(findColour(borderColourId));
    // A stroke is centred on its path, so the path sits half a line inside. With a line of 2 and a
    // width of 100 it runs from 1 to 99 and the ink covers 0 to 100.
    g.drawRoundedRectangle(line / 2.0f, line / 2.0f, std::max((float)width - line, 0.0f),
                           std::max((float)height - line, 0.0f), radius, line);
}

// Paints back to front: fill, marks, then text. The text column starts after the padding and mark
// column, and a shortcut takes its share from the right before the label is fitted into the rest.
// A submenu row shows its arrow and gets neither tick nor shortcut.
void LookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                    bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                    const juce::String& text, const juce::String& shortcutKeyText,
                                    const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        const int inset = rounded(separatorInset);
        const float line = s(lineWidth);
        g.setColour(findColour(separatorColourId));
        // Centres the line in the row: a height of 11 and a line of 1 put its top 5 below the
        // row's top.
        g.fillRect(juce::Rectangle<float>((float)(area.getX() + inset),
                                          (float)area.getY() + ((float)std::max(area.getHeight(), 0) - line) / 2.0f,
                                          (float)std::max(area.getWidth() - 2 * inset, 0), line));
        return;
    }

    const auto r = insetRow(area, rounded(rowInsetX), rounded(rowInsetY));
    // The current item keeps its soft fill under the mouse, so it must not take the highlighted
    // text colour either. Inactive rows get no fill at all.
    const bool highlightFill = isHighlighted && isActive && ! currentItemFlag;
    if (highlightFill)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle(r, s(highlightRadius));
    }
    else if (currentItemFlag && isActive)
    {
        g.setColour(findColour(softHighlightColourId));
        g.fillRoundedRectangle(r, s(highlightRadius));
    }

    juce::Colour colour;
    // The first match wins. A colour given by the caller is used as it is, even on an inactive
    // row, which then isn't faded. The ticked colour applies when this look has it set and the row
    // is active and not highlighted.
    if (textColour != nullptr)
        colour = *textColour;
    else if (highlightFill)
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    else if (isTicked && isActive && ! isHighlighted && isColourSpecified(tickedTextColourId))
        colour = findColour(tickedTextColourId);
    else if (! isActive)
        colour = findColour(juce::PopupMenu::textColourId).withAlpha(0.4f);
    else
        colour = findColour(juce::PopupMenu::textColourId);
    const auto markColour = colour.withMultipliedAlpha(markAlpha);
    const float cy = r.getCentreY();

    if (hasSubMenu)
    {
        // The inset is measured to the arrow's flat side; the tip lies further right by the
        // arrow's depth.
        const float x0 = r.getRight() - s(subMenuArrowInset);
        const float halfHeight = s(subMenuArrowHeight) / 2.0f;
        juce::Path arrow;
        arrow.addTriangle(x0, cy - halfHeight, x0, cy + halfHeight, x0 + s(subMenuArrowDepth), cy);
        g.setColour(markColour);
        g.fillPath(arrow);
    }

    const int gap = rounded(rowPadding);
    const float inner = std::max(r.getWidth() - 2.0f * (float)gap, 0.0f);
    // In a narrow row the mark column gives way last: with a column of 30, an inner width of 200
    // leaves 170 for text, while an inner width of 20 leaves 0, not a negative width.
    const float markColumn = std::min(inner, (float)rounded(markColumnWidth));
    const float textX = r.getX() + (float)gap + markColumn;
    float textWidth = inner - markColumn;

    // A tick takes the place of the row's icon, since both would stand in the same column.
    if (isTicked && ! hasSubMenu)
    {
        const float k = s(tickSize);
        const float h = 0.75f * k;
        // Centres the tick between the edge of the whole area, not of the inset row, and the text.
        // With the area at 0, text at 40 and a tick of 12 it runs from 14 to 26.
        const float x0 = (textX + (float)area.getX()) / 2.0f - k / 2.0f;
        const float y0 = cy - h / 2.0f;
        juce::Path tick;
        tick.startNewSubPath(x0, y0 + 0.55f * h);
        tick.lineTo(x0 + 0.35f * k, y0 + h);
        tick.lineTo(x0 + k, y0);
        g.setColour(markColour);
        g.strokePath(tick,
                     juce::PathStrokeType(s(markStroke), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    else if (icon != nullptr)
    {
        const auto own = icon->getDrawableBounds();
        const float w = std::min(own.getWidth(), r.getWidth());
        const float h = std::min(own.getHeight(), r.getHeight());
        // The icon ends one gap before the text unless it is too wide for that, when it is centred
        // in the column. With the area at 0, text at 40 and a gap of 8, a width of 16 centres at
        // 24 and a width of 30 at 20.
        const float centreX = std::max(textX - (float)gap - w / 2.0f, ((float)area.getX() + textX) / 2.0f);
        auto place = juce::Rectangle<float>(w, h).withCentre({centreX, cy}).constrainedWithin(r);
        // Icons larger than their place shrink to fit; smaller ones aren't enlarged.
        icon->drawWithin(g, place, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
    }

    const auto popupFont = getPopupMenuFont();
    if (shortcutKeyText.isNotEmpty() && ! hasSubMenu)
    {
        // Capping at the text width keeps the label's share from going below zero. From 170, a
        // shortcut of 40 starts 130 into the column, and a padding of 8 leaves 122 for the label.
        const float sw = std::min(std::ceil(popupFont.getStringWidthFloat(shortcutKeyText)), textWidth);
        textWidth -= sw;
        const float shortcutX = textX + textWidth;
        textWidth -= std::min(textWidth, (float)rounded(rowPadding));
        g.setColour(markColour);
        detail::drawTextLine(g, shortcutKeyText, {shortcutX, r.getY(), sw, r.getHeight()}, popupFont);
    }

    // itemFont wins over both others. Otherwise a ticked row uses the heading font at the same
    // height, which getIdealPopupMenuItemSize allows for.
    const auto labelFont = itemFont ? *itemFont : isTicked ? headingFont(popupFont.getHeight()) : popupFont;
    g.setColour(colour);
    detail::drawTextLine(g, fitText(text, labelFont, textWidth), {textX, r.getY(), textWidth, r.getHeight()},
                         labelFont);
}

void LookAndFeel::drawPopupMenuItemWithOptions(juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                               const juce::PopupMenu::Item& item,
                                               const juce::PopupMenu::Options& options)
{
    const auto boxFont = comboFontFor(options);
    // Without a combo box the present value is set again, so a font put there by an outer call
    // stays in force. The old value returns when the method ends.
    const juce::ScopedValueSetter<std::optional<juce::Font>> keepComboFont(comboFont, boxFont ? boxFont : comboFont);
    LookAndFeel_V4::drawPopupMenuItemWithOptions(g, area, isHighlighted, item, options);
}

void LookAndFeel::drawPopupMenuItemWithFlag(juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                            bool isCurrentItem, const juce::PopupMenu::Item& item,
                                            const juce::PopupMenu::Options& options)
{
    // Scoped, so that the flag can't leak into the next row drawn with this look.
    const juce::ScopedValueSetter<bool> keepFlag(currentItemFlag, isCurrentItem);
    drawPopupMenuItemWithOptions(g, area, isHighlighted, item, options);
}

std::optional<juce::Font> LookAndFeel::comboFontFor(const juce::PopupMenu::Options& options)
{
    // A null target fails the cast as well, so it also yields no font.
    if (auto* box = dynamic_cast<juce::ComboBox*>(options.getTargetComponent()))
        return getComboBoxFont(*box);
    return std::nullopt;
}

// Uses the padding and mark column of the rows, but from the full area without the row insets.
void LookAndFeel::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                             const juce::String& name)
{
    const int gap = rounded(rowPadding);
    const int inner = std::max(area.getWidth() - 2 * gap, 0);
    const int markColumn = std::min(inner, rounded(markColumnWidth));
    // Sized from the menu font, so the header follows comboFont when that is set.
    const auto headerFont = headingFont(getPopupMenuFont().getHeight() * headerFontFactor);
    g.setColour(findColour(juce::PopupMenu::textColourId).withMultipliedAlpha(0.55f));
    detail::drawTextLine(g, name,
                         juce::Rectangle<int>(area.getX() + markColumn + gap, area.getY(), inner - markColumn,
                                              std::max(area.getHeight(), 0))
                             .toFloat(),
                         headerFont);
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    // comboFont holds a value while one of the scoped calls runs; otherwise the scaled default
    // applies.
    return comboFont ? *comboFont : font(s(20.0f));
}

// The fill reaches past the given height by the fade length, so rows dissolve beneath it. The
// outline is then redrawn, because the fill would otherwise leave the menu's edge uneven, and the
// chevron comes last.
void LookAndFeel::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow)
{
    const float line = s(lineWidth);
    const float fade = s(scrollFadeLength);
    const float w = (float)width, h = (float)height;
    const auto background = findColour(juce::PopupMenu::backgroundColourId).withAlpha(1.0f);

    const auto shape = isScrollUpArrow ? juce::Rectangle<float>(0.0f, 0.0f, w, h + fade)
                                       : juce::Rectangle<float>(0.0f, -fade, w, h + fade);
    // Reducing by half the size at most keeps the rectangle from turning inside out when it is
    // thinner than the outline.
    const auto inset = shape.reduced(std::min(line, shape.getWidth() / 2.0f), std::min(line, shape.getHeight() / 2.0f));
    // The colour is solid over the zone itself and fades outside it. With a height of 20 and a
    // fade of 10, the up arrow is opaque from 0 to 20 and clear at 30; the down arrow is opaque
    // from 0 and clear at -10.
    g.setGradientFill(juce::ColourGradient(background, 0.0f, isScrollUpArrow ? h : 0.0f, background.withAlpha(0.0f),
                                           0.0f, isScrollUpArrow ? h + fade : -fade, false));
    g.fillRoundedRectangle(inset, std::max(s(menuCornerRadius) - line, 0.0f));

    {
        const juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(0, 0, width, height);
        // The outline is made longer than the zone by a corner and a line, so its closing side and
        // inner corners fall outside the clip. What remains visible are the two sides and the
        // outer edge. The clip must end before the chevron is drawn.
        const float reach = s(menuCornerRadius) + line;
        const auto edge = isScrollUpArrow ? juce::Rectangle<float>(0.0f, 0.0f, w, h + reach)
                                          : juce::Rectangle<float>(0.0f, -reach, w, h + reach);
        g.setColour(findColour(borderColourId));
        g.drawRoundedRectangle(edge.reduced(line / 2.0f), s(menuCornerRadius), line);
    }

    const float halfWidth = s(scrollArrowWidth) / 2.0f;
    const float halfHeight = s(scrollArrowHeight) / 2.0f;
    const float cx = w / 2.0f;
    // Centred in the arrow component less the outline along its outer edge.
    const float cy = isScrollUpArrow ? line + (h - line) / 2.0f : (h - line) / 2.0f;
    const float tipY = isScrollUpArrow ? cy - halfHeight : cy + halfHeight;
    const float endY = isScrollUpArrow ? cy + halfHeight : cy - halfHeight;
    juce::Path chevron;
    chevron.startNewSubPath(cx - halfWidth, endY);
    chevron.lineTo(cx, tipY);
    chevron.lineTo(cx + halfWidth, endY);
    g.setColour(findColour(juce::PopupMenu::textColourId).withMultipliedAlpha(markAlpha));
    g.strokePath(chevron,
                 juce::PathStrokeType(s(markStroke), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Ignores the standard height passed in and derives the height from the menu font; a separator
// takes half a row.
void LookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int, int& idealWidth,
                                            int& idealHeight)
{
    const auto popupFont = getPopupMenuFont();
    const float row = popupFont.getHeight() * rowHeightFactor;
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = juce::roundToInt(row / 2.0f);
        return;
    }
    idealHeight = juce::roundToInt(row);
    // Takes the wider of the two fonts, so ticking a row neither changes the menu's width nor cuts
    // its label.
    const float textWidth = std::max(std::ceil(headingFont(popupFont.getHeight()).getStringWidthFloat(text)),
                                     std::ceil(popupFont.getStringWidthFloat(text)));
    // Two of the three paddings are the ones drawn at the row's sides. A text of 100, a padding of
    // 8 and a mark column of 30 give 154.
    idealWidth = (int)textWidth + juce::roundToInt(3.0f * s(rowPadding) + s(markColumnWidth));
}

void LookAndFeel::getIdealPopupMenuItemSizeWithOptions(const juce::String& text, bool isSeparator,
                                                       int standardMenuItemHeight, int& idealWidth, int& idealHeight,
                                                       const juce::PopupMenu::Options& options)
{
    const auto boxFont = comboFontFor(options);
    // Must match the font choice made when drawing, or the text would be fitted into a width
    // measured for another font.
    const juce::ScopedValueSetter<std::optional<juce::Font>> keepComboFont(comboFont, boxFont ? boxFont : comboFont);
    LookAndFeel_V4::getIdealPopupMenuItemSizeWithOptions(text, isSeparator, standardMenuItemHeight, idealWidth,
                                                         idealHeight, options);
}

void LookAndFeel::getIdealPopupMenuSectionHeaderSizeWithOptions(const juce::String& text, int standardMenuItemHeight,
                                                                int& idealWidth, int& idealHeight,
                                                                const juce::PopupMenu::Options& options)
{
    // Starts from an ordinary row and enlarges it with integer division: 101 by 25 becomes 126 by
    // 37, before the height factor is applied.
    getIdealPopupMenuItemSizeWithOptions(text, false, standardMenuItemHeight, idealWidth, idealHeight, options);
    idealHeight += idealHeight / 2;
    idealWidth += idealWidth / 4;
    idealHeight = juce::roundToInt((float)idealHeight * headerHeightFactor);
}

int LookAndFeel::getPopupMenuBorderSizeWithOptions(const juce::PopupMenu::Options& options)
{
    // A menu inside a parent component gets a scaled border of its own; a desktop window keeps the
    // base class's border.
    if (options.getParentComponent() != nullptr)
        return rounded(6.0f);
    return LookAndFeel_V4::getPopupMenuBorderSizeWithOptions(options);
}

int LookAndFeel::getPopupMenuColumnSeparatorWidthWithOptions(const juce::PopupMenu::Options&)
{
    return rounded(columnGap);
}

namespace detail
{
// Places a square mark against the right end of the row's inner width. Its size follows the full
// row height, not the inset one, and an empty icon path draws nothing.
void drawLinkGlyph(LookAndFeel& look, juce::Graphics& g, const juce::Rectangle<int>& area, bool active,
                   bool highlighted)
{
    if (look.theme.linkIcon.isEmpty())
        return;
    const float scale = look.scale;
    const auto r = insetRow(area, juce::roundToInt(look.rowInsetX * scale), juce::roundToInt(look.rowInsetY * scale));
    const float gap = (float)juce::roundToInt(look.rowPadding * scale);
    const float inner = std::max(r.getWidth() - 2.0f * gap, 0.0f);
    const float size = (float)area.getHeight() * look.linkGlyphFactor;
    const juce::Rectangle<float> box(r.getX() + gap + inner - size, r.getCentreY() - size / 2.0f, size, size);

    juce::Colour colour;
    if (! active)
        colour = look.findColour(juce::PopupMenu::textColourId).withAlpha(0.4f);
    else if (highlighted)
        colour = look.findColour(juce::PopupMenu::highlightedTextColourId);
    else
        colour = look.findColour(juce::PopupMenu::textColourId);
    // Multiplies the alpha already chosen, so the mark of an inactive row is fainter than its
    // text.
    g.setColour(colour.withMultipliedAlpha(look.linkGlyphAlpha));

    // Steps apply in the order written: shrink, add a margin, enlarge to the box, move into place.
    // A path point at 0 lands at 0.0385 of the size and one at 1 at 0.9615, leaving room for half
    // the stroke on both sides.
    const auto place = juce::AffineTransform::scale(0.923f)
                           .translated(0.0385f, 0.0385f)
                           .scaled(size)
                           .translated(box.getX(), box.getY());
    // The transform acts on the path before it is stroked, so the thickness has to carry the size
    // itself.
    g.strokePath(
        look.theme.linkIcon,
        juce::PathStrokeType(size * 0.077f * 0.923f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
        place);
}
} // namespace detail
} // namespace halvek
