#pragma once

#include "ui/ScaledSheet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace halvek::drums::skin
{
// A button of the kit page drawn from a sheet: with fewer than 6 frames off and on, with 6 or more also hovered
// and pressed. Menu buttons carry a label, the map button an unsaved-changes dot, piece menus a tint. It records
// the modifier keys of its clicks for its owner's callback; a right-button press goes to the page. Message thread
// only.
class SheetButton : public juce::Button
{
public:
    SheetButton(std::shared_ptr<ScaledSheet> sheet, int frameCount);
    ~SheetButton() override;

    // The frame drawn for the toggle state and the mouse.
    int frameIndex() const;
    // The modifier keys of the last click.
    juce::ModifierKeys clickModifiers() const { return modifiers; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    using juce::Button::clicked;
    void clicked(const juce::ModifierKeys& modifiers) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    std::shared_ptr<ScaledSheet> sheet;
    int frames = 1;
    juce::String label;
    juce::Font labelFont{10.0f};
    juce::Colour labelColour{0xffd8d8d8};
    juce::Point<int> labelOffset;
    bool dot = false;
    // Transparent: no tint. Changing it needs dropTint.
    juce::Colour tint{0x00000000};
    void dropTint()
    {
        tinted = {};
        tintedFrame = -1;
    }
    // Runs for every left click, after the modifiers are recorded.
    std::function<void()> onClickWithModifiers;

private:
    void paintTinted(juce::Graphics& g, int frame);

    juce::Image tinted;
    int tintedFrame = -1;
    juce::ModifierKeys modifiers;
    bool rightButton = false;
};
} // namespace halvek::drums::skin
