// Drawing of the look-and-feel: buttons, combo boxes, labels, sliders, tooltips and meters.
#include "ui/LookAndFeel.h"

#include "ui/ColourMath.h"
#include "ui/Slider.h"
#include "ui/TextFit.h"

#include <algorithm>
#include <cmath>

namespace halvek
{
namespace
{
// Draws a disabled control at 40 % opacity without touching its colours.
class DisabledLayer
{
public:
    // The enabled state is read once and kept, so that the destructor ends a layer exactly when
    // the constructor began one. The object must be a named local declared before the first
    // drawing call: everything painted until the end of its scope, early returns included, lands
    // in the layer.
    DisabledLayer(juce::Graphics& graphics, const juce::Component& component)
        : g(graphics), active(! component.isEnabled())
    {
        if (active)
            g.beginTransparencyLayer(0.4f);
    }
    ~DisabledLayer()
    {
        if (active)
            g.endTransparencyLayer();
    }
    // A copy would end the same transparency layer a second time.
    DisabledLayer(const DisabledLayer&) = delete;
    DisabledLayer& operator=(const DisabledLayer&) = delete;

private:
    juce::Graphics& g;
    bool active;
};

// Bounds shrunk to put one-pixel outlines on pixel centres.
juce::Rectangle<float> outlineRect(const juce::Rectangle<int>& bounds)
{
    // A component of 100 x 24 gives a rectangle from 0.5, 0.5 of 99 x 23, so a one-pixel stroke
    // around it covers exactly the outermost pixels. Empty bounds stay at size 0 instead of going
    // negative.
    return {(float)bounds.getX() + 0.5f, (float)bounds.getY() + 0.5f, (float)std::max(bounds.getWidth() - 1, 0),
            (float)std::max(bounds.getHeight() - 1, 0)};
}

// Gives null for a plain juce::Slider; the slider drawing then treats it as not reversed and
// without an origin.
const Slider* programSlider(const juce::Slider& slider)
{
    return dynamic_cast<const Slider*>(&slider);
}

// Angles are in radians, clockwise from twelve o'clock. The round caps reach half the stroke width
// beyond both ends.
void strokeArc(juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to, float width)
{
    juce::Path arc;
    // The last argument starts a new sub-path at the arc's first point; without it a line would
    // lead there from the path's previous position.
    arc.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    g.strokePath(arc, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace

// --- buttons

void LookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                       bool highlighted, bool down)
{
    const DisabledLayer layer(g, button);
    const auto r = outlineRect(button.getLocalBounds());
    g.setColour(detail::pressShade(backgroundColour, down, highlighted));
    g.fillRoundedRectangle(r, 4.0f);
    // The outline uses the combo box's colour id, so changing that id changes buttons too, here at
    // 40 % alpha.
    g.setColour(button.findColour(juce::ComboBox::outlineColourId).withAlpha(0.4f));
    g.drawRoundedRectangle(r, 4.0f, 1.0f);
}

juce::Font LookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    // The button's height has no influence: the text is 13 px at scale 1 and 19.5 px at scale 1.5.
    return font(s(13.0f));
}

void LookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const DisabledLayer layer(g, button);
    const bool on = button.getToggleState();
    // Works out the fill again as JUCE's TextButton and drawButtonBackground produce it, toggle
    // state and press shade included, because the text colour has to be readable on the shaded
    // fill and not on the plain one.
    const auto shade = detail::pressShade(
        button.findColour(on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId), down,
        highlighted);
    const auto textColour =
        button.findColour(on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);

    const auto textFont = getTextButtonFont(button, button.getHeight());
    g.setFont(textFont);
    g.setColour(detail::readableColour(textColour, shade));

    // For an unconnected button of 100 x 30 with 13 px text, yIndent is min(4, 9) = 4, corner is
    // 15 and fontPart is 8, so each side is indented by min(8, 2 + 7) = 8. A side connected to a
    // neighbour gets 2 + 15 / 4 = 5, which leaves more room for the text.
    const int yIndent = std::min(4, button.proportionOfHeight(0.3f));
    const int corner = std::min(button.getHeight(), button.getWidth()) / 2;
    const int fontPart = juce::roundToInt(textFont.getHeight() * 0.6f);
    const int leftIndent = std::min(fontPart, 2 + corner / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min(fontPart, 2 + corner / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;
    // A button narrower than its two indents shows no text, as the width would be zero or
    // negative.
    if (textWidth > 0)
        g.drawFittedText(button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                         juce::Justification::centred, 2);
}

void LookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const DisabledLayer layer(g, button);
    const auto bounds = button.getLocalBounds();
    // The box is 18 px at any UI scale and shrinks with a lower button: a height of 24 puts it 3
    // px from the top, a height of 12 makes it 12 px and fills the height.
    const float box = (float)std::min(18, bounds.getHeight());
    const float top = ((float)bounds.getHeight() - box) / 2.0f;
    const juce::Rectangle<float> boxArea(0.0f, top, box, box);

    // The disabled-tick colour fills the box in both toggle states; a set toggle adds a smaller
    // square in the tick colour on top.
    g.setColour(button.findColour(juce::ToggleButton::tickDisabledColourId));
    g.fillRoundedRectangle(boxArea, 3.0f);
    if (button.getToggleState())
    {
        g.setColour(button.findColour(juce::ToggleButton::tickColourId));
        // A margin of 3 px on each side turns a box of 18 into a square of 12. Boxes under 6 px
        // are held at size 0.
        g.fillRoundedRectangle({3.0f, top + 3.0f, std::max(box - 6.0f, 0.0f), std::max(box - 6.0f, 0.0f)}, 1.8f);
    }
    if (highlighted)
    {
        g.setColour(button.findColour(juce::ToggleButton::tickColourId).withAlpha(0.3f));
        g.drawRoundedRectangle(boxArea, 3.0f, 1.0f);
    }

    // The text begins 6 px to the right of the box, so at x = 24 for a full-size box. Its width is
    // held at 0 when the button is narrower than that.
    const int b = (int)box;
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(font(s(13.0f)));
    g.drawFittedText(button.getButtonText(),
                     {bounds.getX() + b + 6, bounds.getY(), std::max(bounds.getWidth() - b - 6, 0), bounds.getHeight()},
                     juce::Justification::centredLeft, 1);
}

// --- combo boxes

void LookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const DisabledLayer layer(g, box);
    // The same half-pixel inset as outlineRect, built from the size JUCE passes in.
    const juce::Rectangle<float> r(0.5f, 0.5f, (float)std::max(width - 1, 0), (float)std::max(height - 1, 0));
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(r, 4.0f);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle(r, 4.0f, 1.0f);

    const float w = (float)width, h = (float)height;
    juce::Path arrow;
    // A downward triangle at a fixed distance from the right edge: in a box of 120 x 24 its
    // corners are at (104, 9.5), (112, 9.5) and (108, 15). positionComboBoxText keeps the text
    // clear of it, so the two belong together.
    arrow.addTriangle(w - 16.0f, h / 2.0f - 2.5f, w - 8.0f, h / 2.0f - 2.5f, w - 12.0f, h / 2.0f + 3.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrow);
}

juce::Font LookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return font(s(13.0f));
}

void LookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The text starts at 8 and ends 26 px before the right edge. In a box 120 px wide that is 8 to
    // 94, which leaves 10 px before the arrow drawn by drawComboBox.
    label.setBounds(8, 1, box.getWidth() - 34, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

// --- labels

void LookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    const DisabledLayer layer(g, label);
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    // During editing the label's text editor shows the text, so JUCE's drawing takes over, which
    // paints no text of its own in that state. The return still closes the disabled layer through
    // its destructor.
    if (label.isBeingEdited())
    {
        juce::LookAndFeel_V2::drawLabel(g, label);
        return;
    }

    // The label's own font is ignored unless its lcOwnFont property is set. That test comes last,
    // so it wins over lcHeading when both are set. A heading is 2 px taller than normal text
    // whatever the scale: 15 px at scale 1, 28 px at scale 2.
    auto textFont = font(s(13.0f));
    const auto& properties = label.getProperties();
    if ((bool)properties.getWithDefault("lcHeading", false))
        textFont = headingFont(textFont.getHeight() + 2.0f);
    if ((bool)properties.getWithDefault("lcOwnFont", false))
        textFont = label.getFont();

    auto area = label.getLocalBounds();
    auto justification = label.getJustificationType();
    // A label attached to the left of a component is right-aligned with a gap of 8 px before that
    // component, whatever justification it was given. The gap is limited to the label's width, so
    // the width cannot become negative.
    if (label.getAttachedComponent() != nullptr && label.isAttachedOnLeft())
    {
        area.setWidth(area.getWidth() - std::min(8, area.getWidth()));
        justification = juce::Justification::centredRight;
    }

    g.setColour(label.findColour(juce::Label::textColourId));
    g.setFont(textFont);
    // The last argument lets JUCE squeeze the text horizontally down to a tenth of its width
    // before it is cut.
    g.drawFittedText(label.getText(), area, justification, 1, 0.1f);
}

juce::Font LookAndFeel::getLabelFont(juce::Label&)
{
    return font(s(13.0f));
}

// --- sliders

void LookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                   float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // The slider position arrives as a pixel coordinate, not as a proportion, so reversing works
    // by mirroring it inside the slider's rectangle. The track, the filled part and the thumb are
    // all derived from the mirrored position.
    const DisabledLayer layer(g, slider);
    const bool vertical = style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical;
    const auto* own = programSlider(slider);
    const bool reversed = own != nullptr && own->reversed;
    const float fx = (float)x, fy = (float)y, fw = (float)width, fh = (float)height;

    float p = sliderPos;
    // With x = 10, a width of 200 and a position of 60, the mirrored position is 210 - 50 = 160.
    if (reversed)
        p = vertical ? (fy + fh) - (p - fy) : (fx + fw) - (p - fx);

    juce::Rectangle<float> track, value;
    juce::Point<float> thumb;
    if (! vertical)
    {
        const float cy = fy + fh / 2.0f;
        track = {fx, cy - 2.0f, fw, 4.0f};
        // The fill runs from the end where the value is lowest to the thumb. In the mirrored
        // example it covers 160 to 210, the same 50 px it would cover from the left unreversed.
        value = reversed ? juce::Rectangle<float>(p, cy - 2.0f, fx + fw - p, 4.0f)
                         : juce::Rectangle<float>(fx, cy - 2.0f, p - fx, 4.0f);
        thumb = {p, cy};
    }
    else
    {
        const float cx = fx + fw / 2.0f;
        track = {cx - 2.0f, fy, 4.0f, fh};
        // Pixel coordinates grow downwards, so a normal vertical slider fills from the thumb to
        // the bottom, a reversed one from the top to the thumb.
        value = reversed ? juce::Rectangle<float>(cx - 2.0f, fy, 4.0f, p - fy)
                         : juce::Rectangle<float>(cx - 2.0f, p, 4.0f, fy + fh - p);
        thumb = {cx, p};
    }

    g.setColour(slider.findColour(juce::Slider::backgroundColourId));
    g.fillRoundedRectangle(track, 2.0f);
    g.setColour(slider.findColour(juce::Slider::trackColourId));
    g.fillRoundedRectangle(value, 2.0f);
    g.setColour(slider.findColour(juce::Slider::thumbColourId));
    g.fillEllipse(juce::Rectangle<float>(14.0f, 14.0f).withCentre(thumb));
}

// Paints from back to front: disc, full arc, value arc, origin mark, pointer. The later parts
// overlap the earlier ones, so the order matters. The arc tests compare angles directly and expect
// endAngle to be larger than startAngle.
void LookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float startAngle, float endAngle, juce::Slider& slider)
{
    const DisabledLayer layer(g, slider);
    // Leaves 4 px on each side: a knob of 48 x 48 gets an area of 40 x 40 and a radius of 20.
    const juce::Rectangle<float> area((float)x + 4.0f, (float)y + 4.0f, (float)std::max(width - 8, 0),
                                      (float)std::max(height - 8, 0));
    const float radius = std::min(area.getWidth(), area.getHeight()) / 2.0f;
    const auto centre = area.getCentre();

    const auto* own = programSlider(slider);
    const bool reversed = own != nullptr && own->reversed;
    // Reversing mirrors the proportion, so 0.25 is drawn where 0.75 would be; the origin further
    // down is mirrored in the same way to keep the two comparable.
    const float q = reversed ? 1.0f - sliderPos : sliderPos;
    const float angle = startAngle + q * (endAngle - startAngle);

    // A stroke is centred on its path, so the arc's radius is reduced by half the line width to
    // keep the outer edge on the knob's radius. A radius of 20 gives a line of 2.4 and an arc
    // radius of 18.8; small knobs keep a line of 2 px.
    const float lineW = std::max(2.0f, 0.12f * radius);
    const float arcRadius = radius - lineW / 2.0f;

    g.setColour(slider.findColour(juce::Slider::backgroundColourId));
    // The disc touches the inner edge of the arc: with the numbers above its diameter is 37.6 -
    // 2.4 = 35.2. Very small knobs hold it at 0.
    const float disc = std::max(2.0f * arcRadius - lineW, 0.0f);
    g.fillEllipse(juce::Rectangle<float>(disc, disc).withCentre(centre));

    g.setColour(slider.findColour(juce::Slider::rotarySliderOutlineColourId));
    strokeArc(g, centre, arcRadius, startAngle, endAngle, lineW);

    // A negative origin means that there is none. originAngle then equals the value's angle, so
    // the solid arc below simply runs up to the value.
    const bool hasOrigin = own != nullptr && own->origin >= 0.0f;
    const float originAngle =
        hasOrigin ? startAngle + (endAngle - startAngle) * (reversed ? 1.0f - own->origin : own->origin) : angle;

    const auto fill = slider.findColour(juce::Slider::rotarySliderFillColourId);
    // The solid arc ends at the value or the origin, whichever comes first. With an origin of 0.5,
    // a value of 0.8 is solid up to 0.5 and pale from there to 0.8; a value of 0.2 is solid up to
    // 0.2 and pale from there to 0.5. Nothing is stroked when the arc has no length.
    if (startAngle < std::min(angle, originAngle))
    {
        g.setColour(fill);
        strokeArc(g, centre, arcRadius, startAngle, std::min(angle, originAngle), lineW);
    }

    const auto thumbColour = slider.findColour(juce::Slider::thumbColourId);
    if (hasOrigin)
    {
        if (std::abs(originAngle - angle) > 0.001f)
        {
            g.setColour(fill.withAlpha(0.45f));
            strokeArc(g, centre, arcRadius, std::min(angle, originAngle), std::max(angle, originAngle), lineW);
        }
        juce::Path mark;
        // The mark is built upright around the point 0, 0 at twelve o'clock, spanning the
        // thickness of the arc. It has to be rotated before it is moved to the centre, or it would
        // swing around the component's corner.
        mark.addRoundedRectangle(-0.35f * lineW, -arcRadius - lineW / 2.0f, 0.7f * lineW, lineW, 0.35f * lineW);
        g.setColour(thumbColour);
        g.fillPath(mark, juce::AffineTransform::rotation(originAngle).translated(centre));
    }

    const float pointerW = std::max(2.0f, 0.1f * radius);
    juce::Path pointer;
    // The pointer reaches from the rim halfway to the centre: for a radius of 20 it spans -20 to
    // -10 above the centre before rotation. It is placed by the same rotate-then-move order as the
    // origin mark.
    pointer.addRoundedRectangle(-pointerW / 2.0f, -radius, pointerW, radius / 2.0f, pointerW / 2.0f);
    g.setColour(thumbColour);
    g.fillPath(pointer, juce::AffineTransform::rotation(angle).translated(centre));
}

// --- tooltips

juce::TextLayout LookAndFeel::tooltipLayout(const juce::String& text)
{
    // Measuring in getTooltipBounds and painting in drawTooltip both go through this layout, so
    // the window's size matches the text drawn in it. A change to font or wrapping belongs here,
    // not in one of those two.
    juce::AttributedString string;
    string.setJustification(juce::Justification::centredLeft);
    string.append(text, font(s(13.0f)), findColour(juce::TooltipWindow::textColourId));
    juce::TextLayout layout;
    layout.createLayout(string, s(280.0f));
    detail::makeDigitsTabular(layout);
    return layout;
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                                   juce::Rectangle<int> parentArea)
{
    const auto layout = tooltipLayout(tipText);
    // The padding is 8 units left and right and 4 above and below, times the scale, and must match
    // the insets in drawTooltip. Rounding up keeps the last fraction of the text: a layout 100.3
    // px wide gives 117 px at scale 1.
    int w = (int)std::ceil(layout.getWidth() + s(16.0f));
    int h = (int)std::ceil(layout.getHeight() + s(8.0f));
    const int offset = rounded(12.0f);
    const auto centre = parentArea.getCentre();

    // The tip opens towards the middle of the parent area. In an area from 0 to 1000 with a tip
    // 117 px wide, a mouse at 100 puts it at 112, a mouse at 900 at 900 - 12 - 117 = 771.
    int x = screenPos.x < centre.x ? screenPos.x + offset : screenPos.x - offset - w;
    int y = screenPos.y < centre.y ? screenPos.y + offset : screenPos.y - offset - h;
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // requires. A tip larger than the parent area starts at its left or top edge and is then cut
    // to the area's size.
    x = std::clamp(x, parentArea.getX(), parentArea.getX() + std::max(parentArea.getWidth() - w, 0));
    y = std::clamp(y, parentArea.getY(), parentArea.getY() + std::max(parentArea.getHeight() - h, 0));
    w = std::min(w, parentArea.getWidth());
    h = std::min(h, parentArea.getHeight());
    return {x, y, w, h};
}

void LookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> bounds(0.0f, 0.0f, (float)width, (float)height);
    const float corner = s(menuCornerRadius);
    const float line = s(lineWidth);
    g.setColour(findColour(juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds, corner);
    g.setColour(findColour(juce::TooltipWindow::outlineColourId));
    // Moving the outline inwards by half its width keeps the whole stroke inside the tooltip
    // window.
    g.drawRoundedRectangle(bounds.reduced(line / 2.0f), corner, line);

    tooltipLayout(text).draw(
        g, {s(8.0f), s(4.0f), std::max((float)width - s(16.0f), 0.0f), std::max((float)height - s(8.0f), 0.0f)});
}

// --- meters

namespace
{
// The part of a meter between proportions f and t: from the left, or from the bottom (up) or top (down).
juce::Rectangle<float> meterSegment(const juce::Rectangle<float>& area, float f, float t, bool vertical, bool down)
{
    // With f = 0.6 and t = 0.8, a horizontal area 200 px wide from x = 0 gives 120 to 160. A
    // vertical area 100 px high from y = 0 gives 20 to 40 measured from the bottom, or 60 to 80
    // measured from the top.
    if (! vertical)
        return {area.getX() + f * area.getWidth(), area.getY(), std::max((t - f) * area.getWidth(), 0.0f),
                area.getHeight()};
    if (down)
        return juce::Rectangle<float>::leftTopRightBottom(area.getX(), area.getY() + f * area.getHeight(),
                                                          area.getRight(), area.getY() + t * area.getHeight());
    return juce::Rectangle<float>::leftTopRightBottom(area.getX(), area.getBottom() - t * area.getHeight(),
                                                      area.getRight(), area.getBottom() - f * area.getHeight());
}

// Shared by the level and the reduction bar, which differ in their base colour and in their
// direction when vertical. Proportions are not clamped here, so callers have to keep them within 0
// to 1 for the bar to stay inside its area.
void fillZones(juce::Graphics& g, const juce::LookAndFeel& look, const juce::Rectangle<float>& area, float level,
               const MeterZones& zones, bool vertical, bool down, int levelColourId)
{
    const auto segment = [&](float f, float t, int colourId)
    {
        // Empty or inverted stretches are skipped, so a level of 0 paints nothing.
        if (f < t)
        {
            g.setColour(look.findColour(colourId));
            g.fillRect(meterSegment(area, f, t, vertical, down));
        }
    };
    if (zones.zoned == 0)
    {
        segment(0.0f, level, levelColourId);
        return;
    }
    // With warnFrom 0.6, hotFrom 0.8 and a level of 0.9, the bar is painted as 0 to 0.6, 0.6 to
    // 0.8 and 0.8 to 0.9. The stretches meet without overlapping as long as warnFrom is not above
    // hotFrom.
    segment(0.0f, std::min(zones.warnFrom, level), levelColourId);
    if (level > zones.warnFrom)
        segment(zones.warnFrom, std::min(zones.hotFrom, level), LookAndFeel::zoneWarnColourId);
    if (level > zones.hotFrom)
        segment(zones.hotFrom, level, LookAndFeel::zoneHotColourId);
}
} // namespace

void LookAndFeel::drawMeterGround(juce::Graphics& g, const juce::Rectangle<float>& area, bool clip)
{
    // The two ids come from different enums, so both are cast to int to give the conditional one
    // type.
    g.setColour(findColour(clip ? (int)meterClipColourId : (int)juce::Slider::backgroundColourId));
    g.fillRect(area);
}

void LookAndFeel::drawMeterMark(juce::Graphics& g, const juce::Rectangle<float>& area, float proportion, bool vertical)
{
    g.setColour(findColour(juce::Label::textColourId).withAlpha(0.25f));
    if (! vertical)
    {
        const float x = area.getX() + proportion * area.getWidth();
        g.drawLine(x, area.getY(), x, area.getBottom(), 1.0f);
    }
    else
    {
        // Measured from the bottom, as drawMeterBar does; drawReductionBar grows from the top in a
        // vertical meter, so the same proportion lies elsewhere there.
        const float y = area.getBottom() - proportion * area.getHeight();
        g.drawLine(area.getX(), y, area.getRight(), y, 1.0f);
    }
}

void LookAndFeel::drawMeterBar(juce::Graphics& g, const juce::Rectangle<float>& area, float level,
                               const MeterZones& zones, bool vertical)
{
    fillZones(g, *this, area, level, zones, vertical, false, meterColourId);
}

void LookAndFeel::drawReductionBar(juce::Graphics& g, const juce::Rectangle<float>& area, float amount,
                                   const MeterZones& zones, bool vertical)
{
    // The direction flag affects vertical meters alone; horizontal ones grow from the left like a
    // level bar.
    fillZones(g, *this, area, amount, zones, vertical, true, reductionColourId);
}

void LookAndFeel::drawTargetGrid(juce::Graphics& g, const juce::Rectangle<float>& area)
{
    const auto c = area.getCentre();
    // One pixel is taken off the radius so that the circle's stroke stays inside the area: 100 x
    // 60 gives a radius of 29.
    const float r = std::min(area.getWidth(), area.getHeight()) / 2.0f - 1.0f;
    const auto grid = findColour(gridColourId);

    g.setColour(grid.withAlpha(0.35f));
    g.drawEllipse(juce::Rectangle<float>(2.0f * r, 2.0f * r).withCentre(c), 1.0f);
    g.drawLine(c.x, c.y - r, c.x, c.y + r, 1.0f);
    g.drawLine(c.x - r, c.y, c.x + r, c.y, 1.0f);

    // The factor is the cosine of 45 degrees, which makes the diagonals end on the circle: a
    // radius of 29 gives an offset of about 20.5 in both directions.
    const float d = r * 0.70710677f;
    g.setColour(grid.withAlpha(0.2f));
    g.drawLine(c.x - d, c.y - d, c.x + d, c.y + d, 1.0f);
    g.drawLine(c.x - d, c.y + d, c.x + d, c.y - d, 1.0f);
}

// --- helpers

namespace detail
{
void makeDigitsTabular(juce::TextLayout& layout)
{
    for (int l = 0; l < layout.getNumLines(); ++l)
    {
        auto& line = layout.getLine(l);
        // The room added so far in this line. It carries over from run to run, since widening a
        // digit moves everything after it, and starts again at 0 for the next line.
        float shift = 0.0f;
        for (auto* run : line.runs)
        {
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            // JUCE returns one offset more than there are glyphs, the last being the end of the
            // text, so neighbouring offsets differ by a digit's width. The loop condition also
            // copes with an empty list.
            run->font.getGlyphPositions("0123456789", glyphs, offsets);
            float widest = 0.0f;
            for (int i = 0; i + 1 < offsets.size(); ++i)
                widest = std::max(widest, offsets[i + 1] - offsets[i]);

            for (auto& glyph : run->glyphs)
            {
                glyph.anchor.x += shift;
                if (glyphs.contains(glyph.glyphCode) && glyph.width < widest)
                {
                    const float extra = widest - glyph.width;
                    glyph.anchor.x += extra / 2.0f;
                    glyph.width = widest;
                    shift += extra;
                }
            }
        }
    }
    // The layout's stored size is from before the widening; callers measure with getWidth, and
    // drawing places the text by it.
    layout.recalculateSize();
}

void drawTabularLine(juce::Graphics& g, const juce::String& text, const juce::Rectangle<float>& area,
                     const juce::Font& font, juce::Colour colour, juce::Justification justification)
{
    const auto layoutOf = [&](const juce::String& line, float width, juce::Justification j)
    {
        juce::AttributedString string;
        string.setJustification(j);
        string.setWordWrap(juce::AttributedString::none);
        string.append(line, font, colour);
        juce::TextLayout layout;
        layout.createLayout(string, width);
        makeDigitsTabular(layout);
        return layout;
    };
    // The huge width keeps the measurement free of any limit, and it includes the digit widening
    // because it goes through layoutOf.
    const auto widthOf = [&](const juce::String& line)
    { return layoutOf(line, 1.0e6f, juce::Justification::centredLeft).getWidth(); };

    auto shown = text;
    if (widthOf(shown) > area.getWidth())
    {
        // The longest start of the text that fits with the ellipsis after it.
        int lo = 0, hi = text.length();
        while (lo < hi)
        {
            // Rounding up makes the search end: with hi = lo + 1, rounding down would give lo
            // again and loop forever. For ten characters of which four fit, mid goes 5, 2, 3, 4
            // and lo ends at 4. If not even one character fits, lo stays 0 and just the ellipsis
            // is drawn.
            const int mid = (lo + hi + 1) / 2;
            if (widthOf(text.substring(0, mid).trimEnd() + ellipsis()) <= area.getWidth())
                lo = mid;
            else
                hi = mid - 1;
        }
        shown = text.substring(0, lo).trimEnd() + ellipsis();
    }
    layoutOf(shown, area.getWidth(), justification).draw(g, area);
}

juce::Colour pressShade(juce::Colour colour, bool down, bool over)
{
    if (! down && ! over)
        return colour;
    // Being pressed takes precedence over the mouse being over the control.
    const float amount = down ? 0.28f : 0.12f;
    return colour.getPerceivedBrightness() > 0.5f ? colour.darker(amount) : colour.brighter(amount);
}

float textBaseline(const juce::Graphics& g, const juce::Rectangle<float>& area, const juce::Font& font)
{
    // Half the font's height above the middle of the area is the top of the text, and the ascent
    // leads from there to the baseline. An area from y = 10 with height 20 and a font of height 13
    // and ascent 10 gives 23.5.
    float baseline = area.getY() + area.getHeight() / 2.0f - font.getHeight() / 2.0f + font.getAscent();
    const float k = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Rounds in physical pixels: 23.5 becomes 24 at a factor of 1 and stays 23.5 at a factor of 2.
    // A factor of 0 would divide by zero, so the baseline is then left unrounded.
    if (k > 0.0f)
        baseline = std::round(baseline * k) / k;
    return baseline;
}

void drawTextLine(juce::Graphics& g, const juce::String& text, const juce::Rectangle<float>& area,
                  const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    // The line starts at the area's left edge; the area's width plays no part.
    glyphs.addLineOfText(font, text, area.getX(), textBaseline(g, area, font));
    glyphs.draw(g);
}
} // namespace detail
} // namespace halvek
