#pragma once

#include "platform/MidiPorts.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

namespace halvek::test
{
// MIDI inputs that exist only in the test: a list the test changes, enabled flags, and messages the test sends
// as an input's thread would.
class FakeMidiPorts : public platform::MidiPorts
{
public:
    juce::Array<juce::MidiDeviceInfo> inputs;
    // Inputs that refuse to open, as a port another program holds.
    std::set<juce::String> refusing;

    juce::Array<juce::MidiDeviceInfo> availableInputs() override { return inputs; }
    bool isInputEnabled(const juce::String& identifier) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return enabled.count(identifier) > 0;
    }
    void setInputEnabled(const juce::String& identifier, bool on) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (! on)
            enabled.erase(identifier);
        else if (refusing.count(identifier) == 0 &&
                 std::any_of(inputs.begin(), inputs.end(), [&](const auto& d) { return d.identifier == identifier; }))
            enabled.insert(identifier);
    }
    void addInputCallback(juce::MidiInputCallback* callback) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        callbacks.push_back(callback);
    }
    void removeInputCallback(juce::MidiInputCallback* callback) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
    }

    // Delivers a message from an input, stamped now as the system's inputs stamp theirs; only an enabled input
    // reaches the callbacks. False when it did not.
    bool send(const juce::String& identifier, juce::MidiMessage message)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (enabled.count(identifier) == 0)
            return false;
        message.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
        for (auto* c : callbacks)
            c->handleIncomingMidiMessage(nullptr, message);
        return ! callbacks.empty();
    }

    int callbackCount()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return (int)callbacks.size();
    }

private:
    std::mutex mutex;
    std::set<juce::String> enabled;
    std::vector<juce::MidiInputCallback*> callbacks;
};
} // namespace halvek::test
