// Wiring of the drum processor that only shows with real kits: the pitch of a piece around its variant work, and
// the automation slots as the kit surface and the host reach them.
#include "engine/Engine.h"
#include "kits/KitModel.h"
#include "mixer/MixerControlIds.h"
#include "platform/FileFacts.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "ClockedProcessor.h"
#include "PrivateSettings.h"
#include "ProcessorLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace halvek::test
{
namespace
{
using drums::KitHost;

// Each test gets fresh settings and a temporary folder of its own from the members, which are
// built before the constructor body runs.
struct DrumProcessorWiring : testing::Test
{
    // The first call makes the calling thread JUCE's message thread, so it has to come before a
    // test body builds a processor.
    DrumProcessorWiring() { juce::MessageManager::getInstance(); }

    fixtures::DemoKit writeKit(const std::string& parent, const std::string& name = "Tavu Demo")
    {
        auto small = fixtures::smallKitOptions(name, 0.1);
        return fixtures::writeDemoKit(parent, small);
    }

    PrivateSettings settings;
    TempDir dir;
};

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
    // A reference into the engine's own mix state: the checks below see what the engine holds, not
    // what the mixer was told.
    auto& pitch = loaded->engine->mixState().pieces[(size_t)snare].pitch;
    const auto pitchId = *drums::mixer::parseControlId("piece:snare.pitch");

    p.mixerHost().setValue(pitchId, 3.0f, {});
    EXPECT_FLOAT_EQ(pitch.load(), 3.0f);

    // The engine lost the pitch (a sound was swapped in); the piece's finished variant work brings it back.
    pitch.store(0.0f);
    // The empty variant leaves no work waiting for the snare, as the next line checks, so the
    // mixer's pitch of 3 is written back over the 0 stored above.
    ASSERT_TRUE(p.kitSurface().pickVariant("snare", ""));
    EXPECT_FALSE(p.kitSurface().hasWorkFor(snare));
    EXPECT_FLOAT_EQ(pitch.load(), 3.0f);

    // While work for the piece waits, the engine keeps the pitch it has.
    p.kitSurface().requestUserSample(snare, "/nowhere/snare.wav");
    // The request must still be waiting here; if it had already finished, the unchanged pitch
    // below would prove nothing.
    ASSERT_TRUE(p.kitSurface().hasWorkFor(snare));
    // The mixer takes -2 while the engine stays at 3, and even a direct pieceChanged does not push
    // the new value through as long as the work waits.
    p.mixerHost().setValue(pitchId, -2.0f, {});
    EXPECT_FLOAT_EQ(pitch.load(), 3.0f);
    p.kitSurface().pieceChanged(snare);
    EXPECT_FLOAT_EQ(pitch.load(), 3.0f);
    // Nothing happens for pieces the kit lacks.
    p.kitSurface().pieceChanged(-1);
    p.kitSurface().pieceChanged(1000);
}

// The product answers 1 and the plain processor 2, so a start record with 1 can only carry the
// product's answer.
TEST_F(DrumProcessorWiring, EveryKitRequestAsksTheProductHowMuchOfTheKitIsThere)
{
    struct Product : ClockedProcessor
    {
        // Guards asked, so that the override can append from whichever thread asks while the test
        // reads the list.
        std::mutex lock;
        std::vector<juce::String> asked;
        int kitAvailability(const juce::String& kitName) override
        {
            const std::lock_guard<std::mutex> hold(lock);
            asked.push_back(kitName);
            return 1;
        }
    };
    const auto kit = writeKit(dir.path().string(), "Partial Kit");
    Product p;
    EXPECT_EQ(p.kits().startFor(kit.description).availability, 1);
    // Drops the entry left by the direct startFor above; the name found below then comes from the
    // load itself.
    p.asked.clear();
    loadAndSettle(p, kit.description);
    {
        const std::lock_guard<std::mutex> hold(p.lock);
        EXPECT_NE(std::find(p.asked.begin(), p.asked.end(), "Partial Kit"), p.asked.end())
            << "the load's start record asked for the kit by name";
    }

    ClockedProcessor plain;
    EXPECT_EQ(plain.kits().startFor(kit.description).availability, 2) << "the drum layer's answer: all of it";
}

TEST_F(DrumProcessorWiring, TheKitSurfaceReachesTheAutomationSlots)
{
    ClockedProcessor p;
    auto& hooks = p.kitSurface().automationHooks;
    // Everything below goes through these six hooks, so all must be set before the first call.
    ASSERT_TRUE(hooks.slotOf && hooks.slotName && hooks.assign && hooks.hostIndexOfParameter && hooks.gesture &&
                hooks.hostIndexOfSlot);
    auto& s = p.pluginState();

    hooks.assign("bus:Kick.volume", 4);
    EXPECT_EQ(hooks.slotOf("bus:Kick.volume"), 4);
    EXPECT_EQ(hooks.slotOf(""), -1);
    // The saved form is slot, tab, address, tab, name; an assignment without a name leaves the
    // last field empty.
    EXPECT_EQ(s.automation.get(), "4\tbus:Kick.volume\t"); // no kit, so no name yet
    EXPECT_EQ(s.undoNames(s.historySlot()).strings.getLast(), "Automation");
    hooks.assign("piece:snare.pan", 5); // refused
    EXPECT_EQ(hooks.slotOf("piece:snare.pan"), -1);
    // Writing the state replaces the whole table: slot 6 takes its name from the text, and slot 4
    // is no longer listed.
    s.automation.set("6\tbus:Kick.mute\tKick Mute");
    EXPECT_EQ(hooks.slotName(6), "Kick Mute");
    EXPECT_EQ(hooks.slotName(4), "");
    // Slot -1 takes the address out of its slot.
    hooks.assign("bus:Kick.mute", -1);
    EXPECT_EQ(hooks.slotOf("bus:Kick.mute"), -1);

    const auto& l = p.parameters();
    // A slot number is the index into the automation parameters, so slot 4 is automation[4]; a
    // number without a slot, here 32, gives -1.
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
            // Counts only changes that ask the host to read parameter names again; other kinds of
            // change leave the number alone.
            told += details.parameterInfoChanged ? 1 : 0;
        }
    } listener;
    // Added once the kit has settled, so that told counts what the writes below cause and not the
    // load.
    p.addListener(&listener);
    auto& slot = *p.parameters().automation[3];
    const auto baseName = slot.getName(64);

    p.pluginState().automation.set("3\tbus:kick.volume\tKick Volume");
    EXPECT_EQ(slot.getName(64), "Kick Volume");
    EXPECT_EQ(listener.told, 1);
    // Slot 5 gets a bus the kit lacks, so its shown name stays as it was and the host is not told.
    p.pluginState().automation.set("3\tbus:kick.volume\tKick Volume\n5\tbus:gone.volume\tGone");
    EXPECT_EQ(listener.told, 1); // nothing a host shows changed
    // Slot 3 now points at the missing bus too: the saved name "Gone" is not shown, the base name
    // returns, and that is the second change.
    p.pluginState().automation.set("3\tbus:gone.volume\tGone");
    EXPECT_EQ(slot.getName(64), baseName);
    EXPECT_EQ(listener.told, 2);
    // The listener is declared after p and destroyed before it, so p must let go of its pointer
    // first.
    p.removeListener(&listener);
}
} // namespace
} // namespace halvek::test
