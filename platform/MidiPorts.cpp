/*
 * Passes input choices on to the audio device manager and finds changes in the available MIDI
 * inputs by polling. Watchers given no list function read through one process-wide cache, so their
 * polls share its device readings.
 */
#include "platform/MidiPorts.h"

namespace halvek::platform
{
bool DeviceMidiPorts::isInputEnabled(const juce::String& identifier)
{
    return deviceManager.isMidiInputDeviceEnabled(identifier);
}

void DeviceMidiPorts::setInputEnabled(const juce::String& identifier, bool enabled)
{
    deviceManager.setMidiInputDeviceEnabled(identifier, enabled);
}

void DeviceMidiPorts::addInputCallback(juce::MidiInputCallback* callback)
{
    deviceManager.addMidiInputDeviceCallback({}, callback);
}

void DeviceMidiPorts::removeInputCallback(juce::MidiInputCallback* callback)
{
    deviceManager.removeMidiInputDeviceCallback({}, callback);
}

SharedInputList::SharedInputList(Read reader, std::function<double()> clockMs, double maxAge)
    : read(std::move(reader)), clock(std::move(clockMs)), maxAgeMs(maxAge)
{
}

juce::Array<juce::MidiDeviceInfo> SharedInputList::inputs()
{
    // Held during the read as well, so callers arriving meanwhile wait and then get the new list.
    const std::lock_guard<std::mutex> hold(lock);
    const double now = clock();
    // With maxAgeMs 1000, a list read at 5000 serves until just before 6000. A clock that went
    // back forces a new read.
    if (! fresh || now - readAtMs >= maxAgeMs || now < readAtMs)
    {
        list = read();
        readAtMs = now;
        fresh = true;
    }
    return list;
}

SharedInputList& systemMidiInputs()
{
    static SharedInputList shared([] { return juce::MidiInput::getAvailableDevices(); },
                                  [] { return juce::Time::getMillisecondCounterHiRes(); }, 1000.0);
    return shared;
}

// The function keeps a reference, so the ports must outlive the watcher.
MidiPortWatcher::MidiPortWatcher(MidiPorts& ports, std::function<void()> onChange, int intervalMs)
    : MidiPortWatcher([&ports] { return ports.availableInputs(); }, std::move(onChange), intervalMs)
{
}

// The list is read once here, so inputs already present are not reported as a change.
MidiPortWatcher::MidiPortWatcher(InputList list, std::function<void()> onChange, int intervalMs)
    : inputs(list ? std::move(list) : InputList([] { return systemMidiInputs().inputs(); })),
      changed(std::move(onChange)), seen(inputs())
{
    startTimer(intervalMs);
}

MidiPortWatcher::~MidiPortWatcher()
{
    stopTimer();
}

void MidiPortWatcher::poll()
{
    auto now = inputs();
    if (now == seen)
        return;
    // Stored before the callback, so a poll made from inside it does not report the same change
    // again.
    seen = std::move(now);
    if (changed)
        changed();
}
} // namespace halvek::platform
