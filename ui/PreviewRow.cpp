/*
 * Handles the hit testing, state and button drawing of a menu row that has two click targets. The
 * mouse handlers and a polling timer keep two flags, previewHover and previewPlaying, and repaint
 * only when one changes. paintPreviewButton turns those flags into a colour and a glyph. Hit
 * testing and painting both take their position from previewButtonArea, so the drawn button and
 * the clickable one stay together.
 */
#include "ui/PreviewRow.h"

namespace halvek::drums::skin
{
namespace
{
constexpr int buttonSide = 26;

// The glyph in a 24-unit box: a ring with a play triangle, or a stop square, outlined with round ends and
// filled as one shape.
juce::Path previewGlyph(bool playing)
{
    const auto stroke = juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Path glyph;
    stroke.createStrokedPath(glyph, juce::Drawable::parseSVGPath("M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0Z"));
    const auto inner = juce::Drawable::parseSVGPath(
        playing ? "M9 9.563C9 9.252 9.252 9 9.563 9h4.874c.311 0 .563.252.563.563v4.874c0 .311-.252.563-.563.563H9.564A"
                  ".562.562 0 0 1 9 14.437V9.564Z"
                : "M15.91 11.672a.375.375 0 0 1 0 .656l-5.603 3.113a.375.375 0 0 1-.557-.328V8.887c0-.286.307-.466."
                  "557-.327l5.603 3.112Z");
    glyph.addPath(inner);
    // createStrokedPath clears its destination, so the inner outline needs a path of its own;
    // stroking into glyph would lose the ring.
    juce::Path innerOutline;
    stroke.createStrokedPath(innerOutline, inner);
    glyph.addPath(innerOutline);
    // Non-zero winding keeps the overlap of the filled shape and its outline solid; even-odd
    // filling would cut it out.
    glyph.setUsingNonZeroWinding(true);
    return glyph;
}
} // namespace

// Passing false stops the menu from triggering the row on a click by itself, which leaves that
// decision to mouseUp.
PreviewRow::PreviewRow(juce::String text, std::function<void()> choose, std::function<void()> preview,
                       std::function<bool()> previewing)
    : juce::PopupMenu::CustomComponent(false), label(std::move(text)), onChoose(std::move(choose)),
      onPreview(std::move(preview)), isPreviewing(std::move(previewing))
{
    if (onPreview)
        startTimerHz(30);
}

PreviewRow::~PreviewRow()
{
    stopTimer();
}

juce::Rectangle<int> PreviewRow::previewButtonArea() const
{
    if (! onPreview)
        return {};
    // The 31 is the button's 26 plus a right margin of 5: in a row 200 wide it spans 169 to 195.
    return {getWidth() - 31, (getHeight() - buttonSide) / 2, buttonSide, buttonSide};
}

void PreviewRow::getIdealSize(int& idealWidth, int& idealHeight)
{
    getLookAndFeel().getIdealPopupMenuItemSize(label, false, -1, idealWidth, idealHeight);
    if (onPreview)
        idealWidth += 30;
}

void PreviewRow::mouseMove(const juce::MouseEvent& event)
{
    const bool over = previewButtonArea().contains(event.getPosition());
    if (over != previewHover)
    {
        previewHover = over;
        repaint();
    }
}

void PreviewRow::mouseExit(const juce::MouseEvent&)
{
    if (previewHover)
    {
        previewHover = false;
        repaint();
    }
}

void PreviewRow::mouseUp(const juce::MouseEvent& event)
{
    const auto at = event.getPosition();
    if (! getLocalBounds().contains(at))
        return;
    // Without a preview function the area is empty and contains no point, so onPreview is never
    // called while null.
    if (previewButtonArea().contains(at))
    {
        onPreview();
        repaint();
        return;
    }
    if (onChoose)
        triggerMenuItem();
}

void PreviewRow::timerCallback()
{
    const bool playing = isPreviewing && isPreviewing();
    if (playing != previewPlaying)
    {
        previewPlaying = playing;
        repaint();
    }
}

void PreviewRow::paintPreviewButton(juce::Graphics& g)
{
    if (! onPreview)
        return;
    const auto colour = previewPlaying || previewHover ? juce::Colour(0xffc9a04a) : juce::Colour(0xff8a8f96);
    // The 24-unit glyph is drawn 19 wide (k is about 0.79), leaving 3.5 on each side within the
    // 26-wide click area.
    const auto box = juce::Rectangle<float>(19.0f, 19.0f).withCentre(previewButtonArea().toFloat().getCentre());
    const float k = box.getWidth() / 24.0f;
    g.setColour(colour);
    g.fillPath(previewGlyph(previewPlaying), juce::AffineTransform::scale(k).translated(box.getX(), box.getY()));
}
} // namespace halvek::drums::skin
