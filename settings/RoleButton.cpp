/*
 * Paints one tint at different strengths: the background's opacity shows the button's state, the
 * text's opacity whether it is enabled.
 */
#include "settings/RoleButton.h"

#include "ui/Typefaces.h"

namespace halvek
{
RoleButton::RoleButton(int buttonRole)
    : juce::Button({}), role(buttonRole), headingFont(juce::Font(mediumTypeface()).withHeight(14.0f))
{
}

void RoleButton::paintButton(juce::Graphics& g, bool over, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const bool enabled = isEnabled();
    // Disabled wins over pressed, and pressed over hovered: a button held down under the mouse
    // gets 0.26, not 0.20.
    const float fillAlpha = ! enabled ? 0.08f : down ? 0.26f : over ? 0.20f : 0.15f;
    g.setColour(tint.withAlpha(fillAlpha));
    g.fillRoundedRectangle(bounds, 6.0f);
    g.setColour(tint.withAlpha(enabled ? 0.95f : 0.5f));
    g.setFont(headingFont);
    g.drawText(getButtonText(), bounds, juce::Justification::centred, false);
}
} // namespace halvek
