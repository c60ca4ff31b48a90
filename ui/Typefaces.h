#pragma once

#include <juce_graphics/juce_graphics.h>

namespace halvek
{
// The editor's shared typefaces, made from the embedded font data on first use and kept until the process
// ends. Safe to call from any thread (the first call builds the typeface under the static guard).
juce::Typeface::Ptr regularTypeface();
juce::Typeface::Ptr mediumTypeface();
juce::Typeface::Ptr semiboldTypeface();

// The editor's text font by kind: 1 and 2 medium, 3 semibold, any other regular. size is the cap size the
// design gives (the font is size / 0.82 high); tracking is extra space between letters in pixels.
juce::Font uiFont(int kind, float size, float tracking);

// The typeface at height size, with tracking pixels of extra space between letters (a kerning factor of
// tracking / size).
juce::Font trackedFont(const juce::Typeface::Ptr& typeface, float size, float tracking);
} // namespace halvek
