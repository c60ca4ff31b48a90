#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace halvek::drums::skin
{
// A popup row that can audition what it stands for: with a preview function it shows a play button at its right
// end that plays without closing the menu, and polls the playing state 30 times a second to show a stop glyph.
// A release elsewhere on the row chooses it. Subclasses paint the row and call paintPreviewButton. Message thread
// only.
class PreviewRow : public juce::PopupMenu::CustomComponent, public juce::TooltipClient, public juce::Timer
{
public:
    PreviewRow(juce::String label, std::function<void()> onChoose, std::function<void()> onPreview,
               std::function<bool()> isPreviewing);
    ~PreviewRow() override;

    // The 26 x 26 square of the preview button; empty without a preview function.
    juce::Rectangle<int> previewButtonArea() const;
    // Draws the preview button: a play glyph, or a stop glyph while previewing, in a ring.
    void paintPreviewButton(juce::Graphics&);

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;
    juce::String getTooltip() override { return {}; }
    void timerCallback() override;

    const juce::String label;
    const std::function<void()> onChoose;
    const std::function<void()> onPreview;
    const std::function<bool()> isPreviewing;
    bool previewHover = false;
    bool previewPlaying = false;
};
} // namespace halvek::drums::skin
