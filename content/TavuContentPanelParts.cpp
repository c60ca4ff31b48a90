/*
 * Draws the tiles and buttons and turns a click on a tile into a call on the model. A tile paints
 * from the last KitTileState that setState() gave it, and a click doesn't touch that state: it
 * goes to the screen's model, and showScreen() brings the outcome back through setState().
 * geometry() is the one source of positions inside a tile, used by paint() for the drawing and by
 * resized() for the options glyph, so the two stay aligned. The buttons read their plain fields at
 * paint time, and whoever changes such a field has to ask for the repaint.
 */
#include "content/KitManagerTexts.h"
#include "content/KitPictures.h"
#include "content/TavuContentPanel.h"
#include "ui/ComponentProperties.h"
#include "ui/TestHooks.h"
#include "ui/WidgetColours.h"

#include <algorithm>

// The kit manager's small components: the tile, the glyphs, the link and the pill, and the two drawing routines
// that the tile and the screen share.
namespace tavu
{
namespace colours = halvek::colours::kitManager;

namespace
{
constexpr juce::uint32 optionsHover = 0xff2a2c30;

// A path designed in a square box of the given side, placed centred into the target box.
juce::Path placed(const char* svg, float designSide, juce::Rectangle<float> target)
{
    auto path = juce::Drawable::parseSVGPath(svg);
    // Fits the whole design square, not the path's own bounds, so the shape keeps its offset
    // inside the box. A tick from the square of 18 in a box of 12 is scaled by 2/3, and its first
    // point (4, 9.5) lands at about (2.7, 6.3).
    path.applyTransform(juce::RectanglePlacement(juce::RectanglePlacement::centred)
                            .getTransformToFit({0.0f, 0.0f, designSide, designSide}, target));
    return path;
}

const char* const tickSvg = "M4 9.5l3.5 3.5L14 5.5";
const char* const crossSvg = "M4 4l12 12M16 4L4 16";

void strokeRound(juce::Graphics& g, const juce::Path& path, float width)
{
    g.strokePath(path, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Insets can exceed the size of a very small component: a width of 0 less 1 arrives as -1 and
// becomes 0, so no negative size is drawn.
juce::Rectangle<float> clampedSize(float x, float y, float w, float h)
{
    return {x, y, std::max(w, 0.0f), std::max(h, 0.0f)};
}

void wantPointer(juce::Component& c)
{
    c.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // A click on one of these buttons leaves the keyboard focus where it is, so a focused panel
    // goes on receiving Escape in its keyPressed().
    c.setWantsKeyboardFocus(false);
    c.setMouseClickGrabsKeyboardFocus(false);
}
} // namespace

void drawProgressBar(juce::Graphics& g, juce::Rectangle<float> area, float progress, juce::Colour fill)
{
    g.setColour(juce::Colour(colours::panelSoft));
    g.fillRoundedRectangle(area, 3.0f);
    if (progress > 0.0f)
    {
        // The least width of 6 is twice the corner radius, which leaves room for both round ends.
        // In an area 200 wide, progress 0.01 gives 6 instead of 2, 0.5 gives 100, and values above
        // 1 stop at 200.
        g.setColour(fill);
        g.fillRoundedRectangle(area.withWidth(std::max(std::clamp(progress, 0.0f, 1.0f) * area.getWidth(), 6.0f)),
                               3.0f);
    }
}

void drawTopRoundedPicture(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float radius,
                           float opacity)
{
    if (! image.isValid())
        return;
    // Restores the clip region and the opacity on return; without it, whatever the caller draws
    // next would be cut to the picture's shape.
    const juce::Graphics::ScopedSaveState saved(g);
    juce::Path clip;
    clip.addRoundedRectangle(area.getX(), area.getY(), area.getWidth(), area.getHeight(), radius, radius, true, true,
                             false, false);
    g.reduceClipRegion(clip);
    g.setOpacity(opacity);
    g.drawImage(image, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
}

// Glyph ----------------------------------------------------------------------------------------------------------

TavuContentPanel::Glyph::Glyph(const juce::String& label, int k) : juce::Button(label), kind(k)
{
    setTitle(label);
    setTooltip(label);
    wantPointer(*this);
}

void TavuContentPanel::Glyph::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const bool hot = highlighted || down;
    const auto b = getLocalBounds().toFloat();
    if (kind == cross)
    {
        g.setColour(juce::Colour(hot ? colours::white : colours::text));
        strokeRound(g, placed(crossSvg, 20.0f, b.withSizeKeepingCentre(16.0f, 16.0f)), 1.7f);
        return;
    }
    // Half a pixel of inset on each side keeps the 1-pixel outline wholly inside the button.
    const auto box = clampedSize(b.getX() + 0.5f, b.getY() + 0.5f, b.getWidth() - 1.0f, b.getHeight() - 1.0f);
    g.setColour(juce::Colour(hot ? optionsHover : colours::tileFace));
    g.fillRoundedRectangle(box, 6.0f);
    g.setColour(juce::Colour(colours::glyphShade));
    g.drawRoundedRectangle(box, 6.0f, 1.0f);
    g.setColour(juce::Colour(colours::textSoft));
    const auto c = b.getCentre();
    for (const float dx : {-6.0f, 0.0f, 6.0f})
        g.fillEllipse(c.x + dx - 1.6f, c.y - 1.6f, 3.2f, 3.2f);
}

// Link -----------------------------------------------------------------------------------------------------------

TavuContentPanel::Link::Link(const juce::String& label, juce::Colour n, juce::Colour h)
    : juce::Button(label), normal(n), hover(h)
{
    wantPointer(*this);
}

int TavuContentPanel::Link::preferredWidth() const
{
    // Measures with the font that paintButton() draws with; a change to one needs the same change
    // in the other, or the text no longer fits its bounds.
    return juce::roundToInt(panelTextWidth(getButtonText(), panelFont(14.5f, bold))) + 4;
}

void TavuContentPanel::Link::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    drawPanelText(g, getButtonText(), getLocalBounds().toFloat(), panelFont(14.5f, bold),
                  highlighted || down ? hover : normal, juce::Justification::centred, false);
}

// Pill -----------------------------------------------------------------------------------------------------------

TavuContentPanel::Pill::Pill(const juce::String& label, float size) : juce::Button(label), fontSize(size)
{
    wantPointer(*this);
}

void TavuContentPanel::Pill::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto b = getLocalBounds().toFloat();
    const bool enabled = isEnabled();
    const auto box = clampedSize(b.getX() + 0.75f, b.getY() + 0.75f, b.getWidth() - 1.5f, b.getHeight() - 1.5f);
    const auto face = juce::Colour(colours::tileFace);
    // The pressed state is tested first because a pressed button is normally under the pointer as
    // well; the face then drops from the hover brightness to a weaker one.
    g.setColour(down ? face.brighter(0.04f) : highlighted ? face.brighter(0.08f) : juce::Colour(colours::well));
    g.fillRoundedRectangle(box, 8.0f);
    juce::Colour outline;
    if (! enabled)
        outline = juce::Colour(colours::border);
    else if (primary)
        outline = juce::Colour(highlighted ? colours::accentPale : colours::accent);
    else
        outline = highlighted ? juce::Colour(colours::muted).brighter(0.3f) : juce::Colour(colours::muted);
    g.setColour(outline);
    g.drawRoundedRectangle(box, 8.0f, 1.5f);

    const auto font = panelFont(fontSize * 0.92f, false);
    const float t = panelTextWidth(getButtonText(), font);
    juce::Rectangle<float> textBox(b.getCentreX() - t / 2.0f, b.getY(), t + 2.0f, b.getHeight());
    if (icon != noIcon)
    {
        // Icon, gap and text are centred as one group. At font size 17.5 the icon is about 16.6
        // wide and the gap 10.5, so with a text 150 wide the group starts about 88.6 left of the
        // centre and the text about 27.1 after that.
        const float a = fontSize * 0.95f, gap = fontSize * 0.6f;
        const float e = b.getCentreX() - (t + a + gap) / 2.0f;
        const float c = b.getCentreY() - a / 2.0f;
        g.setColour(juce::Colour(enabled ? colours::accent : colours::amberText));
        if (icon == downloadIcon)
        {
            // Three separate strokes in fractions of the icon size: the shaft, the arrow head
            // whose tip lies just below the shaft's end, and the open tray under them.
            juce::Path p;
            p.startNewSubPath(e + a / 2.0f, c);
            p.lineTo(e + a / 2.0f, c + 0.62f * a);
            p.startNewSubPath(e + a / 2.0f - 0.28f * a, c + 0.36f * a);
            p.lineTo(e + a / 2.0f, c + 0.64f * a);
            p.lineTo(e + a / 2.0f + 0.28f * a, c + 0.36f * a);
            p.startNewSubPath(e + 0.08f * a, c + 0.72f * a);
            p.lineTo(e + 0.08f * a, c + a);
            p.lineTo(e + a - 0.08f * a, c + a);
            p.lineTo(e + a - 0.08f * a, c + 0.72f * a);
            strokeRound(g, p, 0.11f * a);
        }
        else if (icon == pauseIcon)
        {
            // Two bars of 0.3 of the icon size, each 0.12 in from its side, leave 0.16 between
            // them.
            g.fillRoundedRectangle(e + 0.12f * a, c, 0.3f * a, a, 0.105f * a);
            g.fillRoundedRectangle(e + a - 0.12f * a - 0.3f * a, c, 0.3f * a, a, 0.105f * a);
        }
        else
        {
            juce::Path p;
            p.addTriangle(e + 0.15f * a, c + 0.05f * a, e + 0.15f * a, c + a - 0.05f * a, e + a - 0.05f * a,
                          c + a / 2.0f);
            g.fillPath(p);
        }
        textBox = {e + a + gap, b.getY(), t + 2.0f, b.getHeight()};
    }
    drawPanelText(g, getButtonText(), textBox, font, juce::Colour(enabled ? colours::white : colours::amberText),
                  juce::Justification::centredLeft, false);
}

// TileView -------------------------------------------------------------------------------------------------------

TavuContentPanel::TileView::TileView(TavuContentPanel& owner, const juce::String& kit) : kitName(kit), screen(owner)
{
    halvek::e2e::tagComponent(optionsGlyph, "kits.menu." + kit.toLowerCase());
    // The glyph is a child component, so a click on it opens the menu without also reaching the
    // tile's mouseUp().
    optionsGlyph.onClick = [this] { screen.model().openKitMenu(kitName, &optionsGlyph); };
    addAndMakeVisible(optionsGlyph);
    halvek::e2e::tagComponent(*this, "kits.tile." + kit.toLowerCase());
}

TavuContentPanel::TileView::Geometry TavuContentPanel::TileView::geometry(juce::Rectangle<int> bounds)
{
    const auto r = bounds.toFloat();
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    Geometry out;
    // The picture gives up height first when the tile is short, so that the title and the status stay.
    const float pictureHeight = std::min(std::max(h - 4.0f, 0.0f), h >= 76.0f ? std::min(164.0f, h - 76.0f) : 164.0f);
    // The 76 is made of 4 for the margins, 48 for the title row and 24 for the status line. A tile
    // 253 high has the full picture of 164, one of 166 has 90, and at 76 the picture's height is
    // 0. In a tile of 406 by 253 the title row starts at y 166 and the status line at y 214.
    out.picture = {x + 2.0f, y + 2.0f, std::max(w - 4.0f, 0.0f), pictureHeight};
    const float rest = std::max(h - 4.0f, 0.0f) - out.picture.getHeight();
    const float rowTop = out.picture.getBottom();
    const float rowHeight = std::min(rest, 48.0f);
    const float d = std::max(w - 16.0f, 0.0f), m = std::min(d, 18.0f);
    out.mark = {x + 14.0f + (m - 18.0f) / 2.0f, rowTop + (rowHeight - 18.0f) / 2.0f, 18.0f, 18.0f};
    const float gap = std::min(d - m, 10.0f);
    out.title = {x + 14.0f + m + gap, rowTop, d - m - gap, rowHeight};
    out.status = {x + 14.0f, rowTop + rowHeight, std::max(w - 28.0f, 0.0f),
                  std::max(std::min(rest - rowHeight, 24.0f), 0.0f)};

    const int bx = bounds.getX(), by = bounds.getY(), bw = bounds.getWidth(), bh = bounds.getHeight();
    const int iw = std::max(bw - 8, 0);
    const int glyphTop = 2 + (int)out.picture.getHeight();
    const int glyphRow = std::min(std::max(bh - glyphTop - 2, 0), 48);
    int left = bx + 2 + iw - std::min(iw, 36);
    // With less than 36 to spare the glyph keeps its width and is centred on the space there is:
    // for iw 20 it starts 8 to the left of that space and ends 8 to the right of it.
    if (iw < 36)
        left -= (36 - iw) / 2;
    out.optionsGlyph = {left, by + glyphTop + (glyphRow - 32) / 2, 36, 32};
    out.volatileArea = {2, glyphTop + 48, std::max(bw - 4, 0), std::max(bh - glyphTop - 50, 0)};
    return out;
}

void TavuContentPanel::TileView::setState(const KitTileState& next)
{
    // showScreen() passes the states on each time it runs, so this check spares unchanged tiles
    // the repaint.
    if (next == state)
        return;
    state = next;
    // A tile with no menu rows (a kit being removed) has nothing for its options glyph to open.
    optionsGlyph.setVisible(! state.menuItems.isEmpty());
    setMouseCursor(state.tickable ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    resized();
    repaint();
}

void TavuContentPanel::TileView::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const auto at = geometry(getLocalBounds());
    g.setColour(juce::Colour(colours::tileFace));
    g.fillRoundedRectangle(b, 12.0f);
    drawTopRoundedPicture(g, kitPicture(KitPictures::tiles, kitName), at.picture, 10.0f, 1.0f);
    paintMark(g, at.mark);

    drawPanelText(g, kitName.toUpperCase(), at.title, panelFont(17.5f, true).withExtraKerningFactor(0.12f),
                  juce::Colour(colours::white), juce::Justification::centredLeft, true);
    paintStatusLine(g, at.status);

    // A ticked tile that can't be toggled at the moment keeps the plain border.
    const bool gold = state.tickable && state.ticked;
    g.setColour(juce::Colour(gold ? colours::accent : colours::border));
    g.drawRoundedRectangle(clampedSize(b.getX() + 1.0f, b.getY() + 1.0f, b.getWidth() - 2.0f, b.getHeight() - 2.0f),
                           11.0f, 2.0f);
}

void TavuContentPanel::TileView::paintMark(juce::Graphics& g, juce::Rectangle<float> box) const
{
    switch (state.mark)
    {
    case KitTileState::tickedBox:
    case KitTileState::dimmedBox:
        // Both boxes have the same tick at full strength; only the fill behind it is weaker in the
        // dimmed one.
        g.setColour(juce::Colour(colours::accent).withAlpha(state.mark == KitTileState::tickedBox ? 1.0f : 0.55f));
        g.fillRoundedRectangle(box, 4.0f);
        g.setColour(juce::Colour(colours::tileShade));
        strokeRound(g, placed(tickSvg, 18.0f, box.withSizeKeepingCentre(12.0f, 12.0f)), 1.8f);
        break;
    case KitTileState::emptyBox:
        g.setColour(juce::Colour(colours::greyLight));
        // Reduced by half the line width, so the outline's outer edge matches the filled boxes and
        // the mark doesn't change size when it is ticked.
        g.drawRoundedRectangle(box.reduced(0.75f), 4.0f, 1.5f);
        break;
    case KitTileState::installedMark:
        g.setColour(juce::Colour(colours::greenLight));
        strokeRound(g, placed(tickSvg, 18.0f, box.withSizeKeepingCentre(17.0f, 17.0f)), 2.4f);
        break;
    default:
        break;
    }
}

void TavuContentPanel::TileView::paintStatusLine(juce::Graphics& g, juce::Rectangle<float> r) const
{
    const auto font = panelFont(14.5f, false);
    if (state.progress >= 0.0f)
    {
        const float a = std::min(r.getWidth(), panelTextWidth(state.status, font) + 2.0f);
        drawPanelText(g, state.status, juce::Rectangle<float>(r.getRight() - a, r.getY(), a, r.getHeight()), font,
                      juce::Colour(colours::textSoft), juce::Justification::centredRight, true);
        const float rest = r.getWidth() - a;
        drawProgressBar(g, {r.getX(), r.getY() + (r.getHeight() - 6.0f) / 2.0f, rest - std::min(rest, 12.0f), 6.0f},
                        state.progress, juce::Colour(state.paused ? colours::grey : colours::green));
        return;
    }
    // detail2 comes before detail, and an empty or blank one drops out together with its
    // separator. The details share the line with the status, which is drawn after them from the
    // left.
    juce::StringArray details{state.detail2, state.detail};
    details.removeEmptyStrings(true);
    if (! details.isEmpty())
    {
        drawPanelText(g, details.joinIntoString(juce::String::fromUTF8("  \xc2\xb7  ")), r, font,
                      juce::Colour(colours::greyLight), juce::Justification::centredRight, false);
    }
    drawPanelText(g, state.status, r, panelFont(14.5f, state.statusBold), juce::Colour(state.statusColour),
                  juce::Justification::centredLeft, true);
}

void TavuContentPanel::TileView::resized()
{
    const auto at = geometry(getLocalBounds());
    optionsGlyph.setBounds(at.optionsGlyph);
    halvek::setVolatileAreas(*this, {at.volatileArea});
}

void TavuContentPanel::TileView::mouseUp(const juce::MouseEvent& e)
{
    // The same flag sets the hand cursor in setState(), so the pointer shows where a click acts. A
    // press that turned into a drag isn't a click.
    if (! state.tickable || e.mouseWasDraggedSinceMouseDown())
        return;
    screen.model().tileClicked(kitName);
    // The click may change other tiles and the main pill too, so the whole screen is refreshed,
    // not just this tile.
    screen.showScreen();
}
} // namespace tavu
