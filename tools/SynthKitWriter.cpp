/*
 * Turns a kit recipe into a JSON description and the encoded sample entries it refers to.
 * buildSynthKit first lists one Take for each round robin of the recipe, then renderAll
 * synthesises and encodes them on several threads, and a second walk through the recipe moves the
 * entries into the store while it writes the description. Takes are matched to recipe positions by
 * order alone, so both sets of nested loops must keep the same nesting. Seeds are dealt out before
 * a thread starts, which keeps the result independent of scheduling.
 */
#include "tools/SynthKitWriter.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace halvek::fixtures
{
namespace
{
using json = nlohmann::json;

// One round robin of one velocity layer: where it sits in the recipe and the seed of its noise.
struct Take
{
    // Indices that nest: variant counts within the piece and articulation within that variant.
    std::size_t piece, variant, articulation;
    int layer, robin;
    std::uint64_t seed;
    // Kept in the order of the piece's mics, because buildSynthKit looks entries up by microphone
    // index.
    std::vector<StoreEntryImage> entries; // one per microphone of the piece
};

// Layer and robin count from 0 in the code but from 1 in the name, so layer 0, robin 1 gives
// "_v1_r2_". The description refers to entries by this exact text.
std::string entryName(const KitRecipe& recipe, const PieceSpec& piece, const VariantSpec& variant,
                      const ArticulationSpec& articulation, int layer, int robin, const MicSpec& mic)
{
    return piece.id + "/" + (recipe.variantFolders ? variant.id + "/" : std::string()) + articulation.id + "_v" +
           std::to_string(layer + 1) + "_r" + std::to_string(robin + 1) + "_" + mic.id + ".wav";
}

void render(const KitRecipe& recipe, Take& take)
{
    const auto& piece = recipe.pieces[take.piece];
    const auto& variant = piece.variants[take.variant];
    const auto& articulation = variant.articulations[take.articulation];
    // The top velocity of the layer, by the same formula buildSynthKit writes into the
    // description. With 3 layers the values are 42, 84 and 127, so the strengths are about 0.33,
    // 0.66 and 1.
    const int high = (127 * (take.layer + 1)) / recipe.layers;
    const double strength = (double)high / 127.0;
    Tone tone = articulation.tone;
    // Each further robin sounds 0.4 % higher; robin 0 keeps the articulation's own pitch.
    tone.pitch = articulation.tone.pitch * (1.0 + 0.004 * take.robin);
    Noise noise(take.seed);
    // Synthesised once per take, outside the microphone loop, so that all microphones pick up the
    // same hit with the same noise.
    const auto dry = synthesise(tone, strength, recipe.sampleRate, noise);
    for (const auto& mic : piece.mics)
    {
        EntrySpec spec;
        spec.name = entryName(recipe, piece, variant, articulation, take.layer, take.robin, mic);
        spec.codec = recipe.packed ? 1 : 0;
        spec.bitsPerSample = recipe.bitsPerSample;
        spec.sampleRate = recipe.sampleRate;
        spec.samples = pickUp(dry, mic.stereo ? 2 : 1, mic.delay, mic.level, mic.dullness, piece.pan, recipe.sampleRate,
                              recipe.bitsPerSample);
        // Shared by the entries of one take and different between takes, as each take has its own
        // seed.
        spec.stampA = take.seed + 1;
        spec.stampB = (std::uint64_t)take.piece;
        take.entries.push_back(encodeEntry(spec));
    }
}

// Renders the takes in place. The vector must not grow or shrink meanwhile; each element is
// touched by a single thread, so only the error needs a lock.
void renderAll(const KitRecipe& recipe, std::vector<Take>& takes)
{
    std::atomic<std::size_t> next{0};
    std::mutex errorLock;
    std::exception_ptr error;
    const auto work = [&]
    {
        // The atomic increment hands out each index once, and a thread that finishes a short take
        // simply fetches the next.
        for (std::size_t i = next++; i < takes.size(); i = next++)
        {
            // An exception that left a thread's function would end the program, so it is caught
            // here and carried to the caller. Only the first one is kept, and the remaining takes
            // are still rendered.
            try
            {
                render(recipe, takes[i]);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock(errorLock);
                if (! error)
                    error = std::current_exception();
            }
        }
    };
    // hardware_concurrency may return 0 when the count is unknown; the lower bound then leaves one
    // worker.
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < cores; ++t)
        threads.emplace_back(work);
    // The calling thread is a worker too, which is why the loop above starts at 1.
    work();
    for (auto& thread : threads)
        thread.join();
    // Read without the lock, which is fine only because all threads have been joined.
    if (error)
        std::rethrow_exception(error);
}
} // namespace

SynthKit buildSynthKit(const KitRecipe& recipe)
{
    std::vector<Take> takes;
    std::uint64_t seed = 1;
    // This nesting fixes both the seeds and the order in which the takes are consumed below.
    // Reordering it changes the noise of the takes.
    for (std::size_t p = 0; p < recipe.pieces.size(); ++p)
        for (std::size_t v = 0; v < recipe.pieces[p].variants.size(); ++v)
            for (std::size_t a = 0; a < recipe.pieces[p].variants[v].articulations.size(); ++a)
                for (int l = 0; l < recipe.layers; ++l)
                    for (int r = 0; r < recipe.robins; ++r)
                        takes.push_back({p, v, a, l, r, seed++, {}});
    renderAll(recipe, takes);

    SynthKit kit;
    kit.store.header.version = 2;
    json pieces = json::array();
    // Advances once per robin in the innermost loop and is never looked up by index.
    auto take = takes.begin();
    for (const auto& piece : recipe.pieces)
    {
        json stems = json::array();
        for (const auto& mic : piece.mics)
            stems.push_back({{"id", mic.id},
                             {"name", mic.name},
                             {"bus", mic.bus},
                             {"stereo", mic.stereo},
                             {"fadeGroup", mic.fadeGroup},
                             {"volumeDb", 0}});
        json variants = json::array();
        for (const auto& variant : piece.variants)
        {
            json articulations = json::array();
            for (const auto& articulation : variant.articulations)
            {
                json layers = json::array();
                for (int l = 0; l < recipe.layers; ++l)
                {
                    // One above the previous layer's high, so the ranges leave no gap or overlap:
                    // 3 layers give 1-42, 43-84 and 85-127.
                    const int low = 1 + (127 * l) / recipe.layers;
                    const int high = (127 * (l + 1)) / recipe.layers;
                    json robins = json::array();
                    for (int r = 0; r < recipe.robins; ++r, ++take)
                    {
                        json files = json::object();
                        for (std::size_t m = 0; m < piece.mics.size(); ++m)
                        {
                            // The name has to be copied before the next line moves the entry away.
                            files[piece.mics[m].id] = take->entries[m].name;
                            kit.store.entries.push_back(std::move(take->entries[m]));
                            ++kit.files;
                        }
                        robins.push_back({{"trimDb", 0.0}, {"files", files}});
                    }
                    // The inner {low, high} becomes a two-number array, while the pairs that start
                    // with a string become object members.
                    layers.push_back({{"velocity", {low, high}}, {"pitch", 0}, {"robins", robins}});
                }
                json alteration = {{"id", "a"}, {"layers", layers}};
                // Wrapped explicitly in json::array, so that the single alteration is still
                // written as a list.
                articulations.push_back(
                    {{"id", articulation.id}, {"name", articulation.name}, {"alterations", json::array({alteration})}});
            }
            variants.push_back({{"id", variant.id}, {"name", variant.id}, {"articulations", articulations}});
        }
        json object = {{"id", piece.id},
                       {"name", piece.name},
                       {"type", piece.type},
                       {"velocityCurve", piece.id},
                       {"stems", stems},
                       {"variants", variants},
                       {"defaultVariant", piece.defaultVariant}};
        if (piece.trimDb != 0.0)
            object["trimDb"] = piece.trimDb;
        pieces.push_back(std::move(object));
    }

    json& doc = kit.description;
    // The recipe's members go in first, so the fields assigned below replace any of the same name.
    doc = recipe.members;
    doc["format"] = "halvek-kit";
    doc["version"] = 1;
    doc["id"] = recipe.id;
    doc["name"] = recipe.name;
    doc["pieces"] = std::move(pieces);
    // Fills in an empty list only where the recipe gave none, so these keys are present in every
    // description.
    for (const char* key : {"buses", "returns", "triggers", "mappings"})
        if (! doc.contains(key))
            doc[key] = json::array();
    if (! doc.contains("chains"))
        doc["chains"] = json::object();
    if (! doc.contains("rules"))
        doc["rules"] = json::object();
    return kit;
}

// Hashes the text with 64-bit FNV-1a, then steps a linear congruential generator once per id byte.
// The same text gives the same id on every run; unsigned overflow wraps and is part of the
// arithmetic.
void nameStore(StoreImage& store, const std::string& name)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    // The cast keeps a character above 127 from being sign-extended into the upper bits of the
    // hash where char is signed.
    for (const char c : name)
        h = (h ^ (std::uint8_t)c) * 0x100000001b3ull;
    for (std::size_t i = 0; i < store.header.id.size(); ++i)
    {
        h = h * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the top byte, since the low bits of such a generator repeat after short periods.
        store.header.id[i] = (std::uint8_t)(h >> 56);
    }
}
} // namespace halvek::fixtures
