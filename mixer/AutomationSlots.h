#pragma once

#include "mixer/MixerControlIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace halvek
{
class HostThread;
}

namespace halvek::drums
{
struct KitModel;
class AutomationParameter;

// What one automation slot is assigned to: a mixer control id and the name shown for it.
struct AutomationConfig
{
    juce::String target;
    juce::String name;
    bool operator==(const AutomationConfig&) const = default;
};

using AutomationConfigs = std::array<AutomationConfig, 32>;

// The "automation" text: "slot<TAB>target<TAB>name" lines; see the rules in the implementation.
AutomationConfigs parseAutomationText(const juce::String& text);
juce::String automationText(const AutomationConfigs& configs);
// Whether a host automation slot may drive this control: bus volume, pan, width, mute, solo and sends; piece
// volume, mute, sends and pitch; return volume and mute.
bool acceptsAutomationTarget(const juce::String& target);
// The module type of the insert at a chain position; empty when there is none.
using InsertTypeOf = std::function<std::string(const std::string& chainKey, int index)>;
// The name of a control for display ("Master Volume", "Kick Volume", "Room Send (Pre)", "Kick, Snare Velocity
// Curve", "Snare Overhead Level", "Kick Note 37", "Kick FET Comp Attack (7 is fastest)"); empty for a control the
// kit lacks and, without a kit, for everything but the master controls. Insert controls need `insertType`.
juce::String controlDisplayName(const KitModel* kit, const juce::String& target, const InsertTypeOf& insertType = {});
// The name of an insert control "insert:" chain "." index "." key: channel, module and parameter, each only when
// it adds something.
juce::String insertControlName(const KitModel* kit, const juce::String& target, const InsertTypeOf& insertType);
// The value text of a control's plain value: "-inf"/"-3.5 dB", "<25 %"/">C<", "12 %", "1.50 st", "On"/"Off".
juce::String controlValueText(mixer::ControlKind kind, float value);

// The 32 automation slots: their assignments, their binding to the loaded kit and the bank the audio side reads.
// Thread contract: everything on the message thread except the audio side's reads of the current bank copy
// (`currentBank`, atomic index) and its last-applied values.
class AutomationSlots
{
public:
    struct BankEntry
    {
        bool active = false;
        bool stereoBus = false;
        mixer::ControlScope kind = mixer::ControlScope::master;
        mixer::ControlKind control = mixer::ControlKind::volume;
        int index = -1;
        int sendIndex = -1;
        juce::NormalisableRange<float> range{0.0f, 1.0f};
    };

    struct Bank
    {
        const KitModel* kit = nullptr; // the description the bank was made for
        std::array<BankEntry, 32> entries;
    };

    struct SlotState
    {
        juce::String appliedTarget;
        float lastParameterValue = 0.0f;
        float lastControlValue = 0.0f;
        bool gestureOpen = false;
    };

    // Reads and writes a control's plain value (the kit surface's control access).
    std::function<float(const juce::String& target)> readControl;
    std::function<void(const juce::String& target, float plainValue)> writeControl;

    // Values and gestures reach the host through the host thread when one is given.
    explicit AutomationSlots(std::array<AutomationParameter*, 32> parameters, HostThread* host = nullptr);

    const AutomationConfigs& configs() const { return slotConfigs; }
    void setConfigs(const AutomationConfigs& configs) { slotConfigs = configs; }

    // Binds every slot to the kit (null: no kit); true when a parameter's name changed.
    bool resolve(const KitModel* kit);
    // The message-thread pass of the tick: brings controls and parameters together.
    void pass();

    // The assignment text after assigning a target to a slot (a slot outside 0 ... 31 only unassigns), or
    // nothing when the target cannot be automated.
    std::optional<juce::String> assign(const KitModel* kit, const juce::String& target, int slot) const;
    juce::String slotName(int slot) const;
    int slotFor(const juce::String& target) const;
    // Begins or ends the change gesture of every slot bound to the target whose state differs.
    void controlGesture(const juce::String& target, bool starting);

    const SlotState& slot(int n) const { return states[(size_t)n]; }
    // The bank copy in use (message thread, tests).
    const Bank& currentBank() const noexcept { return banks[(size_t)current.load(std::memory_order_acquire)]; }
    // Audio thread: the bank to apply, held until endRead; a new binding never rewrites a held bank.
    const Bank& beginRead() noexcept;
    void endRead() noexcept { reading.store(-1, std::memory_order_release); }
    std::atomic<float>& lastApplied(int n) noexcept { return applied[(size_t)n]; }

private:
    float controlNormalised(const BankEntry& entry, const juce::String& target) const;

    std::array<AutomationParameter*, 32> params;
    HostThread* hostThread;
    AutomationConfigs slotConfigs;
    std::array<SlotState, 32> states;
    std::array<Bank, 2> banks;
    std::atomic<int> current{0};
    std::atomic<int> reading{-1}; // the bank the audio thread holds, -1 for none
    std::array<std::atomic<float>, 32> applied{};
};
} // namespace halvek::drums
