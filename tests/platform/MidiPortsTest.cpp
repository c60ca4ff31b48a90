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

// However many watchers look, the system's devices are read at most once per age; a clock that went back reads.
TEST(SharedInputList, ReadsTheListAfreshOnlyOncePerAge)
{
    double now = 5000.0;
    int reads = 0;
    platform::SharedInputList shared(
        [&reads]
        {
            ++reads;
            juce::Array<juce::MidiDeviceInfo> list;
            list.add(juce::MidiDeviceInfo("Keys", "keys-" + juce::String(reads)));
            return list;
        },
        [&now] { return now; }, 1000.0);
    struct Step
    {
        double at;
        int reads;
    };
    for (const auto& step : {Step{5000.0, 1}, Step{5999.0, 1}, Step{6000.0, 2}, Step{6500.0, 2}, Step{4000.0, 3}})
    {
        now = step.at;
        const auto list = shared.inputs();
        EXPECT_EQ(reads, step.reads) << step.at;
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0].identifier, "keys-" + juce::String(step.reads));
    }
}
} // namespace
} // namespace halvek::test
