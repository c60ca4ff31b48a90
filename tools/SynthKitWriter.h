#pragma once

#include "tools/DrumSynth.h"
#include "tools/StoreWriter.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

// A synthesised kit from a recipe: the kit description and the sample store that holds every take of every
// variant, each take heard by each of its piece's microphones. The demo kit and the factory kits are recipes.
namespace halvek::fixtures
{
struct MicSpec
{
    std::string id, name, bus;
    bool stereo = false;
    double delay = 0.0, level = 0.3, dullness = 0.0;
    std::string fadeGroup = "close";
};

struct ArticulationSpec
{
    std::string id, name;
    Tone tone; // its seconds already scaled
};

struct VariantSpec
{
    std::string id; // also its name
    std::vector<ArticulationSpec> articulations;
};

struct PieceSpec
{
    std::string id, name, type;
    std::vector<MicSpec> mics;
    std::vector<VariantSpec> variants;
    std::string defaultVariant;
    double pan = 0.0; // -1 .. 1 across the kit
    double trimDb = 0.0;
};

struct KitRecipe
{
    std::string id, name;
    double sampleRate = 48000.0;
    int layers = 3; // velocity layers per articulation
    int robins = 2; // round robins per layer
    bool packed = true;
    int bitsPerSample = 16; // of every entry: 16 or 24
    // Entries named "<piece>/<variant>/<articulation>_v<layer>_r<robin>_<mic>.wav"; without, the variant is left out.
    bool variantFolders = true;
    std::vector<PieceSpec> pieces;
    // Copied into the description as they are: "buses", "returns", "triggers", "mappings" and any other member.
    nlohmann::json members = nlohmann::json::object();
};

struct SynthKit
{
    nlohmann::json description; // without "samples": the writer names where they are
    StoreImage store;
    int files = 0;
};

// Synthesises every take on the usable cores; the result is the same whatever their number. Throws
// std::runtime_error when a take cannot be encoded.
SynthKit buildSynthKit(const KitRecipe& recipe);

// The store's 16-byte id made from a text, so that each kit's store is told apart from the others.
void nameStore(StoreImage& store, const std::string& name);
} // namespace halvek::fixtures
