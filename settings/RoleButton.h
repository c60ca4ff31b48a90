#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek
{
// The tinted button in a settings card's footer: a soft rounded background and centred text, both in the tint.
// The card sets its text, action and colours; the button only paints. Message thread only.
class RoleButton : public juce::Button
{
public:
    explicit RoleButton(int role = 2);

    void paintButton(juce::Graphics& g, bool over, bool down) override;

    int role = 2;
    // Colour of background and text; transparent until the card styles the button.
    juce::Colour tint{0x00000000};
    juce::Font headingFont;
    // Kept for looks that fill the button; the tinted look does not use them.
    juce::Colour fill, second, text, contrastingText;
    juce::Font regularFont;
};
} // namespace halvek
