// The plug-in with a host's threads around it: the host's message thread (this program's main thread), an audio
// thread that processes blocks, a further thread that restores states, and the plug-in's own message thread,
// which runs its timer until a host opens an editor.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace halvek::test
{
namespace
{
struct PluginConcurrency : testing::Test
{
    PluginHost host;

    void SetUp() override { ASSERT_EQ(host.found().size(), 1) << TAVU_VST3_BUNDLE; }

    // Until a host opens an editor the plug-in's ticks run on a thread of its own, and what they would tell the
    // host waits for the host's next call on its own thread. A host that saves its project now and then stands for
    // those calls here.
    static bool hostHears(juce::AudioPluginInstance& plugin, const std::function<bool()>& condition)
    {
        return waitFor(
            [&]
            {
                saved(plugin);
                return condition();
            },
            10.0);
    }
};

// Forty restores from another thread while the audio thread plays: the last one is what the plug-in keeps.
TEST_F(PluginConcurrency, RestoresFromAnotherThreadWhileProcessing)
{
    auto plugin = host.createWithDemoKit(48000.0, 256);
    ASSERT_NE(plugin, nullptr);
    const auto withKit = saved(*plugin);
    // The same session with the other slot active.
    auto otherSlot = sessionOf(withKit).createCopy();
    otherSlot.setProperty("activeSlot", 1, nullptr);
    const auto switched = withComponentBytes(withKit, componentBytesFor(otherSlot));

    AudioThread audio(*plugin);
    std::atomic<bool> done{false};
    std::thread restorer(
        [&]
        {
            for (int i = 0; i < 40; ++i)
            {
                const auto& state = i % 2 == 0 ? switched : withKit;
                plugin->setStateInformation(state.getData(), (int)state.getSize());
            }
            done = true;
        });
    // The host's message thread serves the restores (the framework's hosting locks it for each of them).
    EXPECT_TRUE(waitFor([&] { return done.load(); }, 120.0));
    restorer.join();
    EXPECT_TRUE(waitFor([&] { return audio.blocks() > 50; }, 30.0));
    audio.stop();
    EXPECT_TRUE(audio.allFinite());

    EXPECT_TRUE(waitFor([&] { return saved(*plugin) == withKit; }, 10.0));
    plugin->releaseResources();
}

// The host moves parameters on its message thread while the audio thread plays and the plug-in's timer ticks.
TEST_F(PluginConcurrency, ParameterChangesWhileProcessing)
{
    auto plugin = host.createWithDemoKit(48000.0, 256);
    ASSERT_NE(plugin, nullptr);
    const auto parameters = ownParameters(*plugin);

    AudioThread audio(*plugin);
    juce::Random random(11);
    for (int change = 0; change < 10000; ++change)
    {
        parameters[(size_t)random.nextInt((int)parameters.size())]->setValueNotifyingHost(random.nextFloat());
        if (change % 256 == 0)
        {
            pumpHostMessages();
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(waitFor([&] { return audio.blocks() > 50; }, 30.0));
    audio.stop();
    EXPECT_TRUE(audio.allFinite());
    plugin->releaseResources();
}

// An automation slot stands for the kick's volume, and the host restores states with two different volumes while
// the audio thread plays. After each restore the plug-in's tick finds the slot moved and tells the host, while the
// host may already be in its next restore. The kick then plays at the volume of the last restore, and the host
// shows the slot by the kick's name.
TEST_F(PluginConcurrency, TicksTellTheHostOfRestoredValuesWhileItRestores)
{
    auto plugin = host.createWithDemoKit(48000.0, 256);
    ASSERT_NE(plugin, nullptr);
    const auto base = saved(*plugin);
    const auto session = withSlotField(sessionOf(base), "automation", "0\tbus:kick.volume\tKick Volume");
    struct Mix
    {
        juce::String text;
        juce::MemoryBlock state;
        float kickPeak = 0.0f;
    };
    std::vector<Mix> mixes;
    for (const char* volume : {"-30.0", "-6.0"})
    {
        Mix mix;
        const juce::String level = juce::String(R"({"volume": )") + volume + "}";
        mix.text = R"({"Mixed": {"buses": {"kick": )" + level + R"(, "oh": )" + level + R"(, "room": )" + level + "}}}";
        mix.state = withComponentBytes(base, componentBytesFor(withSlotField(session, "mix", mix.text)));
        mixes.push_back(mix);
    }
    // The plug-in has taken the mix once a save holds it and a few ticks have handed it to the engine.
    const auto taken = [&](const Mix& mix)
    {
        const bool inSession =
            hostHears(*plugin, [&] { return slotField(sessionOf(saved(*plugin)), "mix") == mix.text; });
        waitFor([] { return false; }, 0.5);
        return inSession;
    };
    // A kick alone: what still rings from earlier blocks dies out first.
    const auto kickPeak = [&]
    {
        render(*plugin, 96000, 256, {});
        return decibels(render(*plugin, 24000, 256, {{0, kickNote, 110}}, 2).peak);
    };

    for (auto& mix : mixes)
    {
        plugin->setStateInformation(mix.state.getData(), (int)mix.state.getSize());
        ASSERT_TRUE(taken(mix)) << mix.text;
        mix.kickPeak = kickPeak();
    }
    ASSERT_GT(mixes[1].kickPeak, mixes[0].kickPeak + 20.0f); // the kick's close, overhead and room buses
    auto* slot = ownParameters(*plugin)[2];
    EXPECT_TRUE(hostHears(*plugin, [&] { return slot->getName(100) == "Kick Volume"; })) << slot->getName(100);

    {
        AudioThread audio(*plugin);
        for (int i = 0; i < 40; ++i)
        {
            const auto& state = mixes[(size_t)i % 2].state;
            plugin->setStateInformation(state.getData(), (int)state.getSize());
            waitFor([] { return false; }, 0.03);
        }
        audio.stop();
        EXPECT_TRUE(audio.allFinite());
    }
    // The last restore is the loud one.
    ASSERT_TRUE(taken(mixes[1]));
    EXPECT_NEAR(kickPeak(), mixes[1].kickPeak, 2.0f); // the round robin varies a hit by about a decibel

    EXPECT_EQ(slot->getName(100), "Kick Volume");
    plugin->releaseResources();
}

// Instances go away while their kit is still loading, after ever longer stretches of playing.
TEST_F(PluginConcurrency, InstancesDestroyedWhileTheirKitLoads)
{
    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE(round);
        auto plugin = host.create(48000.0, 256);
        ASSERT_NE(plugin, nullptr);
        const auto state = stateNamingDemoKit(*plugin);
        plugin->prepareToPlay(48000.0, 256);
        plugin->setStateInformation(state.getData(), (int)state.getSize());
        EXPECT_TRUE(render(*plugin, 256 * round * round, 256, {{0, kickNote, 100}}).finite);
        pumpHostMessages();
        plugin->releaseResources();
        plugin.reset();
    }
}

} // namespace
} // namespace halvek::test
