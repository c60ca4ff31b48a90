/*
 * Draws the controls of the product header: a level fader over its own meter, and the buttons for
 * the menu, kits and presets. What they show beyond the usual button state sits in public fields
 * such as shownWidths, lampOn, badge, selected and shownText, which the owner sets and the paint
 * methods read. Nothing here repaints when such a field changes, so the owner has to ask for it.
 * In the fader, the meter bars, the zero tick and the thumb share one value-to-position mapping,
 * which keeps them on one scale.
 */
#include "product/HeaderWidgets.h"

#include "ui/TextFit.h"
#include "ui/Typefaces.h"

#include <algorithm>
#include <cmath>

namespace tavu
{
namespace
{
using namespace headerColours;

// Silence has no finite level in dB, so meterWidths puts it, and whatever is quieter than this, at
// this floor.
constexpr float meterFloorDb = -120.0f;
// Distance in dB from the top of the range down to the value at half travel: a range of -60 to 12
// has its knee at -12.
constexpr double kneeBelowTop = 24.0;

juce::Colour colour(std::uint32_t argb)
{
    return juce::Colour(argb);
}

float textWidth(const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat(text);
}
} // namespace

// Measures the text at both sizes and spreads the difference over its ten characters. If size 25
// came out 10 pixels wider, the result would be -10 / 10 + 3.5 = 2.5. A change of the text must
// change the divisor too.
float wordmarkTracking()
{
    static const float tracking = []
    {
        const auto face = halvek::semiboldTypeface();
        const float b = textWidth(halvek::trackedFont(face, 23.0f, 3.5f), "TAVU DRUMS");
        const float c = textWidth(halvek::trackedFont(face, 25.0f, 3.5f), "TAVU DRUMS");
        return (b - c) / 10.0f + 3.5f;
    }();
    return tracking;
}

const juce::Path& menuGlyph()
{
    static const juce::Path glyph = []
    {
        juce::Path p;
        for (float y : {0.0f, 6.0f, 12.0f})
        {
            p.startNewSubPath(0.0f, y);
            p.lineTo(16.0f, y);
        }
        return p;
    }();
    return glyph;
}

const juce::Path& logoMark()
{
    static const juce::Path mark = []
    {
        juce::Path p;
        // The even-odd rule turns the two inner triangles into holes whatever direction they are
        // drawn in; with non-zero winding that would depend on the direction of each contour.
        p.setUsingNonZeroWinding(false);
        // A tall six-sided shield, pointed at both ends.
        p.startNewSubPath(75.4f, 0.0f);
        p.lineTo(150.8f, 88.0f);
        p.lineTo(150.8f, 187.0f);
        p.lineTo(75.4f, 275.0f);
        p.lineTo(0.0f, 187.0f);
        p.lineTo(0.0f, 88.0f);
        p.closeSubPath();
        // Two triangular openings: one pointing up, one pointing down.
        p.startNewSubPath(75.4f, 42.0f);
        p.lineTo(118.0f, 118.0f);
        p.lineTo(32.8f, 118.0f);
        p.closeSubPath();
        p.startNewSubPath(32.8f, 157.0f);
        p.lineTo(118.0f, 157.0f);
        p.lineTo(75.4f, 233.0f);
        p.closeSubPath();
        return p;
    }();
    return mark;
}

juce::Font kitButtonFont()
{
    return halvek::trackedFont(halvek::mediumTypeface(), 13.0f, 0.8f);
}

juce::Font presetFont()
{
    return halvek::trackedFont(halvek::mediumTypeface(), 16.0f, 0.0f);
}

// MasterFader -------------------------------------------------------------------------------------------------

MasterFader::MasterFader() : halvek::Slider(LinearHorizontal, NoTextBox)
{
    // The output parameter's range until the editor attaches the parameter.
    setRange(-60.0, 12.0, 0.1);
    setValue(0.0, juce::dontSendNotification);
}

// Two straight pieces that meet at the knee. For -60 to 12, a proportion of 0.25 gives -60 + 48 *
// 0.5 = -36, 0.5 gives -12 and 0.75 gives 0.
double MasterFader::proportionOfLengthToValue(double proportion)
{
    const double min = getMinimum(), max = getMaximum(), knee = max - kneeBelowTop;
    // A range of 24 dB or less leaves nothing below the knee, so the base slider's own mapping
    // takes over. The inverse below makes the same test, where it also prevents a division by
    // zero; the two must agree or the thumb would not follow the mouse.
    if (min >= knee)
        return juce::Slider::proportionOfLengthToValue(proportion);
    const double p = std::clamp(proportion, 0.0, 1.0);
    return p <= 0.5 ? min + (knee - min) * 2.0 * p : knee + (max - knee) * 2.0 * (p - 0.5);
}

// The inverse of proportionOfLengthToValue: for -60 to 12, -36 gives 24 * 0.5 / 48 = 0.25 and 0
// gives 12 * 0.5 / 24 + 0.5 = 0.75.
double MasterFader::valueToProportionOfLength(double value)
{
    const double min = getMinimum(), max = getMaximum(), knee = max - kneeBelowTop;
    if (min >= knee)
        return juce::Slider::valueToProportionOfLength(value);
    const double v = std::clamp(value, min, max);
    return v <= knee ? (v - min) * 0.5 / (knee - min) : (v - knee) * 0.5 / (max - knee) + 0.5;
}

// Computes the widths without storing them; paint draws shownWidths, so the caller can compare the
// two and copy new values over. With one channel the second width stays 0.
std::array<float, 2> MasterFader::meterWidths() const
{
    std::array<float, 2> widths{0.0f, 0.0f};
    if (follower == nullptr)
        return widths;
    auto& self = const_cast<MasterFader&>(*this); // the mapping operations are the slider's non-const virtuals
    const float inner = (float)std::max(0, getWidth() - 2);
    const double min = getMinimum(), max = getMaximum();
    const int channels = std::min((int)follower->levels.size(), 2);
    for (int i = 0; i < channels; ++i)
    {
        const float level = follower->levels[(size_t)i];
        // Levels are linear gains: 0.5 is about -6 dB, which on a range of -60 to 12 lies at 0.625
        // of the inner width. Testing for a positive level first keeps zero out of the logarithm.
        const float db = std::max(level > 0.0f ? 20.0f * std::log10(level) : meterFloorDb, meterFloorDb);
        if (db > min)
            widths[(size_t)i] = (float)self.valueToProportionOfLength(std::min((double)db, max)) * inner;
    }
    return widths;
}

void MasterFader::paint(juce::Graphics& g)
{
    const float w = (float)getWidth();
    // Integer division keeps the 16 pixel track on a whole pixel: a height of 25 gives y = 4, not
    // 4.5.
    const float x = 0.0f, y = (float)((getHeight() - 16) / 2);
    g.setColour(colour(track));
    g.fillRoundedRectangle(x, y, w, 16.0f, 3.0f);
    const float ix = x + 1.0f, iy = y + 2.0f, iw = std::max(0.0f, w - 2.0f);

    if (follower != nullptr && ! follower->levels.empty())
    {
        const int rows = std::min((int)follower->levels.size(), 2);
        // Two rows of 5.5 pixels and the 1 pixel gap fill the 12 pixels inside the track; a single
        // row is 11 high.
        const float rowHeight = 11.0f / (float)rows;
        // The gradient spans the whole inner width, not the bar, so a colour stands for a position
        // on the scale and a longer bar reveals more of it.
        juce::ColourGradient gradient(juce::Colour(0xff2f9a5c), ix, 0.0f, colour(accent), ix + iw, 0.0f, false);
        gradient.addColour(0.7, juce::Colour(0xff3fb36d));
        g.setGradientFill(gradient);
        for (int i = 0; i < rows; ++i)
            if (shownWidths[(size_t)i] > 0.0f)
                g.fillRect(ix, iy + (float)i * (rowHeight + 1.0f), shownWidths[(size_t)i], rowHeight);
    }

    const double min = getMinimum(), max = getMaximum();
    // Clamping puts the tick at the nearer end when the range does not contain 0. Rounding down
    // gives a sharp one-pixel line: at a width of 202 and a range of -60 to 12 it lands on 0.75 *
    // 200 + 1 = 151.
    const float x0 = std::floor((float)valueToProportionOfLength(std::clamp(0.0, min, max)) * iw + ix);
    g.setColour(colour(muted));
    g.fillRect(x0, y - 3.0f, 1.0f, 3.0f);
    g.fillRect(x0, y + 16.0f, 1.0f, 3.0f);
    g.setColour(juce::Colours::white.withAlpha(0.18f));
    g.fillRect(x0, iy, 1.0f, 12.0f);

    const float xv = std::floor((float)valueToProportionOfLength(std::clamp(getValue(), min, max)) * iw + ix);
    g.setColour(juce::Colours::white.withAlpha(0.06f));
    g.fillRect(ix, y, xv - ix, 16.0f);

    if (lampOn)
    {
        g.setColour(colour(clip));
        g.fillRoundedRectangle(x + w - 4.0f, y + 1.0f, 3.0f, 14.0f, 1.5f);
    }
    g.setColour(colour(outline));
    g.drawRoundedRectangle(x + 0.5f, y + 0.5f, std::max(0.0f, w - 1.0f), 15.0f, 3.0f, 1.0f);

    // The thumb comes last so that the meter, lamp and outline cannot cover it. It is 3 pixels
    // wide with xv as its middle pixel.
    g.setColour(isMouseOverOrDragging() ? juce::Colours::white : juce::Colour(0xfff2f2f2));
    g.fillRect(xv - 1.0f, y, 3.0f, 16.0f);
}

// Buttons ------------------------------------------------------------------------------------------------------

IconButton::IconButton(const juce::String& name, juce::Path path) : juce::Button(name), glyph(std::move(path)) {}

void IconButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto b = getLocalBounds().toFloat();
    const auto ink = down ? colour(muted) : highlighted ? colour(bright) : colour(light);
    const auto box = glyph.getBounds();
    // Scales the longer side to 20 pixels: the 16 by 12 menu glyph gets 1.25 and spans 20 by 15.
    // The tiny lower bound avoids dividing by zero for an empty path.
    const float s = 20.0f / std::max({box.getWidth(), box.getHeight(), 1.0e-6f});
    // The order matters: the glyph's centre moves to the origin first, so scaling leaves it there,
    // and only then does it move to the middle of the button.
    const auto transform = juce::AffineTransform::translation(-box.getCentreX(), -box.getCentreY())
                               .scaled(s)
                               .translated((b.getWidth() - 1.0f) / 2.0f + b.getX() + 0.5f,
                                           (b.getHeight() - 1.0f) / 2.0f + b.getY() + 0.5f);
    g.setColour(ink);
    g.strokePath(glyph, juce::PathStrokeType(1.5f / s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                 transform);
    if (badge)
    {
        g.setColour(colour(clip));
        // For a button at least 1 pixel wide, the 8 pixel dot ends 2.5 pixels from the right edge
        // and starts 2.5 from the top.
        g.fillEllipse(b.getX() + 0.5f + std::max(b.getWidth() - 1.0f, 0.0f) - 10.0f, b.getY() + 2.5f, 8.0f, 8.0f);
    }
}

KitButton::KitButton(const juce::String& name) : juce::Button(name) {}

void KitButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto b = getLocalBounds().toFloat();
    if (selected || highlighted || down)
    {
        g.setColour(colour(kitFill).withMultipliedAlpha(selected ? 1.0f : 0.5f));
        g.fillRoundedRectangle(b, 3.0f);
    }
    if (selected)
    {
        const float gh = std::min(b.getHeight(), 2.0f);
        g.setColour(colour(accent));
        g.fillRect(b.getX() + 1.0f, b.getBottom() - gh, std::max(0.0f, b.getWidth() - 2.0f), gh);
    }
    // The disabled state is tested first, so a selected button that is disabled has dim text but
    // keeps its fill and accent bar.
    const auto ink = ! isEnabled() ? colour(muted).withAlpha(0.45f)
                     : selected    ? colour(bright)
                     : highlighted ? colour(light)
                                   : colour(muted);
    g.setColour(ink);
    g.setFont(kitButtonFont());
    g.drawText(getButtonText().toUpperCase(), b, juce::Justification::centred, true);
}

PresetButton::PresetButton(const juce::String& name) : juce::Button(name) {}

void PresetButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const auto b = getLocalBounds().toFloat();
    // The half-pixel inset centres the 1 pixel outline on whole pixels and keeps it within the
    // bounds.
    const juce::Rectangle<float> field(b.getX() + 0.5f, b.getY() + 0.5f, std::max(0.0f, b.getWidth() - 1.0f),
                                       std::max(0.0f, b.getHeight() - 1.0f));
    g.setColour(colour(presetFill));
    g.fillRoundedRectangle(field, 5.0f);
    g.setColour(colour(outline));
    g.drawRoundedRectangle(field, 5.0f, 1.0f);

    g.setColour(isEnabled() ? (highlighted ? colour(bright) : colour(light)) : colour(light).withAlpha(0.35f));
    const auto font = presetFont();
    // Keeps 30 pixels free at each end for the step buttons: a width of 240 leaves 180 for the
    // text. fitText has already shortened it to that room, so drawText is told not to add an
    // ellipsis.
    const float room = std::max(0.0f, b.getWidth() - 60.0f);
    g.setFont(font);
    g.drawText(halvek::fitText(shownText, font, room),
               juce::Rectangle<float>(b.getX() + 30.0f, b.getY(), room, std::max(0.0f, b.getHeight())),
               juce::Justification::centred, false);
}

StepButton::StepButton(const juce::String& name, bool isNext) : juce::Button(name), next(isNext) {}

void StepButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto b = getLocalBounds().toFloat();
    const juce::Rectangle<float> r(b.getX() + 1.0f, b.getY() + 1.0f, std::max(0.0f, b.getWidth() - 2.0f),
                                   std::max(0.0f, b.getHeight() - 2.0f));
    if (down || highlighted)
    {
        g.setColour(juce::Colours::white.withAlpha(down ? 0.1f : 0.05f));
        g.fillRoundedRectangle(r, 4.0f);
    }
    g.setColour(isEnabled() ? (highlighted ? colour(bright) : colour(light)) : colour(light).withAlpha(0.35f));
    const float cx = (r.getWidth() - 16.0f) / 2.0f + r.getX() + 8.0f;
    const float cy = (r.getHeight() - 16.0f) / 2.0f + r.getY() + 8.0f;
    // The sign sets the direction: for next, the ends lie at cx - 2.4 and the tip at cx + 2.4, so
    // the chevron points right.
    const float dx = next ? -2.4f : 2.4f;
    juce::Path chevron;
    chevron.startNewSubPath(cx + dx, cy - 4.8f);
    chevron.lineTo(cx - dx, cy);
    chevron.lineTo(cx + dx, cy + 4.8f);
    g.strokePath(chevron, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace tavu
