#pragma once

#include <array>
#include <atomic>
#include <functional>

#include <juce_core/juce_core.h>

namespace halvek
{
class HostParameters;
}

namespace halvek::drums
{
class AutomationSlots;

// What the drum processor keeps of the host's view of its controls, as the mixer's tick pass uses it: the
// automation slots, the host parameter relays (parameter pairs), the copies of return mute and volume that the
// audio thread's automation reads, and the counters that say when the slots must be bound again.
// Message thread, except the return copies, which the audio thread reads once per block.
struct HostControls
{
    static constexpr int returnCopies = 4;

    AutomationSlots* automation = nullptr;
    HostParameters* relays = nullptr;
    std::array<std::atomic<bool>, returnCopies> returnMute{};
    std::array<std::atomic<float>, returnCopies> returnVolume{};

    int bindingCounter = 0; // raised whenever a slot's target or the kit changes
    int boundCounter = 0;   // the binding counter of the last binding
    std::function<void()> resolveAutomation;

    // Any control id's plain value.
    std::function<float(const juce::String& id)> controlValue;
    // The processor's flag for changes it makes itself.
    bool internalChange = false;
};

namespace mixer
{
// Audio thread, part of every render block before its parameters are read: the host parameters' values into the
// hidden parameters they stand for, telling nobody (the tick pass tells the listeners). Locks and allocates nothing.
void pushRelays(HostControls& host) noexcept;
} // namespace mixer

} // namespace halvek::drums
