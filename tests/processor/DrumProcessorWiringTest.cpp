// Wiring of the drum processor that only shows with real kits: reloads across instances, the load settings a
// later kit gets, kits found again by name, and the pitch of a piece around its variant work.
#include "engine/Engine.h"
#include "kits/KitModel.h"
#include "mixer/MixerControlIds.h"
#include "platform/FileFacts.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "ClockedProcessor.h"
#include "ProcessorLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using drums::KitHost;

struct DrumProcessorWiring : testing::Test
{
    DrumProcessorWiring() { juce::MessageManager::getInstance(); }

    fixtures::DemoKit writeKit(const std::string& parent, const std::string& name = "Tavu Demo")
    {
        fixtures::DemoKitOptions small;
        small.name = name;
        small.layers = 1;
        small.robins = 1;
        small.lengthScale = 0.1;
        return fixtures::writeDemoKit(parent, small);
    }

    // Loads the kit and waits until it plays and has prepared every piece.
    static void loadAndSettle(ClockedProcessor& p, const std::string& kitPath)
    {
        p.loadKit(juce::String(kitPath));
        ASSERT_TRUE(p.waitUntilReady(60.0));
        settle(p);
    }

    static void settle(ClockedProcessor& p)
    {
        for (int i = 0; i < 12000 && p.isKitLoading(); ++i)
        {
            juce::Thread::sleep(5);
            p.tick();
        }
        ASSERT_FALSE(p.isKitLoading());
        ASSERT_TRUE(p.isKitReady());
    }

    static int voiceLimitOtherThan(int current) { return current == 0 ? 1 : 0; }

    TempDir dir;
};

TEST_F(DrumProcessorWiring, TwoInstancesReloadOneAfterTheOther600MsAfterTheLastRequest)
{
    const auto kit = writeKit(dir.path().string());
    ClockedProcessor a, b;
    a.prepareToPlay(48000.0, 256);
    b.prepareToPlay(48000.0, 256);
    loadAndSettle(a, kit.description);
    loadAndSettle(b, kit.description);
    const auto loads = [](ClockedProcessor& p) { return countContaining(logLines(p), "kit loaded: "); };
    const int loadsOfA = loads(a), loadsOfB = loads(b);
    auto& queue = drums::KitReloadQueue::process();
    ASSERT_EQ(queue.size(), 0);

    const auto at = [&](double ms)
    {
        a.clock = ms;
        b.clock = ms;
    };
    // Both change their voices: each kit must come back with the new settings.
    at(10000.0);
    a.pluginState().voiceLimit.set(voiceLimitOtherThan(a.pluginState().voiceLimit.get()));
    at(10300.0);
    b.pluginState().voiceLimit.set(voiceLimitOtherThan(b.pluginState().voiceLimit.get()));
    EXPECT_EQ(queue.size(), 2);
    EXPECT_EQ(a.loadingKitPath(), juce::String(kit.description)); // queued counts as loading

    at(10700.0); // 700 ms after the first request, but 400 after the last
    b.tick();
    EXPECT_EQ(queue.size(), 2);
    EXPECT_EQ(a.kits().status(), KitHost::ready);

    // The second instance's tick starts the first instance's reload; nothing polls the first's kit host, so it
    // stays busy, and the second must wait however often the queue is stepped.
    at(10900.0);
    b.tick();
    EXPECT_EQ(queue.size(), 1);
    EXPECT_EQ(a.kits().status(), KitHost::loading);
    at(12000.0);
    b.tick();
    b.tick();
    EXPECT_EQ(queue.size(), 1) << "the second reload started while the first still loads";
    EXPECT_NE(b.kits().status(), KitHost::loading);

    // Once the first has loaded and prepared its kit, the second goes.
    settle(a);
    EXPECT_EQ(loads(a), loadsOfA + 1);
    b.tick();
    EXPECT_EQ(queue.size(), 0);
    settle(b);
    EXPECT_EQ(loads(b), loadsOfB + 1);
}

TEST_F(DrumProcessorWiring, LoadSettingsChangedWithoutAKitReachTheNextLoad)
{
    ClockedProcessor p;
    auto& s = p.pluginState();
    struct Case
    {
        int frames, voiceLimit;
    };
    for (const auto& c : {Case{0, 0}, Case{65536, 1}, Case{16384, 2}})
    {
        s.defaultPreloadFrames.set(c.frames);
        s.voiceLimit.set(c.voiceLimit);
        const auto wanted = p.kitLoadSettings();
        EXPECT_EQ(p.kits().loadSettings().preloadFrames, wanted.preloadFrames) << c.frames;
        EXPECT_EQ(p.kits().loadSettings().voices, wanted.voices) << c.voiceLimit;
    }
    EXPECT_EQ(drums::KitReloadQueue::process().size(), 0); // nothing to reload
}

TEST_F(DrumProcessorWiring, AMissingKitIsFoundAgainByItsNameAmongTheInstalledKits)
{
    TempDir library;
    ClockedProcessor p;
    p.prepareToPlay(48000.0, 256);
    auto& s = p.pluginState();
    s.libraryFolder.set(juce::String(library.path().string()));
    const auto gone = juce::String(dir.path().string()) + "/elsewhere/Tavu Demo.json";

    p.loadKit(gone);
    EXPECT_TRUE(p.isKitMissing());
    EXPECT_EQ(p.resolveKitPath("Tavu Demo", gone), "");

    // The kit turns up in the library folder under another path.
    const auto kit = writeKit(library.path().string());
    const juce::String installed(kit.description);
    EXPECT_EQ(p.resolveKitPath("Tavu Demo", gone), installed);
    EXPECT_EQ(p.resolveKitPath("", gone), "");
    p.clock += 1000.0;
    p.tick();
    EXPECT_FALSE(p.isKitMissing());
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_TRUE(p.isKitReady());
    EXPECT_EQ(s.kitPath.get(), installed);

    // A path that exists wins over the list's entry of that name.
    const auto copy = writeKit(dir.path().string());
    EXPECT_EQ(p.resolveKitPath("Tavu Demo", juce::String(copy.description)), juce::String(copy.description));
}

TEST_F(DrumProcessorWiring, APieceGetsTheMixersPitchOnceItsVariantWorkIsDone)
{
    const auto kit = writeKit(dir.path().string());
    ClockedProcessor p;
    p.prepareToPlay(48000.0, 256);
    loadAndSettle(p, kit.description);
    auto* loaded = p.kits().loadedKit();
    ASSERT_NE(loaded, nullptr);
    const int snare = drums::indexByName(*loaded->model, "snare");
    ASSERT_GE(snare, 0);
    auto& pitch = loaded->engine->mixState().pieces[(size_t)snare].pitch;
    const auto pitchId = *drums::mixer::parseControlId("piece:snare.pitch");

    p.mixerHost().setValue(pitchId, 3.0f, {});
    EXPECT_FLOAT_EQ(pitch.load(), 3.0f);

    // The engine lost the pitch (a sound was swapped in); the piece's finished variant work brings it back.
    pitch.store(0.0f);
    ASSERT_TRUE(p.kitSurface().pickVariant("snare", ""));
    EXPECT_FALSE(p.kitSurface().hasWorkFor(snare));
    EXPECT_FLOAT_EQ(pitch.load(), 3.0f);

    // While work for the piece waits, the engine keeps the pitch it has.
    p.kitSurface().requestUserSample(snare, "/nowhere/snare.wav");
    ASSERT_TRUE(p.kitSurface().hasWorkFor(snare));
    p.mixerHost().setValue(pitchId, -2.0f, {});
    EXPECT_FLOAT_EQ(pitch.load(), 3.0f);
    p.kitSurface().pieceChanged(snare);
    EXPECT_FLOAT_EQ(pitch.load(), 3.0f);
    // Nothing happens for pieces the kit lacks.
    p.kitSurface().pieceChanged(-1);
    p.kitSurface().pieceChanged(1000);
}

TEST_F(DrumProcessorWiring, TheKitSurfaceReachesTheAutomationSlots)
{
    ClockedProcessor p;
    auto& hooks = p.kitSurface().automationHooks;
    ASSERT_TRUE(hooks.slotOf && hooks.slotName && hooks.assign && hooks.hostIndexOfParameter && hooks.gesture &&
                hooks.hostIndexOfSlot);
    auto& s = p.pluginState();

    hooks.assign("bus:Kick.volume", 4);
    EXPECT_EQ(hooks.slotOf("bus:Kick.volume"), 4);
    EXPECT_EQ(hooks.slotOf(""), -1);
    EXPECT_EQ(s.automation.get(), "4\tbus:Kick.volume\t"); // no kit, so no name yet
    EXPECT_EQ(s.undoNames(s.historySlot()).strings.getLast(), "Automation");
    hooks.assign("piece:snare.pan", 5); // refused
    EXPECT_EQ(hooks.slotOf("piece:snare.pan"), -1);
    s.automation.set("6\tbus:Kick.mute\tKick Mute");
    EXPECT_EQ(hooks.slotName(6), "Kick Mute");
    EXPECT_EQ(hooks.slotName(4), "");
    hooks.assign("bus:Kick.mute", -1);
    EXPECT_EQ(hooks.slotOf("bus:Kick.mute"), -1);

    const auto& l = p.parameters();
    EXPECT_EQ(hooks.hostIndexOfSlot(4), l.automation[4]->getParameterIndex());
    EXPECT_EQ(hooks.hostIndexOfSlot(32), -1);
    // The host's "master" stands for the hidden output level; nothing stands for the hi-hat pedal curve.
    EXPECT_EQ(hooks.hostIndexOfParameter(*l.output), l.master->getParameterIndex());
    EXPECT_EQ(hooks.hostIndexOfParameter(*l.hihatCurve), -1);
    hooks.gesture("", true); // an empty address does nothing
}

TEST_F(DrumProcessorWiring, TheHostIsToldWhenAnAutomationSlotGainsOrLosesItsName)
{
    const auto kit = writeKit(dir.path().string());
    ClockedProcessor p;
    p.prepareToPlay(48000.0, 256);
    loadAndSettle(p, kit.description);
    struct Listener : juce::AudioProcessorListener
    {
        int told = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            told += details.parameterInfoChanged ? 1 : 0;
        }
    } listener;
    p.addListener(&listener);
    auto& slot = *p.parameters().automation[3];
    const auto baseName = slot.getName(64);

    p.pluginState().automation.set("3\tbus:kick.volume\tKick Volume");
    EXPECT_EQ(slot.getName(64), "Kick Volume");
    EXPECT_EQ(listener.told, 1);
    p.pluginState().automation.set("3\tbus:kick.volume\tKick Volume\n5\tbus:gone.volume\tGone");
    EXPECT_EQ(listener.told, 1); // nothing a host shows changed
    p.pluginState().automation.set("3\tbus:gone.volume\tGone");
    EXPECT_EQ(slot.getName(64), baseName);
    EXPECT_EQ(listener.told, 2);
    p.removeListener(&listener);
}
} // namespace
} // namespace halvek::test
