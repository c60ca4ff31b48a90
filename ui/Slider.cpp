/*
 * Turns pointer and key events into value changes by feeding juce::Slider an invented pointer
 * position. mouseDown sorts a press into ignored, reset or drag and leaves the answer in
 * ignoringPress and altPressed, which mouseDrag and mouseUp obey. During a drag each real movement
 * is scaled and added to virtualPos, and the base class turns that position into a value. Keys
 * skip this path and set the value directly.
 */
#include "ui/Slider.h"

#include "platform/WindowsKeys.h"

#include <algorithm>
#include <cmath>

namespace halvek
{
namespace detail
{
// Ctrl is tested first and settles the answer: Ctrl+Shift is fine, Ctrl+Windows+Shift is not.
bool fineAdjustHeld(juce::ModifierKeys modifiers)
{
    const bool windowsKey = platform::windowsKeyDown();
    if (modifiers.isCtrlDown())
        return ! windowsKey;
    return windowsKey || modifiers.isShiftDown();
}
} // namespace detail

Slider::Slider(SliderStyle style, TextEntryBoxPosition textBox) : juce::Slider(style, textBox)
{
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(false);
    setSliderSnapsToMousePosition(false);
    // The false stops modifier keys from swapping the base class into velocity mode, so Ctrl stays
    // free for the fine adjustment.
    setVelocityModeParameters(
        1.0, 1, 0.0, false,
        juce::ModifierKeys::Flags(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier));
    // Virtual pixels for the full range; mouseDrag and beginRelativeDrag read it back for their
    // conversions.
    setMouseDragSensitivity(350);
}

bool Slider::linearTrack() const
{
    const auto style = getSliderStyle();
    return style == LinearHorizontal || style == LinearVertical;
}

void Slider::mouseDown(const juce::MouseEvent& e)
{
    const auto mods = e.mods;
    const bool windowsKey = platform::windowsKeyDown();
    if (mods.isCtrlDown() && windowsKey)
    {
        ignoringPress = true;
        return;
    }
    ignoringPress = false;

    if (mods.isAltDown() && ! mods.isCtrlDown() && ! windowsKey && ! mods.isShiftDown())
    {
        altPressed = true;
        // The base class's double-click handling restores the double-click return value when one
        // is set.
        juce::Slider::mouseDoubleClick(e);
        return;
    }
    altPressed = false;

    virtualPos = e.position;
    lastPos = linearTrack() ? e.position : e.getPosition().toFloat();
    juce::Slider::mouseDown(e);
    // Must follow the base mouseDown, which records the start point and value that the jump is
    // measured from.
    beginRelativeDrag(e);
}

void Slider::beginRelativeDrag(const juce::MouseEvent& e)
{
    if (grabTolerance <= 0.0f || ! linearTrack())
        return;
    const auto [start, end] = trackRange();
    if (start == end)
        return;

    const bool horizontal = isHorizontal();
    const double p = valueToProportionOfLength(getValue());
    const float pointer = (float)(horizontal ? e.x : e.y);
    const float thumb = start + (end - start) * (float)(reversed ? 1.0 - p : p);
    if (std::abs(pointer - thumb) <= grabTolerance)
        return;

    double q = std::clamp((double)(pointer - start) / (double)(end - start), 0.0, 1.0);
    if (reversed)
        q = 1.0 - q;
    // On a track from 0 to 200 with the thumb at 50, a press at 150 gives q - p = 0.5, so 175
    // virtual pixels of 350, half the range.
    const float delta = (float)(getMouseDragSensitivity() * (q - p));
    if (horizontal)
        virtualPos.x += delta;
    else
        virtualPos.y -= delta;
    juce::Slider::mouseDrag(e.withNewPosition(virtualPos));
}

void Slider::mouseDrag(const juce::MouseEvent& e)
{
    if (ignoringPress || altPressed)
        return;

    const float fine = detail::fineAdjustHeld(e.mods) ? fineFactor : 1.0f;
    const float direction = reversed ? -1.0f : 1.0f;
    float gain = 1.0f;
    if (isBar())
        gain = dragGain;
    else if (linearTrack())
    {
        float length = trackLength;
        if (length <= 0.0f)
        {
            const auto bounds = getLookAndFeel().getSliderLayout(*this).sliderBounds;
            length = (float)(isHorizontal() ? bounds.getWidth() : bounds.getHeight());
        }
        // For a 200 pixel track the gain is 350 * 0.6 / 200 = 1.05, so 200 real pixels become 210
        // virtual ones, 0.6 of the range.
        gain = (float)getMouseDragSensitivity() * dragGain / std::max(length, 1.0f);
    }
    const float speed = direction * fine * gain;

    const auto current = linearTrack() ? e.position : e.getPosition().toFloat();
    // Scaling each increment, not the whole distance, keeps the value from jumping when the fine
    // modifier changes during a drag.
    virtualPos += (current - lastPos) * speed;
    lastPos = current;
    juce::Slider::mouseDrag(e.withNewPosition(virtualPos));
}

void Slider::mouseUp(const juce::MouseEvent& e)
{
    // The base class saw no mouseDown for this press, so it gets no mouseUp either.
    if (altPressed)
    {
        altPressed = false;
        return;
    }
    if (ignoringPress)
    {
        ignoringPress = false;
        return;
    }
    juce::Slider::mouseUp(e);
}

bool Slider::keyPressed(const juce::KeyPress& key)
{
    if (! isEnabled())
        return false;

    const auto range = getRange();
    // Without an interval a step is a hundredth of the range: 0.1 for 0 to 10, or 0.01 with fine
    // adjust.
    double step = getInterval() > 0.0 ? getInterval() : range.getLength() * 0.01;
    if (detail::fineAdjustHeld(key.getModifiers()))
        step *= 0.1;

    const auto code = key.getKeyCode();
    double value = getValue();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        value += step;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        value -= step;
    else if (code == juce::KeyPress::homeKey)
        value = getMinimum();
    else if (code == juce::KeyPress::endKey)
        value = getMaximum();
    else
        return false;

    setValue(range.clipValue(value), juce::sendNotificationSync);
    return true;
}

std::pair<float, float> Slider::trackRange()
{
    const auto bounds = getLookAndFeel().getSliderLayout(*this).sliderBounds.toFloat();
    if (isHorizontal())
        return {bounds.getX(), bounds.getRight()};
    // Start is the larger y here, so proportions grow upwards.
    return {bounds.getBottom(), bounds.getY()};
}
} // namespace halvek
