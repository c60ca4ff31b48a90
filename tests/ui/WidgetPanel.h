#pragma once

#include "ui/LookAndFeel.h"
#include "ui/Slider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace halvek::test
{
// A panel of the kit's widgets as a screen shows them: a button, a disabled button, a fader, a rotary knob, a
// zoned meter and a label, themed with the product palette and laid out at a UI scale. Shared by the
// headless drawing checks and the real-window check.
class WidgetPanel : public juce::Component
{
public:
    // A horizontal meter that draws its ground and a full, zoned bar through the look.
    class Meter : public juce::Component
    {
    public:
        void paint(juce::Graphics& g) override
        {
            if (auto* meterLook = dynamic_cast<LookAndFeel*>(&getLookAndFeel()))
            {
                const auto area = getLocalBounds().toFloat();
                meterLook->drawMeterGround(g, area, false);
                meterLook->drawMeterBar(g, area, level, zones, false);
            }
        }
        float level = 1.0f;
        MeterZones zones{1, 0.6f, 0.9f};
    };

    // Widget places at scale 1, in panel pixels.
    static constexpr int width = 320, height = 200;
    static juce::Rectangle<int> playPlace() { return {16, 16, 96, 28}; }
    static juce::Rectangle<int> offPlace() { return {128, 16, 96, 28}; }
    static juce::Rectangle<int> faderPlace() { return {16, 60, 200, 24}; }
    static juce::Rectangle<int> knobPlace() { return {232, 16, 72, 72}; }
    static juce::Rectangle<int> meterPlace() { return {16, 104, 200, 12}; }
    static juce::Rectangle<int> labelPlace() { return {16, 132, 200, 24}; }

    explicit WidgetPanel(float uiScale) : scale(uiScale), look(uiScale)
    {
        look.setTheme(themeFromPalette(embeddedPaletteText()));
        setLookAndFeel(&look);
        setOpaque(true);

        play.setButtonText("Play");
        off.setButtonText("Stop");
        off.setEnabled(false);
        fader.setRange(0.0, 1.0);
        fader.setValue(0.5, juce::dontSendNotification);
        knob.setRange(0.0, 1.0);
        knob.setValue(0.8, juce::dontSendNotification);
        label.setText("Tempo 120 BPM", juce::dontSendNotification);
        for (auto* c : widgets())
            addAndMakeVisible(c);
        setSize(juce::roundToInt(width * scale), juce::roundToInt(height * scale));
    }

    ~WidgetPanel() override { setLookAndFeel(nullptr); }

    void paint(juce::Graphics& g) override { g.fillAll(findColour(juce::ResizableWindow::backgroundColourId)); }

    void resized() override
    {
        const std::array<juce::Rectangle<int>, 6> places{playPlace(), offPlace(),   faderPlace(),
                                                         knobPlace(), meterPlace(), labelPlace()};
        const auto all = widgets();
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i]->setBounds(places[i] * scale);
    }

    std::array<juce::Component*, 6> widgets() { return {&play, &off, &fader, &knob, &meter, &label}; }

    // A point in the middle of the knob's value arc (a quarter of its travel), in panel pixels.
    juce::Point<float> knobArcPoint() const
    {
        const auto area = knob.getBounds().toFloat().reduced(4.0f);
        const float radius = std::min(area.getWidth(), area.getHeight()) / 2.0f;
        const float arc = radius - std::max(2.0f, 0.12f * radius) / 2.0f;
        const auto params = knob.getRotaryParameters();
        const float angle = params.startAngleRadians + 0.25f * (params.endAngleRadians - params.startAngleRadians);
        return area.getCentre().getPointOnCircumference(arc, angle);
    }

    // Points in the middle of the meter's three zones, in panel pixels.
    std::array<juce::Point<float>, 3> meterZonePoints() const
    {
        const auto m = meter.getBounds().toFloat();
        const auto at = [&m](float proportion)
        { return juce::Point<float>(m.getX() + proportion * m.getWidth(), m.getCentreY()); };
        return {at(0.3f), at(0.75f), at(0.95f)};
    }

    float scale;
    LookAndFeel look;
    juce::TextButton play, off;
    Slider fader{juce::Slider::LinearHorizontal};
    Slider knob{juce::Slider::RotaryHorizontalVerticalDrag};
    Meter meter;
    juce::Label label;
};
} // namespace halvek::test
