#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace halvek::platform
{
// The MIDI inputs a program can play from: which exist, which are enabled, and who hears the enabled ones.
// Message thread; the input callbacks arrive on the inputs' own threads.
class MidiPorts
{
public:
    virtual ~MidiPorts() = default;

    virtual juce::Array<juce::MidiDeviceInfo> availableInputs() = 0;
    virtual bool isInputEnabled(const juce::String& identifier) = 0;
    virtual void setInputEnabled(const juce::String& identifier, bool enabled) = 0;
    // The callback hears every enabled input until it is removed.
    virtual void addInputCallback(juce::MidiInputCallback* callback) = 0;
    virtual void removeInputCallback(juce::MidiInputCallback* callback) = 0;
};

// The system's MIDI inputs, opened and closed through an audio device manager.
class DeviceMidiPorts : public MidiPorts
{
public:
    explicit DeviceMidiPorts(juce::AudioDeviceManager& manager) : deviceManager(manager) {}

    juce::Array<juce::MidiDeviceInfo> availableInputs() override { return juce::MidiInput::getAvailableDevices(); }
    bool isInputEnabled(const juce::String& identifier) override;
    void setInputEnabled(const juce::String& identifier, bool enabled) override;
    void addInputCallback(juce::MidiInputCallback* callback) override;
    void removeInputCallback(juce::MidiInputCallback* callback) override;

private:
    juce::AudioDeviceManager& deviceManager;
};

// Calls back when inputs appear or disappear. The system gives no notice of that here, so the list is polled,
// once a second by default. Message thread.
class MidiPortWatcher : private juce::Timer
{
public:
    MidiPortWatcher(MidiPorts& ports, std::function<void()> onChange, int intervalMs = 1000);
    ~MidiPortWatcher() override;

    // Compares the list with the one seen last and calls back when it differs.
    void poll();

private:
    void timerCallback() override { poll(); }

    MidiPorts& ports;
    std::function<void()> changed;
    juce::Array<juce::MidiDeviceInfo> seen;
};
} // namespace halvek::platform
