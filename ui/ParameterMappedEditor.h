#pragma once

#include "ui/ControlAttachments.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace halvek
{
// The tooltip window of the maker's editors, in the editor's look. Message thread only.
class ThemedTooltipWindow : public juce::TooltipWindow
{
public:
    using juce::TooltipWindow::TooltipWindow;
    ~ThemedTooltipWindow() override;
};

// The maker's plug-in editor base: it tells the host which parameter a control automates, from the controls that
// its control attachments tagged, keeps clicks from taking the keyboard focus, and keeps the standalone program's
// window from taking it either. Message thread only.
class ParameterMappedEditor : public juce::AudioProcessorEditor
{
public:
    explicit ParameterMappedEditor(juce::AudioProcessor& processor);
    ~ParameterMappedEditor() override;

    void parentHierarchyChanged() override;
    // The host index of the parameter of the first tagged component from this one up through its parents; -1
    // when none is tagged.
    int getControlParameterIndex(juce::Component& component) override;

    juce::TooltipWindow* tooltipWindow() const { return tooltips.get(); }

protected:
    // Set by the derived editor before it builds its attachments.
    ControlAttachments* mappedAttachments = nullptr;
    // Made with the editor, 700 ms delay; a derived editor that shows no tooltip windows destroys it.
    std::unique_ptr<ThemedTooltipWindow> tooltips;
};
} // namespace halvek
