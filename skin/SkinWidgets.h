#pragma once

#include "ui/ScaledSheet.h"
#include "ui/Slider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The small widgets of the kit page: pictures, hit areas, text buttons and boxes, labels, bitmap texts, bar meters,
// pills, spinners, veils and drop zones. Each paints from the values its owner sets. Message thread only.
namespace halvek::drums::skin
{
// One frame of a sheet, or a blend from one frame to another.
class SheetPicture : public juce::Component
{
public:
    explicit SheetPicture(std::shared_ptr<ScaledSheet> sheet);
    ~SheetPicture() override;
    // Shows a frame and ends a blend; repaints only on change.
    void setFrame(int frame);
    // Shows `to` over `from` at `amount` opacity; `to` stays the frame shown afterwards.
    void setBlend(int from, int to, float amount);
    int frame() const { return shown; }
    void paint(juce::Graphics& g) override;

    std::shared_ptr<ScaledSheet> sheet;

private:
    int shown = 0;
    int blendFrom = 0;
    int blendTo = -1;
    float blendAmount = 1.0f;
};

// An invisible click area, round when it is an ellipse; a right-button press goes to the page.
class Hitbox : public juce::Component
{
public:
    Hitbox();
    ~Hitbox() override;
    void mouseDown(const juce::MouseEvent& e) override;
    bool hitTest(int x, int y) override;

    bool ellipse = false;
    std::function<void()> onClick;
};

// A plain text button: the text when off, the on-text when on.
class TextToggle : public juce::Button
{
public:
    TextToggle(juce::String text, juce::String textOn, juce::Font font, juce::Colour colour);
    ~TextToggle() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::String text, textOn;
    juce::Font font;
    juce::Colour colour;
};

// A number in a box that is dragged up and down.
class ValueBox : public Slider
{
public:
    ValueBox(juce::Font font, juce::Colour colour, int decimals);
    ~ValueBox() override;
    // The value as the box writes it: the text function's answer when one is set, else the number.
    juce::String shownText() const;
    void paint(juce::Graphics& g) override;

private:
    juce::Font font;
    juce::Colour colour;
    int decimals;
};

class TextLabel : public juce::Component
{
public:
    TextLabel(juce::Font font, juce::Colour colour);
    ~TextLabel() override;
    // Repaints only on change.
    void setText(const juce::String& text);
    const juce::String& text() const { return shown; }
    void paint(juce::Graphics& g) override;

private:
    juce::Font font;
    juce::Colour colour;
    juce::String shown;
};

// A text drawn with the glyphs of a bitmap font: row 0 marks the glyph edges in red, glyph c spans from edge c to
// edge c + 1, and the glyphs stand below a marker band as high as the skin scale.
class BitmapText : public juce::Component
{
public:
    BitmapText(juce::Image fontImage, int skinScale);
    ~BitmapText() override;
    void setText(const juce::String& text);
    const std::vector<int>& edges() const { return glyphEdges; }
    void paint(juce::Graphics& g) override;

    juce::String placeholder;

private:
    juce::Image font;
    int scale = 1;
    std::vector<int> glyphEdges;
    juce::String shown;
};

// A level bar, mono or stereo, vertical or horizontal; levels and peaks are in pixels.
class BarMeter : public juce::Component
{
public:
    explicit BarMeter(juce::Colour colour);
    ~BarMeter() override;
    void paint(juce::Graphics& g) override;
    // Bar lengths in pixels (second -1: mono) at a time in ms. With a peak hold each bar's marker jumps up to its
    // bar, stays for the hold and then falls 60 pixels a second, never below the bar. Repaints only on change.
    void setLevels(float first, float second, double nowMs);

    juce::Colour colour;
    juce::Colour ladder{0x00000000};
    double peakHoldMs = 0;
    bool horizontal = false;
    bool fromRight = false;
    float level = 0, peak = 0;
    float secondLevel = -1, secondPeak = 0; // -1: mono

private:
    void paintBar(juce::Graphics& g, int x, int w, float level, float peak) const;
    void follow(float& marker, double& holdStart, float length, double nowMs) const;

    double holdStarts[2] = {0, 0};
    double lastUpdate = 0;
};

// A rounded label with an outline, such as "Not downloaded".
class Pill : public juce::Component
{
public:
    Pill(juce::String text, juce::Colour outline);
    ~Pill() override;
    void paint(juce::Graphics& g) override;
    // The size the text needs: its width plus 16 by the font's height plus 6.
    static juce::Point<int> sizeFor(const juce::String& text);

private:
    juce::String text;
    juce::Colour outline;
};

// A turning arc on a dark disc while something loads.
class Spinner : public juce::Component
{
public:
    Spinner();
    ~Spinner() override;
    void paint(juce::Graphics& g) override;
    // Twelve steps a turn, a turn a second; repaints a visible spinner when its step changes.
    void advance(double nowMs);

    float phase = 0; // 0 .. 1
};

// A plain fill over an area.
class Veil : public juce::Component
{
public:
    explicit Veil(juce::Colour colour);
    ~Veil() override;
    void paint(juce::Graphics& g) override;

private:
    juce::Colour colour;
};

// Where a user's own sample is dropped: its waveform, name and playhead over the empty or loaded sheet.
class DropZone : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    DropZone(std::shared_ptr<ScaledSheet> emptySheet, std::shared_ptr<ScaledSheet> loadedSheet,
             juce::Colour waveformColour, juce::Colour markerColour, juce::Point<int> labelPosition, juce::Font font,
             juce::Colour labelColour);
    ~DropZone() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    std::vector<float> peaks;
    juce::String name;
    double playhead = -1;
    std::function<void()> onClick;
    std::function<void(const std::string& path)> onDrop;

private:
    std::shared_ptr<ScaledSheet> empty, loaded;
    juce::Colour waveform, marker;
    juce::Point<int> labelAt;
    juce::Font font;
    juce::Colour labelColour;
};
} // namespace halvek::drums::skin
