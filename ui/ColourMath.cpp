/*
 * Picks readable colours by measured contrast: channels are linearised and weighted into a
 * luminance, and two luminances form a ratio. readableColour() and selectionColours() try
 * candidates in order of preference and take the first that reaches their limit. Blends work on
 * the stored sRGB channels, not on linear light.
 */
#include "ui/ColourMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace halvek::detail
{
namespace
{
double linearChannel(int c)
{
    const double s = c / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// Selection colours ask for a little more than the usual 4.5 so that rounding never leaves them short.
constexpr float selectionContrast = 4.6f;

bool passes(Rgb a, Rgb b)
{
    return contrastRatio(a, b) >= selectionContrast;
}
} // namespace

float relativeLuminance(int r, int g, int b)
{
    return (float)(0.2126 * linearChannel(r) + 0.7152 * linearChannel(g) + 0.0722 * linearChannel(b));
}

float relativeLuminance(Rgb c)
{
    return relativeLuminance(c.r, c.g, c.b);
}

float contrastRatio(float l1, float l2)
{
    return (std::max(l1, l2) + 0.05f) / (std::min(l1, l2) + 0.05f);
}

float contrastRatio(Rgb a, Rgb b)
{
    return contrastRatio(relativeLuminance(a), relativeLuminance(b));
}

Rgb mixColours(Rgb a, Rgb b, double x)
{
    // With x = 0.25, a channel of 200 mixed with 100 becomes 125. The clamp matters when x lies
    // outside 0..1.
    const auto channel = [x](int from, int to) { return std::clamp((int)std::round((from - to) * x + to), 0, 255); };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

juce::Colour mixColour(juce::Colour a, double x, juce::Colour b)
{
    return mixColours(Rgb::of(a), Rgb::of(b), x).colour();
}

juce::Colour readableColour(juce::Colour colour, juce::Colour background)
{
    const auto bg = Rgb::of(background);
    if (contrastRatio(Rgb::of(colour), bg) >= 4.5f)
        return colour;
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    return contrastRatio(bg, black) >= contrastRatio(bg, white) ? juce::Colours::black : juce::Colours::white;
}

std::pair<Rgb, Rgb> selectionColours(Rgb surface, Rgb accent, Rgb text, Rgb background)
{
    // The text has to pass on the highlight and also on the highlight mixed half with the surface.
    const auto midpoint = mixColours(accent, surface, 0.5);
    for (const Rgb t : std::array<Rgb, 5>{text, surface, background, Rgb{0, 0, 0}, Rgb{255, 255, 255}})
        if (passes(accent, t) && passes(midpoint, t))
            return {accent, t};

    // Black and white can both end just under 4.6 on the accent. The accent's share then falls
    // from 50 % in steps of 1 %, so the strongest tint that passes wins.
    for (int n = 50; n >= 1; --n)
    {
        const auto blended = mixColours(accent, surface, n / 100.0);
        if (passes(blended, text) && passes(mixColours(blended, surface, 0.5), text))
            return {blended, text};
    }
    return {surface, text};
}
} // namespace halvek::detail
