#include "skin/KitPageFixture.h"

#include "state/PluginState.h"
#include "support/RealtimeGuard.h"

namespace halvek::test
{
namespace
{
using KitPageSources = KitPageFixture;

// The page's "pedalPosition" follows the hi-hat controller as the audio thread takes it from the blocks it
// renders: the controller number and its inversion are the drum map's settings, other controllers leave it.
TEST_F(KitPageSources, PedalPositionShowsWhatTheRenderedControllersLeft)
{
    ASSERT_TRUE(loadKit());
    ASSERT_TRUE(openEditor());
    auto* page = editor->page();
    EXPECT_EQ(page->sourceText("pedalPosition"), "0");

    constexpr int block = 256;
    processor->prepareToPlay(48000.0, block);
    juce::AudioBuffer<float> buffer(std::max(2, processor->getTotalNumOutputChannels()), block);
    auto& state = processor->pluginState();

    struct Case
    {
        const char* what;
        int hihatCC;
        bool inverted;
        std::vector<std::pair<int, int>> controllers; // number, value, in block order
        const char* expected;
    };
    const Case cases[] = {
        {"the default controller 4", 4, false, {{4, 90}}, "90"},
        {"the last of several in one block", 4, false, {{4, 10}, {4, 64}, {4, 33}}, "33"},
        {"another controller", 4, false, {{11, 5}, {1, 127}}, "33"},
        {"inverted", 4, true, {{4, 100}}, "27"},
        {"a learned controller 11", 11, false, {{4, 3}, {11, 120}}, "120"},
        {"the old controller after the change", 11, false, {{4, 50}}, "120"},
        {"fully closed", 11, false, {{11, 0}}, "0"},
    };
    for (const auto& c : cases)
    {
        state.hihatCC.set(c.hihatCC);
        state.invertCC.set(c.inverted);
        // The settings reach the engine with the block, before its events.
        juce::MidiBuffer midi;
        int at = 0;
        for (const auto& [number, value] : c.controllers)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, number, value), at += 16);
        buffer.clear();
        {
            RealtimeGuard guard;
            processor->processBlock(buffer, midi);
            EXPECT_EQ(guard.allocations(), 0u) << c.what;
            EXPECT_EQ(guard.locks(), 0u) << c.what;
        }
        EXPECT_EQ(page->sourceText("pedalPosition"), c.expected) << c.what;
    }
    processor->releaseResources();
}
} // namespace
} // namespace halvek::test
