#pragma once

#include "state/HostParameter.h"
#include "state/HostThread.h"
#include "state/ParamSet.h"

#include <atomic>
#include <memory>
#include <vector>

namespace halvek
{

// Lets host parameters stand for hidden ones. Binding and the value pass run on the message thread; the push
// runs on the audio thread once per block and touches only atomics and the parameters' own atomic values.
class HostParameters
{
public:
    // Drives one host parameter from the hidden parameter it is bound to, and forwards the target's gestures.
    class Relay : public juce::AudioProcessorParameter::Listener
    {
    public:
        Relay(HostParameter& host, HostThread* thread) : hostParameter(host), hostThread(thread) {}
        ~Relay() override;

        HostParameter& host() const { return hostParameter; }
        juce::RangedAudioParameter* target() const { return currentTarget.load(); }

        void parameterValueChanged(int, float) override {}
        void parameterGestureChanged(int, bool starting) override;

    private:
        friend class HostParameters;
        void listenTo(juce::RangedAudioParameter* parameter);

        HostParameter& hostParameter;
        HostThread* hostThread;
        std::atomic<juce::RangedAudioParameter*> currentTarget{nullptr};
        juce::RangedAudioParameter* listened = nullptr;
        float lastHost = 0.0f, lastTarget = 0.0f;         // message thread
        juce::RangedAudioParameter* targetSeen = nullptr; // audio thread
        float lastPushedHost = -1.0f;                     // audio thread
        // The host value when the target was bound: the audio thread's first look at a new target pushes the host
        // value only if it moved since, so a target restored after the binding keeps its value.
        std::atomic<float> hostAtBind{-1.0f};
        std::atomic<float> pushedTarget{-1.0f}; // written by the audio thread, taken by the message thread
    };

    // Announcements to the host go through the host thread when one is given.
    HostParameters(juce::AudioProcessor& owner, ParamSet& visible, ParamSet& hidden, HostThread* host = nullptr);
    ~HostParameters();

    HostParameters(const HostParameters&) = delete;
    HostParameters& operator=(const HostParameters&) = delete;

    // A relay for the visible host parameter with that id; -1 when there is none.
    int addRelay(const juce::String& id);
    // Binds relay `index` to the hidden parameter with that id (none for an empty or unknown id).
    void bind(int index, const juce::String& targetId, const juce::String& displayName);
    // The host index of the host parameter that currently stands for a hidden parameter, or -1.
    int hostIndexFor(const juce::AudioProcessorParameter& hidden) const;

    // Audio thread: pushes host values that changed into their targets, telling nobody.
    void pushToTargets() noexcept;
    // Message thread: sorts out who changed what since the last pass and brings both sides together.
    void syncOnMessageThread();

    bool takeHostInfoChanged() { return hostInfoChanged.exchange(false); }
    int relayCount() const { return (int)relays.size(); }
    Relay& relay(int index) const { return *relays[(size_t)index]; }
    // The processor that owns the host parameters the relays drive.
    juce::AudioProcessor& owner() const { return processor; }

private:
    juce::AudioProcessor& processor;
    ParamSet& visibleSet;
    ParamSet& hiddenSet;
    HostThread* hostThread;
    std::vector<std::unique_ptr<Relay>> relays;
    std::atomic<bool> hostInfoChanged{false};
};

} // namespace halvek
