#include "platform/MidiPorts.h"

#include "support/FakeMidiPorts.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// Inputs that come and go are noticed on the next look at the list, once per change.
TEST(MidiPortWatcher, CallsBackOncePerChangeOfTheInputList)
{
    juce::MessageManager::getInstance();
    FakeMidiPorts ports;
    ports.inputs.add(juce::MidiDeviceInfo("Keys", "keys-1"));
    int changes = 0;
    platform::MidiPortWatcher watcher(
        ports, [&] { ++changes; }, 60000);

    watcher.poll();
    EXPECT_EQ(changes, 0) << "the list it started with";
    ports.inputs.add(juce::MidiDeviceInfo("Pads", "pads-1"));
    watcher.poll();
    watcher.poll();
    EXPECT_EQ(changes, 1);
    ports.inputs.remove(0);
    watcher.poll();
    EXPECT_EQ(changes, 2);
    ports.inputs.set(0, juce::MidiDeviceInfo("Pads", "pads-2")); // same name, another port
    watcher.poll();
    EXPECT_EQ(changes, 3);
}
} // namespace
} // namespace halvek::test
