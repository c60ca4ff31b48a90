/*
 * Builds the sentence shown after playback stopped, from a dropout count, a reason code and a
 * position in seconds.
 */
#include "processor/StopState.h"

#include <cmath>

namespace halvek::drums
{
juce::String dropoutNotice(int32_t count, int32_t reason, double positionSeconds)
{
    if (count == 0)
        return {};

    juce::String why;
    switch (reason)
    {
    case 1:
        why = "your drive couldn't keep up";
        break;
    case 2:
        why = "the kit was still loading";
        break;
    case 3:
        why = "your computer couldn't keep up";
        break;
    case 4:
        why = "an effect glitched";
        break;
    default:
        break;
    }

    juce::String at;
    // A negative or non-finite position leaves the time out of the sentence.
    if (positionSeconds >= 0.0 && std::isfinite(positionSeconds))
    {
        // Rounding down to tenths once keeps the parts consistent: 83.46 s gives 834 tenths, so
        // 1:23.4, and 59.96 s gives 0:59.9, not 0:60.0.
        const auto tenths = (int64_t)std::floor(positionSeconds * 10.0);
        const auto minutes = tenths / 600;
        const auto seconds = tenths / 10 - 60 * minutes;
        at = " at " + juce::String(minutes) + ":" + juce::String(seconds).paddedLeft('0', 2) + "." +
             juce::String(tenths % 10);
    }
    return "Stopped" + at + " because " + why + ". Click to play again.";
}
} // namespace halvek::drums
