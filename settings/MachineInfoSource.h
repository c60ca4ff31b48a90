#pragma once

#include <juce_core/juce_core.h>

namespace halvek
{
// A processor that adds a report of its own to the machine information the About panel copies and exports; the
// panel asks for it with a run-time type test. Message thread.
class MachineInfoSource
{
public:
    virtual ~MachineInfoSource() = default;
    virtual juce::String machineInfo() = 0;
};
} // namespace halvek
