#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace halvek::drums
{
// Why audio stopped: the reasons the render path records.
enum class StopReason : int32_t
{
    none = 0,
    drive = 1,
    kitLoading = 2,
    computer = 3,
    effect = 4
};

// "Stopped at 1:23.4 because your computer couldn't keep up. Click to play again."; empty for a count of 0.
juce::String dropoutNotice(int32_t count, int32_t reason, double positionSeconds);
} // namespace halvek::drums
