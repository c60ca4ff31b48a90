#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>

namespace halvek
{
// The single character U+2026 that stands for shortened text. Safe on any thread.
const juce::String& ellipsis();

// The text when it fits maxWidth (pixels) in the font; otherwise its start and end around an ellipsis, with
// no white space next to the ellipsis, as long as fits; the ellipsis alone when nothing does.
juce::String fitText(const juce::String& text, const juce::Font& font, float maxWidth);

// Glyph outlines drawn in place of a font's own for some code points. The table is process-wide and
// read-only; nothing registers outlines in it yet, so it is empty.
const std::map<juce::juce_wchar, juce::Path>& glyphMap();
// True when a code point of the text has an outline in glyphMap().
bool hasGlyphs(const juce::String& text);
} // namespace halvek
