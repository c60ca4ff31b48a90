/*
 * Draws the page's small widgets from values their owner puts in, and passes clicks and dropped
 * files back through callbacks. The setters store a new value and ask for a repaint, which later
 * reads the stored members, so painting itself changes no state. BarMeter and Spinner also depend
 * on time, which the owner passes in milliseconds, so they move only as often as they are called.
 * Hitbox and DropZone share one click rule: the right button goes to forwardRightButton and other
 * buttons to onClick, if it is set.
 */
#include "skin/SkinWidgets.h"

#include "skin/SheetSlider.h"
#include "ui/Typefaces.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums::skin
{
namespace
{
// A one-pixel line is centred on its path, so moving the path in by half a pixel makes it cover
// whole pixels: a width of 10 runs from 0.5 to 9.5. Sizes stop at zero for very small bounds.
juce::Rectangle<float> halfPixelInset(juce::Rectangle<int> bounds)
{
    const auto b = bounds.toFloat();
    return {b.getX() + 0.5f, b.getY() + 0.5f, std::max(0.0f, b.getWidth() - 1.0f),
            std::max(0.0f, b.getHeight() - 1.0f)};
}

// Used by both sizeFor and paint, so that the measured text is the text drawn.
juce::Font pillFont()
{
    return uiFont(2, 11.0f, 0.0f);
}
} // namespace

// ---- SheetPicture

SheetPicture::SheetPicture(std::shared_ptr<ScaledSheet> s) : sheet(std::move(s))
{
    // The picture is only for show, so clicks pass through to what lies beneath it.
    setInterceptsMouseClicks(false, false);
}

SheetPicture::~SheetPicture() = default;

void SheetPicture::setFrame(int frame)
{
    // The blend test is needed because setBlend already stores its target in shown. Without it,
    // asking for that same frame would leave the half-blended picture on screen.
    if (frame == shown && blendTo < 0)
        return;
    shown = frame;
    blendTo = -1;
    blendAmount = 1.0f;
    repaint();
}

void SheetPicture::setBlend(int from, int to, float amount)
{
    if (from == blendFrom && to == blendTo && amount == blendAmount && shown == to)
        return;
    blendFrom = from;
    // At full opacity the lower frame would be hidden, so -1 marks no blend and paint draws just
    // the target.
    blendTo = amount >= 1.0f ? -1 : to;
    blendAmount = amount;
    shown = to;
    repaint();
}

void SheetPicture::paint(juce::Graphics& g)
{
    if (sheet == nullptr)
        return;
    const auto area = getLocalBounds().toFloat();
    if (blendTo < 0 || blendAmount >= 1.0f)
    {
        sheet->draw(g, *this, shown, area, 1.0f, 0.0f);
        return;
    }
    // The first frame is drawn opaque as the base, then the second over it at partial opacity.
    sheet->draw(g, *this, blendFrom, area, 1.0f, 0.0f);
    sheet->draw(g, *this, blendTo, area, blendAmount, 0.0f);
}

// ---- Hitbox

Hitbox::Hitbox() = default;
Hitbox::~Hitbox() = default;

void Hitbox::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        forwardRightButton(*this, e);
    else if (onClick)
        onClick();
}

bool Hitbox::hitTest(int x, int y)
{
    if (! ellipse)
        return juce::Component::hitTest(x, y);
    const double hx = getWidth() / 2.0, hy = getHeight() / 2.0;
    // An area without size has no inside, and the division below would fail.
    if (hx <= 0.0 || hy <= 0.0)
        return false;
    // Tests the pixel's centre in units of the half axes. In a 10 by 10 area the corner pixel
    // gives 0.81 + 0.81, which is outside, while pixel (5, 0) gives 0.01 + 0.81, which is inside.
    const double dy = (y + 0.5 - hy) / hy, dx = (x + 0.5 - hx) / hx;
    return dy * dy + dx * dx <= 1.0;
}

// ---- TextToggle

TextToggle::TextToggle(juce::String t, juce::String on, juce::Font f, juce::Colour c)
    : juce::Button({}), text(std::move(t)), textOn(std::move(on)), font(std::move(f)), colour(c)
{
}

TextToggle::~TextToggle() = default;

void TextToggle::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto area = halfPixelInset(getLocalBounds());
    // Pressed wins over highlighted, which wins over the resting colour.
    g.setColour(juce::Colour(down ? 0xff505050 : highlighted ? 0xff3c3c3c : 0xff2c2c2c));
    g.fillRect(area);
    g.setColour(colour.withAlpha(0.6f));
    g.drawRect(area, 1.0f);
    g.setColour(colour);
    g.setFont(font);
    g.drawText(getToggleState() ? textOn : text, getLocalBounds(), juce::Justification::centred, true);
}

// ---- ValueBox

ValueBox::ValueBox(juce::Font f, juce::Colour c, int d)
    : Slider(LinearBarVertical, NoTextBox), font(std::move(f)), colour(c), decimals(d)
{
    // In JUCE this is the number of pixels a drag needs to cross the whole range.
    setMouseDragSensitivity(200);
}

ValueBox::~ValueBox() = default;

juce::String ValueBox::shownText() const
{
    if (textFromValueFunction)
        return textFromValueFunction(getValue());
    // With zero places juce::String would write as many digits as the value needs, so whole
    // numbers are rounded instead: 3.7 is shown as 4.
    return decimals > 0 ? juce::String(getValue(), decimals) : juce::String(juce::roundToInt(getValue()));
}

void ValueBox::paint(juce::Graphics& g)
{
    g.setColour(colour);
    g.setFont(font);
    g.drawText(shownText(), getLocalBounds(), juce::Justification::centred, false);
}

// ---- TextLabel

TextLabel::TextLabel(juce::Font f, juce::Colour c) : font(std::move(f)), colour(c)
{
    setInterceptsMouseClicks(false, false);
}

TextLabel::~TextLabel() = default;

void TextLabel::setText(const juce::String& text)
{
    if (text == shown)
        return;
    shown = text;
    repaint();
}

void TextLabel::paint(juce::Graphics& g)
{
    g.setColour(colour);
    g.setFont(font);
    g.drawText(shown, getLocalBounds(), juce::Justification::centred, true);
}

// ---- BitmapText

BitmapText::BitmapText(juce::Image fontImage, int skinScale) : font(std::move(fontImage)), scale(std::max(1, skinScale))
{
    setInterceptsMouseClicks(false, false);
    // An image that is not valid leaves glyphEdges empty, and paint then draws nothing.
    if (font.isValid())
    {
        const juce::Image::BitmapData pixels(font, juce::Image::BitmapData::readOnly);
        // Each red pixel in the top row starts a glyph, up to 256 of them. Markers at 0, 8 and 14
        // in an image 20 wide give the edges 0, 8, 14 and 20, so glyph 1 covers 8 to 14.
        for (int x = 0; x < font.getWidth() && glyphEdges.size() < 256; ++x)
        {
            const auto c = pixels.getPixelColour(x, 0);
            if (c.getAlpha() != 0 && c.getRed() > 200 && c.getGreen() < 80)
                glyphEdges.push_back(x);
        }
        // Closes the last glyph, which has no marker on its right.
        glyphEdges.push_back(font.getWidth());
    }
}

BitmapText::~BitmapText() = default;

void BitmapText::setText(const juce::String& text)
{
    if (text == shown)
        return;
    shown = text;
    repaint();
}

void BitmapText::paint(juce::Graphics& g)
{
    const bool usePlaceholder = shown.isEmpty();
    const auto& text = usePlaceholder ? placeholder : shown;
    if (! font.isValid() || text.isEmpty())
        return;
    std::vector<std::pair<int, int>> glyphs; // source x, width
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        // Characters beyond the 256 glyphs become 63, the question mark.
        const auto c = static_cast<std::size_t>(*p >= 256 ? 63 : *p);
        // A glyph needs both its edges, so characters the font does not reach are left out and
        // take no width.
        if (c + 1 < glyphEdges.size())
            glyphs.emplace_back(glyphEdges[c], glyphEdges[c + 1] - glyphEdges[c]);
    }
    int total = 0;
    for (const auto& glyph : glyphs)
        total += glyph.second;
    const int glyphHeight = font.getHeight() - scale;
    const auto pixelScale = static_cast<float>(scale), glyphsWidth = static_cast<float>(total);
    // Glyphs are drawn at 1 / scale and shrunk further only if the text is too wide. In a width of
    // 100 at scale 2, a total of 160 gives k = 0.5 and 80 pixels; a total of 400 gives 0.25 and
    // exactly 100.
    const float k = total > 0 ? std::min(1.0f, static_cast<float>(getWidth()) * pixelScale / glyphsWidth) / pixelScale
                              : 1.0f / pixelScale;
    const float x0 = std::round((static_cast<float>(getWidth()) - k * glyphsWidth) * 0.5f),
                y0 = std::round((static_cast<float>(getHeight()) - k * static_cast<float>(glyphHeight)) * 0.5f);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.setOpacity(usePlaceholder ? 0.5f : 1.0f);
    const auto transform = juce::AffineTransform::scale(k).translated(x0, y0);
    int x = 0;
    for (const auto& [source, width] : glyphs)
    {
        if (width > 0 && glyphHeight > 0)
            g.drawImageTransformed(
                font.getClippedImage({source, scale, width, glyphHeight}),
                juce::AffineTransform::translation(static_cast<float>(x), 0.0f).followedBy(transform));
        x += width;
    }
}

// ---- BarMeter

BarMeter::BarMeter(juce::Colour c) : colour(c)
{
    setInterceptsMouseClicks(false, false);
}

BarMeter::~BarMeter() = default;

void BarMeter::paintBar(juce::Graphics& g, int x, int w, float barLevel, float barPeak) const
{
    const int e = getHeight();
    const auto top = static_cast<float>(e) - barLevel;
    if (! ladder.isTransparent())
    {
        g.setColour(ladder);
        // The ladder is one line on every second row, drawn only above the bar's top.
        for (int y = e - 2; y >= 0; y -= 2)
            if (static_cast<float>(y) < top)
                g.fillRect(x, y, w, 1);
    }
    g.setColour(colour);
    g.fillRect(static_cast<float>(x), top, static_cast<float>(w), barLevel);
    // The marker shows only while it stands above the bar.
    if (peakHoldMs > 0.0 && barLevel < barPeak)
        g.fillRect(x, e - juce::roundToInt(barPeak), w, 1);
}

// Moves one peak marker, which the caller passes by reference with its hold time. A bar that
// reaches the marker restarts the hold.
void BarMeter::follow(float& marker, double& holdStart, float length, double nowMs) const
{
    if (length >= marker)
    {
        marker = length;
        holdStart = nowMs;
        return;
    }
    if (nowMs - holdStart > peakHoldMs)
    {
        // Counts only falling time not yet applied: from the end of the hold or the last update,
        // whichever is later. With a hold of 1000 from time 0, a last update at 990 and now at
        // 1050, 50 ms count and the marker falls 3 pixels.
        const double from = std::max(holdStart + peakHoldMs, lastUpdate);
        marker = std::max(length, marker - static_cast<float>((nowMs - from) * 60.0 / 1000.0));
    }
}

void BarMeter::setLevels(float first, float second, double nowMs)
{
    // follow changes the markers in place, so the old ones are kept for the comparison below.
    const float oldPeaks[2] = {peak, secondPeak};
    if (peakHoldMs > 0.0)
    {
        follow(peak, holdStarts[0], first, nowMs);
        if (second >= 0.0f)
            follow(secondPeak, holdStarts[1], second, nowMs);
        // Set after both markers have moved, since follow measures the fall from the previous
        // update. Setting it earlier would stop the fall.
        lastUpdate = nowMs;
    }
    // Markers are compared in whole pixels because they are drawn on whole rows. A fall of a
    // fraction is stored but causes no repaint.
    const bool changed = first != level || second != secondLevel || std::lround(peak) != std::lround(oldPeaks[0]) ||
                         std::lround(secondPeak) != std::lround(oldPeaks[1]);
    level = first;
    secondLevel = second;
    if (changed)
        repaint();
}

void BarMeter::paint(juce::Graphics& g)
{
    // A horizontal meter draws the first level alone, without ladder, peak marker or second bar.
    if (horizontal)
    {
        g.setColour(colour);
        const float x = fromRight ? static_cast<float>(getWidth()) - level : 0.0f;
        g.fillRect(x, 0.0f, level, static_cast<float>(getHeight()));
        return;
    }
    if (secondLevel < 0.0f)
    {
        paintBar(g, 0, getWidth(), level, peak);
        return;
    }
    // Leaves at least 2 pixels between the bars: a width of 12 gives two bars of 5, a width of 13
    // the same bars with a gap of 3.
    const int a = (getWidth() - 2) / 2;
    paintBar(g, 0, a, level, peak);
    paintBar(g, getWidth() - a, a, secondLevel, secondPeak);
}

// ---- Pill

Pill::Pill(juce::String t, juce::Colour c) : text(std::move(t)), outline(c)
{
    setInterceptsMouseClicks(false, false);
}

Pill::~Pill() = default;

juce::Point<int> Pill::sizeFor(const juce::String& text)
{
    const auto font = pillFont();
    // Rounded up so that a fraction of a pixel never cuts the text.
    return {static_cast<int>(std::ceil(font.getStringWidthFloat(text) + 16.0f)),
            static_cast<int>(std::ceil(font.getHeight() + 6.0f))};
}

void Pill::paint(juce::Graphics& g)
{
    const float radius = static_cast<float>(getHeight()) / 2.0f;
    g.setColour(juce::Colour(0xeb141518));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), radius);
    g.setColour(outline);
    g.drawRoundedRectangle(halfPixelInset(getLocalBounds()), radius, 1.0f);
    g.setFont(pillFont());
    g.drawText(text, getLocalBounds(), juce::Justification::centred, false);
}

// ---- Spinner

Spinner::Spinner()
{
    setInterceptsMouseClicks(false, false);
}

Spinner::~Spinner() = default;

void Spinner::advance(double nowMs)
{
    const double seconds = nowMs / 1000.0;
    // The step comes from the clock, not from a count of calls, so late calls skip steps instead
    // of slowing the turn. At 1300 ms the fraction 0.3 gives step 3 of 12, a phase of 0.25.
    const auto step = static_cast<float>(std::floor((seconds - std::floor(seconds)) * 12.0) / 12.0);
    if (step == phase)
        return;
    // Stored even while hidden, so a spinner that appears again starts at the right step.
    phase = step;
    if (isVisible())
        repaint();
}

void Spinner::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(juce::Colour(0xeb141518));
    g.fillEllipse(bounds);
    // On a disc 50 wide the ring is inset by 12, leaving 26, and its line is 5.5 thick.
    const float inset = 0.24f * bounds.getWidth();
    const juce::Rectangle<float> ring(bounds.getX() + inset, bounds.getY() + inset,
                                      std::max(0.0f, bounds.getWidth() - 2 * inset),
                                      std::max(0.0f, bounds.getHeight() - 2 * inset));
    const float thickness = std::max(bounds.getWidth() * 0.11f, 1.5f);
    g.setColour(juce::Colours::white.withAlpha(0.18f));
    g.drawEllipse(ring, thickness);
    juce::Path arc;
    const float start = phase * juce::MathConstants<float>::twoPi;
    // The arc is 0.3 of a turn long. JUCE measures these angles clockwise from the top, so phase 0
    // starts there.
    arc.addArc(ring.getX(), ring.getY(), ring.getWidth(), ring.getHeight(), start, start + 1.8849558f, true);
    g.setColour(juce::Colours::white.withAlpha(0.9f));
    g.strokePath(arc, juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// ---- Veil

Veil::Veil(juce::Colour c) : colour(c) {}
Veil::~Veil() = default;

void Veil::paint(juce::Graphics& g)
{
    g.fillAll(colour);
}

// ---- DropZone

DropZone::DropZone(std::shared_ptr<ScaledSheet> emptySheet, std::shared_ptr<ScaledSheet> loadedSheet,
                   juce::Colour waveformColour, juce::Colour markerColour, juce::Point<int> labelPosition,
                   juce::Font labelFont, juce::Colour colour)
    : empty(std::move(emptySheet)), loaded(loadedSheet != nullptr ? std::move(loadedSheet) : empty),
      waveform(waveformColour), marker(markerColour), labelAt(labelPosition), font(std::move(labelFont)),
      labelColour(colour)
{
}

DropZone::~DropZone() = default;

void DropZone::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        forwardRightButton(*this, e);
    else if (onClick)
        onClick();
}

void DropZone::paint(juce::Graphics& g)
{
    // The name alone chooses the sheet. The constructor lets loaded share the empty sheet when
    // none is given, so a zone with one sheet still has a background.
    if (auto& sheet = name.isNotEmpty() ? loaded : empty; sheet != nullptr)
        sheet->draw(g, *this, 0, getLocalBounds().toFloat(), 1.0f, 0.0f);
    const int width = getWidth(), height = getHeight();
    if (! peaks.empty() && width > 0)
    {
        g.setColour(waveform);
        // The waveform is scaled to its own largest peak, so a quiet sample fills the zone as well
        // as a loud one, up to 90% of the height.
        const float largest = *std::max_element(peaks.begin(), peaks.end());
        const auto n = static_cast<long long>(peaks.size());
        for (int i = 0; i < width; ++i)
        {
            // Each column takes the largest of its share of peaks: with 1000 peaks on 100 columns,
            // column 3 reads 30 to 39. With fewer peaks than columns, from + 1 still gives it one
            // peak.
            const auto from = n * i / width;
            const auto to = std::max(from + 1, n * (i + 1) / width);
            float e = 0.0f;
            for (auto k = from; k < to && k < n; ++k)
                e = std::max(e, peaks[static_cast<std::size_t>(k)]);
            const float f = static_cast<float>(height) * 0.45f / std::max(largest, 0.000001f) * e;
            // At least one pixel high, so silence appears as a centre line.
            g.fillRect(static_cast<float>(i), static_cast<float>(height) * 0.5f - f, 1.0f, std::max(2.0f * f, 1.0f));
        }
    }
    // A negative playhead means that nothing is playing; otherwise 0.5 on a width of 200 puts the
    // marker at 100.
    if (playhead >= 0.0)
    {
        g.setColour(marker);
        g.fillRect(static_cast<float>(width * playhead), 0.0f, 1.0f, static_cast<float>(height));
    }
    if (name.isNotEmpty())
    {
        g.setColour(labelColour);
        g.setFont(font);
        g.drawText(name, labelAt.x, labelAt.y, width - labelAt.x, juce::roundToInt(font.getHeight() + 2.0f),
                   juce::Justification::centredLeft, true);
    }
}

bool DropZone::isInterestedInFileDrag(const juce::StringArray& files)
{
    if (files.size() != 1)
        return false;
    const auto extension = juce::File(files[0]).getFileExtension().toLowerCase();
    return extension == ".wav" || extension == ".wave";
}

void DropZone::filesDropped(const juce::StringArray& files, int, int)
{
    // The drop is checked again by the same rule as the drag, so onDrop only ever gets a single
    // path with a wave extension.
    if (isInterestedInFileDrag(files) && onDrop)
        onDrop(files[0].toStdString());
}
} // namespace halvek::drums::skin
