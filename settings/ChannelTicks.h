#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace halvek
{
// What a channel list does with its ticks apart from drawing them: the label a channel name shows, and the set of
// active channels after a tick is clicked, keeping at most a given number active by dropping the channel that was
// made active first. Message thread.
class ChannelTicks
{
public:
    // The trimmed name; "Input " or "Output " and the channel's number from 1 when that is empty or only digits.
    static juce::String label(const juce::String& name, int index, bool isInput);

    // The active set after the tick of a channel was clicked in `active`; mostActive 0 or less means no limit.
    juce::BigInteger click(juce::BigInteger active, int channel, int mostActive);

    // Active channels in the order they were made active, oldest first.
    const std::vector<int>& order() const { return madeActive; }

private:
    std::vector<int> madeActive;
};
} // namespace halvek
