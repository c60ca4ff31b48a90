#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <mutex>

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

// A list of MIDI inputs read afresh at most once per maxAgeMs, however many ask: every processor of a process
// watches the same system list, and each reading costs the system a look at its devices. Any thread.
class SharedInputList
{
public:
    using Read = std::function<juce::Array<juce::MidiDeviceInfo>()>;

    // clock: milliseconds.
    SharedInputList(Read read, std::function<double()> clock, double maxAgeMs);
    juce::Array<juce::MidiDeviceInfo> inputs();

private:
    const Read read;
    const std::function<double()> clock;
    const double maxAgeMs;
    std::mutex lock;
    bool fresh = false;
    double readAtMs = 0.0;
    juce::Array<juce::MidiDeviceInfo> list;
};

// The system's MIDI inputs, read at most once a second for the whole process.
SharedInputList& systemMidiInputs();

// Calls back when inputs appear or disappear. The system gives no notice of that here, so the list is polled,
// once a second by default. Message thread.
class MidiPortWatcher : private juce::Timer
{
public:
    using InputList = std::function<juce::Array<juce::MidiDeviceInfo>()>;

    MidiPortWatcher(MidiPorts& ports, std::function<void()> onChange, int intervalMs = 1000);
    // Watches the list a function gives: the system's inputs (systemMidiInputs) when it is empty.
    MidiPortWatcher(InputList inputs, std::function<void()> onChange, int intervalMs = 1000);
    ~MidiPortWatcher() override;

    // Compares the list with the one seen last and calls back when it differs.
    void poll();

private:
    void timerCallback() override { poll(); }

    InputList inputs;
    std::function<void()> changed;
    juce::Array<juce::MidiDeviceInfo> seen;
};
} // namespace halvek::platform
