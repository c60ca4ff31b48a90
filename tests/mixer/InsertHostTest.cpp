/*
 * Drives InsertHost against a real engine built from a small fixture kit. An edit changes the
 * stored chains text; the host follows that change and rebuilds the engine's graph, matching
 * inserts to living modules by uid. The tests then read the text, the undo names and the graph. To
 * see what a module is handed, a test puts a spy into the kit's pool of prepared modules before it
 * stores the chain that needs one.
 */
#include "mixer/InsertHost.h"
#include "MixerFixture.h"
#include "engine/Engine.h"
#include "fx/Catalogue.h"
#include "kithost/LoadedKit.h"
#include "mixer/Tweaks.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace halvek::drums
{
namespace
{

// A module that records what the insert host hands it and reports a latency the test sets.
class SpyModule : public fx::Module
{
public:
    int latencySamples() const override { return latency.load(); }
    void setParameter(int index, float value) override { calls.emplace_back(index, value); }
    void setAsset(int slot, std::shared_ptr<const fx::AudioAsset> asset) override
    {
        assets.emplace_back(slot, std::move(asset));
    }
    // The latency is stored before the change is counted, so whoever notices the new count also
    // reads the new value. A test that sets the field directly changes the latency without
    // announcing it.
    void setLatency(int samples)
    {
        latency.store(samples);
        latencyChanges.fetch_add(1);
    }

    std::atomic<int> latency{0};
    std::vector<std::pair<int, float>> calls;
    // A null asset is recorded as well; it is how a slot is cleared.
    std::vector<std::pair<int, std::shared_ptr<const fx::AudioAsset>>> assets;
};

// Mixer channels of the fixture kit: buses kick 0, oh 1, toms 2, returns room 3, hall 4, master 5.
struct InsertRig
{
    std::shared_ptr<KitModel> model = test::mixerKit();
    std::unique_ptr<LoadedKit> kit = makeKit();
    bool live = true;
    PluginState state{"TAVU_DRUMS"};
    // Declared after the kit and the state because it refers to both, and so destroyed before
    // them. The callback looks at live and kit on each call, which lets a test hide the kit or
    // swap it for another.
    InsertHost host{state, [this] { return insertKitOf(live ? kit.get() : nullptr); }};
    int rebuilt = 0;

    InsertRig()
    {
        host.onRebuilt = [this] { ++rebuilt; };
    }

    std::unique_ptr<LoadedKit> makeKit()
    {
        std::shared_ptr<const KitModel> shared = model;
        return std::make_unique<LoadedKit>("kit.json", shared,
                                           std::make_unique<sampler::Engine>(shared, sampler::Engine::Settings{}));
    }
    sampler::Engine& engine() { return *kit->engine; }
    fx::Module* instance(std::int64_t uid) { return engine().findInstance(static_cast<std::uint64_t>(uid)); }
    int undoCount() { return state.undoCount(state.historySlot()); }
    // Sets the chains text without an undo step.
    void setChains(const juce::String& text)
    {
        const State::ScopedQuiet quiet(state);
        // The quiet guard only suppresses the undo step. The host still hears the change, so with
        // a live kit the graph is up to date when this returns.
        state.inserts.set(text, {});
    }
    // A spy the next rebuild takes for a new insert of the type.
    SpyModule* offer(const std::string& type)
    {
        auto spy = std::make_unique<SpyModule>();
        // The pool owns the spy from here on, and later the engine that takes it. The raw pointer
        // is only for looking at it.
        auto* raw = spy.get();
        kit->prewarmed[type].push_back(std::move(spy));
        return raw;
    }
};

// Gives the position of a parameter in the catalogue, which is the index modules receive in
// setParameter, or -1 for an unknown id. The type itself must be in the catalogue.
int paramIndex(const std::string& type, const std::string& id)
{
    const auto& params = fx::findModule(type)->params;
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].id == id)
            return (int)i;
    return -1;
}

const char* twoInserts = R"({"bus:kick":[{"uid":1,"type":"bus_comp","bypass":false,"version":2,"params":{}},)"
                         R"({"uid":2,"type":"line_amp","bypass":false,"version":1,"params":{"drive":3}}]})";

TEST(InsertHost, EditsStoreOneUndoStepAndRefuseMissingInserts)
{
    InsertRig rig;
    rig.setChains(twoInserts);
    const auto before = rig.state.inserts.get();

    // Index 2 is one past the two inserts of the chain. Like a negative index or a channel without
    // a chain, it is refused and leaves the text exactly as it was.
    EXPECT_FALSE(rig.host.setParameter("bus:kick", 2, "drive", 1.0f));
    EXPECT_FALSE(rig.host.setParameter("bus:kick", -1, "drive", 1.0f));
    EXPECT_FALSE(rig.host.setBypass("bus:snare", 0, true));
    EXPECT_FALSE(rig.host.setParameters("master", 0, {{"drive", 1.0f}}));
    EXPECT_EQ(rig.state.inserts.get(), before);
    EXPECT_EQ(rig.undoCount(), 0);

    // Two values set in one call make one undo step, so this and the bypass below give two names
    // in all.
    ASSERT_TRUE(rig.host.setParameters("bus:kick", 0, {{"release", 3.0f}, {"release_1600", 1.0f}}));
    ASSERT_TRUE(rig.host.setBypass("bus:kick", 1, true));
    EXPECT_EQ(rig.state.undoNames(rig.state.historySlot()), (juce::StringArray{"Insert parameter", "Bypass insert"}));
    const auto kick = rig.host.chain("bus:kick");
    ASSERT_EQ(kick.size(), 2u);
    EXPECT_EQ(kick[0].params, (std::map<std::string, float>{{"release", 3.0f}, {"release_1600", 1.0f}}));
    EXPECT_TRUE(kick[1].bypass);

    // The same value again stores the same text: no undo step, but the engine chains are brought up to date.
    const int rebuilds = rig.rebuilt;
    EXPECT_TRUE(rig.host.setParameter("bus:kick", 1, "drive", 3.0f));
    EXPECT_EQ(rig.undoCount(), 2);
    EXPECT_GT(rig.rebuilt, rebuilds);
    EXPECT_TRUE(rig.host.chain("bus:none").empty());
}

TEST(InsertHost, ParameterValueFallsBackToTheCatalogueDefault)
{
    InsertRig rig;
    // A value is looked up in the insert first, then among the catalogue defaults, and is 0 when
    // neither has it. The unknown type "gone" still answers with its stored drive of 2.
    rig.setChains(
        R"({"master":[{"uid":4,"type":"line_amp","params":{"drive":7}},{"uid":5,"type":"gone","params":{"drive":2}}]})");
    const auto* amp = fx::findModule("line_amp");
    EXPECT_EQ(rig.host.parameterValue("master", 0, "drive"), 7.0f);
    EXPECT_EQ(rig.host.parameterValue("master", 0, "output"),
              amp->params[(size_t)paramIndex("line_amp", "output")].defaultValue);
    EXPECT_EQ(rig.host.parameterValue("master", 0, "nothing"), 0.0f);
    EXPECT_EQ(rig.host.parameterValue("master", 1, "drive"), 2.0f);
    EXPECT_EQ(rig.host.parameterValue("master", 1, "output"), 0.0f) << "a type the catalogue lacks has no defaults";
    EXPECT_EQ(rig.host.parameterValue("master", 2, "drive"), 0.0f);
    // One past the largest uid, 5, which belongs to the insert of unknown type: those count too.
    EXPECT_EQ(rig.host.nextInstanceId(), 6);
}

TEST(InsertHost, KitChainsFillOnlyTheChainsTheUserLacksWithoutUndo)
{
    InsertRig rig;
    // A copy, so the chains added here do not reach the model the engine was built from.
    KitModel kit = *rig.model;
    KitEffect comp;
    comp.type = "bus_comp";
    comp.version = 1;
    comp.params = {{"threshold", -10.0f}};
    KitEffect amp;
    amp.type = "line_amp";
    amp.bypass = true;
    // The user's text below has an empty "master" chain and none for "bus:kick", so only the
    // second of these may be filled in.
    kit.chains = {{"master", {amp}}, {"bus:kick", {comp, amp}}};
    rig.setChains(R"({"master":[],"bus:oh":[{"uid":7,"type":"tape"}]})");

    rig.host.applyKitChains(kit);
    EXPECT_TRUE(rig.host.chain("master").empty()) << "an empty chain of the user's is kept";
    const auto kick = rig.host.chain("bus:kick");
    ASSERT_EQ(kick.size(), 2u);
    // New uids go on from the largest one stored, 7 on "bus:oh", in chain order: 8 for the
    // compressor and 9 for the amp.
    EXPECT_EQ(kick[0].uid, 8);
    EXPECT_EQ(kick[1].uid, 9);
    EXPECT_EQ(kick[0].version, fx::findModule("bus_comp")->version) << "kit values are upgraded like stored ones";
    EXPECT_TRUE(kick[1].bypass);
    EXPECT_EQ(rig.undoCount(), 0);
    // Filling in happens without undo, and that quiet state must have ended afterwards, or later
    // edits would leave no undo steps either.
    EXPECT_FALSE(rig.state.isQuiet());
}

TEST(InsertHost, ChosenKitKeepsChainsOfItsChannelsAndReplacesItsOwn)
{
    InsertRig rig;
    KitModel kit = *rig.model;
    KitEffect comp;
    comp.type = "bus_comp";
    comp.version = 1;
    kit.chains = {{"bus:kick", {comp}}};
    rig.setChains(R"({"bus:gone":[{"uid":3,"type":"tape"}],"bus:oh":[{"uid":4,"type":"tape"}],)"
                  R"("bus:kick":[{"uid":5,"type":"tape"},{"uid":6,"type":"tape"}]})");

    // Choosing a kit goes further than applyKitChains: a chain the kit brings replaces the user's,
    // a chain on another channel of the kit stays, and the whole change is one undo step.
    rig.host.loadKitChains(kit);
    EXPECT_EQ(rig.host.chains().count("bus:gone"), 0u) << "a channel the kit lacks loses its chain";
    ASSERT_EQ(rig.host.chain("bus:oh").size(), 1u);
    EXPECT_EQ(rig.host.chain("bus:oh")[0].uid, 4);
    const auto kick = rig.host.chain("bus:kick");
    ASSERT_EQ(kick.size(), 1u);
    // The uid follows the largest one stored before the swap, 6, although that insert is gone now.
    // Reusing 5 or 6 would tie the new insert to an old one's identity.
    EXPECT_EQ(kick[0].uid, 7);
    EXPECT_EQ(kick[0].type, "bus_comp");
    EXPECT_EQ(kick[0].version, fx::findModule("bus_comp")->version);
    EXPECT_EQ(rig.state.undoNames(rig.state.historySlot()), juce::StringArray{"Load kit"});
}

TEST(InsertHost, InsertMenuAddsAtAClampedPositionUpToEight)
{
    InsertRig rig;
    EXPECT_FALSE(rig.host.addInsert("master", 0, "no_such_module"));
    // Position 5 in a chain that does not exist yet makes the chain and lands at its end. The -3
    // below is clamped to the front, so the later insert comes first.
    ASSERT_TRUE(rig.host.addInsert("master", 5, "tape"));
    ASSERT_TRUE(rig.host.addInsert("master", -3, "line_amp", {{"drive", 2.0f}}));
    auto master = rig.host.chain("master");
    ASSERT_EQ(master.size(), 2u);
    EXPECT_EQ(master[0].type, "line_amp");
    EXPECT_EQ(master[0].uid, 2);
    EXPECT_EQ(master[0].params.at("drive"), 2.0f);
    EXPECT_FALSE(master[0].bypass);
    EXPECT_EQ(master[1].type, "tape");
    EXPECT_EQ(rig.state.undoNames(rig.state.historySlot()), (juce::StringArray{"Add insert", "Add insert"}));

    // Two inserts are there already, so six more reach the limit of eight.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(rig.host.addInsert("master", 99, "tape"));
    EXPECT_FALSE(rig.host.addInsert("master", 0, "tape")) << "a ninth insert is refused";
    EXPECT_EQ(rig.host.chain("master").size(), 8u);

    EXPECT_FALSE(rig.host.setInsertAsset("master", 0, "ir", "key-1")) << "a line amp has no impulse response";
    ASSERT_TRUE(rig.host.addInsert("return:hall", 0, "ir_reverb"));
    // The key is stored although no asset store is attached here: setInsertAsset checks the insert
    // and the slot, not whether the audio exists.
    ASSERT_TRUE(rig.host.setInsertAsset("return:hall", 0, "ir", "key-1"));
    EXPECT_EQ(rig.host.chain("return:hall")[0].assets.at("ir"), "key-1");
    EXPECT_EQ(rig.host.assetOf("return:hall", 0, "ir"), "key-1");
    EXPECT_EQ(rig.host.assetOf("return:hall", 1, "ir"), "");
    EXPECT_EQ(rig.host.assetOf("return:hall", 0, "other"), "");
    EXPECT_FALSE(rig.host.setInsertAsset("return:hall", 0, "other", "key-1")) << "no such slot";
    // An empty key removes the slot's entry rather than storing an empty string.
    ASSERT_TRUE(rig.host.setInsertAsset("return:hall", 0, "ir", ""));
    EXPECT_TRUE(rig.host.chain("return:hall")[0].assets.empty());
    EXPECT_EQ(rig.host.assetOf("return:hall", 0, "ir"), "");
    EXPECT_FALSE(rig.host.setInsertAsset("return:hall", 1, "ir", "key-1"));
    const auto names = rig.state.undoNames(rig.state.historySlot());
    // The refused call just before adds no name, so the last two are those of the accepted load
    // and clear.
    EXPECT_EQ(names[names.size() - 2], "Load impulse response");
    EXPECT_EQ(names[names.size() - 1], "Clear impulse response");
}

TEST(InsertHost, InsertMenuRemovesAndReplacesWithFreshInstances)
{
    InsertRig rig;
    rig.setChains(R"({"bus:kick":[{"uid":4,"type":"bus_comp","bypass":true,"version":2,"assets":{"ir":"k"},)"
                  R"("params":{"attack":3}},{"uid":9,"type":"tape"}],"bus:oh":[{"uid":2,"type":"tape"}]})");

    EXPECT_FALSE(rig.host.replaceInsert("bus:kick", 0, "no_such_module"));
    EXPECT_FALSE(rig.host.replaceInsert("bus:kick", 2, "tape")) << "past the chain";
    EXPECT_FALSE(rig.host.replaceInsert("bus:none", 0, "tape")) << "replacing never makes a chain";
    // Only the position survives a replacement. The old bypass, asset and attack value must not
    // leak into the new module, whose params are just those passed in.
    ASSERT_TRUE(rig.host.replaceInsert("bus:kick", 0, "fet_comp", {{"input", 4.0f}}));
    auto kick = rig.host.chain("bus:kick");
    ASSERT_EQ(kick.size(), 2u);
    EXPECT_EQ(kick[0].uid, 10) << "a new instance: one past the largest uid of every chain";
    EXPECT_EQ(kick[0].type, "fet_comp");
    EXPECT_FALSE(kick[0].bypass);
    EXPECT_TRUE(kick[0].assets.empty());
    EXPECT_EQ(kick[0].params, (std::map<std::string, float>{{"input", 4.0f}}));
    EXPECT_EQ(kick[0].version, catalogueVersion("fet_comp"));

    EXPECT_FALSE(rig.host.removeInsert("bus:kick", -1));
    EXPECT_FALSE(rig.host.removeInsert("bus:kick", 2));
    EXPECT_FALSE(rig.host.removeInsert("bus:none", 0));
    ASSERT_TRUE(rig.host.removeInsert("bus:kick", 0));
    // The same index again: the first removal moved the tape from position 1 to 0.
    ASSERT_TRUE(rig.host.removeInsert("bus:kick", 0));
    // The difference matters to applyKitChains, which fills a missing chain but leaves an empty
    // one alone.
    EXPECT_EQ(rig.host.chains().count("bus:kick"), 1u) << "an emptied chain stays";
    EXPECT_TRUE(rig.host.chain("bus:kick").empty());
    EXPECT_EQ(rig.host.chain("bus:oh").size(), 1u);
    EXPECT_EQ(rig.state.undoNames(rig.state.historySlot()),
              (juce::StringArray{"Replace insert", "Remove insert", "Remove insert"}));

    EXPECT_TRUE(InsertHost::isKnownModule("ir_reverb"));
    // Type names are matched with their case.
    EXPECT_FALSE(InsertHost::isKnownModule("IR_REVERB"));
    EXPECT_EQ(catalogueVersion("bus_comp"), 2);
    // An unknown type counts as version 1, the same version a stored insert without one is read
    // as.
    EXPECT_EQ(catalogueVersion("no_such_module"), 1);
}

TEST(InsertHost, ParameterChangeKeepsTheModuleAndTypeChangeReplacesIt)
{
    InsertRig rig;
    rig.setChains(twoInserts);
    auto* comp = rig.instance(1);
    auto* amp = rig.instance(2);
    ASSERT_NE(comp, nullptr);
    ASSERT_NE(amp, nullptr);
    EXPECT_EQ(rig.engine().ownedGraph().counts[0], 2);
    EXPECT_EQ(rig.engine().ownedGraph().modules[0][0], comp);

    // Modules hold running audio state, so a change of value must reach the existing objects
    // instead of building new ones.
    rig.host.setParameter("bus:kick", 0, "threshold", -20.0f);
    EXPECT_EQ(rig.instance(1), comp);
    EXPECT_EQ(rig.instance(2), amp);

    auto chains = rig.host.chains();
    chains["bus:kick"][0].type = "tape";
    rig.host.storeChain(chains, "Change insert");
    EXPECT_NE(rig.instance(1), nullptr);
    // Uid and type together decide whether a module is reused. The neighbour with uid 2 is
    // untouched by the change.
    EXPECT_NE(rig.instance(1), comp) << "a new type under the same uid gets a new module";
    EXPECT_EQ(rig.instance(2), amp);

    // Moving an insert to another chain keeps its module.
    chains = rig.host.chains();
    // Copied first and then removed from its old chain, so the stored chains hold uid 2 just once.
    chains["master"].push_back(chains["bus:kick"][1]);
    chains["bus:kick"].pop_back();
    rig.host.storeChain(chains, "Move insert");
    EXPECT_EQ(rig.instance(2), amp);
    EXPECT_EQ(rig.engine().ownedGraph().counts[0], 1);
    EXPECT_EQ(rig.engine().ownedGraph().counts[5], 1);
    EXPECT_EQ(rig.engine().ownedGraph().modules[5][0], amp);
}

TEST(InsertHost, UnknownTypesKeepTheirPlaceInactiveAndBypassMakesInactive)
{
    InsertRig rig;
    rig.setChains(R"({"return:room":[{"uid":3,"type":"future_fx","params":{"x":1}},{"uid":4,"type":"tape"}]})");
    auto* missing = rig.instance(3);
    ASSERT_NE(missing, nullptr);
    // A placeholder stands in for the type the catalogue lacks. It is bypassed although the text
    // does not ask for that, and it still takes a place in the graph, so the count is 2.
    EXPECT_NE(dynamic_cast<InsertHost::Missing*>(missing), nullptr);
    EXPECT_TRUE(missing->bypassed.load());
    EXPECT_FALSE(rig.instance(4)->bypassed.load());
    EXPECT_EQ(rig.engine().ownedGraph().counts[3], 2);
    // The stored values of an unknown type are kept as they are.
    EXPECT_EQ(rig.host.chain("return:room")[0].params.at("x"), 1.0f);

    rig.host.setBypass("return:room", 1, true);
    EXPECT_TRUE(rig.instance(4)->bypassed.load());
    rig.host.setBypass("return:room", 1, false);
    EXPECT_FALSE(rig.instance(4)->bypassed.load());
}

TEST(InsertHost, NinthInsertIsNotInstalled)
{
    InsertRig rig;
    juce::String text = R"({"bus:oh":[)";
    for (int uid = 1; uid <= 9; ++uid)
        text << (uid > 1 ? "," : "") << R"({"uid":)" << uid << R"(,"type":"tape"})";
    rig.setChains(text + "]}");
    EXPECT_EQ(rig.host.chain("bus:oh").size(), 9u) << "the stored chain keeps what it holds";
    // The engine takes the first eight in chain order, so uid 8 has a module and uid 9 has none.
    EXPECT_EQ(rig.engine().ownedGraph().counts[1], 8);
    EXPECT_NE(rig.instance(8), nullptr);
    EXPECT_EQ(rig.instance(9), nullptr);
}

TEST(InsertHost, ParametersArePushedEveryRebuildAndRemovedOnesResetOnce)
{
    InsertRig rig;
    // Offered before the chain is stored, because storing it already rebuilds and picks the
    // module.
    auto* spy = rig.offer("line_amp");
    rig.setChains(R"({"master":[{"uid":1,"type":"line_amp","params":{"drive":3,"output":-2}}]})");
    ASSERT_EQ(rig.instance(1), spy);
    const int drive = paramIndex("line_amp", "drive"), output = paramIndex("line_amp", "output");
    EXPECT_EQ(spy->calls, (std::vector<std::pair<int, float>>{{drive, 3.0f}, {output, -2.0f}}));

    // An unchanged chain installs nothing again but pushes every value.
    const auto* graph = &rig.engine().ownedGraph();
    spy->calls.clear();
    rig.host.rebuild();
    EXPECT_EQ(&rig.engine().ownedGraph(), graph);
    EXPECT_EQ(spy->calls, (std::vector<std::pair<int, float>>{{drive, 3.0f}, {output, -2.0f}}));

    // A value that leaves the insert goes back to its default once.
    spy->calls.clear();
    rig.setChains(R"({"master":[{"uid":1,"type":"line_amp","params":{"drive":3}}]})");
    const float outputDefault = fx::findModule("line_amp")->params[(size_t)output].defaultValue;
    // Output is gone from the text, but the living module still holds -2, so the host has to send
    // the default itself. The next rebuild sends drive alone.
    EXPECT_EQ(spy->calls, (std::vector<std::pair<int, float>>{{drive, 3.0f}, {output, outputDefault}}));
    spy->calls.clear();
    rig.host.rebuild();
    EXPECT_EQ(spy->calls, (std::vector<std::pair<int, float>>{{drive, 3.0f}}));
}

TEST(InsertHost, NothingIsBuiltWithoutAKitAndANewEngineStartsAfresh)
{
    InsertRig rig;
    rig.live = false;
    rig.setChains(R"({"master":[{"uid":1,"type":"tape"}]})");
    // The text is stored, but without a kit there is no engine to build for, and onRebuilt is not
    // called.
    EXPECT_EQ(rig.rebuilt, 0);
    rig.live = true;
    // Setting live tells the host nothing, so the rebuild is asked for by hand.
    rig.host.rebuild();
    auto* first = rig.instance(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(rig.rebuilt, 1);

    // The new kit may well take the memory of the old one; its chains are installed all the same.
    rig.kit.reset();
    rig.kit = rig.makeKit();
    rig.host.rebuild();
    // Only presence is checked. The new module could sit at the old one's address, so comparing
    // pointers would prove nothing.
    EXPECT_NE(rig.instance(1), nullptr);
    EXPECT_EQ(rig.engine().ownedGraph().counts[5], 1);
}

TEST(InsertHost, AssetsReachTheirSlotOnceAndMissingKeysAreRetried)
{
    InsertRig rig;
    AssetStore store;
    rig.host.assetStore = &store;
    auto* spy = rig.offer("ir_reverb");
    rig.setChains(R"({"return:hall":[{"uid":1,"type":"ir_reverb","assets":{"ir":"hall-ir"}}]})");
    ASSERT_EQ(rig.instance(1), spy);
    EXPECT_TRUE(spy->assets.empty()) << "a key the store lacks hands nothing over";

    const auto wav = fixtures::makeWav(fixtures::testTone(1, 480, 16), 48000, 16);
    store.assets["hall-ir"] = {"hall.wav", juce::MemoryBlock(wav.data(), wav.size())};
    // Filling the store does not notify the host. The rebuild looks the key up again because a key
    // that was not found is not remembered as handed over.
    rig.host.rebuild();
    ASSERT_EQ(spy->assets.size(), 1u);
    EXPECT_EQ(spy->assets[0].first, 0);
    ASSERT_NE(spy->assets[0].second, nullptr);
    EXPECT_EQ(spy->assets[0].second->channels.size(), 1u);
    EXPECT_EQ(spy->assets[0].second->channels[0].size(), 480u);

    rig.host.rebuild();
    EXPECT_EQ(spy->assets.size(), 1u) << "an unchanged key is not handed over again";
    rig.host.setInsertAsset("return:hall", 0, "ir", "");
    ASSERT_EQ(spy->assets.size(), 2u);
    // Clearing the key hands over a null asset, so the module drops the audio it holds.
    EXPECT_EQ(spy->assets[1].second, nullptr);

    // Put straight into the map, since add would refuse bytes that are not audio.
    store.assets["junk"] = {"junk.wav", juce::MemoryBlock("nope", 4)};
    rig.host.setInsertAsset("return:hall", 0, "ir", "junk");
    ASSERT_EQ(spy->assets.size(), 3u);
    ASSERT_NE(spy->assets[2].second, nullptr);
    // Three outcomes stay distinct: nothing handed over for a key the store lacks, null for a
    // cleared slot, and an asset without channels for bytes that cannot be read.
    EXPECT_TRUE(spy->assets[2].second->channels.empty()) << "bytes that do not decode give an empty asset";
}

TEST(InsertHost, LatencyChangesReinstallTheChainAndReachTheGraph)
{
    InsertRig rig;
    auto* spy = rig.offer("tape");
    // Set before the module is installed, so it is part of the first build and leaves nothing for
    // the poll to find.
    spy->latency.store(64);
    rig.setChains(R"({"master":[{"uid":1,"type":"tape"}]})");
    EXPECT_EQ(rig.engine().ownedGraph().totalLatency, 64);
    EXPECT_FALSE(rig.host.pollLatency());

    const int rebuilds = rig.rebuilt;
    spy->setLatency(200);
    // The poll reports a change once. It rebuilds with the same module and the new total of 200,
    // and then returns false until the next change.
    EXPECT_TRUE(rig.host.pollLatency());
    EXPECT_EQ(rig.engine().ownedGraph().totalLatency, 200);
    EXPECT_EQ(rig.instance(1), spy);
    EXPECT_EQ(rig.rebuilt, rebuilds + 1);
    EXPECT_FALSE(rig.host.pollLatency());
}

TEST(InsertHost, ChainsInTheMixFollowEveryMixChangeWhoeverAttachesLast)
{
    InsertRig rig;
    mixer::MixerHost mixer(rig.state, [&] { return mixer::mixerKitOf(*rig.kit); });
    Tweaks tweaks(rig.state);
    // With a source and a sink set, the host reads and writes its chains through the mixer instead
    // of the state's own inserts field.
    rig.host.chainSource = [&] { return mixer.insertsText(); };
    rig.host.chainSink = [&](const juce::String& text, const juce::String& description)
    { mixer.storeInserts(text, description); };
    mixer.attach([&] { rig.host.reload(); }, nullptr);
    // This second call passes an empty function. The chains must go on following the mix after it,
    // which the undo below puts to the test.
    mixer.attach({}, tweaks);

    ASSERT_TRUE(rig.host.addInsert("bus:oh", 0, "tape"));
    EXPECT_TRUE(rig.state.inserts.get().isEmpty()) << "the chains live in the mix";
    EXPECT_TRUE(mixer.insertsText().contains("tape"));
    EXPECT_NE(rig.instance(1), nullptr);

    // Undo changes only the mix field; the chains and the engine follow it.
    rig.state.undo();
    EXPECT_TRUE(rig.host.chain("bus:oh").empty());
    EXPECT_EQ(rig.engine().ownedGraph().counts[1], 0);
    EXPECT_EQ(rig.instance(1), nullptr);
}

// The kit loader holds the module pool while a rebuild needs a module: the rebuild makes one and never waits.
TEST(InsertHostConcurrency, ABusyModulePoolMakesModulesInsteadOfWaiting)
{
    InsertRig rig;
    auto* pooled = rig.offer("tape");
    std::promise<void> locked, release;
    // The thread signals once it holds the pool's mutex and keeps it until released. The release
    // comes only after the chain is stored, so a rebuild that waited for the mutex would hang
    // here.
    std::thread loader(
        [&]
        {
            const std::lock_guard<std::mutex> lock(rig.kit->mutex);
            locked.set_value();
            release.get_future().wait();
        });
    locked.get_future().wait();
    rig.setChains(R"({"master":[{"uid":1,"type":"tape"}]})");
    EXPECT_NE(rig.instance(1), nullptr);
    // The prepared module was out of reach, so the rebuild made its own.
    EXPECT_NE(rig.instance(1), pooled);
    // Must come before the join, because the thread is still waiting for it.
    release.set_value();
    loader.join();

    // Once the pool is free again, the next new insert takes the prepared module.
    rig.setChains(R"({"master":[{"uid":1,"type":"tape"},{"uid":2,"type":"tape"}]})");
    // Uid 1 keeps the module it has, which leaves the pooled one for uid 2.
    EXPECT_EQ(rig.instance(2), pooled);
}

} // namespace
} // namespace halvek::drums
