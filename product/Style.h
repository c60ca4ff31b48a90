#pragma once

#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The product's own look beyond its colours: its typefaces, its external-link icon, and the dialog look every
// dialog takes once the product editor has installed it. Message thread only, except font (any thread).
namespace tavu::style
{
// The product font at a height: medium weight when bold, else regular.
juce::Font font(float height, bool bold);

// The product's external-link icon, in the unit square (y downwards), for stroking.
juce::Path iconPath();

// The theme the product editor's look wears: the embedded palette, with the external-link icon that marks the
// menu rows leading to a web page.
halvek::Theme editorTheme();

// Fills the process-wide dialog look with the product's metrics, fonts, colours, button and card. Only the
// first call in a process changes anything: a later editor leaves the look as the first one set it.
void installDialogLook();

// The product's dialog button: a dark rounded button outlined in the accent (default button), in red
// (destructive) or in grey, with light text and, with linkGlyph, the link icon after it.
class DialogButton : public juce::Button
{
public:
    explicit DialogButton(const juce::String& label);

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    bool primary = false;
    bool destructive = false;
    bool linkGlyph = false;
};
} // namespace tavu::style
