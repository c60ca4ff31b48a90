#pragma once

#include <juce_graphics/juce_graphics.h>

namespace halvek
{
// The soft shadow of a rounded card at a quarter of its surface's size (each side at least 1 pixel), for drawing
// stretched over the whole surface: black at 0.8 alpha around the card's shape scaled by 0.25, blurred by
// max(1, round(36 q)) and dropped by round(12 q), q being a quarter of the surface's width in thousandths. The
// card itself is not drawn. A transparent ARGB software image; pure, safe on any thread.
juce::Image renderCardShadow(juce::Point<int> surfaceSize, juce::Rectangle<int> card, float cornerRadius);
} // namespace halvek
