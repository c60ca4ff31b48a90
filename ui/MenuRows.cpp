/*
 * Supplies popup-menu rows that measure and paint themselves through the look and feel in force.
 * The menu asks a row for its ideal size first and paints it later, so extra room for a glyph has
 * to be added in getIdealSize. Most rows test whether the look is our LookAndFeel, use its fonts
 * and factors if so, and otherwise fall back to the standard drawing calls.
 */
#include "ui/MenuRows.h"

#include "ui/LookAndFeel.h"
#include "ui/TestHooks.h"

#include <algorithm>

namespace halvek::detail
{
namespace
{
void idealRowSize(juce::Component& row, const juce::String& text, int& idealWidth, int& idealHeight)
{
    // The -1 gives no standard item height, which leaves the height to the look.
    row.getLookAndFeel().getIdealPopupMenuItemSize(text, false, -1, idealWidth, idealHeight);
}
} // namespace

juce::Rectangle<int> fullWidthRowArea(const juce::Component& row)
{
    if (auto* parent = row.getParentComponent())
        return {-row.getX(), row.getY(), std::max(0, parent->getWidth()), row.getHeight()};
    return row.getLocalBounds();
}

int linkGlyphWidth(juce::LookAndFeel& look)
{
    auto* ours = dynamic_cast<LookAndFeel*>(&look);
    if (ours == nullptr)
        return 0;
    // Only the gap is multiplied by scale here; the glyph follows the popup font's height. With
    // room 6, scale 1.5, font height 20, row factor 1.5 and glyph factor 0.5 the result is 9 + 15
    // = 24.
    return juce::roundToInt(ours->linkGlyphRoom * ours->scale +
                            ours->getPopupMenuFont().getHeight() * ours->rowHeightFactor * ours->linkGlyphFactor);
}

TipMenuItem::TipMenuItem(juce::String label, bool isTicked, bool isActive, bool withLink)
    : juce::PopupMenu::CustomComponent(true), text(std::move(label)), ticked(isTicked), active(isActive),
      linkGlyph(withLink)
{
}

TipMenuItem::~TipMenuItem()
{
    // A menu can close while this row is still highlighted, so the published id is withdrawn here.
    publishHighlight(false);
}

void TipMenuItem::publishHighlight(bool highlighted)
{
    const auto id = getProperties()[e2e::testIdProperty].toString();
    if (id.isEmpty())
        return;
    // A row clears the shared id only if it is still its own. When the mouse goes from row A to
    // row B and B paints first, A's later paint leaves B's id in place.
    auto& row = e2e::highlightedMenuRow();
    if (highlighted)
        row = id;
    else if (row == id)
        row.clear();
}

void TipMenuItem::getIdealSize(int& idealWidth, int& idealHeight)
{
    idealRowSize(*this, text, idealWidth, idealHeight);
    if (linkGlyph)
        idealWidth += linkGlyphWidth(getLookAndFeel());
}

void TipMenuItem::paint(juce::Graphics& g)
{
    const bool highlighted = isItemHighlighted();
    // Publishing is tied to painting, so the id changes when the row is repainted.
    publishHighlight(highlighted);
    const auto area = fullWidthRowArea(*this);
    getLookAndFeel().drawPopupMenuItem(g, area, false, active, highlighted, ticked, false, text, {}, nullptr, nullptr);
    // Drawn under the same look and flag for which getIdealSize reserved the width.
    if (auto* look = dynamic_cast<LookAndFeel*>(&getLookAndFeel()); look != nullptr && linkGlyph)
        drawLinkGlyph(*look, g, area, active, highlighted);
}

namespace
{
// The item as a standard row shows it: its own custom component and submenu left out.
juce::PopupMenu::Item standardPart(const juce::PopupMenu::Item& item)
{
    // Built field by field for drawing only: what is not copied, such as the item's action, keeps
    // its default. The image is cloned because each item owns its drawable.
    juce::PopupMenu::Item row(item.text);
    row.itemID = item.itemID;
    row.isEnabled = item.isEnabled;
    row.isTicked = item.isTicked;
    row.colour = item.colour;
    row.shortcutKeyDescription = item.shortcutKeyDescription;
    if (item.image != nullptr)
        row.image = item.image->createCopy();
    return row;
}
} // namespace

FlaggedMenuRow::FlaggedMenuRow(const juce::PopupMenu::Item& row, bool isCurrent,
                               const juce::PopupMenu::Options& menuOptions)
    : juce::PopupMenu::CustomComponent(true), shown(standardPart(row)), current(isCurrent), options(menuOptions)
{
}

void FlaggedMenuRow::getIdealSize(int& idealWidth, int& idealHeight)
{
    // Measured as the framework measures a standard row, shortcut included.
    const auto text =
        shown.shortcutKeyDescription.isNotEmpty() ? shown.text + "   " + shown.shortcutKeyDescription : shown.text;
    // A row "Save" with the shortcut "Ctrl+S" is measured as "Save   Ctrl+S", and the menu's
    // standard item height is passed on.
    getLookAndFeel().getIdealPopupMenuItemSizeWithOptions(text, false, options.getStandardItemHeight(), idealWidth,
                                                          idealHeight, options);
}

void FlaggedMenuRow::paint(juce::Graphics& g)
{
    const auto area = fullWidthRowArea(*this);
    if (auto* look = dynamic_cast<LookAndFeel*>(&getLookAndFeel()))
        look->drawPopupMenuItemWithFlag(g, area, isItemHighlighted(), current, shown, options);
    else
        getLookAndFeel().drawPopupMenuItemWithOptions(g, area, isItemHighlighted(), shown, options);
}

// The false means that a click on the heading does not trigger a menu item, unlike the other rows
// here, which pass true.
MenuHeadingRow::MenuHeadingRow(juce::String label, const juce::PopupMenu::Options& menuOptions)
    : juce::PopupMenu::CustomComponent(false), text(std::move(label)), options(menuOptions)
{
}

void MenuHeadingRow::getIdealSize(int& idealWidth, int& idealHeight)
{
    if (auto* look = dynamic_cast<LookAndFeel*>(&getLookAndFeel()))
    {
        look->getIdealPopupMenuSectionHeaderSizeWithOptions(text, -1, idealWidth, idealHeight, options);
        return;
    }
    // The framework's own section header size.
    getLookAndFeel().getIdealPopupMenuItemSizeWithOptions(text, false, -1, idealWidth, idealHeight, options);
    // Integer arithmetic: an item size of 100 by 20 becomes a heading of 125 by 30.
    idealHeight += idealHeight / 2;
    idealWidth += idealWidth / 4;
}

void MenuHeadingRow::paint(juce::Graphics& g)
{
    getLookAndFeel().drawPopupMenuSectionHeaderWithOptions(g, getLocalBounds(), text, options);
}

HeadedFolderItem::HeadedFolderItem(juce::String label, bool isTicked, std::shared_ptr<const juce::Drawable> folderIcon)
    : juce::PopupMenu::CustomComponent(true), text(std::move(label)), ticked(isTicked), icon(std::move(folderIcon))
{
}

void HeadedFolderItem::getIdealSize(int& idealWidth, int& idealHeight)
{
    idealRowSize(*this, text, idealWidth, idealHeight);
}

void HeadedFolderItem::paint(juce::Graphics& g)
{
    const auto area = fullWidthRowArea(*this);
    const bool highlighted = isItemHighlighted();
    if (auto* look = dynamic_cast<LookAndFeel*>(&getLookAndFeel()))
    {
        const auto heading = look->headingFont(look->getPopupMenuFont().getHeight() * look->headerFontFactor)
                                 .withExtraKerningFactor(0.08f);
        // The heading font is placed in the look's itemFont for this one draw. The setter restores
        // the earlier value on leaving the block, so rows painted later with the same look keep
        // their font.
        const juce::ScopedValueSetter<std::optional<juce::Font>> headingRow(look->itemFont, heading);
        look->drawPopupMenuItem(g, area, false, true, highlighted, ticked, true, text.toUpperCase(), {}, icon.get(),
                                nullptr);
        return;
    }
    getLookAndFeel().drawPopupMenuItem(g, area, false, true, highlighted, ticked, true, text, {}, icon.get(), nullptr);
}
} // namespace halvek::detail

namespace halvek::drums
{
namespace
{
constexpr juce::uint32 glyphColour = 0xffc9a04a;
} // namespace

DefaultPresetItem::DefaultPresetItem(juce::String label, bool isTicked, bool isActive)
    : juce::PopupMenu::CustomComponent(true), text(std::move(label)), ticked(isTicked), active(isActive)
{
}

void DefaultPresetItem::getIdealSize(int& idealWidth, int& idealHeight)
{
    getLookAndFeel().getIdealPopupMenuItemSize(text, false, -1, idealWidth, idealHeight);
    // Adds a square as wide as the row is high for the glyph: a row of 90 by 22 asks for 112.
    idealWidth += idealHeight;
}

void DefaultPresetItem::paint(juce::Graphics& g)
{
    auto& lf = getLookAndFeel();
    const auto bounds = getLocalBounds();
    lf.drawPopupMenuItem(g, bounds, false, active, isItemHighlighted(), ticked, false, text, {}, nullptr, nullptr);

    auto* look = dynamic_cast<LookAndFeel*>(&lf);
    const auto popupFont = lf.getPopupMenuFont();
    // The glyph's place depends on the text width, so the width of a ticked row under our look is
    // measured in the heading font.
    const auto font = look != nullptr && ticked ? look->headingFont(popupFont.getHeight()) : popupFont;

    // Under another look the text is taken to start at 0 and the band keeps the row's whole
    // height.
    float textStart = 0.0f;
    auto band = bounds.toFloat();
    if (look != nullptr)
    {
        textStart = (look->rowInsetX + look->rowPadding + look->markColumnWidth) * look->scale;
        const float inset = look->rowInsetY * look->scale;
        band = band.withTrimmedTop(inset).withTrimmedBottom(inset);
    }

    // The gap grows with the font: a text start of 30, a text width of 80 and a font height of 20
    // put the glyph at 30 + 80 + 7 = 117.
    const float x = textStart + font.getStringWidthFloat(text) + 0.35f * font.getHeight();
    const float baseline = detail::textBaseline(g, band, font);
    // The glyph is a square of side u standing on the text's baseline, so it scales with the font:
    // an ascent of 15 gives 11.7.
    const float u = 0.78f * font.getAscent();
    const juce::Rectangle<float> box(x, baseline - u, u, u);

    // A factory: saw-tooth roof and chimney, outlined, with two windows.
    const auto at = [&](float gx, float gy)
    { return juce::Point<float>(box.getX() + (gx - 2.0f) / 20.0f * u, box.getY() + (gy - 2.0f) / 20.0f * u); };
    // at() maps a grid running from 2 to 22 onto the box, so at(13, 8) lies 0.55 u across and 0.3
    // u down. The path starts at the bottom left corner, which is at(3, 21) on that grid, and
    // closing it draws the floor.
    juce::Path outline;
    outline.startNewSubPath(box.getX() + 0.05f * u, box.getY() + 0.95f * u);
    for (const auto& p : {at(3, 11.5f), at(8, 8), at(8, 11.5f), at(13, 8), at(13, 11.5f), at(16, 11.5f), at(16, 3),
                          at(20, 3), at(20, 21)})
        outline.lineTo(p);
    outline.closeSubPath();

    // The stroke is turned into a fillable shape so that outline and windows form one path. A
    // single fill then keeps the colour even where parts overlap, also at half alpha.
    juce::Path glyph;
    juce::PathStrokeType(0.12f * u, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(glyph, outline);
    const float d = 0.16f * u;
    // Only the x of at(gx, 0) is used; the windows' centre height is set separately, 0.725 u below
    // the top of the box.
    for (const float gx : {7.5f, 12.0f})
        glyph.addEllipse(at(gx, 0).x - d / 2.0f, box.getY() + 0.725f * u - d / 2.0f, d, d);
    // With non-zero winding, overlapping parts of the stroke stay filled; an even-odd fill could
    // leave holes there.
    glyph.setUsingNonZeroWinding(true);

    g.setColour(juce::Colour(glyphColour).withMultipliedAlpha(active ? 1.0f : 0.5f));
    g.fillPath(glyph);
}
} // namespace halvek::drums
