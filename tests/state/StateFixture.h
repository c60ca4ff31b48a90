#pragma once

#include "state/ParamSet.h"
#include "state/PluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace halvek::test
{

// The framework hides these behind the parameter's own class.
inline float defaultOf(const juce::AudioProcessorParameter& p)
{
    return p.getDefaultValue();
}
inline float normalisedOf(const juce::AudioProcessorParameter& p)
{
    return p.getValue();
}

// A plug-in state with a small parameter set of every stored kind: a per-slot level, a per-slot choice, a
// session-wide toggle and a transient parameter.
struct StateWithParams
{
    juce::AudioParameterFloat output{juce::ParameterID{"output", 1}, "Output",
                                     juce::NormalisableRange<float>(-60.0f, 12.0f, 0.1f), 0.0f};
    juce::AudioParameterChoice rules{juce::ParameterID{"rules", 1}, "Rules",
                                     juce::StringArray{"Classic", "Natural", "Monophonic"}, 1};
    juce::AudioParameterBool bypass{juce::ParameterID{"bypass", 1}, "Bypass", false};
    juce::AudioParameterFloat master{juce::ParameterID{"master", 1}, "Master",
                                     juce::NormalisableRange<float>(0.0f, 1.0f), 0.8333f};
    ParamSet set{nullptr, "PARAMS"};
    // Last, so that it goes first: its gesture relays listen to the parameters above.
    drums::PluginState state{"TAVU_DRUMS"};

    StateWithParams()
    {
        const auto slot = Traits::slot().undo();
        set.add(master, ParamSet::plain, Traits::transientValue(), defaultOf(master));
        set.add(bypass, ParamSet::factory, Traits::global(), 0.0f);
        set.add(output, ParamSet::plain, slot, defaultOf(output));
        set.add(rules, ParamSet::choice, slot, 0.5f);
        state.attachParameters(set);
    }
};

} // namespace halvek::test
