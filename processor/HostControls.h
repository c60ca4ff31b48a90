#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvek::drums
{

// One of the drum processor's 32 automation slots as the host sync sees it. Message thread.
struct AutomationSlot
{
    juce::AudioProcessorParameter* parameter = nullptr;
    juce::String target;   // the bound control id; empty when unbound
    float lastHost = 0.0f; // the parameter's normalised value at the end of the last sync
    float lastSent = 0.0f; // the target's normalised value at the end of the last sync
    bool gestureOpen = false;
};

// A processor parameter and the mirror of it that the host sees. The audio thread copies the first into the second
// every block and leaves the value in `pending`; the message thread takes it with one exchange.
struct ParameterPair
{
    juce::AudioProcessorParameter* first = nullptr;
    juce::AudioProcessorParameter* second = nullptr;
    float firstSeen = 0.0f;
    float secondSeen = 0.0f;
    std::atomic<float> pending{-1.0f}; // -1: none
};

// What the drum processor keeps of the host's view of its controls: the automation slots, the parameter pairs, the
// copies of return mute and volume that the audio thread's automation reads, and the calls that reach the controls.
// Message thread, except `pending` of the pairs and the return copies, which the audio thread uses.
struct HostControls
{
    static constexpr int slotCount = 32;
    static constexpr int returnCopies = 4;

    std::array<AutomationSlot, slotCount> slots;
    std::vector<std::unique_ptr<ParameterPair>> pairs;
    std::array<std::atomic<bool>, returnCopies> returnMute{};
    std::array<std::atomic<float>, returnCopies> returnVolume{};

    int bindingCounter = 0; // raised whenever a slot's target changes
    int boundCounter = 0;   // the binding counter of the last resolve
    std::function<void()> resolveAutomation;

    // Any control id: its plain value, and a store that snaps it.
    std::function<float(const juce::String& id)> controlValue;
    std::function<void(const juce::String& id, float value)> setControlValue;
    // The automation range of a target that is not a mixer control (insert parameters, tweak settings); none skips
    // the slot.
    std::function<std::optional<juce::NormalisableRange<float>>(const juce::String& id)> targetRange;
    // The processor's flag for changes it makes itself.
    bool internalChange = false;
};

} // namespace halvek::drums
