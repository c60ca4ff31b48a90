#pragma once

#include <juce_graphics/juce_graphics.h>

#include <utility>

// Colour arithmetic that keeps text readable on coloured backgrounds. Pure functions, safe on any thread.
namespace halvek::detail
{
// A colour as three channels of 0..255, without alpha.
struct Rgb
{
    int r = 0, g = 0, b = 0;

    static Rgb of(juce::Colour c) { return {c.getRed(), c.getGreen(), c.getBlue()}; }
    juce::Colour colour() const { return juce::Colour((juce::uint8)r, (juce::uint8)g, (juce::uint8)b); }
    bool operator==(const Rgb&) const = default;
};

// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
float relativeLuminance(int r, int g, int b);
float relativeLuminance(Rgb c);
// Contrast ratio of two luminances, 1 to 21.
float contrastRatio(float l1, float l2);
float contrastRatio(Rgb a, Rgb b);

// Per channel round((a - b) * x + b), clamped to 0..255: x = 1 gives a, x = 0 gives b.
Rgb mixColours(Rgb a, Rgb b, double x);
// The same blend written with the proportion between the colours; the result is opaque.
juce::Colour mixColour(juce::Colour a, double x, juce::Colour b);

// The colour itself when its contrast with the background is at least 4.5, else black or white,
// whichever contrasts more with the background (black on a tie).
juce::Colour readableColour(juce::Colour colour, juce::Colour background);

// A selection highlight and the text drawn on it that both stand out from the surface: the accent with the
// first of text, surface, background, black and white that passes against it, else the accent blended
// towards the surface until the text passes, else the surface with the text. First: the highlight; second:
// its text.
std::pair<Rgb, Rgb> selectionColours(Rgb surface, Rgb accent, Rgb text, Rgb background);
} // namespace halvek::detail
