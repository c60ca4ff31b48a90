/*
 * Draws a button from the frames of a sheet and keeps right-button presses away from the button
 * logic. A paint picks the frame from the toggle and mouse state, then either draws sheet, dot and
 * label directly or, with a tint set, shows a recoloured copy cached at physical pixel size. A
 * left click stores its modifier keys before the owner's callback runs.
 */
#include "skin/SheetButton.h"

#include "skin/SheetSlider.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums::skin
{
SheetButton::SheetButton(std::shared_ptr<ScaledSheet> s, int frameCount)
    : juce::Button({}), sheet(std::move(s)), frames(std::max(1, frameCount))
{
}

SheetButton::~SheetButton() = default;

int SheetButton::frameIndex() const
{
    // With 6 or more frames they lie in pairs of off and on: 0 and 1 idle, 2 and 3 hovered, 4 and
    // 5 pressed. A toggled, hovered button therefore shows frame 3. A single frame has no on
    // state.
    const int on = getToggleState() && frames > 1 ? 1 : 0;
    if (frames < 6)
        return on;
    if (getState() == buttonDown)
        return 4 + on;
    if (getState() == buttonOver)
        return 2 + on;
    return on;
}

void SheetButton::mouseDown(const juce::MouseEvent& e)
{
    // Remembered until the release, so that mouseUp can swallow it: juce::Button never saw this
    // press.
    rightButton = e.mods.isRightButtonDown();
    if (rightButton)
    {
        forwardRightButton(*this, e);
        return;
    }
    juce::Button::mouseDown(e);
}

void SheetButton::mouseUp(const juce::MouseEvent& e)
{
    if (rightButton)
    {
        rightButton = false;
        return;
    }
    juce::Button::mouseUp(e);
}

void SheetButton::clicked(const juce::ModifierKeys& mods)
{
    modifiers = mods;
    if (onClickWithModifiers)
        onClickWithModifiers();
}

void SheetButton::paintButton(juce::Graphics& g, bool, bool)
{
    const int frame = frameIndex();
    // A tinted button shows its sheet alone; the dot and label below are skipped.
    if (! tint.isTransparent())
    {
        paintTinted(g, frame);
        return;
    }
    if (sheet != nullptr)
        sheet->draw(g, *this, frame, getLocalBounds().toFloat(), 1.0f, 0.0f);
    const float h = static_cast<float>(getHeight());
    if (dot)
    {
        const float d = std::max(h * 0.3f, 4.0f);
        // For a 100 by 20 button, d is 6 and the dot starts at x = 71, y = 7.
        const float x = static_cast<float>(getWidth()) - h - d - d * 0.5f, y = h * 0.5f - d * 0.5f, halo = d * 0.35f;
        g.setColour(juce::Colour(0x55e8a33c));
        g.fillEllipse(x - halo, y - halo, d + 2 * halo, d + 2 * halo);
        g.setColour(juce::Colour(0xffe8a33c));
        g.fillEllipse(x, y, d, d);
    }
    if (label.isNotEmpty())
    {
        const int inset = juce::roundToInt(h * 0.12f), reserve = juce::roundToInt(h * 0.85f);
        const int before = getWidth() - inset;
        // At 100 by 20 the inset is 2 and the reserve 17, leaving 81 for the text, or 71 with the
        // dot.
        int width = before < 1 ? 0 : before - reserve;
        if (dot)
            width -= getHeight() / 2;
        g.setColour(labelColour);
        g.setFont(labelFont);
        g.drawFittedText(label, inset + labelOffset.x, labelOffset.y, std::max(0, width), getHeight(),
                         juce::Justification::centred, 1, 0.6f);
    }
}

void SheetButton::paintTinted(juce::Graphics& g, int frame)
{
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int w = std::max(1, juce::roundToInt(static_cast<float>(getWidth()) * s)),
              h = std::max(1, juce::roundToInt(static_cast<float>(getHeight()) * s));
    // The tint is not part of this check, which is why a new tint shows only after dropTint.
    if (! tinted.isValid() || tinted.getWidth() != w || tinted.getHeight() != h || tintedFrame != frame)
    {
        tinted = juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        tintedFrame = frame;
        if (sheet != nullptr)
        {
            juce::Graphics ig(tinted);
            ig.addTransform(juce::AffineTransform::scale(s));
            // The drawing is kept in the cache, so it has to be complete when draw returns; the
            // sheet is switched back straight afterwards.
            sheet->setSynchronousRender(true);
            sheet->draw(ig, *this, frame, getLocalBounds().toFloat(), 1.0f, 0.0f);
            sheet->setSynchronousRender(false);
        }
        juce::Image::BitmapData pixels(tinted, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto c = pixels.getPixelColour(x, y);
                // Only the brighter half of the range takes the tint: a brightest channel of 127
                // or less stays as it is, 191 blends about half way and 255 fully. Scaling the
                // tint by the pixel's own alpha keeps soft edges soft.
                const float amount = (std::max({c.getRed(), c.getGreen(), c.getBlue()}) / 255.0f - 0.5f) * 2.0f;
                if (amount > 0.0f)
                    pixels.setPixelColour(
                        x, y, c.interpolatedWith(tint.withMultipliedAlpha(c.getFloatAlpha()), std::min(amount, 1.0f)));
            }
    }
    g.drawImage(tinted, getLocalBounds().toFloat());
}
} // namespace halvek::drums::skin
