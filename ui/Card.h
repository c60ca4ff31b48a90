#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek
{
// Paints the rounded card behind a dialog or panel over the component's bounds, its edges on whole pixels:
// filled with fill fading from 60 % opacity at the top-right corner to 22 % at the bottom-left one, and outlined
// one physical pixel thick in a faint shade of outline. Message thread.
void paintCard(juce::Graphics& g, juce::Component& component, juce::Colour fill, juce::Colour outline);

// The close button of dialogs and cards: an X glyph on a soft square that shows under the mouse. It never takes
// the keyboard focus. Message thread only.
class GlyphCloseButton : public juce::Button
{
public:
    GlyphCloseButton();

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    // The colour of the glyph and its hover square.
    juce::Colour glyphColour = juce::Colours::white;
};
} // namespace halvek
