#pragma once

#include <juce_core/juce_core.h>

namespace halvek::drums
{
// A processor that names its outputs after the audio device it plays on and offers only the outputs that device
// can play; the standalone program, which owns the device, tells it. Message thread.
class DeviceOutputListener
{
public:
    virtual ~DeviceOutputListener() = default;
    // The open device's output channel names, every channel it has, in channel order; told again whenever the
    // device or its channels change.
    virtual void deviceOutputsChanged(const juce::StringArray& channelNames) = 0;
};
} // namespace halvek::drums
