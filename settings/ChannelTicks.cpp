/*
 * Works out labels and the active set after a click. A click first brings the remembered order
 * into line with the set passed in, which may have changed elsewhere, then flips the channel and
 * trims from the oldest.
 */
#include "settings/ChannelTicks.h"

#include <algorithm>

namespace halvek
{
juce::String ChannelTicks::label(const juce::String& name, int index, bool isInput)
{
    const auto trimmed = name.trim();
    if (trimmed.isNotEmpty() && ! trimmed.containsOnly("0123456789"))
        return trimmed;
    return juce::String(isInput ? "Input " : "Output ") + juce::String(index + 1);
}

juce::BigInteger ChannelTicks::click(juce::BigInteger active, int channel, int mostActive)
{
    const bool on = ! active[channel];
    const auto notActive = [&](int c) { return ! active[c]; };
    madeActive.erase(std::remove_if(madeActive.begin(), madeActive.end(), notActive), madeActive.end());
    // Channels that were active without being ticked here count as the oldest.
    for (int c = active.findNextSetBit(0); c >= 0; c = active.findNextSetBit(c + 1))
        if (std::find(madeActive.begin(), madeActive.end(), c) == madeActive.end())
            madeActive.insert(madeActive.begin(), c);

    madeActive.erase(std::remove(madeActive.begin(), madeActive.end(), channel), madeActive.end());
    active.setBit(channel, on);
    if (on)
        madeActive.push_back(channel);

    // The clicked channel was appended last, so it outlives the others. With a limit of 2,
    // channels 0 and 1 active and nothing remembered, the order becomes 1, 0; clicking 2 drops 1
    // and leaves 0 and 2.
    if (mostActive > 0)
        while (active.countNumberOfSetBits() > mostActive && ! madeActive.empty())
        {
            active.clearBit(madeActive.front());
            madeActive.erase(madeActive.begin());
        }
    return active;
}
} // namespace halvek
