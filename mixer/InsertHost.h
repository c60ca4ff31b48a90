#pragma once

#include "fx/Module.h"
#include "mixer/InsertChains.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halvek::fx
{
struct ModuleInfo;
}

namespace halvek::sampler
{
class Engine;
}

namespace halvek::drums
{
class PluginState;
struct KitModel;

// The kit that plays now as the insert host sees it: its render engine and the effect modules its load prepared
// ahead of the mixer graph. The kit host's loaded kit provides it (insertKitOf). Message thread.
struct InsertKit
{
    sampler::Engine* engine = nullptr; // null: no kit
    // A prepared module of the type, or null when none is ready.
    std::function<std::unique_ptr<fx::Module>(const std::string& type)> takePrewarmed;
};

// The owner of the insert chains of every mixer channel that can carry effects (each kit bus, each kit return and
// the master). The chains live as one JSON text in the state; this keeps a parsed copy that it re-reads after
// every change, makes every edit on a copy that it writes back under an undo description, and turns the chains
// into effect module instances inside the live kit's engine.
// Thread contract: message thread only. The engine never reads the chains; it receives module instances through
// Engine::setChain, which publishes a new graph for the audio thread.
class InsertHost
{
public:
    static constexpr int maxInserts = 8;
    // The files the insert menu offers as impulse responses.
    static constexpr const char* impulseResponseFiles = "*.wav;*.aif;*.aiff;*.flac";

    // The module of an insert whose type the effect catalogue lacks: it keeps the insert's place and values in the
    // chain and is always inactive.
    class Missing final : public fx::Module
    {
    public:
        Missing() { bypassed.store(true); }
    };

    // The live kit comes from the function, once per rebuild (an engine of null: no kit).
    InsertHost(PluginState& state, std::function<InsertKit()> liveKit);
    ~InsertHost();

    InsertHost(const InsertHost&) = delete;
    InsertHost& operator=(const InsertHost&) = delete;

    // When set, supply and store the chains text instead of the "inserts" field (the mixer keeps them in the mix).
    std::function<juce::String()> chainSource;
    std::function<void(const juce::String& text, const juce::String& description)> chainSink;
    // Runs after every rebuild of the engine's chains and after a latency change was re-installed.
    std::function<void()> onRebuilt;
    // Where the embedded assets that inserts refer to are found; none: no insert gets an asset.
    AssetStore* assetStore = nullptr;

    static juce::String chainToJson(const InsertChains& chains) { return drums::chainToJson(chains); }
    static InsertChains chainFromJson(const juce::String& text) { return drums::chainFromJson(text); }

    // Re-reads the chains from their source, then rebuilds the engine's chains.
    void reload();
    const InsertChains& chains() const { return current; }
    // A copy of one chain; empty when there is none.
    std::vector<Insert> chain(const std::string& key) const;
    // Stores a whole chains map as text (one undo step named by the description), then re-reads it.
    void storeChain(const InsertChains& chains, const juce::String& description);

    // Edits of one insert; false, with nothing stored, when the chain or the index does not exist.
    bool setBypass(const std::string& key, int index, bool bypass);
    bool setParameter(const std::string& key, int index, const std::string& id, float value);
    // All values in one store and one undo step.
    bool setParameters(const std::string& key, int index, const std::map<std::string, float>& values);
    // The insert's value, else the catalogue default of its module's parameter, else 0.
    float parameterValue(const std::string& key, int index, const std::string& id) const;

    // Adds the kit's own chains where the user has none (even an empty one), without an undo step.
    void applyKitChains(const KitModel& kit);
    // The chains of a newly chosen kit, as one change "Load kit": chains of channels the kit has are kept, and
    // every chain the kit defines is replaced by the kit's own.
    void loadKitChains(const KitModel& kit);
    // One more than the largest uid in any chain; 1 when there are no inserts.
    std::int64_t nextInstanceId() const;

    // Insert menu: a new insert of a catalogue module at a position (clamped to the chain), as the undo step
    // "Add insert"; refused for a type the catalogue lacks and for a chain that already holds 8 inserts.
    bool addInsert(const std::string& key, int position, const std::string& type,
                   const std::map<std::string, float>& params = {});
    // Insert menu: the insert at the index leaves its chain (the later ones move up), as "Remove insert"; a chain
    // left empty stays. False when the chain or the index does not exist.
    bool removeInsert(const std::string& key, int index);
    // Insert menu: the insert at the index becomes a new instance of a catalogue module (new uid, not bypassed, the
    // values given, no assets), as "Replace insert". False for an unknown type, chain or index.
    bool replaceInsert(const std::string& key, int index, const std::string& type,
                       const std::map<std::string, float>& params = {});
    // The effect catalogue lists the module id.
    static bool isKnownModule(const std::string& type);
    // Insert menu: an insert's asset slot set to an asset key ("Load impulse response") or cleared by an empty key
    // ("Clear impulse response"). False, with nothing stored, when the chain or the index does not exist or the
    // insert's module declares no asset slot of that name.
    bool setInsertAsset(const std::string& key, int index, const std::string& slot, const std::string& assetKey);
    // The asset key bound to an insert's slot; empty when the insert or the binding does not exist.
    std::string assetOf(const std::string& key, int index, const std::string& slot) const;

    // Turns the chains into module instances in the live kit's engine: an insert keeps its instance while its uid
    // and type stay, new ones come from the kit's prewarmed modules or the catalogue; then parameter values, the
    // inactive flag and assets reach the modules. Nothing without a live kit.
    void rebuild();
    // Hands the insert's assets to the module's asset slots, each slot only when its key changed.
    void applyAssets(const Insert& insert, const fx::ModuleInfo& info, fx::Module& module, double rate);
    // Processor tick: re-installs every chain one of whose modules changed its latency, so that the engine
    // recomputes its delays; true when one was.
    bool pollLatency();

private:
    // A new insert of a catalogue module with the next uid; the module must be known.
    Insert freshInsert(const std::string& type, const std::map<std::string, float>& params) const;
    using Signature = std::vector<std::pair<std::int64_t, std::string>>;
    // Copies the chains, applies the edit to one insert and stores the copy; false when there is no such insert.
    bool editInsert(const std::string& key, int index, const juce::String& description,
                    const std::function<void(Insert&)>& edit);
    void clearCaches();

    PluginState& state;
    std::function<InsertKit()> liveKit;
    InsertChains current;

    // Rebuild caches: all belong to the engine last rebuilt against.
    std::uint64_t engineSeen = 0; // serial of the engine; 0: none
    std::map<int, Signature> signatures;
    std::map<std::int64_t, std::string> types;
    std::map<std::pair<std::int64_t, int>, std::string> assetNames;
    std::map<std::int64_t, int> latencies;
    std::map<std::int64_t, std::set<int>> setParameterIndexes;
};

// The catalogue version of a module id; 1 when the catalogue lacks it.
int catalogueVersion(const std::string& type);

} // namespace halvek::drums
