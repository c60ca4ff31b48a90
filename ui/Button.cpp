/*
 * Extends JUCE's button with a press that can be ignored as a whole, and draws a button with a
 * chevron. mouseDown decides once whether the press counts, and mouseDrag and mouseUp follow that
 * decision even if the keys are released midway. DirectionButton keeps the direction it points in
 * and repaints when that changes.
 */
#include "ui/Button.h"

#include "platform/WindowsKeys.h"

#include <algorithm>

namespace halvek
{
void Button::mouseDown(const juce::MouseEvent& e)
{
    // Ctrl with a Windows key is the host's gesture (for instance to show a control's automation).
    ignoringPress = e.mods.isCtrlDown() && platform::windowsKeyDown();
    if (! ignoringPress)
        juce::Button::mouseDown(e);
}

void Button::mouseDrag(const juce::MouseEvent& e)
{
    // The base class never saw this press begin, so it must not see it move either.
    if (! ignoringPress)
        juce::Button::mouseDrag(e);
}

void Button::mouseUp(const juce::MouseEvent& e)
{
    // Ends the ignored press without telling the base class, so no click results from it.
    if (ignoringPress)
    {
        ignoringPress = false;
        return;
    }
    juce::Button::mouseUp(e);
}

void DirectionButton::setDirection(int direction)
{
    if (direction == pointing)
        return;
    pointing = direction;
    repaint();
}

void DirectionButton::paintButton(juce::Graphics& g, bool highlighted, bool pressed)
{
    const bool vertical = pointing == up || pointing == down;
    const auto bounds = getLocalBounds().toFloat();
    // The wider inset lies along the pointing axis. On a 24 by 24 button a sideways chevron spans
    // 9.6 by 11.52.
    const float insetX = bounds.getWidth() * (vertical ? 0.26f : 0.30f);
    const float insetY = bounds.getHeight() * (vertical ? 0.30f : 0.26f);
    const auto area =
        bounds.reduced(std::min(insetX, bounds.getWidth() / 2.0f), std::min(insetY, bounds.getHeight() / 2.0f));
    const float r = area.getWidth() / 2.0f;
    // Half the height. An up or down chevron is flattened: on that same button r is 5.76 and h
    // 2.88, so it spans 11.52 by 5.76.
    const float h = vertical ? std::min(r, area.getHeight()) / 2.0f : area.getHeight() / 2.0f;
    const auto centre = area.getCentre();
    const float l = centre.x - r, rt = centre.x + r, top = centre.y - h, bottom = centre.y + h;

    juce::Path chevron;
    switch (pointing)
    {
    case left:
        chevron.startNewSubPath(rt, top);
        chevron.lineTo(l, centre.y);
        chevron.lineTo(rt, bottom);
        break;
    case up:
        chevron.startNewSubPath(l, bottom);
        chevron.lineTo(centre.x, top);
        chevron.lineTo(rt, bottom);
        break;
    case down:
        chevron.startNewSubPath(l, top);
        chevron.lineTo(centre.x, bottom);
        chevron.lineTo(rt, top);
        break;
    default:
        chevron.startNewSubPath(l, top);
        chevron.lineTo(rt, centre.y);
        chevron.lineTo(l, bottom);
        break;
    }

    auto colour = juce::Colour(0xffe6e6e6);
    // Disabled wins over pressed, and pressed over highlighted.
    if (! isEnabled())
        colour = colour.withAlpha(0.3f);
    else if (pressed)
        colour = colour.darker(0.25f);
    else if (highlighted)
        colour = colour.brighter(0.2f);
    g.setColour(colour);
    // The line grows with the chevron but stays at least 1.8 thick: 2.4 for the sideways example,
    // 1.8 for the vertical one.
    g.strokePath(chevron, juce::PathStrokeType(std::max(1.8f, std::min(h, r) / 2.0f), juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));
}
} // namespace halvek
