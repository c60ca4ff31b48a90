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

MidiPortWatcher::MidiPortWatcher(MidiPorts& p, std::function<void()> onChange, int intervalMs)
    : ports(p), changed(std::move(onChange)), seen(ports.availableInputs())
{
    startTimer(intervalMs);
}

MidiPortWatcher::~MidiPortWatcher()
{
    stopTimer();
}

void MidiPortWatcher::poll()
{
    auto now = ports.availableInputs();
    if (now == seen)
        return;
    seen = std::move(now);
    if (changed)
        changed();
}
} // namespace halvek::platform
