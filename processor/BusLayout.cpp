/*
 * Describes a processor's buses as plain data, converts them into JUCE's bus properties and counts
 * their output channels. The drum layout fills the main pair and the further outputs; the
 * conversion and the count then only read them.
 */
#include "processor/BusLayout.h"

namespace halvek
{

void BusLayout::addOutputs(const juce::StringArray& names, const juce::AudioChannelSet& set, bool active)
{
    for (const auto& n : names)
        outputs.push_back({n, set, active});
}

detail::BusPropertiesAccess::Properties BusLayout::toBusesProperties() const
{
    detail::BusPropertiesAccess::Properties props;
    // Only the first accepted pair shapes the default buses. With no pair there is no input and a
    // stereo output, in line with the 2 channels totalOutputChannels assumes.
    const auto main = mainLayouts.empty() ? std::make_pair(juce::AudioChannelSet(), juce::AudioChannelSet::stereo())
                                          : mainLayouts.front();
    props = props.withOutput(mainOutputName, main.second, true);
    if (! main.first.isDisabled())
        props = props.withInput("In", main.first, true);
    if (! sidechain.isDisabled())
        props = props.withInput("Sidechain", sidechain, true);
    for (const auto& o : outputs)
        props = props.withOutput(o.name, o.set, o.activeByDefault);
    return props;
}

int BusLayout::totalOutputChannels(bool activeOnly) const
{
    int channels = mainLayouts.empty() ? 2 : mainLayouts.front().second.size();
    // The main output counts even with activeOnly. A drum layout with stereo 3 and mono 2 gives 2
    // + 4 + 2 = 8 channels, or 2 with activeOnly.
    for (const auto& o : outputs)
        if (o.activeByDefault || ! activeOnly)
            channels += o.set.size();
    return channels;
}

namespace drums
{
BusLayout drumBusLayout(const juce::String& mainOutputWord, int stereo, int mono)
{
    juce::StringArray stereoNames, monoNames;
    for (int n = 1; n <= stereo - 1; ++n)
        stereoNames.add("Stereo " + juce::String(n));
    for (int m = 1; m <= mono; ++m)
        monoNames.add("Mono " + juce::String(m));

    BusLayout layout;
    layout.mainLayouts.emplace_back(juce::AudioChannelSet(), juce::AudioChannelSet::stereo());
    layout.mainOutputName = "Main " + mainOutputWord;
    layout.addOutputs(stereoNames, juce::AudioChannelSet::stereo(), false);
    layout.addOutputs(monoNames, juce::AudioChannelSet::mono(), false);
    return layout;
}
} // namespace drums

} // namespace halvek
