#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace halvek
{
// The base of the editor's slider-like controls. Keeps juce::Slider's value model, text box and notifications
// and changes the feel: a drag moves the value by dragGain of the range per track length whatever the
// track's pixel size, a fine-adjust modifier slows it, a press on the track away from the thumb jumps there,
// Alt-click resets, arrow keys step, and the whole control can run backwards. Its look draws reversed and
// origin. Message thread only.
class Slider : public juce::Slider
{
public:
    explicit Slider(SliderStyle style = LinearHorizontal, TextEntryBoxPosition textBox = NoTextBox);

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    bool keyPressed(const juce::KeyPress&) override;

    // The thumb's travel in component pixels (start, end): left to right, or bottom to top for vertical styles.
    virtual std::pair<float, float> trackRange();
    // Jumps the value to a press on the track farther than grabTolerance from the thumb.
    void beginRelativeDrag(const juce::MouseEvent&);

    // Speed factor while the fine-adjust modifier is held.
    float fineFactor = 0.25f;
    // Pixels from the thumb within which a press does not jump; 0 or less: presses never jump.
    float grabTolerance = 0.0f;
    // Track length in pixels for the drag speed; 0 or less: the slider bounds of the look's layout.
    float trackLength = 0.0f;
    // Share of the range that dragging along one track length covers.
    float dragGain = 0.6f;
    // Proportion where a rotary fill starts; below 0: the fill starts at the start of the arc.
    float origin = -1.0f;
    // Mirrors the value direction and the fill.
    bool reversed = false;

private:
    bool linearTrack() const;

    bool ignoringPress = false;    // the press is ignored: Ctrl with a Windows key
    bool altPressed = false;       // the press was an Alt-click reset
    juce::Point<float> virtualPos; // the position handed to juce::Slider's drag handling
    juce::Point<float> lastPos;    // the real pointer position of the last event
};

namespace detail
{
// Whether the fine-adjust modifier is held: Ctrl without a Windows key, or, without Ctrl, Shift or a
// Windows key.
bool fineAdjustHeld(juce::ModifierKeys modifiers);
} // namespace detail
} // namespace halvek
