// The engine's piece preparation: sounds built from the sample pool on worker
// threads, their installation, the background load order, the note table and
// the equaliser slots.

#include "engine/Engine.h"

#include "engine/LoadReport.h"
#include "engine/NaturalPiece.h"
#include "engine/SampleAnalysis.h"
#include "kits/KitModel.h"
#include "sampler/BlockDecoder.h"
#include "sampler/LoadPool.h"
#include "sampler/PieceSound.h"
#include "sampler/SampleData.h"
#include "sampler/SamplePool.h"
#include "sampler/SampleReader.h"
#include "sampler/SincTable.h"
#include "sampler/StoredAudio.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <stdexcept>
#include <thread>

namespace halvek::sampler
{
namespace
{
// True for the piece types whose robins get band levels. makeSound tests it when the audio is read
// at once, and loadRobin tests it when loading is deferred, so both paths must go on sharing this
// one test or a piece would be measured in one mode and not in the other.
bool measuresBands(drums::PieceType type)
{
    return type == drums::PieceType::hihat || type == drums::PieceType::ride || type == drums::PieceType::cymbal;
}

// Gates the NaturalPiece step in prepare. It has no type in common with measuresBands, which is
// why prepare can load robins and set their flags itself without measuring any bands.
bool hasNaturalModel(drums::PieceType type)
{
    return type == drums::PieceType::kick || type == drums::PieceType::snare || type == drums::PieceType::tom;
}

// The first articulation named exactly "Regular", else "Default"; -1 when the
// piece has neither, so that none of its articulations loads ahead of others.
int mainArticulation(const PieceSound& sound)
{
    // The names form the outer loop, so a "Regular" anywhere in the piece wins over a "Default"
    // that stands before it.
    for (const char* name : {"Regular", "Default"})
        for (std::size_t a = 0; a < sound.articulations.size(); ++a)
            if (sound.articulations[a].id == name)
                return static_cast<int>(a);
    // No articulation index equals -1, so buildLoadOrder then adds its penalty of 2 to all of the
    // piece's robins alike.
    return -1;
}
} // namespace

// ---- Tables built with the engine

void Engine::buildPieceTables()
{
    // The per-piece tables are indexed by piece number. A null sound and variant -1 mean that no
    // sound is installed, and rebuildChangedPieces skips such pieces.
    installed.assign(static_cast<std::size_t>(numPieces), nullptr);
    installedVariants.assign(static_cast<std::size_t>(numPieces), -1);
    pieceArticulations.assign(static_cast<std::size_t>(numPieces), {});
    eqSlots.clear();
    for (int p = 0; p < numPieces; ++p)
    {
        const auto& piece = kit->pieces[static_cast<std::size_t>(p)];
        auto& names = pieceArticulations[static_cast<std::size_t>(p)];
        for (const auto& variant : piece.variants)
            for (const auto& articulation : variant.articulations)
            {
                // An articulation may occur in several variants but is listed once, in order of
                // first appearance. Its place in this list plus one is its equaliser row, so the
                // order must not change once the slots are filled.
                if (std::find(names.begin(), names.end(), articulation.id) == names.end())
                    names.push_back(articulation.id);
                for (const auto& alteration : articulation.alterations)
                    internArticulation(p, articulation.id, alteration.id);
            }
        // For a user piece the pairs its triggers ask for are interned as well, the same pairs
        // makeUserSound builds a sound from.
        if (piece.type == drums::PieceType::user)
            for (const auto& [articulation, alteration] : articulationsFor(p))
                internArticulation(p, articulation, alteration);

        // One row of stems per articulation name, plus row 0 for the piece's first setting. Two
        // names and three stems give (2 + 1) * 3 = 9 slots. A piece without stems still gets a
        // non-empty array.
        const std::size_t slots = (names.size() + 1) * std::max<std::size_t>(1, piece.stems.size());
        // Pushed once per pass, so that the position in eqSlots equals the piece number.
        // applyPieceEq indexes both this array and the finished name list, so it has to come after
        // them.
        eqSlots.push_back(std::make_unique<EqSlot[]>(slots));
        applyPieceEq(p, piece.eq);
    }
}

// Scans the trigger layers that play this piece and keeps each articulation and alteration pair
// once, in order of first use. The result is never empty: a piece that no trigger plays gets the
// pair "Regular" and "C", so makeUserSound has at least one alteration to fill.
std::vector<std::pair<std::string, std::string>> Engine::articulationsFor(int piece) const
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& trigger : kit->triggers)
        for (const auto& layer : trigger.layers)
            if (layer.piece == piece)
            {
                std::pair<std::string, std::string> pair{layer.articulation, layer.alteration};
                if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
                    pairs.push_back(std::move(pair));
            }
    if (pairs.empty())
        pairs.emplace_back("Regular", "C");
    return pairs;
}

// Returns the index of the triple, adding it at the end when it is new. Interning the same triple
// again gives the same index, and since entries are only appended here, indexes handed out earlier
// keep their meaning.
int Engine::internArticulation(int piece, const std::string& articulation, const std::string& alteration)
{
    for (std::size_t k = 0; k < alterationTable.size(); ++k)
        if (alterationTable[k].piece == piece && alterationTable[k].articulation == articulation &&
            alterationTable[k].alteration == alteration)
            return static_cast<int>(k);
    alterationTable.push_back({piece, articulation, alteration});
    return static_cast<int>(alterationTable.size()) - 1;
}

const std::vector<std::string>& Engine::articulationNames(int piece) const
{
    return pieceArticulations[static_cast<std::size_t>(piece)];
}

int Engine::installedVariant(int piece) const
{
    return piece >= 0 && piece < numPieces ? installedVariants[static_cast<std::size_t>(piece)] : -1;
}

// Rewrites the note table for one mapping. An index outside the kit's mappings is still stored,
// and leaves all notes at -1, without a trigger.
void Engine::selectMapping(int mappingIndex)
{
    mapping = mappingIndex;
    // The whole table is cleared first, or notes used only by the previous mapping would keep
    // their old triggers. The stores are relaxed and separate, so a concurrent reader may see part
    // of the old table, cleared entries and part of the new one.
    for (auto& entry : notes)
        entry.store(-1, std::memory_order_relaxed);
    if (mappingIndex < 0 || mappingIndex >= static_cast<int>(kit->mappings.size()))
        return;
    // When two entries list the same note, the later one wins. Notes outside 0 to 127 are dropped
    // before they can index the table.
    for (const auto& entry : kit->mappings[static_cast<std::size_t>(mappingIndex)].entries)
        for (int note : entry.notes)
            if (note >= 0 && note <= 127)
                notes[static_cast<std::size_t>(note)].store(entry.trigger, std::memory_order_relaxed);
}

// Fills the piece's slots from its settings. The first setting is the fallback, and a later one
// applies to the articulations it names. An empty list returns early and leaves the slots as they
// were. One writer at a time per slot is required: a second would turn the version even in the
// middle of a copy.
void Engine::applyPieceEq(int piece, const std::vector<drums::EqSetting>& eq)
{
    if (piece < 0 || piece >= numPieces || eq.empty())
        return;
    const auto& kitPiece = kit->pieces[static_cast<std::size_t>(piece)];
    const auto& names = pieceArticulations[static_cast<std::size_t>(piece)];
    const std::size_t stems = kitPiece.stems.size();
    for (std::size_t e = 0; e <= names.size(); ++e)
    {
        // Row 0 takes the first setting. Row e belongs to names[e - 1] and takes the first later
        // setting that lists that name, or the first setting when none does.
        const drums::EqSetting* setting = &eq.front();
        if (e > 0)
            for (std::size_t k = 1; k < eq.size(); ++k)
                if (std::find(eq[k].articulations.begin(), eq[k].articulations.end(), names[e - 1]) !=
                    eq[k].articulations.end())
                {
                    setting = &eq[k];
                    break;
                }
        for (std::size_t s = 0; s < stems; ++s)
        {
            // The filters are worked out before the version turns odd, so a reader spins only for
            // the length of the copy. With three stems, row 2 and stem 1 land in slot 2 * 3 + 1 =
            // 7, the same sum readEq uses.
            const auto set = drums::stemFilters(*setting, kitPiece.stems[s].id, rate);
            auto& slot = eqSlots[static_cast<std::size_t>(piece)][e * stems + s];
            // Odd while the copy is in progress, so a reader can tell a torn set.
            slot.version.fetch_add(1, std::memory_order_acq_rel);
            slot.set = set;
            slot.version.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

// Copies one slot without a lock. It returns false for indexes out of range, which includes any
// stem of a piece that has none. Otherwise it repeats until the copy is whole, so out may be
// overwritten several times and counts only when the result is true.
bool Engine::readEq(int piece, int slot, int stem, drums::EqFilterSet& out) const noexcept
{
    if (piece < 0 || piece >= numPieces)
        return false;
    const auto stems = static_cast<int>(kit->pieces[static_cast<std::size_t>(piece)].stems.size());
    const auto slots = static_cast<int>(pieceArticulations[static_cast<std::size_t>(piece)].size()) + 1;
    if (slot < 0 || slot >= slots || stem < 0 || stem >= stems)
        return false;
    const auto& entry = eqSlots[static_cast<std::size_t>(piece)][static_cast<std::size_t>(slot * stems + stem)];
    for (;;)
    {
        // An odd version means a copy is under way, so it is read again at once. If it was 4
        // before the copy and 6 after, an update came in between and the copy is thrown away.
        const auto before = entry.version.load(std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        out = entry.set;
        // Keeps the second version load from moving ahead of the copy; without it, an unchanged
        // version would prove nothing about what was copied.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (entry.version.load(std::memory_order_relaxed) == before)
            return true;
    }
}

// Lets a caller notice a change without copying the set: each update by applyPieceEq adds 2, and
// an odd value means one is in progress. Unlike readEq it checks no index, so the caller must pass
// a valid piece, slot and stem.
std::uint32_t Engine::eqVersion(int piece, int slot, int stem) const noexcept
{
    const auto stems = static_cast<int>(kit->pieces[static_cast<std::size_t>(piece)].stems.size());
    return eqSlots[static_cast<std::size_t>(piece)][static_cast<std::size_t>(slot * stems + stem)].version.load();
}

// ---- Sounds

std::vector<std::vector<std::vector<LoadedLayer>>>
Engine::gatherSamples(SamplePool& pool, const drums::KitModel& kit, const drums::KitVariant& variant, bool deferred)
{
    std::vector<std::vector<std::vector<LoadedLayer>>> result;
    result.reserve(variant.articulations.size());
    for (const auto& articulation : variant.articulations)
    {
        auto& alterations = result.emplace_back();
        for (const auto& alteration : articulation.alterations)
        {
            auto& layers = alterations.emplace_back();
            for (const auto& layer : alteration.layers)
            {
                LoadedLayer loaded;
                loaded.velocityLow = layer.velocityLow;
                loaded.velocityHigh = layer.velocityHigh;
                loaded.pitch = layer.pitch;
                for (const auto& robin : layer.robins)
                {
                    LoadedRobin take;
                    // Decibels to a linear factor: a trim of 0 dB gives 1, and -6 dB gives
                    // 10^(-0.3), about 0.5.
                    take.gain = std::pow(10.0f, robin.trimDb / 20.0f);
                    take.generated = ! robin.generated.is_null();
                    take.pitch = robin.pitch;
                    take.skip = robin.skip;
                    for (const auto& file : robin.files)
                    {
                        // A null entry holds the place of an empty file name, so the files after
                        // it keep their index.
                        if (file.empty())
                        {
                            take.samples.push_back(nullptr);
                            continue;
                        }
                        const auto path = drums::editsPathFor(kit, file);
                        try
                        {
                            // With deferred set, the samples still need samplePool->load before
                            // they are used; loadRobin or prepare makes that call later.
                            take.samples.push_back(deferred ? pool.readOrNote(path) : pool.getOrNote(path));
                        }
                        catch (const std::exception&)
                        {
                            // The pool keeps the failure under the path; the stem plays nothing.
                            take.samples.push_back(nullptr);
                        }
                    }
                    loaded.robins.push_back(std::move(take));
                }
                layers.push_back(std::move(loaded));
            }
        }
    }
    return result;
}

// Turns a variant into a playable sound in two steps: gatherSamples gets the samples, then the
// nested loops build articulations, alterations, layers and robins with the same indexes. With
// deferred set, each robin gets a flag that says when its audio has arrived; otherwise the bands
// are measured here.
std::unique_ptr<PieceSound> Engine::makeSound(SamplePool& pool, const drums::KitModel& kit, int piece, int variantIndex,
                                              const drums::KitVariant& variant, double rate, int halfWidth,
                                              bool deferred)
{
    auto sound = std::make_unique<PieceSound>();
    sound->piece = piece;
    sound->variant = variantIndex;
    sound->loaded = gatherSamples(pool, kit, variant, deferred);
    const auto& kitPiece = kit.pieces[static_cast<std::size_t>(piece)];

    // Files with exactly the same ratio share one table within this sound. The map holds plain
    // pointers into sound->tables, whose elements are owned singly, so they stay valid when that
    // vector grows.
    std::map<double, const SincTable*> tables;
    for (std::size_t a = 0; a < sound->loaded.size(); ++a)
    {
        auto& articulation = sound->articulations.emplace_back();
        articulation.id = variant.articulations[a].id;
        for (std::size_t b = 0; b < sound->loaded[a].size(); ++b)
        {
            auto& alteration = articulation.alterations.emplace_back();
            alteration.id = variant.articulations[a].alterations[b].id;
            alteration.stateIndex = -1;
            for (const auto& loadedLayer : sound->loaded[a][b])
            {
                auto& layer = alteration.layers.emplace_back();
                layer.velocityLow = loadedLayer.velocityLow;
                layer.velocityHigh = loadedLayer.velocityHigh;
                for (const auto& take : loadedLayer.robins)
                {
                    auto& robin = layer.robins.emplace_back();
                    robin.gain = take.gain;
                    robin.generated = take.generated;
                    robin.skip = take.skip;
                    // No job yet. requestLoad turns down a negative number, so the robin cannot be
                    // asked for until a real one replaces it.
                    robin.loadJob = -1;
                    for (const auto& sample : take.samples)
                    {
                        PieceSound::FileRef ref;
                        if (sample)
                        {
                            // A plain pointer. The owning handle stays in sound->loaded, so that
                            // structure must be kept as long as the articulations are in use.
                            ref.sample = sample.get();
                            // A voice reads at most 48 semitones away from a file's own speed.
                            ref.ratio = SampleReader::boundRatio(
                                std::pow(2.0, (static_cast<double>(take.pitch) / 100.0 + loadedLayer.pitch) / 12.0) *
                                sample->sampleRate / rate);
                            // The robin's pitch is in hundredths of a semitone and the layer's in
                            // whole semitones. A robin at 50 and a layer at 11.5 make 12
                            // semitones, a ratio of 2 when file and engine rates match. A file at
                            // 48000 in an engine at 96000, unpitched, gives 0.5. At exactly 1 no
                            // table is assigned.
                            if (ref.ratio != 1.0)
                            {
                                auto found = tables.find(ref.ratio);
                                if (found == tables.end())
                                {
                                    // The cutoff falls as the ratio rises above 1, to keep
                                    // frequencies the output rate cannot hold from folding back:
                                    // ratio 2 gives 0.97 * 0.5 = 0.485. At ratios below 1 it stays
                                    // at 0.97.
                                    sound->tables.push_back(std::make_unique<SincTable>(
                                        0.97 * std::min(1.0, 1.0 / ref.ratio), halfWidth, 8.6));
                                    found = tables.emplace(ref.ratio, sound->tables.back().get()).first;
                                }
                                ref.table = found->second;
                            }
                        }
                        // Added even when the sample is null, so that file indexes still match
                        // those in loaded.
                        robin.files.push_back(ref);
                    }
                    // A deferred robin is not measured yet, because its audio is still to be
                    // loaded; loadRobin does both. A robin without a flag counts as needing no
                    // load, and buildLoadOrder passes over it.
                    if (deferred)
                        robin.loadedFlag.make();
                    else if (measuresBands(kitPiece.type))
                    {
                        robin.bands = bandLevels(robin, kitPiece);
                        robin.bandMean = meanBandLevels(robin, kitPiece);
                    }
                }
            }
        }
    }
    return sound;
}

// Builds the sound of one kit variant without installing it, and adds the NaturalPiece where the
// settings and the piece type allow it. It throws when there is no pool or an index is out of
// range. Being const, it is run by several threads at once in prepareAll, each with its own piece.
std::unique_ptr<PieceSound> Engine::prepare(int piece, int variant, bool deferred) const
{
    if (! samplePool)
        throw std::logic_error("the engine has no sample pool");
    if (piece < 0 || piece >= numPieces)
        throw std::out_of_range("no piece " + std::to_string(piece));
    const auto& kitPiece = kit->pieces[static_cast<std::size_t>(piece)];
    if (variant < 0 || variant >= static_cast<int>(kitPiece.variants.size()))
        throw std::out_of_range("piece " + kitPiece.id + " has no variant " + std::to_string(variant));
    const auto& kitVariant = kitPiece.variants[static_cast<std::size_t>(variant)];
    auto sound = makeSound(*samplePool, *kit, piece, variant, kitVariant, rate, 16, deferred);
    if (! settings.naturalModel || ! hasNaturalModel(kitPiece.type))
        return sound;

    const auto report = loadReport(*kit, piece, *sound);
    // The report is compared by its text, so this literal must stay equal to the one loadReport
    // returns; otherwise kits that merely carry no analysis would fill the log with warnings.
    if (! report.empty() && report != "the kit carries no analysis of it")
        appendLogLine(measuringWarning(kitPiece.id, kitVariant.id, report, samplePool->failures()));
    // Any report, the unlogged one included, makes a deferred piece load all its robins now,
    // because the NaturalPiece is built from this sound just below.
    if (deferred && ! report.empty())
        for (std::size_t a = 0; a < sound->articulations.size(); ++a)
            for (std::size_t b = 0; b < sound->articulations[a].alterations.size(); ++b)
                for (std::size_t l = 0; l < sound->articulations[a].alterations[b].layers.size(); ++l)
                    for (std::size_t r = 0; r < sound->articulations[a].alterations[b].layers[l].robins.size(); ++r)
                    {
                        auto& robin = sound->articulations[a].alterations[b].layers[l].robins[r];
                        if (robin.loadedFlag.ready())
                            continue;
                        for (const auto& sample : sound->loaded[a][b][l].robins[r].samples)
                            if (sample)
                                samplePool->load(sample);
                        // Set only after the robin's samples are loaded, since a ready flag tells
                        // others they may be used. buildLoadOrder later finds the flag ready and
                        // makes no job for the robin.
                        robin.loadedFlag.set();
                    }

    // The callback captures the engine, so it must not be called after the engine is gone.
    auto natural = std::make_shared<NaturalPiece>(*kit, piece, *sound, rate, streamer.get(),
                                                  [this](double ratio) { return sincTableFor(ratio); });
    // With more than 16 channels the NaturalPiece is dropped, and the sound is returned without
    // one.
    if (natural->channels.size() > 16)
        return sound;
    // Ten milliseconds rounded up, plus one frame: 481 at a rate of 48000. Each channel gets a
    // buffer of that length, sized from natural before it is moved away.
    const auto scratchFrames = static_cast<std::size_t>(std::ceil(0.01 * rate)) + 1;
    sound->naturalScratch.assign(natural->channels.size(), std::vector<float>(scratchFrames, 0.0f));
    sound->natural = std::move(natural);
    return sound;
}

// Prepares the pieces on worker threads, then installs them on the calling thread. The workers
// share the local context by reference, and the results are read without a lock afterwards, so
// runOnThreads must not return before the workers have finished.
void Engine::prepareAll()
{
    struct Context
    {
        std::atomic<int> next{0};
        int count = 0;
        std::vector<std::unique_ptr<PieceSound>> results;
        bool defer = false;
        std::mutex errorLock;
        std::exception_ptr firstError;
    } context;
    context.count = numPieces;
    context.results.resize(static_cast<std::size_t>(numPieces));
    context.defer = settings.deferLoading;

    int threads = settings.preparationThreads;
    if (threads <= 0)
        threads = std::min(8, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    // hardware_concurrency may return 0, which counts as 1. No more threads start than there are
    // pieces: with automatic choice, 12 cores and 5 pieces give 8, then 5. Without pieces one
    // thread still runs and leaves at once.
    threads = std::max(1, std::min(threads, numPieces));

    auto worker = [&]
    {
        for (;;)
        {
            // Hands each index to one worker only, so the slots in results need no lock.
            const int i = context.next.fetch_add(1);
            if (i >= context.count)
                return;
            const auto& piece = kit->pieces[static_cast<std::size_t>(i)];
            const int variant = i < static_cast<int>(settings.variants.size())
                                    ? settings.variants[static_cast<std::size_t>(i)]
                                    : piece.defaultVariant;
            // A variant outside the piece's list, such as -1, leaves the piece without a sound.
            // That is no error, and it is not counted in piecesPrepared.
            if (variant < 0 || variant >= static_cast<int>(piece.variants.size()))
                continue;
            try
            {
                context.results[static_cast<std::size_t>(i)] = prepare(i, variant, context.defer);
                piecesPrepared.fetch_add(1, std::memory_order_acq_rel);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock(context.errorLock);
                if (! context.firstError)
                    context.firstError = std::current_exception();
                // Makes the other workers stop at their next fetch; pieces already begun are still
                // completed. Only the first error is kept.
                context.next.store(context.count);
            }
        }
    };

    runOnThreads(threads, worker);
    // Thrown before the first install, so a failed preparation installs none of its sounds.
    if (context.firstError)
        std::rethrow_exception(context.firstError);

    for (int i = 0; i < numPieces; ++i)
        if (auto& sound = context.results[static_cast<std::size_t>(i)])
        {
            // Read before the call, because the order in which arguments are evaluated is not
            // fixed and the sound might already have been moved from.
            const int variant = sound->variant;
            installPrepared(i, std::move(sound), variant);
        }
    // The load order is taken from the installed sounds, so it must follow the loop above. With
    // deferred loading, preparationFinished is set later, by the callback in runLoads.
    if (context.defer)
        buildLoadOrder();
    else
        preparationFinished.store(true, std::memory_order_release);
}

// Prepares again each piece whose installed variant uses a changed file, and returns how many were
// replaced. The paths must be in the form editsPathFor gives, since that is what gatherSamples
// asks the pool for and what is compared here.
int Engine::rebuildChangedPieces(const std::set<std::string>& changedPaths)
{
    if (changedPaths.empty() || ! samplePool)
        return 0;
    int rebuilt = 0;
    for (int p = 0; p < numPieces; ++p)
    {
        const int variant = installedVariants[static_cast<std::size_t>(p)];
        const auto& kitPiece = kit->pieces[static_cast<std::size_t>(p)];
        if (installed[static_cast<std::size_t>(p)] == nullptr || variant < 0 ||
            variant >= static_cast<int>(kitPiece.variants.size()))
            continue;
        bool uses = false;
        for (const auto& articulation : kitPiece.variants[static_cast<std::size_t>(variant)].articulations)
            for (const auto& alteration : articulation.alterations)
                for (const auto& layer : alteration.layers)
                    for (const auto& robin : layer.robins)
                        for (const auto& file : robin.files)
                            if (! uses && ! file.empty() && changedPaths.count(drums::editsPathFor(*kit, file)) != 0)
                                uses = true;
        if (! uses)
            continue;
        try
        {
            // Prepared with loading not deferred, so the new sound needs no jobs from the load
            // order. The old one is replaced only after prepare has succeeded.
            install(p, prepare(p, variant, false));
            ++rebuilt;
        }
        catch (const std::exception&)
        {
            // The piece keeps the sound it has.
        }
    }
    return rebuilt;
}

int Engine::reloadChangedSounds(int budget)
{
    if (! samplePool)
        return 0;
    // A negative budget becomes 0; converted directly to an unsigned size it would be a huge
    // number.
    const auto changed = samplePool->changedSamples(static_cast<std::size_t>(std::max(0, budget)));
    return changed.empty() ? 0 : rebuildChangedPieces(std::set<std::string>(changed.begin(), changed.end()));
}

// Wraps one audio file as a variant that answers the articulation and alteration pairs the
// triggers use, then builds its sound and a peak overview. The sound is returned, not installed,
// and carries variant -1 because it belongs to none of the kit's variants.
drums::UserSound Engine::makeUserSound(int piece, const std::string& path)
{
    if (! samplePool)
        throw std::logic_error("the engine has no sample pool");
    if (piece < 0 || piece >= numPieces)
        throw std::out_of_range("no piece " + std::to_string(piece));
    // Called here because gatherSamples swallows exceptions: a file that cannot be read is
    // reported to the caller instead of giving a silent sound.
    samplePool->get(path);

    const auto& kitPiece = kit->pieces[static_cast<std::size_t>(piece)];
    drums::KitVariant variant;
    variant.id = "user";
    variant.name = path;
    for (const auto& [articulationId, alterationId] : articulationsFor(piece))
    {
        // A plain reference for the lambda below, since C++17 does not let a lambda capture a
        // structured binding.
        const auto& wanted = articulationId;
        auto found = std::find_if(variant.articulations.begin(), variant.articulations.end(),
                                  [&](const drums::KitArticulation& a) { return a.id == wanted; });
        // Pairs with the same articulation share one entry: "Regular" with "C" and "Regular" with
        // another alteration give one articulation with two alterations.
        if (found == variant.articulations.end())
        {
            drums::KitArticulation articulation;
            articulation.id = articulation.name = articulationId;
            variant.articulations.push_back(std::move(articulation));
            // push_back may move the elements, so the iterator is taken afresh.
            found = std::prev(variant.articulations.end());
        }
        drums::KitAlteration alteration;
        alteration.id = alterationId;
        drums::KitLayer layer;
        // One layer spans velocities 1 to 127, so no choice between layers arises.
        layer.velocityLow = 1;
        layer.velocityHigh = 127;
        drums::KitRobin robin;
        // The same file stands for each stem. A piece without stems gets no files, and its
        // overview stays empty.
        robin.files.assign(kitPiece.stems.size(), path);
        layer.robins.push_back(std::move(robin));
        alteration.layers.push_back(std::move(layer));
        found->alterations.push_back(std::move(alteration));
    }

    drums::UserSound user;
    user.sound = makeSound(*samplePool, *kit, piece, -1, variant, rate, 16, false);
    // All file references lead to the same path, so the first one found is enough for the
    // overview.
    const PieceSound::FileRef* first = nullptr;
    for (const auto& articulation : user.sound->articulations)
        for (const auto& alteration : articulation.alterations)
            for (const auto& layer : alteration.layers)
                for (const auto& robin : layer.robins)
                    if (first == nullptr && ! robin.files.empty())
                        first = &robin.files.front();
    if (first != nullptr && first->sample != nullptr)
    {
        const auto channels = decodeToFloat(*first->sample, first->sample->frames);
        std::size_t frames = 0;
        for (const auto& channel : channels)
            frames = std::max(frames, channel.size());
        // One value per 256 frames, rounded up: 1000 frames give 1255 / 256 = 4 values, the last
        // covering frames 768 to 999. Each is the largest magnitude in its block over all
        // channels.
        user.overview.assign((frames + 255) / 256, 0.0f);
        for (const auto& channel : channels)
            for (std::size_t i = 0; i < channel.size(); ++i)
                user.overview[i / 256] = std::max(user.overview[i / 256], std::fabs(channel[i]));
    }
    return user;
}

// ---- Background loading

void Engine::buildLoadOrder()
{
    std::vector<LoadPool::Job> jobs;
    for (int p = 0; p < numPieces; ++p)
    {
        PieceSound* sound = installed[static_cast<std::size_t>(p)];
        if (sound == nullptr)
            continue;
        const int main = mainArticulation(*sound);
        for (std::size_t a = 0; a < sound->articulations.size(); ++a)
            for (std::size_t b = 0; b < sound->articulations[a].alterations.size(); ++b)
            {
                const auto& layers = sound->articulations[a].alterations[b].layers;
                for (std::size_t l = 0; l < layers.size(); ++l)
                    for (std::size_t r = 0; r < layers[l].robins.size(); ++r)
                    {
                        const auto& robin = layers[l].robins[r];
                        // Passes over robins that were read at once, which have no flag, and those
                        // prepare has already loaded.
                        if (! robin.loadedFlag.exists() || robin.loadedFlag.ready())
                            continue;
                        // 0 is the first robin of the main articulation, 1 its other robins, 2 the
                        // first robins of other articulations and 3 the rest. So each layer of the
                        // main articulation gets one playable take before the alternates follow.
                        const int priority = (r == 0 ? 0 : 1) + (static_cast<int>(a) == main ? 0 : 2);
                        jobs.push_back({sound, p, static_cast<int>(a), static_cast<int>(b), static_cast<int>(l),
                                        static_cast<int>(r), priority});
                    }
            }
    }
    loads.build(std::move(jobs));
}

// Carries out one job on a load thread: brings in the robin's samples, measures its bands if the
// piece type calls for it, then raises the flag. A robin that is already ready is left alone.
void Engine::loadRobin(const LoadPool::Job& job)
{
    auto& robin = job.sound->articulations[static_cast<std::size_t>(job.articulation)]
                      .alterations[static_cast<std::size_t>(job.alteration)]
                      .layers[static_cast<std::size_t>(job.layer)]
                      .robins[static_cast<std::size_t>(job.robin)];
    if (! robin.loadedFlag.exists() || robin.loadedFlag.ready())
        return;
    const auto& take = job.sound
                           ->loaded[static_cast<std::size_t>(job.articulation)]
                                   [static_cast<std::size_t>(job.alteration)][static_cast<std::size_t>(job.layer)]
                           .robins[static_cast<std::size_t>(job.robin)];
    for (const auto& sample : take.samples)
        if (sample)
            samplePool->load(sample);
    const auto& kitPiece = kit->pieces[static_cast<std::size_t>(job.piece)];
    if (measuresBands(kitPiece.type))
    {
        robin.bands = bandLevels(robin, kitPiece);
        robin.bandMean = meanBandLevels(robin, kitPiece);
    }
    // Must stay last: whoever sees the flag ready may use the samples and bands straight away, so
    // they have to be complete by then.
    robin.loadedFlag.set();
}

// Works through the load order with at least one thread, and does nothing once the engine is
// stopping. The second callback sets preparationFinished for the deferred case, as prepareAll does
// for the other.
void Engine::runLoads(int threads)
{
    if (stopping.load(std::memory_order_acquire))
        return;
    // Nothing here may touch the engine after the run has left: its destructor only waits for that.
    loads.run(
        std::max(1, threads), [this](const LoadPool::Job& job) { loadRobin(job); },
        [this] { preparationFinished.store(true, std::memory_order_release); });
}

// Passes the robin's job number to the load pool. It returns false when there is no job or the
// audio is already there. The indexes are not checked, so they must come from this same sound.
bool Engine::requestLoad(const PieceSound& sound, int articulation, int alteration, int layer, int robin) noexcept
{
    const auto& take = sound.articulations[static_cast<std::size_t>(articulation)]
                           .alterations[static_cast<std::size_t>(alteration)]
                           .layers[static_cast<std::size_t>(layer)]
                           .robins[static_cast<std::size_t>(robin)];
    if (take.loadJob < 0 || ! take.loadedFlag.exists() || take.loadedFlag.ready())
        return false;
    return loads.request(take.loadJob);
}

// True only while a list of jobs exists, is unfinished and has not been cancelled. When the audio
// was read at once there are no jobs, and the answer is false.
bool Engine::isLoading() const noexcept
{
    return loads.jobCount() > 0 && loads.doneCount() < loads.jobCount() && ! loads.isCancelled();
}
} // namespace halvek::sampler
