/*
 * Shows a slider's value as a filmstrip frame and converts between value and position through one
 * of three tapers. A positive skew comes first, then a positive power, and otherwise the range's
 * own mapping applies. framePosition serves both the frame choice and the slider's
 * value-to-position override, so proportionOfLengthToValue must stay its inverse or dragging and
 * picture drift apart.
 */
#include "skin/SheetSlider.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums::skin
{
void forwardRightButton(juce::Component& widget, const juce::MouseEvent& e)
{
    if (auto* parent = widget.getParentComponent())
        parent->mouseDown(e.getEventRelativeTo(parent));
}

SheetSlider::SheetSlider(SliderStyle style, std::shared_ptr<ScaledSheet> s, int frameCount)
    : Slider(style), sheet(std::move(s)), frames(std::max(1, frameCount))
{
}

SheetSlider::~SheetSlider() = default;

double SheetSlider::framePosition(double value)
{
    const double start = getMinimum(), end = getMaximum();
    if (skew > 0.0)
    {
        const double linear = end > start ? std::clamp((value - start) / (end - start), 0.0, 1.0) : 0.0;
        // With skew 2, a value half way along the range sits at 0.25; the inverse takes the root
        // and returns to 0.5.
        return std::pow(linear, skew);
    }
    if (power <= 0.0)
        return end > start ? Slider::valueToProportionOfLength(std::clamp(value, start, end)) : 0.0;
    // The exponential never reaches zero by itself, so the bottom of the range is pinned to
    // position 0.
    if (value <= start && floor == 0.0)
        return 0.0;
    // With power 1, unity 0.75 and floor 0, a value of 0 gives 0.75 and about -6.02 gives 0.375. A
    // floor of 1 divides by zero, which the next line turns into 0.
    const double p = (std::pow(10.0, value / (20.0 * power)) * unity - floor) / (1.0 - floor);
    return std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
}

int SheetSlider::frameIndex()
{
    double p = framePosition(getValue());
    if (reversedFrames)
        p = 1.0 - p;
    // Rounds to the nearest frame: 101 frames at 0.25 give 25, or 75 when reversed.
    return static_cast<int>(std::lround((frames - 1) * p));
}

double SheetSlider::proportionOfLengthToValue(double proportion)
{
    const double start = getMinimum(), end = getMaximum();
    if (skew > 0.0)
        return start + std::pow(std::clamp(proportion, 0.0, 1.0), 1.0 / skew) * (end - start);
    if (power > 0.0)
    {
        const double b = (1.0 - floor) * proportion + floor;
        // The logarithm has no finite value here.
        if (b <= 0.0)
            return start;
        return std::clamp(20.0 * power * std::log10(b / unity), start, end);
    }
    return Slider::proportionOfLengthToValue(proportion);
}

double SheetSlider::valueToProportionOfLength(double value)
{
    if (skew > 0.0 || power > 0.0)
        return framePosition(value);
    return Slider::valueToProportionOfLength(value);
}

void SheetSlider::paint(juce::Graphics& g)
{
    if (sheet != nullptr)
        sheet->draw(g, *this, frameIndex(), getLocalBounds().toFloat(), 1.0f, isEnabled() ? 0.0f : 0.45f);
}

void SheetSlider::mouseDown(const juce::MouseEvent& e)
{
    rightButton = e.mods.isRightButtonDown();
    if (rightButton)
    {
        forwardRightButton(*this, e);
        return;
    }
    Slider::mouseDown(e);
}

void SheetSlider::mouseDrag(const juce::MouseEvent& e)
{
    // The base slider was not told of a right-button press, so it must not see the drag either.
    if (! rightButton)
        Slider::mouseDrag(e);
}

void SheetSlider::mouseUp(const juce::MouseEvent& e)
{
    if (rightButton)
    {
        rightButton = false;
        return;
    }
    Slider::mouseUp(e);
}
} // namespace halvek::drums::skin
