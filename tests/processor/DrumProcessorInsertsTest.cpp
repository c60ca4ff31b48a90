/*
 * Plays a demo kit through a whole processor and checks that insert effects reach the sound, the
 * latency told to the host and the assets saved with a session. Edits go through the kit surface
 * or the insert host, and the results are read from rendered audio, the processor's latency or its
 * asset store. The rig prepares the processor and starts loading the kit in its constructor, so a
 * test must wait before it measures or edits anything. No message loop runs here, which is why
 * tests call tick() themselves.
 */
#include "engine/Engine.h"
#include "kithost/LoadedKit.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"
#include "tools/WavWriter.h"

#include "PrivateSettings.h"
#include "support/RealtimeGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;

// A module that passes audio and reports the latency a test sets.
class LatencyModule : public fx::Module
{
public:
    int latencySamples() const override { return latency.load(); }
    void setLatency(int samples)
    {
        // The value is stored before the change counter moves, so a thread that sees the new count
        // also reads the new latency.
        latency.store(samples);
        latencyChanges.fetch_add(1);
    }
    std::atomic<int> latency{0};
};

struct InsertsRig
{
    InsertsRig()
    {
        juce::MessageManager::getInstance();
        auto small = fixtures::smallKitOptions();
        kit = fixtures::writeDemoKit(dir.path().string(), small);
        processor.prepareToPlay(48000.0, 256);
        processor.kitSession().loadKit(juce::String(kit.description));
    }

    // Waits until the kit is ready and every take is in: the snare is measured after the kit is handed over.
    bool settle()
    {
        // Being ready comes before being fully loaded, so a second wait follows. It ticks by hand
        // and gives up after 12000 rounds of 5 ms, about 60 s of sleep.
        if (! processor.waitUntilReady(60.0))
            return false;
        for (int i = 0; i < 12000 && processor.kitSession().isKitLoading(); ++i)
        {
            juce::Thread::sleep(5);
            processor.tick();
        }
        return processor.kitSession().isKitReady() && ! processor.kitSession().isKitLoading();
    }

    // The energy of the main output over a snare hit and its tail.
    double snareEnergy()
    {
        // At 48 kHz the 60 silent blocks of 256 samples last 0.32 s and the 40 measured ones about
        // 0.21 s. The result is the sum of squared samples over both channels, so half the
        // amplitude gives a quarter of the energy.
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; block < 60; ++block) // let earlier hits die away
        {
            buffer.clear();
            processor.processBlock(buffer, midi);
        }
        double energy = 0.0;
        for (int block = 0; block < 40; ++block)
        {
            midi.clear();
            if (block == 0)
                midi.addEvent(juce::MidiMessage::noteOn(10, 38, (juce::uint8)110), 0);
            buffer.clear();
            processor.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    energy += (double)buffer.getSample(c, i) * buffer.getSample(c, i);
        }
        return energy;
    }

    PrivateSettings settings;
    TempDir dir;
    fixtures::DemoKit kit;
    DrumProcessor processor{drums::tavuProduct()};
};

const std::map<std::string, float> darkEq{{"lf_gain", -12.0f}, {"lmf_gain", -12.0f}, {"hmf_gain", -12.0f},
                                          {"hf_gain", -12.0f}, {"hpf", 500.0f},      {"lpf", 3000.0f}};

TEST(DrumProcessorInserts, ChannelInsertsShapeWhatTheProcessorPlays)
{
    InsertsRig rig;
    auto& p = rig.processor;
    ASSERT_TRUE(rig.settle());
    // The later checks are ratios to this value, so silence has to be ruled out first.
    const double plain = rig.snareEnergy();
    ASSERT_GT(plain, 0.0);

    // An equaliser on the snare's bus takes part of the hit away; on the master, nearly all of it.
    ASSERT_TRUE(p.kitSurface().addInsert("bus:snare", 0, "channel_eq", darkEq));
    EXPECT_EQ(p.pluginState().undoNames(p.pluginState().historySlot()).strings.getLast(), "Add insert");
    EXPECT_TRUE(p.mixerHost().insertsText().contains("channel_eq")) << "the chains live in the mix";
    const double busEq = rig.snareEnergy();
    EXPECT_LT(busEq, plain * 0.5);

    ASSERT_TRUE(p.kitSurface().addInsert("master", 0, "channel_eq", darkEq));
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(10, 38, (juce::uint8)100), 0);
    {
        // The note and the buffers are made before the guard starts, so it covers just the block
        // in which the hit passes both equalisers.
        RealtimeGuard guard;
        p.processBlock(buffer, midi);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    const double bothEq = rig.snareEnergy();
    EXPECT_LT(bothEq, busEq * 0.5);

    // Bypassing through the control address brings the master back (hits vary by a few per cent).
    p.kitSurface().setInsertValue("insert:master.0.bypass", 1.0f);
    const double bypassed = rig.snareEnergy();
    EXPECT_GT(bypassed, busEq * 0.8);
    EXPECT_LT(bypassed, busEq * 1.25);

    // Undo takes the master insert's bypass back, and the engine follows.
    p.pluginState().undo();
    EXPECT_LT(rig.snareEnergy(), busEq * 0.5);
}

TEST(DrumProcessorInserts, InsertLatencyReachesTheHost)
{
    InsertsRig rig;
    auto& p = rig.processor;
    ASSERT_TRUE(p.waitUntilReady(60.0));
    auto* loaded = p.kits().loadedKit();
    ASSERT_NE(loaded, nullptr);
    auto module = std::make_unique<LatencyModule>();
    // The plain pointer is taken before ownership moves to the kit, and the test uses it to change
    // the latency of the running module.
    auto* probe = module.get();
    probe->latency.store(128);
    {
        // The stock of prewarmed modules is changed under the kit's mutex. Adding a "tape" insert
        // then takes this module from the stock, which the findInstance check confirms.
        const std::lock_guard<std::mutex> lock(loaded->mutex);
        loaded->prewarmed["tape"].push_back(std::move(module));
    }
    EXPECT_EQ(p.getLatencySamples(), 0);

    ASSERT_TRUE(p.kitSurface().addInsert("master", 0, "tape"));
    ASSERT_EQ(loaded->engine->findInstance(1), probe);
    EXPECT_EQ(p.getLatencySamples(), 128);

    probe->setLatency(300);
    // A change made by the module itself reaches the host with the next tick, whereas adding or
    // removing an insert updates the latency at once.
    p.tick();
    EXPECT_EQ(p.getLatencySamples(), 300);

    p.insertHost().storeChain({}, "Remove insert");
    EXPECT_EQ(p.getLatencySamples(), 0);
}

TEST(DrumProcessorInserts, EmbeddedAssetsFollowTheChainsThatUseThem)
{
    InsertsRig rig;
    auto& p = rig.processor;
    ASSERT_TRUE(p.waitUntilReady(60.0));
    auto& state = p.pluginState();
    // An asset arriving with a session is merged into the store.
    const std::vector<std::int32_t> spike{0, 20000, 0, 0};
    // Four mono 16-bit samples at 48 kHz form a complete WAV file in memory.
    const auto wav = fixtures::buildWav(
        {"RIFF",
         "WAVE",
         {},
         {fixtures::fmtChunk(1, 1, 48000, 16), {"data", fixtures::interleaveInts({spike}, 16), {}}}});
    drums::AssetStore arriving;
    arriving.assets["ir-1"] = {"hall.wav", juce::MemoryBlock(wav.data(), wav.size())};
    state.embeddedAssets.set(drums::writeEmbeddedAssets(arriving, {"ir-1"}), {});
    ASSERT_EQ(p.assetStore().assets.count("ir-1"), 1u);

    ASSERT_TRUE(p.kitSurface().addInsert("return:room", 0, "ir_reverb"));
    ASSERT_TRUE(p.kitSurface().setInsertAsset("return:room", 0, "ir", "ir-1"));
    EXPECT_EQ(p.assetStore().lastWrittenKeys, (std::set<std::string>{"ir-1"}));
    EXPECT_TRUE(state.embeddedAssets.get().contains("ir-1"));
    // The unknown key is accepted and replaces ir-1 in the slot. No chain then uses ir-1, so it is
    // not written either, and the set ends up empty.
    ASSERT_TRUE(p.kitSurface().setInsertAsset("return:room", 0, "ir", "not-stored"));
    EXPECT_TRUE(p.assetStore().lastWrittenKeys.empty()) << "keys the store lacks are not written";
}

} // namespace
} // namespace halvek::test
