#pragma once

#include "sampler/SincTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::sampler
{
struct SampleData;
class NaturalPiece;

// A byte owned by its robin: 0 while the robin's files are declared, 1 once
// a load worker has read them. The audio thread reads it; a copy of the robin
// gets a byte of its own.
class LoadedFlag
{
public:
    LoadedFlag() = default;
    LoadedFlag(const LoadedFlag& other) { *this = other; }
    LoadedFlag& operator=(const LoadedFlag& other)
    {
        if (this != &other)
            byte = other.byte ? std::make_unique<std::atomic<std::uint8_t>>(other.byte->load()) : nullptr;
        return *this;
    }
    LoadedFlag(LoadedFlag&&) noexcept = default;
    LoadedFlag& operator=(LoadedFlag&&) noexcept = default;

    // Gives the robin its byte, at 0.
    void make() { byte = std::make_unique<std::atomic<std::uint8_t>>(0); }
    bool exists() const noexcept { return byte != nullptr; }
    // True when there is no byte (nothing to load) or it is set.
    bool ready() const noexcept { return ! byte || byte->load(std::memory_order_acquire) != 0; }
    void set() noexcept
    {
        if (byte)
            byte->store(1, std::memory_order_release);
    }

private:
    std::unique_ptr<std::atomic<std::uint8_t>> byte;
};

// What gatherSamples found for one robin: the shared sample of every stem (null
// where the stem has no file or the file failed).
struct LoadedRobin
{
    float gain = 1.0f; // linear, 10^(trimDb / 20)
    std::vector<std::shared_ptr<SampleData>> samples;
    bool generated = false;
    float pitch = 0.0f; // cents
    bool skip = false;
};

struct LoadedLayer
{
    int32_t velocityLow = 0, velocityHigh = 127;
    float pitch = 0.0f; // semitones
    std::vector<LoadedRobin> robins;
};

// The immutable playable description of one piece variant, built on a worker
// thread and handed to the engine, which only reads it on the audio thread.
// Only the alterations' stateIndex, the name tables, the articulations' traits, nameSlot, nameId and fadeRule and,
// in deferred mode, the robins' load state and band levels and the natural model are written after it is built (the
// last two by the load queue, after it is handed over).
struct PieceSound
{
    // One file of a robin as a voice reads it. A missing file is {null, 1, null}.
    struct FileRef
    {
        const SampleData* sample = nullptr;
        double ratio = 1.0;               // source frames per output frame
        const SincTable* table = nullptr; // null when ratio is exactly 1
    };

    struct Robin
    {
        float gain = 1.0f;
        bool generated = false;
        bool skip = false;
        std::vector<FileRef> files; // one per stem, in stem order
        std::array<float, 4> bandMean{};
        std::vector<std::array<float, 4>> bands; // per channel position
        LoadedFlag loadedFlag;                   // deferred mode only
        int32_t loadJob = -1;
    };

    struct Layer
    {
        int32_t velocityLow = 0, velocityHigh = 127;
        std::vector<Robin> robins;
    };

    struct Alteration
    {
        std::string id;
        int32_t stateIndex = -1;
        std::vector<Layer> layers;
    };

    struct Articulation
    {
        std::string id;
        std::vector<Alteration> alterations;
        // Resolved from the id, so that the audio thread compares numbers: what the stop logic reads of the name
        // (the engine's articulation trait bits), and 1 + the id's place among the piece's articulation names
        // (its equaliser slot), 0 when not among them.
        std::uint8_t traits = 0;
        std::int32_t nameSlot = 0;
        // The id's number among the engine's hit names (-1 when not among them), the place of the piece's fade
        // rule for the id (-1 for none), and per hit name the alteration a hit of that name plays.
        std::int32_t nameId = -1;
        std::int32_t fadeRule = -1;
        std::vector<std::int32_t> alterationOfName{};
    };

    // The voices playing the sound; the engine frees a retired sound only at 0.
    // Copies start unused.
    struct UseCount
    {
        std::atomic<int32_t> value{0};
        UseCount() = default;
        UseCount(const UseCount&) noexcept {}
        UseCount& operator=(const UseCount&) noexcept { return *this; }
    };

    // The articulation a hit names: an exact match; an empty, "Regular" or
    // "Default" name falls back to the first "Regular" or "Default", else the
    // first articulation; any other unknown name gives -1.
    int articulationIndex(std::string_view name) const noexcept
    {
        for (std::size_t i = 0; i < articulations.size(); ++i)
            if (articulations[i].id == name)
                return static_cast<int>(i);
        if (! name.empty() && name != "Regular" && name != "Default")
            return -1;
        for (std::size_t i = 0; i < articulations.size(); ++i)
            if (articulations[i].id == "Regular" || articulations[i].id == "Default")
                return static_cast<int>(i);
        return articulations.empty() ? -1 : 0;
    }

    // Per hit name (the engine's numbers): the articulation articulationIndex gives for it.
    std::vector<std::int32_t> articulationOfName;
    // The articulation of a hit name's number, -1 when none or the number is unknown.
    int articulationOf(std::int32_t name) const noexcept
    {
        return name >= 0 && static_cast<std::size_t>(name) < articulationOfName.size()
                   ? articulationOfName[static_cast<std::size_t>(name)]
                   : -1;
    }

    int32_t piece = 0;
    int32_t variant = -1;
    UseCount uses;
    std::vector<std::vector<std::vector<LoadedLayer>>> loaded; // per articulation, per alteration
    std::vector<std::unique_ptr<SincTable>> tables;
    std::vector<Articulation> articulations;
    // Without deferred mode, made before the sound is handed over. In deferred mode, written by the worker that
    // measures the model and then published through naturalPublished; the audio thread reads them only once that is
    // set.
    std::shared_ptr<NaturalPiece> natural;
    std::vector<std::vector<float>> naturalScratch;
    // Deferred mode: the natural model is measured by the load queue, by the first load worker that takes one of the
    // sound's robins (it claims the sound by exchanging naturalClaimed). Each robin's flag is set as soon as its files
    // are in, so that a hit plays the take as recorded until the model is published (naturalPublished set, release).
    struct Claim
    {
        std::atomic<bool> value{false};
        Claim() = default;
        Claim(const Claim&) noexcept {}
        Claim& operator=(const Claim&) noexcept { return *this; }
    };
    bool naturalDeferred = false;
    Claim naturalClaimed;
    Claim naturalPublished;
};
} // namespace halvek::sampler
