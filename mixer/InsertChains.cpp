/*
 * Converts insert chains to and from JSON, brings stored inserts up to the current module
 * versions, and keeps the audio files they refer to. Inserts name their assets by key; the key
 * sets gathered from chains and state decide which stored files writeEmbeddedAssets puts into the
 * text. readEmbeddedAssets takes such text back into the store, checking each entry before
 * accepting it. The store holds the original file bytes and, beside them, decoded audio for each
 * key and sample rate.
 */
#include "mixer/InsertChains.h"

#include "fx/Catalogue.h"
#include "mixer/MixSetup.h"
#include "platform/FileHelpers.h"
#include "platform/JsonGuard.h"
#include "sampler/AudioAssets.h"
#include "state/State.h"

#include <charconv>
#include <climits>
#include <cstdio>

namespace halvek::drums
{
namespace
{
// An element that isn't an object yields a default insert, which chainFromJson still appends, so
// the inserts after it keep their positions.
Insert readInsert(const juce::var& v)
{
    Insert insert;
    auto* object = v.getDynamicObject();
    if (object == nullptr)
        return insert;
    insert.uid = platform::jsonInteger(v["uid"]);
    insert.type = v["type"].toString().toStdString();
    insert.bypass = (bool)v["bypass"];
    if (auto* params = v["params"].getDynamicObject())
        for (const auto& p : params->getProperties())
            insert.params[p.name.toString().toStdString()] = (float)(double)p.value;
    // A missing or null version leaves the default of Insert in place.
    if (object->hasProperty("version") && ! v["version"].isVoid())
        insert.version = platform::jsonInteger(v["version"], INT_MIN, INT_MAX, 0);
    if (auto* assets = v["assets"].getDynamicObject())
        for (const auto& a : assets->getProperties())
            insert.assets[a.name.toString().toStdString()] = a.value.toString().toStdString();
    return insert;
}

void collectKeys(const InsertChains& chains, std::set<std::string>& keys)
{
    for (const auto& [key, inserts] : chains)
        for (const auto& insert : inserts)
            for (const auto& [slot, asset] : insert.assets)
                keys.insert(asset);
}

void collectKeys(const juce::var& chains, std::set<std::string>& keys)
{
    if (chains.isVoid())
        return;
    // Chains nested in a mix setup go back through text, so they are read by the same rules as a
    // slot's own chains.
    collectKeys(chainFromJson(juce::JSON::toString(chains, true, 15)), keys);
}
} // namespace

// An insert of an unknown module, or one already at or above the catalogue's version, is left
// untouched, so its parameters survive being saved again.
void upgradeInsert(Insert& insert)
{
    const auto* info = fx::findModule(insert.type);
    if (info == nullptr || insert.version >= info->version)
        return;
    if (info->upgrade != nullptr)
        info->upgrade(insert.version, insert.params);
    // Set last because the upgrade needs the old number: an insert stored at 1 with the module at
    // 3 gets one upgrade call with 1, then becomes 3.
    insert.version = info->version;
}

juce::String chainToJson(const InsertChains& chains)
{
    auto* root = new juce::DynamicObject();
    // The var takes shared ownership of the object, so root stays usable as long as out lives.
    juce::var out(root);
    for (const auto& [key, inserts] : chains)
    {
        juce::Array<juce::var> list;
        for (const auto& insert : inserts)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty("uid", (juce::int64)insert.uid);
            object->setProperty("type", juce::String(insert.type));
            object->setProperty("bypass", insert.bypass);
            object->setProperty("version", (int)insert.version);
            if (! insert.assets.empty())
            {
                auto* assets = new juce::DynamicObject();
                for (const auto& [slot, asset] : insert.assets)
                    assets->setProperty(juce::String(slot), juce::String(asset));
                object->setProperty("assets", juce::var(assets));
            }
            auto* params = new juce::DynamicObject();
            for (const auto& [id, value] : insert.params)
                params->setProperty(juce::String(id), (double)value);
            object->setProperty("params", juce::var(params));
            list.add(juce::var(object));
        }
        root->setProperty(juce::String(key), list);
    }
    return juce::JSON::toString(out, true, 15);
}

InsertChains chainFromJson(const juce::String& text)
{
    InsertChains chains;
    const auto parsed = platform::readJson(text);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return chains;
    for (const auto& chain : object->getProperties())
    {
        const auto* elements = chain.value.getArray();
        if (elements == nullptr)
            continue;
        // The entry is made before its elements are read, so an empty array keeps an empty chain,
        // while a value that isn't an array leaves no chain at all.
        auto& inserts = chains[chain.name.toString().toStdString()];
        for (const auto& element : *elements)
        {
            auto insert = readInsert(element);
            upgradeInsert(insert);
            inserts.push_back(std::move(insert));
        }
    }
    return chains;
}

std::set<std::string> assetKeysOfChains(const juce::String& chainsText)
{
    std::set<std::string> keys;
    collectKeys(chainFromJson(chainsText), keys);
    return keys;
}

std::set<std::string> referencedAssetKeys(const State& state)
{
    std::set<std::string> keys;
    // Held across the whole loop, so all slots are read from one unchanged state.
    std::lock_guard<std::recursive_mutex> lock(state.lock());
    for (int slot = 0; slot < state.slotCount(); ++slot)
    {
        const auto tree = state.slotFieldTree(slot);
        collectKeys(chainFromJson(tree.getProperty("inserts").toString()), keys);
        // Both variants of the mix count, so an asset used by just one of them is still kept.
        const auto mix = parseMixSetup(tree.getProperty("mix").toString());
        collectKeys(mix.mixed.inserts, keys);
        collectKeys(mix.natural.inserts, keys);
    }
    return keys;
}

juce::String writeEmbeddedAssets(const AssetStore& store, const std::set<std::string>& keys)
{
    auto* root = new juce::DynamicObject();
    juce::var out(root);
    for (const auto& [key, record] : store.assets)
    {
        // The walk goes over the store, so a key without a record is left out silently, as is a
        // record nobody refers to.
        if (keys.count(key) == 0)
            continue;
        auto* entry = new juce::DynamicObject();
        entry->setProperty("name", record.name);
        entry->setProperty("data", record.data.toBase64Encoding());
        root->setProperty(juce::String(key), juce::var(entry));
    }
    return juce::JSON::toString(out, true, 15);
}

bool decodeAssetData(const juce::String& text, juce::MemoryBlock& out)
{
    // The framework's decoder sizes its block from the count before looking at the rest, so a damaged or hostile
    // count would allocate whatever it claims.
    const auto utf8 = text.toStdString();
    // The text is a decimal byte count, a dot, then the encoded characters; a text without a count
    // is refused.
    const auto dot = utf8.find('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::int64_t count = 0;
    const auto r = std::from_chars(utf8.data(), utf8.data() + dot, count);
    // The number must run right up to the dot, so "12x." fails.
    if (r.ec != std::errc() || r.ptr != utf8.data() + dot || count < 0 || count > maxAssetBytes)
        return false;
    const auto groups = (std::int64_t)(utf8.size() - dot - 1);
    // Each character carries 6 bits, so the length must be the bit count divided by 6, rounded up:
    // 4 bytes are 32 bits and need 6 characters.
    if (groups != (count * 8 + 5) / 6)
        return false;
    return out.fromBase64Encoding(text);
}

// Adds the entries of an embedded text to the store and returns the names of those whose bytes
// hold no playable audio. Entries whose encoding is malformed are skipped without being listed.
std::vector<juce::String> readEmbeddedAssets(AssetStore& store, const juce::String& text, double rate)
{
    std::vector<juce::String> damaged;
    const auto parsed = platform::readJson(text);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return damaged;
    for (const auto& entry : object->getProperties())
    {
        const auto key = entry.name.toString().toStdString();
        // A record already in the store wins, and its entry isn't even decoded.
        if (store.assets.count(key) != 0)
            continue;
        juce::MemoryBlock bytes;
        if (! decodeAssetData(entry.value["data"].toString(), bytes))
            continue;
        // Bytes that decode to no audio would show the file's name on a reverb that plays nothing, and be saved
        // again with every state.
        auto loaded = sampler::loadAudioAsset(bytes.getData(), bytes.getSize(), rate);
        const auto name = entry.value["name"].toString();
        if (loaded.asset == nullptr || loaded.asset->channels.empty() || loaded.asset->channels.front().empty())
        {
            damaged.push_back(name.isNotEmpty() ? name : juce::String(key));
            continue;
        }
        // The bytes are moved only now, after loading has read them. Keeping the decoded result
        // spares decoded() the same work at this rate.
        store.assets[key] = AssetRecord{name, std::move(bytes)};
        store.keepDecoded(key, rate, std::move(loaded.asset));
    }
    return damaged;
}

// The id comes from content alone: 16 hex digits of the hash, a dash and the size, so 1200 bytes
// end in "-1200". Saved chains refer to assets by this text; with another basis or format, the
// same file added again would no longer match its saved key.
std::string assetId(const void* bytes, std::size_t size)
{
    constexpr std::uint64_t assetBasis = 0x14650FB0739D0383ull;
    const auto hash = detail::fnv1a64(std::string_view(static_cast<const char*>(bytes), size), assetBasis);
    char digits[17] = {};
    std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
    return std::string(digits) + "-" + std::to_string(size);
}

std::string AssetStore::add(const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto reader = sampler::readerForMemory(bytes.getData(), bytes.getSize());
    // Written as a negated comparison so that a NaN sample rate is refused too. The empty id
    // returned here tells the caller that nothing was stored.
    if (reader == nullptr || ! (reader->sampleRate > 0.0) || reader->numChannels < 1 || reader->lengthInSamples <= 0)
        return {};
    auto id = assetId(bytes.getData(), bytes.getSize());
    // Adding the same bytes again keeps the first record and its name, and returns the same id.
    assets.try_emplace(id, AssetRecord{name, bytes});
    return id;
}

juce::String AssetStore::nameOf(const std::string& id) const
{
    const auto found = assets.find(id);
    return found != assets.end() ? found->second.name : juce::String();
}

void AssetStore::keepDecoded(const std::string& key, double rate, std::shared_ptr<const fx::AudioAsset> asset)
{
    decodedAssets[{key, rate}] = std::move(asset);
}

// Returns null only for a key without a record. Otherwise it decodes on the first request for a
// key and rate and hands out the shared result afterwards.
std::shared_ptr<const fx::AudioAsset> AssetStore::decoded(const std::string& key, double rate)
{
    const auto record = assets.find(key);
    if (record == assets.end())
        return nullptr;
    auto& slot = decodedAssets[{key, rate}];
    if (slot == nullptr)
    {
        auto loaded = sampler::loadAudioAsset(record->second.data.getData(), record->second.data.getSize(), rate);
        // A failed load is remembered as an empty asset, so it isn't tried again on each call;
        // callers must expect an asset without channels.
        slot = loaded.asset != nullptr ? std::move(loaded.asset) : std::make_shared<const fx::AudioAsset>();
    }
    return slot;
}

} // namespace halvek::drums
