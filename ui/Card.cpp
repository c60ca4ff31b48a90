#include "ui/Card.h"

#include <algorithm>

namespace halvek
{
void paintCard(juce::Graphics& g, juce::Component& component, juce::Colour fill, juce::Colour outline)
{
    const float px = 1.0f / std::max(0.1f, juce::Component::getApproximateScaleFactorForComponent(&component));

    // The card's edges land on whole pixels of the screen, whatever the component's position and transform.
    const auto bounds = component.getLocalBounds().toFloat();
    const auto snap = [&](juce::Point<float> local)
    {
        const auto global = component.localPointToGlobal(local);
        return component.getLocalPoint(
            nullptr, juce::Point<float>((float)juce::roundToInt(global.x), (float)juce::roundToInt(global.y)));
    };
    const auto r = juce::Rectangle<float>(snap(bounds.getTopLeft()), snap(bounds.getBottomRight()));
    const auto card = r.reduced(std::min(px, r.getWidth() / 2.0f), std::min(px, r.getHeight() / 2.0f));

    // The card is filled with its colour as it is, so nothing behind it shows through its rows; the outline fades
    // from the top-right corner to the bottom-left one.
    g.setColour(fill);
    g.fillRoundedRectangle(card, 14.0f);
    g.setGradientFill(juce::ColourGradient(outline.withAlpha(0.6f), card.getTopRight(), outline.withAlpha(0.22f),
                                           card.getBottomLeft(), false));
    g.drawRoundedRectangle(card, 14.0f, 2.0f * px);
}

GlyphCloseButton::GlyphCloseButton() : juce::Button("Close")
{
    setWantsKeyboardFocus(false);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void GlyphCloseButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const float side = std::min(bounds.getWidth(), bounds.getHeight());
    const auto square = juce::Rectangle<float>(side, side).withCentre(bounds.getCentre());
    if (highlighted || down)
    {
        g.setColour(glyphColour.withAlpha(down ? 0.2f : 0.14f));
        g.fillRoundedRectangle(square, side * 0.25f);
    }

    const auto cross = juce::Rectangle<float>(side * 0.28f, side * 0.28f).withCentre(bounds.getCentre());
    juce::Path glyph;
    glyph.startNewSubPath(cross.getTopLeft());
    glyph.lineTo(cross.getBottomRight());
    glyph.startNewSubPath(cross.getTopRight());
    glyph.lineTo(cross.getBottomLeft());
    g.setColour(glyphColour.withAlpha(highlighted || down ? 1.0f : 0.62f));
    g.strokePath(glyph,
                 juce::PathStrokeType(side * 0.0625f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace halvek
