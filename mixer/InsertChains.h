#pragma once

#include "fx/AudioAsset.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace halvek
{
class State;
}

namespace halvek::drums
{

// One effect insert of a mixer channel as it is stored: its module type, parameters and embedded assets.
struct Insert
{
    std::int64_t uid = 0;
    std::string type; // effect module id
    bool bypass = false;
    std::int32_t version = 1;                  // the module's parameter layout version
    std::map<std::string, std::string> assets; // asset slot name -> asset key
    std::map<std::string, float> params;       // parameter id -> value
    bool operator==(const Insert&) const = default;
};

// Chain key ("master", "bus:" + id, "return:" + id) -> inserts in chain order.
using InsertChains = std::map<std::string, std::vector<Insert>>;

// The chains as one line of JSON; no chains give "{}".
juce::String chainToJson(const InsertChains& chains);
// Tolerant reader: anything that is not an object gives no chains, malformed inserts read with defaults, and values
// of older module versions are upgraded through the effect catalogue. Never throws.
InsertChains chainFromJson(const juce::String& text);
// Brings an insert written by an older version of its module up to the catalogue's version.
void upgradeInsert(Insert& insert);

// An audio file that inserts refer to by key.
struct AssetRecord
{
    juce::String name;
    juce::MemoryBlock data;
};

// The largest embedded asset, in bytes: larger files are never read into a store, nor their data decoded.
inline constexpr std::int64_t maxAssetBytes = 64 * 1024 * 1024;

// The content id of asset bytes: their 64-bit FNV-1a hash from 0x14650FB0739D0383 as 16 lower-case hexadecimal
// digits, "-", and the byte count ("…-3" for three bytes).
std::string assetId(const void* bytes, std::size_t size);

// Every embedded asset known to one processor; entries are only ever added. Message thread only.
struct AssetStore
{
    std::map<std::string, AssetRecord> assets;
    std::set<std::string> lastWrittenKeys;
    bool syncing = false;
    // The "embeddedAssets" text last merged into the store or written from it: a text that differs has brought
    // assets the store has not taken yet.
    juce::String fieldText;
    // The field holds entries the store refused, which the next sync writes out of it.
    bool rewriteDue = false;

    // Stores audio file bytes under their content id and gives the id; bytes that no audio format reads (no
    // reader, no rate, no channel or no frames) give an empty id and store nothing. Content stored before keeps
    // its entry, and so its first name.
    std::string add(const juce::String& name, const juce::MemoryBlock& bytes);
    // The file name stored under an id; empty for an unknown one.
    juce::String nameOf(const std::string& id) const;

    // The asset decoded at the rate, decoded once and kept for the store's life; none when the store lacks the
    // key, an empty asset when its bytes do not decode.
    std::shared_ptr<const fx::AudioAsset> decoded(const std::string& key, double rate);
    // Keeps a decoded asset for the key at the rate, as decoded() would make it.
    void keepDecoded(const std::string& key, double rate, std::shared_ptr<const fx::AudioAsset> asset);

private:
    std::map<std::pair<std::string, double>, std::shared_ptr<const fx::AudioAsset>> decodedAssets;
};

// The asset keys the inserts of a chain text refer to.
std::set<std::string> assetKeysOfChains(const juce::String& chainsText);
// The asset keys that the insert chains of every slot refer to, both in the older "inserts" field and in the mix
// (its played and its natural flavour), so that no impulse response is lost when the state is saved.
std::set<std::string> referencedAssetKeys(const State& state);
// The "embeddedAssets" text of the store's entries with the given keys.
juce::String writeEmbeddedAssets(const AssetStore& store, const std::set<std::string>& keys);
// Merges an "embeddedAssets" text into the store: existing keys are kept, entries whose data does not decode are
// skipped, and so are entries whose bytes are no audio an insert can play (decoded at `rate`, the decoded asset
// kept in the store); returns the names of those damaged entries, in key order.
std::vector<juce::String> readEmbeddedAssets(AssetStore& store, const juce::String& text, double rate = 48000.0);
// The bytes of an asset's "data" text ("<byte count>.<six-bit groups>"); false, with nothing allocated, when the
// count is not a plain number up to 64 MiB or does not match the length of the rest.
bool decodeAssetData(const juce::String& text, juce::MemoryBlock& out);

} // namespace halvek::drums
