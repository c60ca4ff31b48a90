/*
 * Builds the two looks a value hint can take, each as a set of closures and distances that the
 * hint code calls later. One look has a fixed size and a sprite behind the text; the other
 * measures its text and draws a pill around it. The closures hold their own copies of fonts,
 * colours and settings, and a share of the sprite sheet, so a look may outlive the call that made
 * it.
 */
#include "skin/HintLooks.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums::skin
{
HintLook sheetHintLook(std::shared_ptr<ScaledSheet> sheet, juce::Point<int> size, juce::Font font, juce::Colour colour)
{
    HintLook look;
    look.measure = [size](const juce::StringArray&) { return size; };
    look.paint = [sheet, font, colour](juce::Graphics& g, juce::Component& popup, juce::Rectangle<float> area,
                                       const juce::String& text, HintSide)
    {
        if (sheet != nullptr)
            sheet->draw(g, popup, 0, area, 1.0f, 0.0f);
        const auto whole = area.toNearestInt();
        // The text starts 3 pixels down and the height gives up the same 3, so it stays inside the
        // sprite; an area under 4 high leaves no height.
        const int height = whole.getHeight() < 4 ? 0 : whole.getHeight() - 3;
        g.setFont(font);
        g.setColour(colour);
        g.drawText(text, juce::Rectangle<int>(whole.getX(), whole.getY() + 3, whole.getWidth(), height),
                   juce::Justification::centredTop, true);
    };
    look.gap = 2.0f;
    look.pad = 0.0f;
    return look;
}

juce::Path pillOutline(const ValuePopup& popup, juce::Rectangle<float> area, HintSide side)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // A radius above half the shorter side would make the corners overlap: a pill of 40 by 20 with
    // a radius of 12 gets 10.
    const float r = std::min(std::min(w, h) / 2.0f, popup.radius);
    const float aw = popup.arrowWidth / 2.0f, ah = popup.arrowHeight;
    const float cx = x + w / 2.0f, cy = y + h / 2.0f;
    juce::Path path;
    path.startNewSubPath(x + r, y);
    // The outline runs clockwise from the top left, and each arrow is inserted in that direction
    // as its edge is reached. A hint below its control has the arrow on its top edge, with the tip
    // outside the area by the arrow's height.
    if (side == HintSide::below)
    {
        path.lineTo(cx - aw, y);
        path.lineTo(cx, y - ah);
        path.lineTo(cx + aw, y);
    }
    path.lineTo(x + w - r, y);
    path.quadraticTo(x + w, y, x + w, y + r);
    if (side == HintSide::left)
    {
        path.lineTo(x + w, cy - aw);
        path.lineTo(x + w + ah, cy);
        path.lineTo(x + w, cy + aw);
    }
    path.lineTo(x + w, y + h - r);
    path.quadraticTo(x + w, y + h, x + w - r, y + h);
    if (side == HintSide::above)
    {
        path.lineTo(cx + aw, y + h);
        path.lineTo(cx, y + h + ah);
        path.lineTo(cx - aw, y + h);
    }
    path.lineTo(x + r, y + h);
    path.quadraticTo(x, y + h, x, y + h - r);
    if (side == HintSide::right)
    {
        path.lineTo(x, cy + aw);
        path.lineTo(x - ah, cy);
        path.lineTo(x, cy - aw);
    }
    path.lineTo(x, y + r);
    path.quadraticTo(x, y, x + r, y);
    path.closeSubPath();
    return path;
}

HintLook pillHintLook(const ValuePopup& popup, juce::ReferenceCountedObjectPtr<juce::Typeface> typeface, bool fader)
{
    const float textSize = fader ? popup.faderTextSize : popup.knobTextSize;
    const float padding = fader ? popup.faderPadding : popup.knobPadding;
    const auto font = typeface != nullptr ? juce::Font(typeface).withHeight(textSize) : juce::Font(textSize);
    HintLook look;
    look.measure = [font, padding, textSize, minWidth = popup.minWidth](const juce::StringArray& lines)
    {
        // The last line alone sets the width; an empty list gives the minimum width, or the
        // padding if that is more.
        const auto last = lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
        const float width = std::max(font.getStringWidthFloat(last) + 2.0f * padding, minWidth);
        // The padding counts twice across but once in height: text of 12 with padding 6 makes a
        // pill 18 high.
        return juce::Point<int>(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(textSize + padding)));
    };
    look.paint = [popup, font](juce::Graphics& g, juce::Component&, juce::Rectangle<float> area,
                               const juce::String& text, HintSide side)
    {
        const auto outline = pillOutline(popup, area, side);
        // The blur radius is kept at 1 or more, since a drop shadow needs a positive radius.
        juce::DropShadow(popup.shadow, std::max(1, juce::roundToInt(popup.shadowBlur)),
                         {0, juce::roundToInt(popup.shadowOffset)})
            .drawForPath(g, outline);
        g.setColour(popup.fill);
        g.fillPath(outline);
        g.setColour(popup.border);
        g.strokePath(outline, juce::PathStrokeType(popup.borderWidth));
        g.setColour(popup.text);
        g.setFont(font);
        g.drawText(text, area, juce::Justification::centred, false);
    };
    // The arrow stands in the gap, so its height is added to keep the tip at the set distance from
    // the control.
    look.gap = popup.gap + popup.arrowHeight;
    // Room for what is painted outside the pill: with blur 6, offset 2, arrow 5 and border 1 it is
    // max(8, 5) + 1 = 9.
    look.pad = std::max(popup.shadowBlur + popup.shadowOffset, popup.arrowHeight) + popup.borderWidth;
    return look;
}
} // namespace halvek::drums::skin
