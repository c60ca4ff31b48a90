#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

namespace halvek
{

namespace detail
{
// Names the framework's bus properties, which it keeps for processor classes only.
struct BusPropertiesAccess : juce::AudioProcessor
{
    using Properties = juce::AudioProcessor::BusesProperties;
};
} // namespace detail

// The buses a processor offers: its accepted main input/output pairs, a sidechain and further outputs.
struct BusLayout
{
    struct Output
    {
        juce::String name;
        juce::AudioChannelSet set;
        bool activeByDefault = false;
    };

    std::vector<std::pair<juce::AudioChannelSet, juce::AudioChannelSet>> mainLayouts;
    juce::AudioChannelSet sidechain;
    juce::String mainOutputName;
    std::vector<Output> outputs;

    void addOutputs(const juce::StringArray& names, const juce::AudioChannelSet& set, bool active);
    detail::BusPropertiesAccess::Properties toBusesProperties() const;
    int totalOutputChannels(bool activeOnly) const;
};

namespace drums
{
// The drum processor's buses: "Main " + the main-output word (stereo, active), then "Stereo 1" ... for the further
// stereo outputs and "Mono 1" ... for the mono ones, all inactive until the host enables them; no inputs.
// `stereo` counts the main output too.
BusLayout drumBusLayout(const juce::String& mainOutputWord, int stereo, int mono);
} // namespace drums

} // namespace halvek
