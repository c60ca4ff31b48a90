// How the keys strip and its widgets paint themselves: pure drawing from the strip's members.
#include "ui/KeysStrip.h"

#include "processor/KompleteKeyboard.h"
#include "ui/LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums
{
namespace
{
// Draws the strip's left column and zoom glyph, the keys and the small buttons. For a key, the
// note methods build a PixelSnap for the current graphics context, pick a fill from the key's
// colour class and its pressed, flashing or hovered state, then hand the key's glyph kind to
// drawGlyph. The pedal glyph comes from one shared path builder, used both in the left column and
// on keys, so the two follow the same pedal position. Nothing here changes the strip's state: a
// flash ends on screen only when a repaint finds nowMs past its deadline.
const juce::Colour stripGround(0xff15171a);
const juce::Colour stripEdge(0xff2a2d31);
const juce::Colour pedalGreen(0xff5fd0a5);
const juce::Colour greyInk(0xff8a9099);
const juce::Colour brightInk(0xffe6e8eb);
const juce::Colour keyEdge(0xff0d0e10);
const juce::Colour disabledInk(0xff4a4f56);
const juce::Colour plainInk(0xffc8ccd1);
const juce::Colour pillBorder(0xff3a3f45);

// Falls back to JUCE's own bold font when the component's look and feel is not the project's
// class, so painting does not depend on which one is installed.
juce::Font boldFont(juce::Component& c, float height)
{
    if (auto* look = dynamic_cast<halvek::LookAndFeel*>(&c.getLookAndFeel()))
        return look->font(height).boldened();
    return juce::Font(height, juce::Font::bold);
}

// Clamps the class into the palette, so a class past the end gets the last colour. Class 0 gives
// the first entry, which the note methods do request for the glyph of an uncoloured key, although
// they choose that key's fill without the palette.
juce::Colour tableColour(int colourClass)
{
    const auto index = (std::size_t)std::clamp(colourClass, 0, (int)keyColourPalette.size() - 1);
    return juce::Colour(keyColourPalette[index]);
}

// A 1 unit stroke is centred on its path, so moving the path in by half a unit keeps the line
// inside the bounds: for a width of 20 the path runs from 0.5 to 19.5 and the stroke covers 0 to 1
// and 19 to 20. Sizes below 1 become 0 rather than negative.
juce::Rectangle<float> insetHalf(juce::Rectangle<float> b)
{
    return {b.getX() + 0.5f, b.getY() + 0.5f, std::max(b.getWidth() - 1.0f, 0.0f),
            std::max(b.getHeight() - 1.0f, 0.0f)};
}

void strokeRounded(juce::Graphics& g, const juce::Path& path, float thickness)
{
    g.strokePath(path, juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

// The code takes physicalScale as device pixels per component unit; dividing by scale gives device
// pixels per top-level unit, which is what snap multiplies by. The initialiser reads the member
// scale, so scale must stay declared before deviceScale. The 0.01 floors keep the later divisions
// away from zero.
PixelSnap::PixelSnap(float originX, float unit, float physicalScale)
    : offset(originX), scale(std::max(unit, 0.01f)), deviceScale(std::max(physicalScale / scale, 0.01f))
{
    // The product is device pixels per component unit again. At 1.5 it rounds to 2 pixels, so
    // onePixel is 2 / 1.5 = 1.33 units; at 0.4 the floor of 1 pixel gives 2.5 units, so a line
    // does not vanish.
    const float device = deviceScale * scale;
    onePixel = std::max(std::round(device), 1.0f) / device;
}

// Maps the component's origin and a point one unit to its right into the top-level component;
// their distance is the scale. Only the x of the origin is kept, so the result suits horizontal
// positions, not vertical ones.
PixelSnap::PixelSnap(juce::Component& component, juce::Graphics& g)
{
    auto* top = component.getTopLevelComponent();
    const auto origin = top->getLocalPoint(&component, juce::Point<float>());
    const auto unit = top->getLocalPoint(&component, juce::Point<float>(1.0f, 0.0f));
    *this = PixelSnap(origin.x, unit.getDistanceFrom(origin), g.getInternalContext().getPhysicalPixelScaleFactor());
}

// Goes to device pixels, rounds there and comes back. With offset 10.3, scale 1 and deviceScale 2,
// x = 5.1 lies at 30.8 pixels, rounds to 31 and returns 5.2.
float PixelSnap::snap(float x) const
{
    return (std::round((x * scale + offset) * deviceScale) / deviceScale - offset) / scale;
}

// The glyph is centred but not scaled, so a smaller box is overdrawn. At position 0 the top cymbal
// spans 4.5 to 7 and overlaps the lower one, which starts at 6.5; at 1 it spans 1.5 to 4. The rod
// starts at 0 and the legs end at 26 whatever the position, so the path's bounds stay constant and
// a caller that scales by them gets a steady size.
juce::Path KeysStrip::pedalGlyph(juce::Rectangle<float> box, float position)
{
    const float bx = box.getX() + (box.getWidth() - 16.0f) * 0.5f;
    const float by = box.getY() + (box.getHeight() - 26.0f) * 0.5f;
    const float q = std::clamp(position, 0.0f, 1.0f);
    juce::Path path;
    path.addEllipse(bx, by + 4.5f - 3.0f * q, 16.0f, 2.5f);
    path.addEllipse(bx, by + 6.5f, 16.0f, 2.5f);
    path.addRectangle(bx + 7.25f, by, 1.5f, 25.0f);
    path.addTriangle(bx + 8.0f, by + 19.0f, bx + 2.0f, by + 26.0f, bx + 3.5f, by + 26.0f);
    path.addTriangle(bx + 8.0f, by + 19.0f, bx + 14.0f, by + 26.0f, bx + 12.5f, by + 26.0f);
    return path;
}

void KeysStrip::paint(juce::Graphics& g)
{
    const int h = getHeight();
    g.fillAll(stripGround);
    g.setColour(stripEdge);
    g.fillRect(0, 0, getWidth(), 1);

    // The height less 6 units above and below goes to the glyph first, then the label, and the
    // number takes what is left. A strip 80 high has 68 to share: 28, 15 and 25. At 40 the glyph
    // takes all 28 and both texts get no height.
    const float column = (float)std::max(h - 12, 0);
    const float glyphHeight = std::min(column, 28.0f);
    const float labelHeight = std::min(column - glyphHeight, 15.0f);
    g.setColour(pedalGreen);
    g.fillPath(pedalGlyph({4.0f, 6.0f, 42.0f, glyphHeight}, pedalPosition()));

    g.setFont(boldFont(*this, 13.0f));
    g.setColour(learnBlink ? juce::Colour(0xffc9a04a) : greyInk);
    g.drawText(learnBlink ? juce::String("LEARN") : "CC " + juce::String(hihatCCSeen),
               juce::Rectangle<float>(4.0f, 6.0f + column - labelHeight, 42.0f, labelHeight),
               juce::Justification::centred, true);

    // The number is the slider's own value, while the glyph above it follows pedalPosition, which
    // may be mirrored.
    g.setFont(boldFont(*this, 19.0f));
    g.setColour(brightInk);
    g.drawText(juce::String(juce::roundToInt(pedal.getValue())),
               juce::Rectangle<float>(4.0f, 6.0f + glyphHeight, 42.0f, column - glyphHeight - labelHeight),
               juce::Justification::centred, false);

    // A magnifier on a 14 x 14 grid: the lens has radius 5 around (5, 5), so its rim at 45 degrees
    // lies near 8.5, where the handle begins.
    const auto area = zoomGlyphArea.toFloat();
    const float ox = area.getX() + (area.getWidth() - 14.0f) * 0.5f;
    const float oy = area.getY() + (area.getHeight() - 14.0f) * 0.5f;
    g.setColour(greyInk);
    g.drawEllipse(ox, oy, 10.0f, 10.0f, 1.75f);
    g.drawLine(ox + 8.5f, oy + 8.5f, ox + 14.0f, oy + 14.0f, 2.0f);
}

void KeysStrip::Keyboard::drawWhiteNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                        bool isOver, juce::Colour lineColour, juce::Colour)
{
    const auto n = (std::size_t)note;
    const PixelSnap snap(*this, g);
    // Lit while held down or while the flash deadline is still ahead of nowMs; both times must
    // come from the same clock.
    const bool lit = isDown || strip.flashUntil[n] > strip.nowMs;
    const int colourClass = strip.noteColourClass[n];

    juce::Colour fill = lit ? juce::Colour(0xffffffff) : isOver ? juce::Colour(0xffe9ecef) : juce::Colour(0xffd8dce0);
    // The number is the share of white mixed in: a coloured key rests at 45 percent, hovers at 30
    // and shows its full palette colour when lit. An uncoloured key goes the other way and turns
    // pure white.
    if (colourClass != 0)
        fill = tableColour(colourClass).interpolatedWith(juce::Colours::white, lit ? 0.0f : isOver ? 0.3f : 0.45f);

    // Both edges are snapped on their own and the width follows from them, so neighbours that
    // share an edge leave no gap or overlap. With 10.4 unit keys at one pixel per unit, edges 0,
    // 10.4, 20.8 and 31.2 become 0, 10, 21 and 31.
    const float x1 = snap.snap(area.getX());
    const float x2 = snap.snap(area.getRight());
    const juce::Rectangle<float> r(std::min(x1, x2), area.getY(), std::max(x2 - x1, 0.0f), area.getHeight());
    g.setColour(fill);
    g.fillRect(r);

    // On a key 100 high the glyph box runs from 67 to 89, leaving 11 units free at the bottom.
    const float glyphTop = r.getY() + 0.67f * r.getHeight();
    drawGlyph(g, strip.noteGlyph[n], tableColour(colourClass).darker(0.45f),
              {r.getX(), glyphTop, r.getWidth(), std::max(std::max(r.getBottom() - glyphTop, 0.0f) - 11.0f, 0.0f)});

    // Only the right edge gets a line, so the border between two white keys is drawn once, one
    // snapped pixel wide.
    g.setColour(lineColour);
    g.fillRect(r.getRight() - snap.onePixel, r.getY(), snap.onePixel, r.getHeight());

    // Multiples of 12 are the C keys; 60 / 12 - 2 gives 3, in step with keyNoteName's "C3".
    if (note % 12 == 0)
    {
        const auto font = boldFont(*this, 13.0f);
        g.setFont(font);
        g.setColour(stripGround);
        const float textTop = r.getY() + 0.6f * r.getHeight();
        // Keys narrower than the number (a small page) let it run over their neighbours rather than cut it.
        const juce::String number(note / 12 - 2);
        const float width = std::max(r.getWidth(), font.getStringWidthFloat(number) + 2.0f);
        g.drawText(number,
                   juce::Rectangle<float>(r.getCentreX() - width / 2.0f, textTop, width,
                                          std::max(std::max(r.getHeight() - 2.0f, 0.0f) - 0.6f * r.getHeight(), 0.0f)),
                   juce::Justification::centredBottom, false);
    }
}

void KeysStrip::Keyboard::drawBlackNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                        bool isOver, juce::Colour)
{
    const auto n = (std::size_t)note;
    const PixelSnap snap(*this, g);
    const bool lit = isDown || strip.flashUntil[n] > strip.nowMs;
    const int colourClass = strip.noteColourClass[n];

    const float x1 = snap.snap(area.getX());
    const float x2 = snap.snap(area.getRight());
    // The height is rounded in component units because PixelSnap covers only the horizontal axis.
    const juce::Rectangle<float> r(std::min(x1, x2), area.getY(), std::max(x2 - x1, 0.0f),
                                   std::max(std::round(area.getHeight()), 0.0f));

    juce::Colour fill;
    if (colourClass != 0)
    {
        const auto base = tableColour(colourClass);
        // Coloured black keys rest at a darkened palette colour, darken less under the mouse and
        // go brighter than the palette when lit.
        fill = lit ? base.brighter(0.3f) : base.darker(isOver ? 0.45f : 0.6f);
    }
    else
        fill = lit ? greyInk : isOver ? juce::Colour(0xff3a3e44) : juce::Colour(0xff24272b);
    g.setColour(fill);
    g.fillRect(r);

    const float glyphTop = r.getY() + 0.5f * r.getHeight();
    drawGlyph(g, strip.noteGlyph[n], tableColour(colourClass).brighter(0.5f),
              {r.getX() + 1.0f, glyphTop, std::max(r.getWidth() - 2.0f, 0.0f),
               std::max(std::max(r.getBottom() - glyphTop, 0.0f) - 3.0f, 0.0f)});

    // Drawn last so the outline stays on top of fill and glyph. The top has no line.
    g.setColour(keyEdge);
    g.fillRect(r.getX(), r.getY(), snap.onePixel, r.getHeight());
    g.fillRect(r.getRight() - snap.onePixel, r.getY(), snap.onePixel, r.getHeight());
    g.fillRect(r.getX(), r.getBottom() - 1.0f, r.getWidth(), 1.0f);
}

// Kind 3 is filled from pedalGlyph, kind 2 has a small cross plus a slanted stroke with a dot, and
// the remaining non-zero kinds get the large cross. A box with no usable room draws nothing.
void KeysStrip::Keyboard::drawGlyph(juce::Graphics& g, int kind, juce::Colour colour, juce::Rectangle<float> box)
{
    if (kind == 0 || ! strip.keyIconsOn)
        return;
    g.setColour(colour);
    if (kind == 3)
    {
        const float w = std::min(box.getWidth() - 2.0f, 10.0f);
        const float h = std::min(box.getHeight(), 16.0f);
        if (w <= 0.0f || h <= 0.0f)
            return;
        // Built at its natural size, then fitted with its proportions kept: in a 10 x 16 target
        // the height decides, 16 / 26 = 0.62.
        auto path = pedalGlyph({0.0f, 0.0f, 16.0f, 26.0f}, strip.pedalPosition());
        const juce::Rectangle<float> target(box.getX() + (box.getWidth() - w) * 0.5f,
                                            box.getY() + (box.getHeight() - h) * 0.5f, w, h);
        path.applyTransform(path.getTransformToScaleToFit(target, true));
        g.fillPath(path);
        return;
    }

    juce::Path cymbal;
    cymbal.addEllipse(3.0f, 15.0f, 18.0f, 6.0f);
    cymbal.addCentredArc(12.0f, 17.2f, 2.5f, 1.0f, 0.0f, -juce::MathConstants<float>::halfPi,
                         juce::MathConstants<float>::halfPi, true);
    // Coordinates on a 24 unit grid. Kind 2 moves its smaller cross to 4 to 9 across, leaving the
    // right side for the slanted stroke; otherwise the cross spans 8 to 16, centred over the
    // cymbal.
    const float c = kind == 2 ? 4.0f : 8.0f;
    const float b = kind == 2 ? 5.0f : 4.0f;
    const float d = kind == 2 ? 5.0f : 8.0f;
    cymbal.startNewSubPath(c, b);
    cymbal.lineTo(c + d, b + d);
    cymbal.startNewSubPath(c + d, b);
    cymbal.lineTo(c, b + d);
    if (kind == 2)
    {
        cymbal.startNewSubPath(21.5f, 2.5f);
        cymbal.lineTo(14.5f, 10.5f);
    }
    const float s = std::min({14.0f, box.getWidth() - 2.0f, box.getHeight()});
    if (s <= 0.0f)
        return;
    const auto transform = juce::AffineTransform::scale(s / 24.0f).translated(
        box.getX() + (box.getWidth() - s) * 0.5f, box.getY() + (box.getHeight() - s) * 0.5f);
    cymbal.applyTransform(transform);
    // The path is already scaled, so the thickness must be scaled here too: 14 units give about
    // 1.02, and below about 13.7 the minimum of 1 applies.
    strokeRounded(g, cymbal, std::max(s * 1.75f / 24.0f, 1.0f));
    if (kind == 2)
    {
        // Kept out of the cymbal path because that one is stroked, which would leave only the
        // dot's outline.
        juce::Path dot;
        dot.addEllipse(12.6f, 9.6f, 2.8f, 2.8f);
        dot.applyTransform(transform);
        g.fillPath(dot);
    }
}

void KeysStrip::Pedal::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour(keyEdge);
    g.fillRoundedRectangle(b, 3.0f);
    g.setColour(stripEdge);
    g.drawRoundedRectangle(insetHalf(b), 3.0f, 1.0f);

    // The 10 unit thumb keeps 2 units clear at both ends: in a height of 60 its top moves from 48
    // at the minimum to 2 at the maximum.
    const auto p = (float)valueToProportionOfLength(getValue());
    const float top = b.getY() + b.getHeight() - 12.0f - p * (b.getHeight() - 14.0f);
    g.setColour(isMouseOverOrDragging() ? pedalGreen.brighter(0.4f) : pedalGreen);
    g.fillRoundedRectangle(b.getX() + 2.0f, top, b.getWidth() - 4.0f, 10.0f, 2.0f);
}

void KeysStrip::Pill::paintButton(juce::Graphics& g, bool over, bool down)
{
    const auto r = insetHalf(getLocalBounds().toFloat());
    // The lit state wins over pressed and hovered, so a lit pill keeps its green ground under the
    // mouse.
    g.setColour(lit    ? pedalGreen.withAlpha(0.25f)
                : down ? juce::Colour(0xff30343a)
                : over ? juce::Colour(0xff24272b)
                       : juce::Colour(0xff1d2023));
    g.fillRoundedRectangle(r, 3.0f);
    g.setColour(lit ? pedalGreen : pillBorder);
    g.drawRoundedRectangle(r, 3.0f, 1.0f);

    g.setFont(boldFont(*this, 14.0f));
    g.setColour(! isEnabled() ? disabledInk : lit ? pedalGreen.brighter(0.4f) : over ? juce::Colours::white : plainInk);
    const auto caption = getButtonText();
    // Plus and minus are drawn as bars around the exact centre, independent of the font. The
    // caption itself selects this, so renaming such a button turns it back into text.
    if (caption == "-" || caption == "+")
    {
        const auto centre = r.getCentre();
        g.fillRect(centre.x - 4.0f, centre.y - 0.75f, 8.0f, 1.5f);
        if (caption == "+")
            g.fillRect(centre.x - 0.75f, centre.y - 4.0f, 1.5f, 8.0f);
        return;
    }
    g.drawText(caption, r, juce::Justification::centred, false);
}

void KeysStrip::Stepper::paintButton(juce::Graphics& g, bool over, bool down)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour(down ? pillBorder : over && isEnabled() ? juce::Colour(0xff30343a) : juce::Colour(0xff24272b));
    g.fillRect(b);
    if (! up)
    {
        g.setColour(juce::Colour(0xff2c2f34));
        g.fillRect(b.getRight() - 1.0f, b.getY(), 1.0f, b.getHeight());
    }
    const auto centre = b.getCentre();
    // The sign mirrors the chevron: the up button's tip points right, the down button's left.
    const float m = up ? 3.0f : -3.0f;
    juce::Path chevron;
    chevron.startNewSubPath(centre.x - m, centre.y - 6.0f);
    chevron.lineTo(centre.x + m, centre.y);
    chevron.lineTo(centre.x - m, centre.y + 6.0f);
    g.setColour(! isEnabled() ? disabledInk : over ? juce::Colours::white : plainInk);
    strokeRounded(g, chevron, 2.0f);
}

void KeysStrip::Choice::paintButton(juce::Graphics& g, bool over, bool down)
{
    const auto r = insetHalf(getLocalBounds().toFloat());
    g.setColour(down ? juce::Colour(0xff30343a) : over ? juce::Colour(0xff24272b) : juce::Colour(0xff1d2023));
    g.fillRoundedRectangle(r, 3.0f);
    g.setColour(pillBorder);
    g.drawRoundedRectangle(r, 3.0f, 1.0f);

    // Seven units of padding on both sides, the arrow at the right end. A button 100 wide gives
    // inner 85, an arrow of 9 and, after a gap of 3, 73 units for the caption.
    const float inner = std::max(r.getWidth() - 14.0f, 0.0f);
    const float arrowWidth = std::min(inner, 9.0f);
    const float ax = r.getX() + 7.0f + inner - arrowWidth;
    const float cy = r.getY() + r.getHeight() * 0.5f;
    juce::Path arrow;
    arrow.startNewSubPath(ax, cy - 2.0f);
    arrow.lineTo(ax + arrowWidth / 2.0f, cy + 2.5f);
    arrow.lineTo(ax + arrowWidth, cy - 2.0f);
    g.setColour(greyInk);
    strokeRounded(g, arrow, 1.5f);

    // The caption keeps its whole text: a caption wider than its room is drawn smaller, down to 10 points.
    const auto room =
        juce::Rectangle<float>(r.getX() + 7.0f, r.getY(), std::max(inner - arrowWidth - 3.0f, 0.0f), r.getHeight());
    auto font = boldFont(*this, 14.0f);
    // One step is enough because text width grows about in line with height: 100 units of text in
    // 73 gives 10.2 points. At the 10 point floor a longer caption can still overflow, and
    // drawText then ends it with an ellipsis.
    if (const float wide = font.getStringWidthFloat(text); wide > room.getWidth() && wide > 0.0f)
        font = font.withHeight(std::max(10.0f, 14.0f * room.getWidth() / wide));
    g.setFont(font);
    g.setColour(over ? juce::Colours::white : brightInk);
    g.drawText(text, room, juce::Justification::centredLeft, true);
}
} // namespace halvek::drums
