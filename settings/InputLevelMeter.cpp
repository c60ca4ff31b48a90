/*
 * Shows the input level as a row of lit segments. Each timer callback turns the level into a
 * segment count, and only a changed count causes a repaint, so painting just reads the stored
 * count.
 */
#include "settings/InputLevelMeter.h"

#include "ui/LookAndFeel.h"

#include <cmath>

namespace halvek
{
InputLevelMeter::InputLevelMeter(juce::AudioDeviceManager::LevelMeter::Ptr levelMeter, const juce::Value& mute)
    : meter(std::move(levelMeter))
{
    // Sharing the value's source, rather than copying its state, lets a later change of the mute
    // reach the next timer callback.
    muted.referTo(mute);
}

int InputLevelMeter::litSegments(double level)
{
    // Written as a negation so that NaN, like zero and negative levels, gives 0 and never reaches
    // the logarithm.
    if (! (level > 0.0))
        return 0;
    // A level of 0.5 is about -6.02 dB, which makes 14.39 units and lights 15 segments.
    const double db = std::max(20.0 * std::log10(level), -60.0);
    // The small allowance keeps a level that is a whole segment's worth, give or take the rounding of the
    // logarithm, from lighting the next segment.
    const double units = (db + 60.0) / 60.0 * segments - 1e-6;
    return juce::jlimit(0, segments, (int)std::ceil(units));
}

void InputLevelMeter::timerCallback()
{
    const int now = (bool)muted.getValue() || meter == nullptr ? 0 : litSegments(meter->getCurrentLevel());
    if (now == litCount)
        return;
    litCount = now;
    repaint();
}

juce::Font InputLevelMeter::textFont(const juce::Component& component)
{
    if (const auto* look = dynamic_cast<const LookAndFeel*>(&component.getLookAndFeel()))
        return look->font(14.0f * look->scale);
    return juce::Font(14.0f);
}

void InputLevelMeter::paint(juce::Graphics& g)
{
    const auto c = findColour(juce::Label::textColourId);
    const auto font = textFont(*this);
    const float h = font.getHeight();
    const auto bounds = getLocalBounds().toFloat();
    const float labelWidth = std::min(font.getStringWidthFloat("Input") + h * 0.6f, bounds.getWidth());

    g.setFont(font);
    g.setColour(c.withAlpha(0.55f));
    g.drawText("Input", bounds.withWidth(labelWidth), juce::Justification::centredLeft, false);

    const float s = (float)juce::roundToInt(h * 0.55f);
    // The 30 is the 15 gaps of 2 pixels between the 16 segments.
    const float w = (bounds.getWidth() - labelWidth - 30.0f) / segments;
    const float top = bounds.getY() + bounds.getHeight() * 0.5f - s * 0.5f;
    for (int i = 0; i < segments; ++i)
    {
        g.setColour(c.withAlpha(i < litCount ? 0.85f : 0.12f));
        g.fillRoundedRectangle(bounds.getX() + labelWidth + static_cast<float>(i) * (w + 2.0f), top, w, s, 1.0f);
    }
}
} // namespace halvek
