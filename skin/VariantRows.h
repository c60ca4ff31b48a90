#pragma once

#include "ui/PreviewRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace halvek::drums::skin
{
// A row of a piece's variant menu whose variant has a preview sound: a standard row with the preview button over it.
// Its text is lighter while its own preview plays. Message thread only.
class VariantItem : public PreviewRow
{
public:
    VariantItem(juce::String text, bool ticked, std::function<void()> preview, std::function<bool()> playing);
    ~VariantItem() override;
    void paint(juce::Graphics& g) override;

    const bool ticked;
};

// A row of a variant that is not downloaded yet: the download glyph, the variant's text and a tooltip; choosing it
// asks for the download and picks nothing. Message thread only.
class DownloadItem : public juce::PopupMenu::CustomComponent, public juce::TooltipClient
{
public:
    explicit DownloadItem(juce::String text);
    ~DownloadItem() override;
    void paint(juce::Graphics& g) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;
    juce::String getTooltip() override;

    // The download glyph in a side-by-side square: a shaft, an arrow head and a tray, stroked.
    static juce::Path glyph(float side);

    const juce::String text;
};
} // namespace halvek::drums::skin
