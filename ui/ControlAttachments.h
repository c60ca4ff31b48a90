#pragma once

#include "state/ParamSet.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace halvek
{
// The host-parameter attachments of a group of controls (the editor's master fader, the kit page's widgets) and
// which control stands for which parameter, so that the editor can tell the host what a control automates.
// Message thread only; the parameter set outlives the object.
class ControlAttachments
{
public:
    explicit ControlAttachments(const ParamSet& set);
    ~ControlAttachments();

    ControlAttachments(const ControlAttachments&) = delete;
    ControlAttachments& operator=(const ControlAttachments&) = delete;

    // The host index under which the host automates a parameter. While set, tagged controls are marked
    // "internal-parameter" and their host index is its answer; unset, the parameter's own index.
    std::function<int(const juce::RangedAudioParameter&)> indexResolver;
    // The parameter of an id in the set; null when there is none.
    std::function<juce::RangedAudioParameter*(juce::StringRef id)> lookup;
    // Attachments are made without undo unless the owner gives a manager.
    juce::UndoManager* undoManager = nullptr;

    // Binds the slider to the parameter of that id and tags it; nothing when the set has no such parameter.
    void attachSlider(juce::Slider& slider, const juce::String& id);
    void attachButton(juce::Button& button, const juce::String& id);
    // Records the control as standing for the parameter of that id: marks it internal while a resolver is set,
    // gives it the parameter's name as its title when it has none, and its id as test id when it has none.
    void tagControl(juce::Component& component, const juce::String& id);
    // Drops every attachment and every tag.
    void clear();

    // The parameter a control was tagged with; null when none.
    juce::RangedAudioParameter* parameterOf(const juce::Component& component) const;
    // The host index of a parameter: the resolver's answer while one is set, else its own index.
    int hostIndexOf(const juce::RangedAudioParameter& parameter) const;

private:
    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> sliders;
    std::vector<std::unique_ptr<juce::ButtonParameterAttachment>> buttons;
    std::map<const juce::Component*, juce::RangedAudioParameter*> tagged;
};
} // namespace halvek
