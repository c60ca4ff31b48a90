#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek
{
// A button that lets a host see control-clicks made with a Windows key held: such a press, its drags and its
// release never reach the button. Message thread only.
class Button : public juce::Button
{
public:
    using juce::Button::Button;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

private:
    bool ignoringPress = false;
};

// A button drawn as an open chevron pointing one way. Message thread only.
class DirectionButton : public Button
{
public:
    enum Direction
    {
        left = 0,
        right = 1,
        up = 2,
        down = 3
    };

    explicit DirectionButton(const juce::String& name = {}) : Button(name) {}

    int direction() const { return pointing; }
    // Repaints when the direction changes.
    void setDirection(int direction);

    void paintButton(juce::Graphics&, bool highlighted, bool pressed) override;

private:
    int pointing = right;
};
} // namespace halvek
