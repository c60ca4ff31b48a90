#pragma once

#include "ui/Slider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace halvek::drums::skin
{
// A name as messages show it: longer than 36 characters, its first 17 and last 17 around "…"; in curly quotes.
juce::String quotedName(const juce::String& name);

// A groove's display text in two parts: the name before its last " - " and the detail after it, with a space put
// between leading digits and what follows them ("120bpm" becomes "120 bpm").
struct GrooveNameParts
{
    juce::String main;
    juce::String detail;
};
GrooveNameParts splitGrooveName(const juce::String& text);

// The loaded groove's name, its detail beside it in a lighter font, both centred together; the name is shortened
// in the middle where the two do not fit. Message thread only.
class GrooveName : public juce::Component
{
public:
    GrooveName(float fontSize, juce::Colour mainColour, juce::Colour detailColour);

    // Repaints only when the text changed.
    void setText(const juce::String& text);
    const juce::String& text() const { return shown; }
    // The parts as painted at the current width.
    GrooveNameParts fittedParts() const;
    const juce::Font& mainFont() const { return main; }
    const juce::Font& detailFont() const { return detail; }

    void paint(juce::Graphics& g) override;

private:
    juce::Font main, detail;
    juce::Colour mainColour, detailColour;
    juce::String shown;
};

// The groove tempo: dragged up and down (3 pixels a BPM, 30 to 300), or typed after a double-click. Message
// thread only; the typing editor is deleted through the message loop, never from its own callbacks.
class TempoBox : public Slider, public juce::KeyListener
{
public:
    TempoBox(float fontSize, juce::Colour textColour);
    ~TempoBox() override;

    // Dims the box while no groove is loaded.
    void setGrooveLoaded(bool loaded);
    // Ends typing; with commit, a number above 0 becomes the tempo (limited to 30..300, whole BPM).
    void finishTyping(bool commit);
    juce::TextEditor* typingEditor() const { return editor.get(); }
    // The number as the box shows it: whole when within 0.05 of a whole number, else with one decimal.
    static juce::String valueText(double value);

    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    using Slider::keyPressed;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;

private:
    juce::Font font;
    juce::Colour colour;
    bool grooveLoaded = true;
    std::unique_ptr<juce::TextEditor> editor;
};

// The handle from which the loaded groove is dragged out of the program; a click without a groove goes to the
// groove page instead. Message thread only.
class DragSource : public juce::Component
{
public:
    DragSource();

    std::function<void()> onDrag;
    std::function<void()> onClick;
    // Clicks count only while no groove is loaded; the cursor shows which.
    void setClickEnabled(bool enabled);
    bool clickEnabled() const { return clicking; }
    // The closed hand shown while a loaded groove can be dragged out.
    const juce::MouseCursor& draggingCursor() const { return grabbing; }

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

private:
    juce::MouseCursor grabbing;
    bool dragging = false;
    bool clicking = false;
};
} // namespace halvek::drums::skin
