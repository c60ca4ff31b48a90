/*
 * Ties controls to parameters found by id. attachSlider() and attachButton() create the JUCE
 * attachment that keeps both sides in step and then call tagControl(), which records the pair for
 * parameterOf(). An id that lookup cannot resolve leaves the control untouched.
 */
#include "ui/ControlAttachments.h"

#include "ui/TestHooks.h"

namespace halvek
{
namespace
{
const juce::Identifier internalParameter{"internal-parameter"};
}

ControlAttachments::ControlAttachments(const ParamSet& set)
{
    // The lambda holds the set by reference and searches it afresh on each call, so entries added
    // later are found too.
    lookup = [&set](juce::StringRef id) -> juce::RangedAudioParameter*
    {
        for (const auto& entry : set.entries())
            if (entry.parameter != nullptr && entry.parameter->getParameterID() == juce::String(id))
                return entry.parameter;
        return nullptr;
    };
}

ControlAttachments::~ControlAttachments() = default;

void ControlAttachments::attachSlider(juce::Slider& slider, const juce::String& id)
{
    if (auto* parameter = lookup ? lookup(id) : nullptr)
        sliders.push_back(std::make_unique<juce::SliderParameterAttachment>(*parameter, slider, undoManager));
    tagControl(slider, id);
}

void ControlAttachments::attachButton(juce::Button& button, const juce::String& id)
{
    if (auto* parameter = lookup ? lookup(id) : nullptr)
        buttons.push_back(std::make_unique<juce::ButtonParameterAttachment>(*parameter, button, undoManager));
    tagControl(button, id);
}

void ControlAttachments::tagControl(juce::Component& component, const juce::String& id)
{
    auto* parameter = lookup ? lookup(id) : nullptr;
    if (parameter == nullptr)
        return;
    tagged[&component] = parameter;
    // The mark is decided at this moment; a resolver set afterwards does not mark controls that
    // are already tagged.
    if (indexResolver)
        component.getProperties().set(internalParameter, true);
    if (component.getTitle().isEmpty())
        component.setTitle(parameter->getName(256));
    if (component.getProperties()[e2e::testIdProperty].toString().isEmpty())
        e2e::tagComponent(component, id);
}

void ControlAttachments::clear()
{
    // Attachments unregister from their control when destroyed, so this has to run before attached
    // controls are deleted. Titles, test ids and the internal mark stay on the controls.
    sliders.clear();
    buttons.clear();
    tagged.clear();
}

juce::RangedAudioParameter* ControlAttachments::parameterOf(const juce::Component& component) const
{
    const auto found = tagged.find(&component);
    return found != tagged.end() ? found->second : nullptr;
}

int ControlAttachments::hostIndexOf(const juce::RangedAudioParameter& parameter) const
{
    return indexResolver ? indexResolver(parameter) : parameter.getParameterIndex();
}
} // namespace halvek
