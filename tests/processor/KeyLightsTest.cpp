#include "processor/KeyLights.h"
#include "processor/NoteRows.h"

#include "LoneSession.h"
#include "ProcessorWithKeyboard.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace halvek::test
{
namespace
{
// The keyboard lights run on their own thread.
struct KeyLightsConcurrency : ProcessorWithKeyboard
{
};

TEST_F(KeyLightsConcurrency, KeyLightsShowTheMapInTheKitsColoursWhileTheSettingIsOn)
{
    const auto kit = writeKit("Lit Kit", object({{"keyColours", object({{"snare", "violet"}, {"ride", "nope"}})}}));
    auto p = makeProcessor();
    p->pluginState().keyLights.set(true);
    load(*p, kit);

    const auto colours = p->keyLights().keyboard().keyColours();
    EXPECT_EQ(colours[36], 1);  // kick
    EXPECT_EQ(colours[38], 13); // the kit's own colour for the snare
    EXPECT_EQ(colours[51], 15); // ride: an unknown colour name keeps the piece's colour
    EXPECT_EQ(colours[60], 0);
    ASSERT_TRUE(p->keyLights().keyboard().isRunning());

    // Off stops the light thread with the keys dark; on again does not look for the keyboard a second time.
    p->pluginState().keyLights.set(false);
    EXPECT_FALSE(p->keyLights().keyboard().isRunning());
    EXPECT_TRUE(bus->device->closed);
    p->pluginState().keyLights.set(true);
    EXPECT_FALSE(p->keyLights().keyboard().isRunning());
    EXPECT_EQ(bus->opens, 1);

    // The keyboard's play and stop buttons drive the groove-play parameter.
    p->keyLights().keyboard().onPlayPressed();
    EXPECT_GE(p->parameters().groovePlay->get(), 0.5f);
    p->keyLights().keyboard().onStopPressed();
    EXPECT_LT(p->parameters().groovePlay->get(), 0.5f);
}
TEST_F(KeyLightsConcurrency, AChangedListOfMidiInputsSendsTheKeyLightsAgainHalfASecondLater)
{
    const auto kit = writeKit("Plugged Kit");
    juce::Array<juce::MidiDeviceInfo> inputs;
    auto p = std::make_unique<drums::DrumProcessor>(drums::tavuProduct(), bus, [&inputs] { return inputs; });
    p->prepareToPlay(48000.0, 256);
    p->pluginState().keyLights.set(true);
    load(*p, kit);
    auto& keyboard = p->keyLights().keyboard();
    ASSERT_EQ(keyboard.keyColours()[36], 1);
    const auto kickLit = [&keyboard] { return keyboard.keyColours()[36] == 1; };

    // The keys went dark, as those of a keyboard that was just plugged in are.
    keyboard.setKeyColours({});
    p->midiInputWatcher().poll();
    pumpMessages(700);
    EXPECT_FALSE(kickLit()) << "the same inputs send nothing";

    inputs.add(juce::MidiDeviceInfo("Komplete Kontrol A61", "kontrol-a61-midi"));
    p->midiInputWatcher().poll();
    pumpMessages(300);
    EXPECT_FALSE(kickLit()) << "the system settles first";
    EXPECT_TRUE(pumpUntil(kickLit, 3000));

    // Unplugged while the processor goes: the late send finds nothing to touch.
    inputs.clear();
    p->midiInputWatcher().poll();
    p.reset();
    pumpMessages(700);
}

TEST_F(KeyLightsConcurrency, LoneKeyLightsSendTheKitsColoursOnceAKitPlays)
{
    const auto kit = writeKit("Lone Lights", object({{"keyColours", object({{"snare", "violet"}})}}));
    LoneSession lone;
    drums::NoteRows rows(lone.kitHost, lone.surface, lone.state, lone.session->kitOptions());
    drums::KeyLights lights(bus, lone.kitHost, lone.surface, lone.state, lone.session->kitOptions(),
                            [&rows] { return rows.mappedRows(); });
    const auto dark = lights.keyLightColours();
    EXPECT_TRUE(std::all_of(dark.begin(), dark.end(), [](std::uint8_t c) { return c == 0; }));

    lone.session->loadKit(juce::String(kit));
    ASSERT_TRUE(lone.kitHost.waitUntilLoaded());
    lights.keyLightsChanged(true);
    const auto colours = lights.keyboard().keyColours();
    EXPECT_EQ(colours[36], 1);  // kick
    EXPECT_EQ(colours[38], 13); // the kit's own colour for the snare
    EXPECT_TRUE(lights.keyboard().isRunning());
    lights.keyLightsChanged(false);
    EXPECT_FALSE(lights.keyboard().isRunning());
}
} // namespace
} // namespace halvek::test
