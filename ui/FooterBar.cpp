/*
 * Draws a one-line status strip from text and progress fields that its owner writes directly.
 * Painting first reserves room on the right for the detail text and the progress bar, then gives
 * the rest to the alert or, without one, the hint. The fields do not trigger a repaint, so the
 * owner must ask for one after a change.
 */
#include "ui/FooterBar.h"

#include "ui/LookAndFeel.h"

#include <algorithm>

namespace halvek::drums
{
namespace
{
const juce::Colour progressColour(0xffdf9f60);

juce::Font footerFont(juce::Component& footer)
{
    // The cast gives null under a look and feel of another class; a plain font of the same height
    // then serves.
    if (auto* look = dynamic_cast<LookAndFeel*>(&footer.getLookAndFeel()))
        return look->font(12.0f);
    return juce::Font(12.0f);
}
} // namespace

FooterBar::FooterBar() = default;
FooterBar::~FooterBar() = default;

void FooterBar::refreshReadout(double) {}

void FooterBar::mouseUp(const juce::MouseEvent& e)
{
    // A press that turned into a drag does not count as a click on the alert.
    if (alertText.isNotEmpty() && onAlertClick && ! e.mouseWasDraggedSinceMouseDown())
        onAlertClick(e);
}

void FooterBar::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    g.setGradientFill(
        juce::ColourGradient::vertical(juce::Colour(0xff1d1e21), 0.0f, juce::Colour(0xff141517), (float)h));
    g.fillAll();
    g.setColour(juce::Colours::black);
    g.fillRect(0, 0, w, 1);

    const auto font = footerFont(*this);
    const int textX = x + 8;
    const int textW = std::max(w - 16, 0);
    // The detail side takes at most half the text width, so the hint keeps the rest: a 600 pixel
    // bar has 584 for text, of which detail gets min(292, 260) = 260.
    const int detailW = detailText.isNotEmpty() ? std::min(textW / 2, 260) : 0;
    juce::Rectangle<int> detailArea(textX + textW - detailW, y, detailW, h);
    const juce::Rectangle<int> left(textX, y, textW - detailW, h);

    if (progress >= 0.0f)
    {
        const int b = std::min(detailW, 80);
        const int bx = textX + textW - b + (b - 80) / 2;
        const int by = y + (h - 6) / 2;
        // The text makes way for the bar and a gap of 8: 260 - 80 - 8 leaves 172 pixels.
        detailArea.setWidth(detailW - b - std::min(detailW - b, 8));
        g.setColour(juce::Colours::black);
        g.fillRoundedRectangle((float)bx, (float)by, 80.0f, 6.0f, 3.0f);
        g.setColour(progressColour);
        const float filled = std::max(std::clamp(progress, 0.0f, 1.0f) * 80.0f, 0.0f);
        g.fillRoundedRectangle((float)bx, (float)by, filled, 6.0f, 3.0f);
    }

    if (detailText.isNotEmpty() && ! detailArea.isEmpty())
        halvek::detail::drawTabularLine(g, detailText, detailArea.toFloat(), font, progressColour,
                                        juce::Justification::centredRight);

    const bool alert = alertText.isNotEmpty();
    const auto& leftText = alert ? alertText : statusText;
    if (leftText.isNotEmpty() && ! left.isEmpty())
        halvek::detail::drawTabularLine(g, leftText, left.toFloat(), font,
                                        alert ? juce::Colour(0xffe5534b) : juce::Colour(0xffd2dce1),
                                        juce::Justification::centredLeft);
}
} // namespace halvek::drums
