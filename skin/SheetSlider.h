#pragma once

#include "ui/ScaledSheet.h"
#include "ui/Slider.h"

#include <memory>

namespace halvek::drums::skin
{
// A knob or fader of the kit page drawn as one frame of a filmstrip. The frame follows the value through the
// element's taper: a power curve (skew), a decibel taper (power, unity, floor) or the range's own mapping.
// A right-button press goes to the page (the automation menu) and never moves the value. Message thread only.
class SheetSlider : public Slider
{
public:
    SheetSlider(SliderStyle style, std::shared_ptr<ScaledSheet> sheet, int frameCount);
    ~SheetSlider() override;

    // The value's position from 0 to 1 as the frames show it.
    double framePosition(double value);
    // The frame shown for the current value.
    int frameIndex();

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    double proportionOfLengthToValue(double proportion) override;
    double valueToProportionOfLength(double value) override;

    std::shared_ptr<ScaledSheet> sheet;
    int frames = 1;
    double power = 0;
    double unity = 1;
    double floor = 0;
    double skew = 0;
    // The frames run from the last to the first (pan controls).
    bool reversedFrames = false;

private:
    bool rightButton = false;
};

// Hands a right-button press of a skin widget to the widget's parent, in the parent's coordinates.
void forwardRightButton(juce::Component& widget, const juce::MouseEvent& e);
} // namespace halvek::drums::skin
