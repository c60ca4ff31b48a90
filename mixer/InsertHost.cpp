/*
 * Keeps the mixer's effect chains as text and brings the modules in the live engine into line with
 * them. An edit changes a copy of the parsed chains, storeChain writes that copy out as text, and
 * reload parses the text back into `current` and calls rebuild. Changes reported by the state
 * field enter at reload too, so they take the same path to the engine. rebuild installs new module
 * instances only where a chain's make-up changed, then pushes values and assets to every instance
 * it finds. The caches it fills belong to one engine serial, and pollLatency relies on them, so it
 * does nothing until a rebuild has seen the current engine.
 */
#include "mixer/InsertHost.h"

#include "engine/Engine.h"
#include "fx/Catalogue.h"
#include "kits/KitModel.h"
#include "mixer/MixerControlIds.h"
#include "state/PluginState.h"

#include <algorithm>

namespace halvek::drums
{
namespace
{
// An insert of the kit's own chains: the kit's values brought up to the module's version, no assets.
Insert kitInsert(const KitEffect& effect, std::int64_t uid)
{
    // The stored version must be set before upgradeInsert runs, because it tells the upgrade which
    // parameter layout the kit's values were written in.
    Insert insert;
    insert.uid = uid;
    insert.type = effect.type;
    insert.bypass = effect.bypass;
    insert.params = effect.params;
    insert.version = effect.version;
    upgradeInsert(insert);
    return insert;
}
} // namespace

InsertHost::InsertHost(PluginState& pluginState, std::function<InsertKit()> live)
    : state(pluginState), liveKit(std::move(live))
{
    // The text passed in is ignored: reload picks the source itself, since chainSource takes
    // precedence over this field. Nothing is read here, so `current` stays empty until the first
    // reload.
    state.inserts.onChange = [this](const juce::String&) { reload(); };
}

InsertHost::~InsertHost()
{
    // The callback captures `this`, and the state is only referenced here, so it may outlive the
    // host.
    state.inserts.onChange = nullptr;
}

void InsertHost::reload()
{
    // The parsed copy must be replaced before rebuild, which reads the chains through `current`
    // alone.
    const auto text = chainSource ? chainSource() : state.inserts.get();
    current = chainFromJson(text);
    rebuild();
}

// Returning a copy lets a caller keep working with the chain after a reload has replaced
// `current`.
std::vector<Insert> InsertHost::chain(const std::string& key) const
{
    const auto found = current.find(key);
    return found == current.end() ? std::vector<Insert>{} : found->second;
}

void InsertHost::storeChain(const InsertChains& chains, const juce::String& description)
{
    const auto text = chainToJson(chains);
    if (chainSink)
        chainSink(text, description);
    else
        state.inserts.set(text, description);
    // Needed for the sink path as well, where the field's own callback plays no part. Edits
    // therefore take effect as they read back from the text, not as they were passed in.
    reload();
}

bool InsertHost::editInsert(const std::string& key, int index, const juce::String& description,
                            const std::function<void(Insert&)>& edit)
{
    // Working on a copy leaves `current` untouched until the text is stored, so a refused edit has
    // no effect and the edit function can still consult the old chains. In a chain of three
    // inserts, indexes 0 to 2 pass the check below.
    auto copy = current;
    const auto found = copy.find(key);
    if (found == copy.end() || index < 0 || index >= static_cast<int>(found->second.size()))
        return false;
    edit(found->second[static_cast<std::size_t>(index)]);
    storeChain(copy, description);
    return true;
}

bool InsertHost::setBypass(const std::string& key, int index, bool bypass)
{
    return editInsert(key, index, "Bypass insert", [bypass](Insert& insert) { insert.bypass = bypass; });
}

bool InsertHost::setParameter(const std::string& key, int index, const std::string& id, float value)
{
    // The id is not checked against the catalogue. rebuild looks up only the ids that the module
    // lists, so an unknown one is stored but reaches no module.
    return editInsert(key, index, "Insert parameter", [&](Insert& insert) { insert.params[id] = value; });
}

bool InsertHost::setParameters(const std::string& key, int index, const std::map<std::string, float>& values)
{
    return editInsert(key, index, "Insert parameter",
                      [&](Insert& insert)
                      {
                          for (const auto& [id, value] : values)
                              insert.params[id] = value;
                      });
}

float InsertHost::parameterValue(const std::string& key, int index, const std::string& id) const
{
    const auto found = current.find(key);
    if (found == current.end() || index < 0 || index >= static_cast<int>(found->second.size()))
        return 0.0f;
    const auto& insert = found->second[static_cast<std::size_t>(index)];
    if (const auto value = insert.params.find(id); value != insert.params.end())
        return value->second;
    // Only an insert without a stored value gets here. A result of 0 can mean a missing insert, an
    // unknown id or a real value of 0, so callers cannot tell these apart.
    if (const auto* info = fx::findModule(insert.type))
        for (const auto& param : info->params)
            if (param.id == id)
                return param.defaultValue;
    return 0.0f;
}

std::int64_t InsertHost::nextInstanceId() const
{
    // Chains with uids 3 and 7 give 8. Starting from 0 makes the first uid 1.
    std::int64_t largest = 0;
    for (const auto& [key, inserts] : current)
        for (const auto& insert : inserts)
            largest = std::max(largest, insert.uid);
    return largest + 1;
}

void InsertHost::applyKitChains(const KitModel& kit)
{
    auto copy = current;
    auto uid = nextInstanceId();
    bool added = false;
    for (const auto& kitChain : kit.chains)
    {
        // An empty chain counts as present, so a channel the user has cleared does not get the
        // kit's effects back. If the kit lists a target twice, the first entry wins, because the
        // copy already holds it by then.
        if (copy.count(kitChain.target) != 0)
            continue;
        auto& inserts = copy[kitChain.target];
        for (const auto& effect : kitChain.modules)
            inserts.push_back(kitInsert(effect, uid++));
        added = true;
    }
    if (! added)
        return;
    // Kit defaults are not the user's doing: no undo step.
    const State::ScopedQuiet quiet(state);
    storeChain(copy, {});
}

void InsertHost::loadKitChains(const KitModel& kit)
{
    InsertChains next;
    // Drops chains whose channel the new kit cannot resolve.
    for (const auto& [key, inserts] : current)
        if (mixer::resolveRouteTarget(kit, key))
            next[key] = inserts;
    // Counted over `current`, not `next`, so uids of dropped inserts are not handed out again. If
    // uids 1 to 5 are all dropped, the kit's inserts start at 6, and rebuild cannot mistake an old
    // instance for a new insert.
    auto uid = nextInstanceId();
    for (const auto& kitChain : kit.chains)
    {
        auto& inserts = next[kitChain.target];
        // Clears both a kept user chain and an earlier kit entry for the same target, so here the
        // last entry wins, unlike in applyKitChains.
        inserts.clear();
        for (const auto& effect : kitChain.modules)
            inserts.push_back(kitInsert(effect, uid++));
    }
    storeChain(next, "Load kit");
}

int catalogueVersion(const std::string& type)
{
    const auto* info = fx::findModule(type);
    return info != nullptr ? info->version : 1;
}

bool InsertHost::isKnownModule(const std::string& type)
{
    return fx::findModule(type) != nullptr;
}

Insert InsertHost::freshInsert(const std::string& type, const std::map<std::string, float>& params) const
{
    Insert insert;
    // Several fresh inserts made before a store would share this uid, because it depends on
    // `current` alone. Callers make one per edit.
    insert.uid = nextInstanceId();
    insert.type = type;
    insert.params = params;
    insert.version = catalogueVersion(type);
    return insert;
}

bool InsertHost::addInsert(const std::string& key, int position, const std::string& type,
                           const std::map<std::string, float>& params)
{
    if (! isKnownModule(type))
        return false;
    auto copy = current;
    // Creates the chain when the channel has none yet. A refusal below discards the copy, so no
    // empty chain is left behind. The limit is checked only here; chains taken from a kit are not
    // cut to it.
    auto& inserts = copy[key];
    if (static_cast<int>(inserts.size()) >= maxInserts)
        return false;
    // In a chain of three, position 10 becomes 3 and appends, while -1 becomes 0 and inserts at
    // the front.
    const auto at = std::clamp(position, 0, static_cast<int>(inserts.size()));
    inserts.insert(inserts.begin() + at, freshInsert(type, params));
    storeChain(copy, "Add insert");
    return true;
}

bool InsertHost::removeInsert(const std::string& key, int index)
{
    auto copy = current;
    const auto found = copy.find(key);
    if (found == copy.end() || index < 0 || index >= static_cast<int>(found->second.size()))
        return false;
    // The key stays in the map even when its last insert goes, which keeps applyKitChains from
    // filling the channel again.
    found->second.erase(found->second.begin() + index);
    storeChain(copy, "Remove insert");
    return true;
}

bool InsertHost::replaceInsert(const std::string& key, int index, const std::string& type,
                               const std::map<std::string, float>& params)
{
    if (! isKnownModule(type))
        return false;
    // `current` still holds the old insert while the edit runs, so the new uid differs from the
    // old one and rebuild creates a new instance even for the same type.
    return editInsert(key, index, "Replace insert", [&](Insert& insert) { insert = freshInsert(type, params); });
}

bool InsertHost::setInsertAsset(const std::string& key, int index, const std::string& slot, const std::string& assetKey)
{
    const auto chain = current.find(key);
    if (chain == current.end() || index < 0 || index >= static_cast<int>(chain->second.size()))
        return false;
    // The slot is checked before the edit, but the asset key is not looked up in the store. A key
    // the store lacks is saved all the same and applied by a later rebuild once the store has it.
    const auto* info = fx::findModule(chain->second[static_cast<std::size_t>(index)].type);
    if (info == nullptr ||
        std::none_of(info->assets.begin(), info->assets.end(), [&](const fx::SlotInfo& s) { return s.id == slot; }))
        return false;
    return editInsert(key, index, assetKey.empty() ? "Clear impulse response" : "Load impulse response",
                      [&](Insert& insert)
                      {
                          if (assetKey.empty())
                              insert.assets.erase(slot);
                          else
                              insert.assets[slot] = assetKey;
                      });
}

std::string InsertHost::assetOf(const std::string& key, int index, const std::string& slot) const
{
    const auto chain = current.find(key);
    if (chain == current.end() || index < 0 || index >= static_cast<int>(chain->second.size()))
        return {};
    const auto& assets = chain->second[static_cast<std::size_t>(index)].assets;
    const auto found = assets.find(slot);
    return found != assets.end() ? found->second : std::string();
}

// These entries describe instances inside one engine. Kept across an engine change, a matching
// signature would make rebuild skip setChain and leave the new engine's chain uninstalled.
void InsertHost::clearCaches()
{
    signatures.clear();
    types.clear();
    assetNames.clear();
    latencies.clear();
    setParameterIndexes.clear();
}

void InsertHost::rebuild()
{
    const InsertKit kit = liveKit ? liveKit() : InsertKit{};
    // Without an engine the parsed chains stay ready for a later rebuild, and onRebuilt does not
    // run.
    if (kit.engine == nullptr)
        return;
    auto& engine = *kit.engine;
    // By serial, not address: a new engine may take the memory of the one it replaced.
    if (engine.serial() != engineSeen)
    {
        engineSeen = engine.serial();
        clearCaches();
    }
    const auto& model = engine.kitModel();
    // Every bus and return plus the master: four buses and two returns give seven chains, numbered
    // 0 to 6.
    const int chainCount = engine.busCount() + engine.returnCount() + 1;
    // An insert that moves to a chain installed later must survive the installation of the chain it leaves.
    std::set<std::uint64_t> placedSomewhere;
    // If insert 5 moves from chain 0 to chain 2, chain 0 is installed first without it. The set
    // tells the engine that 5 is still in use, so chain 2 can find its instance afterwards.
    for (int c = 0; c < chainCount; ++c)
        for (const auto& insert : chain(mixer::chainKey(model, c)))
            placedSomewhere.insert(static_cast<std::uint64_t>(insert.uid));
    for (int c = 0; c < chainCount; ++c)
    {
        const auto inserts = chain(mixer::chainKey(model, c));
        // Uid and type in chain order decide whether the chain is installed again. Adding,
        // removing, reordering or replacing inserts changes the signature; bypass, parameter and
        // asset edits do not, and go only through the second loop below.
        Signature signature;
        for (const auto& insert : inserts)
            signature.emplace_back(insert.uid, insert.type);

        const auto cached = signatures.find(c);
        if (cached == signatures.end() || cached->second != signature)
        {
            std::vector<sampler::Engine::InsertEntry> entries;
            for (const auto& insert : inserts)
            {
                sampler::Engine::InsertEntry entry;
                entry.id = static_cast<std::uint64_t>(insert.uid);
                auto* existing = engine.findInstance(entry.id);
                const auto type = types.find(insert.uid);
                if (existing != nullptr && type != types.end() && type->second == insert.type)
                {
                    // entry.module stays null here: the id alone stands for the instance the
                    // engine already holds. Taking its current count keeps pollLatency from
                    // installing the chain again for a change this install covers.
                    latencies[insert.uid] = existing->latencyChanges.load();
                }
                else
                {
                    // A new instance has received nothing yet. Stale entries would make
                    // applyAssets skip slots it still has to fill.
                    setParameterIndexes.erase(insert.uid);
                    for (auto it = assetNames.begin(); it != assetNames.end();)
                        it = it->first.first == insert.uid ? assetNames.erase(it) : std::next(it);
                    // Only a prewarmed module is marked as prepared; one from the factory, or the
                    // placeholder, goes in unprepared.
                    entry.module = kit.takePrewarmed ? kit.takePrewarmed(insert.type) : nullptr;
                    entry.prepared = entry.module != nullptr;
                    if (entry.module == nullptr)
                    {
                        const auto* info = fx::findModule(insert.type);
                        if (info != nullptr && info->factory != nullptr)
                            entry.module = info->factory();
                        else
                            entry.module = std::make_unique<Missing>();
                    }
                    // If the new module's count has left 0 by the next poll, pollLatency installs
                    // the chain once more.
                    latencies[insert.uid] = 0;
                }
                types[insert.uid] = insert.type;
                entries.push_back(std::move(entry));
            }
            engine.setChain(c, std::move(entries), placedSomewhere);
            signatures[c] = std::move(signature);
        }

        for (const auto& insert : inserts)
        {
            auto* module = engine.findInstance(static_cast<std::uint64_t>(insert.uid));
            if (module == nullptr)
                continue;
            const auto* info = fx::findModule(insert.type);
            const bool missing = info == nullptr || info->factory == nullptr;
            // Reapplied on each rebuild, so an insert stored as not bypassed cannot switch on a
            // placeholder.
            module->bypassed.store(insert.bypass || missing);
            if (info == nullptr)
                continue;
            // Remembers which parameters were sent from stored values. If a stored 0.7 disappears
            // from the insert, the next rebuild sends the default once and forgets the index;
            // parameters that were never stored are left alone.
            auto& set = setParameterIndexes[insert.uid];
            for (std::size_t i = 0; i < info->params.size(); ++i)
            {
                const auto& param = info->params[i];
                const int index = static_cast<int>(i);
                if (const auto value = insert.params.find(param.id); value != insert.params.end())
                {
                    module->setParameter(index, value->second);
                    set.insert(index);
                }
                else if (set.erase(index) != 0)
                    module->setParameter(index, param.defaultValue);
            }
            applyAssets(insert, *info, *module, engine.sampleRate());
        }
    }
    if (onRebuilt)
        onRebuilt();
}

void InsertHost::applyAssets(const Insert& insert, const fx::ModuleInfo& info, fx::Module& module, double rate)
{
    for (std::size_t s = 0; s < info.assets.size(); ++s)
    {
        const int slot = static_cast<int>(s);
        const auto named = insert.assets.find(info.assets[s].id);
        const std::string key = named == insert.assets.end() ? std::string() : named->second;
        const auto cacheKey = std::make_pair(insert.uid, slot);
        // The key is cached only after the slot was handed over. A slot seen for the first time
        // has no entry, so even an empty key sends one null asset.
        if (const auto cached = assetNames.find(cacheKey); cached != assetNames.end() && cached->second == key)
            continue;
        if (key.empty())
        {
            module.setAsset(slot, nullptr);
            assetNames[cacheKey] = key;
        }
        else if (assetStore != nullptr && assetStore->assets.count(key) != 0)
        {
            module.setAsset(slot, assetStore->decoded(key, rate));
            assetNames[cacheKey] = key;
        }
        // A key the store lacks is tried again at the next rebuild.
    }
}

bool InsertHost::pollLatency()
{
    const InsertKit kit = liveKit ? liveKit() : InsertKit{};
    // With another engine in place the signatures describe chains it never received, so polling
    // waits for the next rebuild.
    if (kit.engine == nullptr || kit.engine->serial() != engineSeen)
        return false;
    auto& engine = *kit.engine;
    bool reinstalled = false;
    for (const auto& [c, signature] : signatures)
    {
        bool changed = false;
        for (const auto& [uid, type] : signature)
            if (const auto* module = engine.findInstance(static_cast<std::uint64_t>(uid)))
            {
                const int report = module->latencyChanges.load();
                int& cached = latencies[uid];
                if (report != cached)
                {
                    // Every module's count is updated before the chain is installed, so several
                    // changes in one chain cost one install and the next poll finds nothing new.
                    cached = report;
                    changed = true;
                }
            }
        if (! changed)
            continue;
        std::vector<sampler::Engine::InsertEntry> entries;
        for (const auto& [uid, type] : signature)
        {
            // Entries carry ids without modules, so the same instances stay in the same order.
            sampler::Engine::InsertEntry entry;
            entry.id = static_cast<std::uint64_t>(uid);
            entries.push_back(std::move(entry));
        }
        engine.setChain(c, std::move(entries));
        reinstalled = true;
    }
    // Runs once per poll, however many chains were installed again.
    if (reinstalled && onRebuilt)
        onRebuilt();
    return reinstalled;
}

} // namespace halvek::drums
