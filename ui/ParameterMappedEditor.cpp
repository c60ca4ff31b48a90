#include "ui/ParameterMappedEditor.h"

#include "ui/ClickFocus.h"

namespace halvek
{
ThemedTooltipWindow::~ThemedTooltipWindow() = default;

ParameterMappedEditor::ParameterMappedEditor(juce::AudioProcessor& p) : juce::AudioProcessorEditor(p)
{
    tooltips = std::make_unique<ThemedTooltipWindow>(this, 700);
    tooltips->setOpaque(false);
}

ParameterMappedEditor::~ParameterMappedEditor() = default;

void ParameterMappedEditor::parentHierarchyChanged()
{
    keepClicksFromFocus(*this);
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;
    // The window that gains the keyboard gives it to the editor, not to the first button inside it: a button that
    // holds the keyboard clicks itself on Return, so Return after any click elsewhere would open the settings menu.
    setWantsKeyboardFocus(true);
    auto* top = getTopLevelComponent();
    if (top != this)
        if (auto* window = dynamic_cast<juce::ResizableWindow*>(top))
            window->setWantsKeyboardFocus(false);
}

int ParameterMappedEditor::getControlParameterIndex(juce::Component& component)
{
    if (mappedAttachments == nullptr)
        return -1;
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (auto* parameter = mappedAttachments->parameterOf(*c))
            return mappedAttachments->hostIndexOf(*parameter);
    return -1;
}
} // namespace halvek
