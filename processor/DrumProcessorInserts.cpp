#include "processor/DrumProcessor.h"

#include "engine/Engine.h"
#include "kithost/LoadedKit.h"

namespace halvek::drums
{

void DrumProcessor::connectInserts()
{
    inserts = std::make_unique<InsertHost>(*state, [this] { return insertKitOf(kitHost->loadedKit()); });
    inserts->assetStore = &assets;
    // The chains live in the mix from now on; the "inserts" field is only read by the mixer's migration.
    inserts->chainSource = [this] { return mixer->insertsText(); };
    inserts->chainSink = [this](const juce::String& text, const juce::String& description)
    { mixer->storeInserts(text, description); };
    inserts->onRebuilt = [this]
    {
        if (auto* kit = kitHost->loadedKit(); kit != nullptr && kit->engine != nullptr)
            setLatencySamples(kit->engine->ownedGraph().totalLatency);
        syncEmbeddedAssets();
    };
    // The tweaks attach their microphone levels on their own.
    mixer->attach([this] { inserts->reload(); }, nullptr);
    surface->setInsertHost(inserts.get());
    session->steps.loadKitChains = [this](const KitModel& kit) { inserts->loadKitChains(kit); };
    session->steps.applyKitChains = [this](const KitModel& kit) { inserts->applyKitChains(kit); };
    session->steps.rebuildChains = [this] { inserts->rebuild(); };

    // Assets that arrive with a preset or a session reach the modules that wait for them.
    state->embeddedAssets.onChange = [this](const juce::String& text)
    {
        if (assets.syncing)
            return;
        readEmbeddedAssets(assets, text);
        inserts->rebuild();
    };
    readEmbeddedAssets(assets, state->embeddedAssets.get());
    state->addChangeObserver([this] { syncEmbeddedAssets(); });
    inserts->reload();
}

void DrumProcessor::syncEmbeddedAssets()
{
    auto keys = referencedAssetKeys(*state);
    std::erase_if(keys, [this](const std::string& key) { return assets.assets.count(key) == 0; });
    if (keys == assets.lastWrittenKeys)
        return;
    assets.lastWrittenKeys = keys;
    const juce::ScopedValueSetter<bool> syncing(assets.syncing, true);
    state->embeddedAssets.set(writeEmbeddedAssets(assets, keys), {});
}
} // namespace halvek::drums
