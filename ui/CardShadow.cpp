/*
 * Rasterises a card's drop shadow at a quarter of the surface's scale, so the blur runs over about
 * a sixteenth of the pixels.
 */
#include "ui/CardShadow.h"

#include <algorithm>

namespace halvek
{
juce::Image renderCardShadow(juce::Point<int> surfaceSize, juce::Rectangle<int> card, float cornerRadius)
{
    const int w = std::max(1, juce::roundToInt(static_cast<float>(surfaceSize.x) * 0.25f));
    const int h = std::max(1, juce::roundToInt(static_cast<float>(surfaceSize.y) * 0.25f));
    juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    // A surface 1000 wide gives q = 0.25, a blur radius of 9 and a drop of 3, which are 36 and 12
    // once stretched back.
    const float q = static_cast<float>(surfaceSize.x) / 1000.0f * 0.25f;
    juce::Path shape;
    shape.addRoundedRectangle(card.toFloat() * 0.25f, cornerRadius * 0.25f);
    juce::Graphics g(image);
    juce::DropShadow(juce::Colours::black.withAlpha(0.8f), std::max(1, juce::roundToInt(36.0f * q)),
                     {0, juce::roundToInt(12.0f * q)})
        .drawForPath(g, shape);
    return image;
}
} // namespace halvek
