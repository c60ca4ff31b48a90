/*
 * Turns the pieces of a kit model into playable sounds, either with all audio read before they are
 * installed or deferred, where the sounds go live first and a load queue brings their takes in.
 * makeSound lays out the structure, prepare adds the natural model where it can, and
 * installPrepared resolves names to numbers and publishes. In the deferred case prepareAll must
 * come before loadFirstTakes and runLoads, which work from the queue it builds. Load workers
 * report through each robin's flag, the sound's published flag and numbered shortfall slots; the
 * mutex guards the log and the live sounds.
 */
#include "engine/PiecePreparation.h"

#include "engine/Chokes.h"
#include "engine/LoadReport.h"
#include "engine/MeasuringWork.h"
#include "engine/NaturalPiece.h"
#include "engine/PieceSounds.h"
#include "engine/PieceTables.h"
#include "engine/SampleAnalysis.h"
#include "kits/KitModel.h"
#include "platform/FreeMemory.h"
#include "platform/MemoryReserve.h"
#include "platform/UsableCores.h"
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
#include <new>
#include <stdexcept>
#include <thread>

namespace halvek::sampler
{
namespace
{
// The types whose robins carry band levels, measured by makeSound when the audio is there and by
// readRobin when it comes later. No type is both here and in hasNaturalModel, so readRobin can
// leave its natural branch without measuring bands.
bool measuresBands(drums::PieceType type)
{
    return type == drums::PieceType::hihat || type == drums::PieceType::ride || type == drums::PieceType::cymbal;
}

// The types that prepare and analyse build a NaturalPiece for. A type added here that also
// measures bands would miss its band levels on the deferred path, since loadTake measures none.
bool hasNaturalModel(drums::PieceType type)
{
    return type == drums::PieceType::kick || type == drums::PieceType::snare || type == drums::PieceType::tom;
}

// The first articulation named exactly "Regular", else "Default"; -1 when the
// piece has neither, so that none of its articulations loads ahead of others.
int mainArticulation(const PieceSound& sound)
{
    // The names are the outer loop, so a "Regular" at any index wins over a "Default" at index 0.
    for (const char* name : {"Regular", "Default"})
        for (std::size_t a = 0; a < sound.articulations.size(); ++a)
            if (sound.articulations[a].id == name)
                return static_cast<int>(a);
    return -1;
}
} // namespace

// The three containers at the end are sized from numPieces, and members are initialised in the
// order the class declares them, so numPieces must stay declared ahead of them. Variant -1 means
// nothing from the kit is installed yet. The shortfall slots start at 0, nothing missing.
PiecePreparation::PiecePreparation(const drums::KitModel& model, double sampleRate, Settings preparationSettings,
                                   std::shared_ptr<SamplePool> pool, DiskStreamer* diskStreamer,
                                   PieceTables& pieceTables, PieceSounds& pieceSounds, TableChooser chooser)
    : kit(model), rate(sampleRate), numPieces(static_cast<int>(model.pieces.size())),
      settings(std::move(preparationSettings)), samplePool(std::move(pool)), streamer(diskStreamer),
      tables(pieceTables), sounds(pieceSounds), chooseTable(std::move(chooser)),
      installedVariants(static_cast<std::size_t>(numPieces), -1),
      modelShortfalls(std::make_unique<std::atomic<std::uint32_t>[]>(
          std::max<std::size_t>(1, static_cast<std::size_t>(numPieces)))),
      liveSounds(static_cast<std::size_t>(numPieces))
{
}

// The load queue's run works on this object's members, so it has to have left before they are
// destroyed.
PiecePreparation::~PiecePreparation()
{
    stopLoads();
}

// The stop flag goes up first, so that a runLoads call that comes late returns at once and
// loadFirstTakes starts no further take. Cancelling then ends the queue's run, and the loop yields
// until no run is active.
void PiecePreparation::stopLoads() noexcept
{
    stopping.store(true, std::memory_order_release);
    loads.cancel();
    while (loads.activeRuns() > 0)
        std::this_thread::yield();
}

// Const because prepare is, which calls this from several worker threads at once during
// prepareAll; the lines wait under the lock for takeLogLines.
void PiecePreparation::appendLogLine(std::string line) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    pendingLog.push_back(std::move(line));
}

// Lists the pieces in the order in which they first ran short: noteShortOfMemory fills a slot with
// a rising number, so sorting by number sorts by time. A piece whose model has number 5 and one of
// whose robins has number 2 is named once, in the place of number 2.
std::vector<std::string> PiecePreparation::piecesShortOfMemory() const
{
    // A first take that ran short is read again by its job in the queue, and a model is measured again at the
    // queue's end; until then, nothing that ran short is known to stay missing.
    if (isLoading())
        return {};
    std::vector<std::pair<std::uint32_t, int>> numbered; // shortfall number, piece
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (int p = 0; p < numPieces; ++p)
            if (const auto number = modelShortfalls[static_cast<std::size_t>(p)].load(std::memory_order_acquire))
                numbered.emplace_back(number, p);
        if (robinShortfalls != nullptr)
            for (int i = 0; i < loads.jobCount(); ++i)
            {
                const auto& job = loads.job(i);
                // The robins of a sound replaced since belong to no piece that plays.
                if (const auto number = robinShortfalls[static_cast<std::size_t>(i)].load(std::memory_order_acquire);
                    number != 0 && liveSounds[static_cast<std::size_t>(job.piece)] == job.sound)
                    numbered.emplace_back(number, job.piece);
            }
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> names;
    for (const auto& [number, piece] : numbered)
    {
        const auto& name = kit.pieces[static_cast<std::size_t>(piece)].name;
        // Compared by name, so two pieces that share a name also make one entry. The search keeps
        // the order of the sort, which a set would lose.
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

// Records a shortfall under the job's index in the load queue, or under the piece's model when job
// is -1. The number stays in the slot until noteCameIn or, for a model, a new installation clears
// it.
void PiecePreparation::noteShortOfMemory(int piece, const PieceSound& sound, int job) noexcept
{
    // The rest of the program gets the room kept back for it, to take in what did load and to say what did not.
    platform::releaseMemoryReserve();
    if (piece < 0 || piece >= numPieces)
        return;
    // The lock covers both the check and the store. installPrepared changes the live sound and
    // clears the model's slot under the same lock, so a late failure of the old sound cannot mark
    // the new one.
    const std::lock_guard<std::mutex> lock(mutex);
    if (liveSounds[static_cast<std::size_t>(piece)] != &sound)
        return; // a sound replaced since the job was queued: what plays is the new one
    // A robin outside the queue (there is none) would count as its piece's model.
    auto& slot = job >= 0 && robinShortfalls != nullptr && job < loads.jobCount()
                     ? robinShortfalls[static_cast<std::size_t>(job)]
                     : modelShortfalls[static_cast<std::size_t>(piece)];
    // Only the first failure takes a number, so a retry that fails again keeps its place in the
    // order. Numbers start at 1 because 0 means that nothing is missing.
    if (slot.load(std::memory_order_relaxed) == 0)
        slot.store(shortfallCount.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Picks the slot by the same rule as noteShortOfMemory, so the two must change together; otherwise
// a take that came in on a retry would still be reported. Clearing a slot that is already 0 does
// no harm.
void PiecePreparation::noteCameIn(int piece, int job) noexcept
{
    if (job >= 0 && robinShortfalls != nullptr && job < loads.jobCount())
        robinShortfalls[static_cast<std::size_t>(job)].store(0, std::memory_order_release);
    else if (piece >= 0 && piece < numPieces)
        modelShortfalls[static_cast<std::size_t>(piece)].store(0, std::memory_order_release);
}

// The swap empties the waiting list while the lock is held, so each line is handed out once and
// none added meanwhile is lost.
std::vector<std::string> PiecePreparation::takeLogLines()
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> lines;
    lines.swap(pendingLog);
    return lines;
}

// ---- Installation (message thread)

void PiecePreparation::install(int piece, std::unique_ptr<PieceSound> sound)
{
    // Read in a statement of its own: in one call with the move, the order of the arguments is
    // unspecified and the pointer could be empty already. A null sound counts as variant -1.
    const int variant = sound ? sound->variant : -1;
    installPrepared(piece, std::move(sound), variant);
}

// Fills the number tables of the sound and publishes it as the last step, because from then on the
// audio thread can read it and the tables must be complete. An index out of range is ignored, and
// the sound passed in is destroyed.
void PiecePreparation::installPrepared(int piece, std::unique_ptr<PieceSound> sound, int variant)
{
    if (piece < 0 || piece >= numPieces)
        return;
    if (sound)
    {
        // The names a hit carries become numbers here: the audio thread looks its articulation, alteration and
        // fade rule up by number.
        const auto& names = tables.articulationNames(piece);
        const HitNames& hitNames = tables.hitNames();
        const auto rules = Chokes::pieceRules(kit);
        const auto& pieceRules = rules[static_cast<std::size_t>(piece)];
        const auto count = static_cast<std::size_t>(hitNames.size());
        // Indexed by a hit name's number, so the table needs an entry for each number hitNames
        // knows, including names this piece does not have.
        sound->articulationOfName.resize(count);
        for (std::size_t n = 0; n < count; ++n)
            sound->articulationOfName[n] = sound->articulationIndex(hitNames.name(static_cast<std::int32_t>(n)));
        for (auto& articulation : sound->articulations)
        {
            const auto named = std::find(names.begin(), names.end(), articulation.id);
            // Counted from 1 so that 0 can say the name is not in the piece's list: the third name
            // gets 2 + 1 = 3.
            articulation.nameSlot = named == names.end() ? 0 : static_cast<std::int32_t>(named - names.begin()) + 1;
            articulation.traits = articulationTraits(articulation.id);
            articulation.nameId = hitNames.id(articulation.id);
            articulation.fadeRule = Chokes::ruleIndex(pieceRules, articulation.id);
            for (auto& alteration : articulation.alterations)
                alteration.stateIndex = tables.alterationSlot(piece, articulation.id, alteration.id);
            // A name no alteration has plays the first.
            articulation.alterationOfName.assign(count, 0);
            for (std::size_t n = 0; n < count; ++n)
            {
                const auto name = hitNames.name(static_cast<std::int32_t>(n));
                const auto& alterations = articulation.alterations;
                for (std::size_t i = 0; i < alterations.size(); ++i)
                    if (alterations[i].id == name)
                    {
                        // The first alteration of that name wins; a second one with the same id is
                        // not reached by name.
                        articulation.alterationOfName[n] = static_cast<std::int32_t>(i);
                        break;
                    }
            }
        }
    }
    // A variant of -1 makes rebuildChangedPieces leave the piece alone, as its sound is then not
    // one of the kit's variants.
    installedVariants[static_cast<std::size_t>(piece)] = variant;
    {
        // What the replaced sound could not read no longer goes missing: the new sound plays.
        const std::lock_guard<std::mutex> lock(mutex);
        // Taken before the move below empties the pointer. It serves as the sound's identity: a
        // failure reported for any other sound of this piece is refused, and numbers of an older
        // sound's robins are filtered out.
        liveSounds[static_cast<std::size_t>(piece)] = sound.get();
        modelShortfalls[static_cast<std::size_t>(piece)].store(0, std::memory_order_release);
    }
    sounds.publish(piece, std::move(sound));
}

// The answer is -1 for an index out of range, for a piece without a sound and for a sound that
// belongs to no variant, so callers cannot tell these apart.
int PiecePreparation::installedVariant(int piece) const
{
    return piece >= 0 && piece < numPieces ? installedVariants[static_cast<std::size_t>(piece)] : -1;
}

// Frees nothing and returns 0 while the queue may still need a replaced sound; a later call can
// try again. Both tests are needed, because a cancelled queue no longer counts as loading although
// its run may still be inside a job.
std::size_t PiecePreparation::releaseRetired()
{
    // The load queue reads a replaced sound's robins while a run is in progress
    // and holds pointers to them while jobs still wait for one.
    if (loads.activeRuns() > 0 || isLoading())
        return 0;
    return sounds.releaseRetired();
}

// ---- Sounds

std::vector<std::vector<std::vector<LoadedLayer>>> PiecePreparation::gatherSamples(SamplePool& pool,
                                                                                   const drums::KitModel& kit,
                                                                                   const drums::KitVariant& variant,
                                                                                   bool deferred)
{
    // Indexed by articulation, alteration and layer in the variant's own order, with nothing left
    // out. makeSound and loadTake find matching entries by these same indexes, so skipping an
    // entry here would shift all that follow.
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
                    // Decibels to a linear factor: a trim of 0 dB gives 1, one of -6 dB gives
                    // 10^(-0.3), about 0.501.
                    take.gain = std::pow(10.0f, robin.trimDb / 20.0f);
                    take.generated = ! robin.generated.is_null();
                    take.pitch = robin.pitch;
                    take.skip = robin.skip;
                    for (const auto& file : robin.files)
                    {
                        if (file.empty())
                        {
                            // A stem without a file keeps its place as a null, so that positions
                            // here and in the sound's robin.files stay the same.
                            take.samples.push_back(nullptr);
                            continue;
                        }
                        // rebuildChangedPieces maps a file with the same function before it looks
                        // for it among the changed paths, so the two must agree for an edited file
                        // to be noticed.
                        const auto path = drums::editsPathFor(kit, file);
                        try
                        {
                            // Either way makeSound can read the sample's rate at once. A deferred
                            // sample still needs SamplePool::load before its audio is used.
                            take.samples.push_back(deferred ? pool.readOrNote(path) : pool.getOrNote(path));
                        }
                        catch (const std::bad_alloc&)
                        {
                            // Running out of memory is not a damaged sample: the load fails as a whole, the kit
                            // that plays goes on, and no kit is called ready with pieces that play nothing.
                            throw;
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

// Builds the nested structure the voices play from. A FileRef holds raw pointers: its sample is
// held by sound->loaded and its table is owned by sound->tables, so neither may be dropped or
// replaced while the sound lives. The indexes are trusted here; prepare and makeUserSound check
// the piece before they call.
std::unique_ptr<PieceSound> PiecePreparation::makeSound(SamplePool& pool, const drums::KitModel& kit, int piece,
                                                        int variantIndex, const drums::KitVariant& variant, double rate,
                                                        int halfWidth, bool deferred)
{
    auto sound = std::make_unique<PieceSound>();
    sound->piece = piece;
    sound->variant = variantIndex;
    sound->loaded = gatherSamples(pool, kit, variant, deferred);
    const auto& kitPiece = kit.pieces[static_cast<std::size_t>(piece)];

    // Files with the same ratio share one table. The key is the exact double, so ratios that
    // differ in the last bit merely get a table each. The pointers stay valid while sound->tables
    // grows, as the tables sit behind unique_ptr.
    std::map<double, const SincTable*> tables;
    for (std::size_t a = 0; a < sound->loaded.size(); ++a)
    {
        auto& articulation = sound->articulations.emplace_back();
        articulation.id = variant.articulations[a].id;
        for (std::size_t b = 0; b < sound->loaded[a].size(); ++b)
        {
            auto& alteration = articulation.alterations.emplace_back();
            alteration.id = variant.articulations[a].alterations[b].id;
            // No slot yet: installPrepared looks it up when the piece is installed.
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
                    // -1 means the robin has no job in the load queue; a shortfall noted with it
                    // goes to the slot of the piece's model.
                    robin.loadJob = -1;
                    for (const auto& sample : take.samples)
                    {
                        PieceSound::FileRef ref;
                        if (sample)
                        {
                            // The ratio is how many file frames one output frame moves on. The
                            // take's pitch is in cents and the layer's in semitones: 100 cents and
                            // 11 semitones make 12, a factor of 2. With a 44100 Hz file in a 48000
                            // Hz engine that gives 2 * 44100 / 48000 = 1.8375.
                            ref.sample = sample.get();
                            // A voice reads at most 48 semitones away from a file's own speed.
                            ref.ratio = SampleReader::boundRatio(
                                std::pow(2.0, (static_cast<double>(take.pitch) / 100.0 + loadedLayer.pitch) / 12.0) *
                                sample->sampleRate / rate);
                            // At exactly 1.0 the file's frames fall on the output's frames, so no
                            // interpolation table is built and ref.table is left as it is.
                            if (ref.ratio != 1.0)
                            {
                                auto found = tables.find(ref.ratio);
                                if (found == tables.end())
                                {
                                    // Above a ratio of 1 the cutoff falls with it, since
                                    // frequencies beyond half the output rate would otherwise fold
                                    // back as aliasing: ratio 2 gives 0.97 * 0.5 = 0.485. At
                                    // ratios below 1 it stays at 0.97.
                                    sound->tables.push_back(std::make_unique<SincTable>(
                                        0.97 * std::min(1.0, 1.0 / ref.ratio), halfWidth, 8.6));
                                    found = tables.emplace(ref.ratio, sound->tables.back().get()).first;
                                }
                                ref.table = found->second;
                            }
                        }
                        robin.files.push_back(ref);
                    }
                    // Only a deferred robin gets a flag, which is set once its audio is in. A
                    // robin without one counts as loaded with its sound, and buildLoadOrder and
                    // readRobin pass it over. Band levels need the audio, so a deferred robin gets
                    // them in readRobin.
                    if (deferred)
                        robin.loadedFlag.make();
                    else if (measuresBands(kitPiece.type))
                    {
                        robin.bands = bandLevels(robin, kitPiece);
                        robin.bandMean = meanBandLevels(robin, kitPiece, robin.bands);
                    }
                }
            }
        }
    }
    return sound;
}

// Builds the sound of one variant without touching the one that plays; only installing replaces
// that. It throws on a missing pool or an index out of range. prepareAll calls it on several
// threads at once, so what it writes in this object must be locked, as the log is.
std::unique_ptr<PieceSound> PiecePreparation::prepare(int piece, int variant, bool deferred) const
{
    if (! samplePool)
        throw std::logic_error("the engine has no sample pool");
    if (piece < 0 || piece >= numPieces)
        throw std::out_of_range("no piece " + std::to_string(piece));
    const auto& kitPiece = kit.pieces[static_cast<std::size_t>(piece)];
    if (variant < 0 || variant >= static_cast<int>(kitPiece.variants.size()))
        throw std::out_of_range("piece " + kitPiece.id + " has no variant " + std::to_string(variant));
    const auto& kitVariant = kitPiece.variants[static_cast<std::size_t>(variant)];
    auto sound = makeSound(*samplePool, kit, piece, variant, kitVariant, rate, 16, deferred);
    if (! settings.naturalModel || ! hasNaturalModel(kitPiece.type))
        return sound;

    // An empty report means the kit's own analysis can be used. The other text is compared word
    // for word to keep kits without an analysis from logging a warning for each such piece, so it
    // must match the wording in loadReport.
    const auto report = sampler::loadReport(kit, piece, *sound);
    if (! report.empty() && report != "the kit carries no analysis of it")
        appendLogLine(measuringWarning(kitPiece.id, kitVariant.id, report, samplePool->failures()));
    // With a usable analysis even a deferred sound passes this by and gets its model right away.
    // Its naturalDeferred then stays unset, and readRobin loads its takes by the plain path.
    if (deferred && ! report.empty())
    {
        // Measuring needs every take's audio: the load queue reads it and measures once the kit is playable.
        sound->naturalDeferred = true;
        return sound;
    }
    attachNatural(*sound, piece);
    return sound;
}

// Sets sound.natural as the last step, after everything that can throw, so a failure leaves the
// sound without a model and not with one that lacks its scratch buffers.
void PiecePreparation::attachNatural(PieceSound& sound, int piece) const
{
    auto natural = std::make_shared<NaturalPiece>(kit, piece, sound, rate, streamer, chooseTable);
    // With more than 16 channels the new model is dropped and sound.natural stays as it was, so a
    // caller cannot take a normal return to mean that there is a model.
    if (natural->channels.size() > 16)
        return;
    // One buffer per channel of 10 ms, rounded up, and one frame more: 481 frames at 48000 Hz, and
    // at 22050 Hz 220.5 becomes 221, then 222.
    const auto scratchFrames = static_cast<std::size_t>(std::ceil(0.01 * rate)) + 1;
    sound.naturalScratch.assign(natural->channels.size(), std::vector<float>(scratchFrames, 0.0f));
    sound.natural = std::move(natural);
}

// Reads all files of one take for a sound whose model is deferred. The result keeps a shortage of
// memory, which a later job can make good, apart from a failed file, since measureNatural treats
// its claim differently for the two.
PiecePreparation::TakeRead PiecePreparation::loadTake(PieceSound& sound, int piece, std::size_t a, std::size_t b,
                                                      std::size_t l, std::size_t r)
{
    auto& robin = sound.articulations[a].alterations[b].layers[l].robins[r];
    try
    {
        // An earlier shortfall may have let the reserve go. It has to be back before more audio is
        // read, and failing to get it takes the same path as a failed allocation.
        if (! platform::retakeMemoryReserve())
            throw std::bad_alloc(); // the room left is the rest of the program's
        for (const auto& sample : sound.loaded[a][b][l].robins[r].samples)
            if (sample)
                samplePool->load(sample);
    }
    catch (const std::bad_alloc&)
    {
        // Not a damaged sample: unless a later try reads it, the piece is named to the user as one that could
        // not load.
        noteShortOfMemory(piece, sound, robin.loadJob);
        return TakeRead::shortOfMemory;
    }
    catch (const std::exception&)
    {
        // The pool keeps the failure; the robin stays unplayable, as a robin of any piece does.
        return TakeRead::failed;
    }
    // Raised only after every file is in, because the flag opens the robin to playing. If a file
    // throws, the flag stays down even though others of the take may have loaded.
    robin.loadedFlag.set();
    noteCameIn(piece, robin.loadJob);
    return TakeRead::whole;
}

// The exchange lets one worker through, and the others go on to their next job. That worker reads
// every take of the sound and then builds the model. The claim is kept after success and after a
// failed file, so the work is not repeated; only a shortage of memory gives it back.
void PiecePreparation::measureNatural(PieceSound& sound, int piece)
{
    if (sound.naturalClaimed.value.exchange(true, std::memory_order_acq_rel))
        return; // another load worker measures it
    const MeasuringWork::Keep keepMeasuringWork;
    bool complete = true;
    bool shortOfMemory = false;
    for (std::size_t a = 0; a < sound.articulations.size(); ++a)
        for (std::size_t b = 0; b < sound.articulations[a].alterations.size(); ++b)
            for (std::size_t l = 0; l < sound.articulations[a].alterations[b].layers.size(); ++l)
                for (std::size_t r = 0; r < sound.articulations[a].alterations[b].layers[l].robins.size(); ++r)
                {
                    // The loop does not stop at a failure: the takes after it are still read, so
                    // they can play even when the model cannot be made.
                    const auto read = loadTake(sound, piece, a, b, l, r);
                    complete = complete && read == TakeRead::whole;
                    shortOfMemory = shortOfMemory || read == TakeRead::shortOfMemory;
                }
    if (! complete)
    {
        // Without its model the piece plays its takes as recorded. Short of memory, the claim goes back: a later
        // job of the sound reads what is missing and measures the model once memory is back.
        if (shortOfMemory)
            sound.naturalClaimed.value.store(false, std::memory_order_release);
        return;
    }
    try
    {
        if (! platform::retakeMemoryReserve())
            throw std::bad_alloc();
        // Reached only with every take in, as the model is measured from the audio of all of them.
        attachNatural(sound, piece);
    }
    catch (const std::bad_alloc&)
    {
        noteShortOfMemory(piece, sound, -1);
        sound.naturalClaimed.value.store(false, std::memory_order_release);
        return;
    }
    catch (const std::exception&)
    {
        // The claim stays taken, so neither a later job nor measureLeftModels tries this model
        // again, and the piece goes on with its takes as recorded.
        return;
    }
    noteCameIn(piece, -1);
    // Comes after attachNatural has filled the scratch buffers and the model: the sound is live
    // already, and a reader that loads this flag with acquire then sees both complete. Raised any
    // earlier, it would expose a half-written pointer.
    sound.naturalPublished.value.store(true, std::memory_order_release);
}

// Measures the default variant of each kick, snare and tom and returns the facts under the key of
// piece and variant. Pieces of other types or without a valid default variant are left out. An
// exception ends the whole call, and the facts gathered so far are lost with it.
FactsMap PiecePreparation::analyse(const drums::KitModel& kit, SamplePool& pool, double rate)
{
    const MeasuringWork::Keep keepMeasuringWork;
    // Measured as if the kit carried no analysis.
    drums::KitModel bare = kit;
    // Otherwise NaturalPiece could take the stored analysis in place of measuring. The fingerprint
    // below is still taken from the unchanged kit.
    bare.natural = nullptr;
    FactsMap facts;
    for (int piece = 0; piece < static_cast<int>(kit.pieces.size()); ++piece)
    {
        const auto& kitPiece = kit.pieces[static_cast<std::size_t>(piece)];
        const int variant = kitPiece.defaultVariant;
        if (! hasNaturalModel(kitPiece.type) || variant < 0 || variant >= static_cast<int>(kitPiece.variants.size()))
            continue;
        const auto& kitVariant = kitPiece.variants[static_cast<std::size_t>(variant)];
        const auto sound = makeSound(pool, bare, piece, variant, kitVariant, rate, 16, false);
        const NaturalPiece natural(bare, piece, *sound, rate, nullptr, {});
        auto entry = natural.facts();
        entry.fingerprint = kit.variantFingerprint(piece, variant);
        facts[pieceKey(kitPiece.id, kitVariant.id)] = std::move(entry);
    }
    return facts;
}

// Builds the sounds on worker threads but installs them afterwards on the calling thread, one by
// one. With deferred loading it ends by building the queue, and preparation counts as finished
// only once runLoads has worked through it.
void PiecePreparation::prepareAll()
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
    // Sized before any worker starts and never resized while they run. Each worker writes only the
    // slot whose index it drew, so the slots need no lock.
    context.results.resize(static_cast<std::size_t>(numPieces));
    context.defer = settings.deferLoading;

    int threads = settings.threads;
    // Zero or less asks for one thread per core, at most 8. The next step allows no more threads
    // than pieces and no fewer than one: 8 wanted for 5 pieces gives 5, and for an empty kit 1.
    if (threads <= 0)
        threads = std::min(8, platform::usableCores());
    threads = std::max(1, std::min(threads, numPieces));

    auto worker = [&]
    {
        for (;;)
        {
            const int i = context.next.fetch_add(1);
            if (i >= context.count)
                return;
            const auto& piece = kit.pieces[static_cast<std::size_t>(i)];
            // The list of chosen variants may be shorter than the kit; pieces beyond its end take
            // their default.
            const int variant = i < static_cast<int>(settings.variants.size())
                                    ? settings.variants[static_cast<std::size_t>(i)]
                                    : piece.defaultVariant;
            // The piece keeps an empty result and is not installed. It is not counted in
            // piecesPrepared either, so that count can end below numPieces.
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
                // Moves the counter to the end, so the other workers finish the piece they are at
                // and stop. Later draws go past count, which is why the test above is >= and not
                // ==.
                context.next.store(context.count);
            }
        }
    };

    {
        // The pieces' takes reuse their measuring memory from one take to the next while the kit is prepared.
        const MeasuringWork::Keep keepMeasuringWork;
        // The inner scope ends the keeping of work memory before returnFreeMemory is called, so
        // that memory can go back with the rest.
        runOnThreads(threads, worker);
    }
    // What measuring and decoding took for their work is not kept as the process's memory.
    platform::returnFreeMemory();
    // Thrown before the first installation: when one piece fails, none of the new sounds goes
    // live, and those that played before stay.
    if (context.firstError)
        std::rethrow_exception(context.firstError);

    for (int i = 0; i < numPieces; ++i)
        if (auto& sound = context.results[static_cast<std::size_t>(i)])
        {
            const int variant = sound->variant;
            installPrepared(i, std::move(sound), variant);
        }
    // The queue is built from the installed sounds, so this must follow the loop above.
    if (context.defer)
        buildLoadOrder();
    else
        preparationFinished.store(true, std::memory_order_release);
}

// Looks for the changed paths in the variant each piece has installed and replaces the sounds that
// use one, returning how many were replaced. Pieces with no sound, or with one outside the kit's
// variants, are skipped.
int PiecePreparation::rebuildChangedPieces(const std::set<std::string>& changedPaths)
{
    if (changedPaths.empty() || ! samplePool)
        return 0;
    int rebuilt = 0;
    for (int p = 0; p < numPieces; ++p)
    {
        const int variant = installedVariants[static_cast<std::size_t>(p)];
        const auto& kitPiece = kit.pieces[static_cast<std::size_t>(p)];
        if (sounds.installed(p) == nullptr || variant < 0 || variant >= static_cast<int>(kitPiece.variants.size()))
            continue;
        // One match is enough to rebuild the piece; once it is set, the loops run on without
        // mapping further paths.
        bool uses = false;
        for (const auto& articulation : kitPiece.variants[static_cast<std::size_t>(variant)].articulations)
            for (const auto& alteration : articulation.alterations)
                for (const auto& layer : alteration.layers)
                    for (const auto& robin : layer.robins)
                        for (const auto& file : robin.files)
                            if (! uses && ! file.empty() && changedPaths.count(drums::editsPathFor(kit, file)) != 0)
                                uses = true;
        if (! uses)
            continue;
        try
        {
            // prepare has to succeed before install is entered, so a failure leaves the old sound
            // playing. It is not deferred because the load queue was built from the earlier sounds
            // and holds no jobs for this one.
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

int PiecePreparation::reloadChangedSounds(int budget)
{
    if (! samplePool)
        return 0;
    try
    {
        // A negative budget becomes 0 first, since -1 cast to size_t would be the largest possible
        // number.
        const auto changed = samplePool->changedSamples(static_cast<std::size_t>(std::max(0, budget)));
        return changed.empty() ? 0 : rebuildChangedPieces(std::set<std::string>(changed.begin(), changed.end()));
    }
    catch (const std::bad_alloc&)
    {
        // Upkeep of the message thread's tick: a scan short of memory is left for the next tick, where it ended
        // the program.
        return 0;
    }
}

// Makes one audio file answer every hit the piece knows: each articulation and alteration in its
// tables gets one layer over velocities 1 to 127, with one robin that plays the file on every
// stem. The sound is only returned here, not installed.
drums::UserSound PiecePreparation::makeUserSound(int piece, const std::string& path)
{
    if (! samplePool)
        throw std::logic_error("the engine has no sample pool");
    if (piece < 0 || piece >= numPieces)
        throw std::out_of_range("no piece " + std::to_string(piece));
    // An exception from this call reaches the caller. Left to gatherSamples, a file that cannot be
    // read would become null stems and yield a sound that plays nothing.
    samplePool->get(path);

    const auto& kitPiece = kit.pieces[static_cast<std::size_t>(piece)];
    drums::KitVariant variant;
    variant.id = "user";
    variant.name = path;
    for (const auto& [articulationId, alterationId] : tables.articulationsFor(piece))
    {
        const auto& wanted = articulationId;
        // The same articulation can come up again with another alteration, so it is looked up
        // first and its alterations are gathered under one entry.
        auto found = std::find_if(variant.articulations.begin(), variant.articulations.end(),
                                  [&](const drums::KitArticulation& a) { return a.id == wanted; });
        if (found == variant.articulations.end())
        {
            drums::KitArticulation articulation;
            articulation.id = articulation.name = articulationId;
            variant.articulations.push_back(std::move(articulation));
            // push_back may move the vector's storage, which would leave the old iterator
            // dangling.
            found = std::prev(variant.articulations.end());
        }
        drums::KitAlteration alteration;
        alteration.id = alterationId;
        drums::KitLayer layer;
        layer.velocityLow = 1;
        layer.velocityHigh = 127;
        drums::KitRobin robin;
        robin.files.assign(kitPiece.stems.size(), path);
        layer.robins.push_back(std::move(robin));
        alteration.layers.push_back(std::move(layer));
        found->alterations.push_back(std::move(alteration));
    }

    drums::UserSound user;
    // Not deferred, because the overview below decodes the audio straight away.
    user.sound = makeSound(*samplePool, kit, piece, -1, variant, rate, 16, false);
    // The first robin with files can stand for the whole sound, as every robin carries the same
    // file.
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
        // One peak per 256 frames, the last perhaps covering fewer: 1000 frames give 1255 / 256 =
        // 4 slots, and frame 999 falls into slot 3. Each slot ends up with the largest magnitude
        // over all channels. A file without frames gives an empty overview.
        user.overview.assign((frames + 255) / 256, 0.0f);
        for (const auto& channel : channels)
            for (std::size_t i = 0; i < channel.size(); ++i)
                user.overview[i / 256] = std::max(user.overview[i / 256], std::fabs(channel[i]));
    }
    return user;
}

// ---- Background loading

void PiecePreparation::buildLoadOrder()
{
    std::vector<LoadPool::Job> jobs;
    for (int p = 0; p < numPieces; ++p)
    {
        PieceSound* sound = sounds.installed(p);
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
                        // Without a flag the robin was loaded with its sound; with the flag set
                        // its take is in already. Neither needs a job.
                        if (! robin.loadedFlag.exists() || robin.loadedFlag.ready())
                            continue;
                        // The lower number goes first: 0 for the first robins of the main
                        // articulation, 1 for its others, 2 for first robins elsewhere, 3 for the
                        // rest. The fourth robin of "Regular" gets 1. A piece without a main
                        // articulation has only 2 and 3, since no index equals -1.
                        const int priority = (r == 0 ? 0 : 1) + (static_cast<int>(a) == main ? 0 : 2);
                        jobs.push_back({sound, p, static_cast<int>(a), static_cast<int>(b), static_cast<int>(l),
                                        static_cast<int>(r), priority});
                    }
            }
    }
    // Counted before the move leaves the vector empty; the shortfall slots below need one entry
    // per job, in the queue's numbering.
    const auto count = jobs.size();
    loads.build(std::move(jobs));
    robinShortfalls = std::make_unique<std::atomic<std::uint32_t>[]>(std::max<std::size_t>(1, count));
}

// Catches only a shortage of memory, which it notes for the user. Other exceptions, such as those
// of a damaged file, go on to whoever runs the job; loadFirstTakes swallows them.
void PiecePreparation::loadRobin(const LoadPool::Job& job)
{
    try
    {
        readRobin(job);
    }
    catch (const std::bad_alloc&)
    {
        // The robin stays unplayable; unlike a damaged file, the user hears of it unless a later try reads it.
        noteShortOfMemory(job.piece, *job.sound,
                          job.sound->articulations[static_cast<std::size_t>(job.articulation)]
                              .alterations[static_cast<std::size_t>(job.alteration)]
                              .layers[static_cast<std::size_t>(job.layer)]
                              .robins[static_cast<std::size_t>(job.robin)]
                              .loadJob);
    }
}

// Does one job in one of two ways. A sound with a deferred model has the take read by loadTake and
// then tries for the claim to measure; any other has its files read here and its band levels
// measured where the type has them. A repeated job finds the flag set and reads nothing again.
void PiecePreparation::readRobin(const LoadPool::Job& job)
{
    auto& robin = job.sound->articulations[static_cast<std::size_t>(job.articulation)]
                      .alterations[static_cast<std::size_t>(job.alteration)]
                      .layers[static_cast<std::size_t>(job.layer)]
                      .robins[static_cast<std::size_t>(job.robin)];
    if (! robin.loadedFlag.exists())
        return;
    if (job.sound->naturalDeferred)
    {
        // The robin itself first, so that it plays while the worker that claimed the sound measures its model. Its
        // take may be in already (read before the kit went live); the model is still to be measured then.
        if (! robin.loadedFlag.ready())
            loadTake(*job.sound, job.piece, static_cast<std::size_t>(job.articulation),
                     static_cast<std::size_t>(job.alteration), static_cast<std::size_t>(job.layer),
                     static_cast<std::size_t>(job.robin));
        // Every job of such a sound comes through here, even when its own take failed, so a claim
        // given back for lack of memory can be picked up by the next job.
        return measureNatural(*job.sound, job.piece);
    }
    if (robin.loadedFlag.ready())
        return;
    const auto& take = job.sound
                           ->loaded[static_cast<std::size_t>(job.articulation)]
                                   [static_cast<std::size_t>(job.alteration)][static_cast<std::size_t>(job.layer)]
                           .robins[static_cast<std::size_t>(job.robin)];
    // The order matters: band levels are computed from loaded audio, and both must be in place
    // before the flag below lets the robin play.
    for (const auto& sample : take.samples)
        if (sample)
            samplePool->load(sample);
    const auto& kitPiece = kit.pieces[static_cast<std::size_t>(job.piece)];
    if (measuresBands(kitPiece.type))
    {
        robin.bands = bandLevels(robin, kitPiece);
        robin.bandMean = meanBandLevels(robin, kitPiece, robin.bands);
    }
    robin.loadedFlag.set();
    noteCameIn(job.piece, robin.loadJob);
}

void PiecePreparation::loadFirstTakes(int threads)
{
    // Pointers into the queue's job list, which must not be rebuilt until the threads below are
    // done.
    std::vector<const LoadPool::Job*> first;
    for (int i = 0; i < loads.jobCount(); ++i)
        if (loads.job(i).robin == 0)
            first.push_back(&loads.job(i));
    std::atomic<std::size_t> next{0};
    runOnThreads(std::max(1, threads),
                 [&]
                 {
                     // The stop flag is looked at before each take, so a stop waits for at most
                     // the take each thread is reading.
                     for (auto i = next.fetch_add(1); i < first.size() && ! stopping.load(std::memory_order_acquire);
                          i = next.fetch_add(1))
                     {
                         const auto& job = *first[i];
                         try
                         {
                             // Goes straight to loadTake, because loadRobin would also measure the
                             // model and so read every take of the sound. The job stays in the
                             // queue, and the measuring is done there.
                             if (job.sound->naturalDeferred)
                                 loadTake(*job.sound, job.piece, static_cast<std::size_t>(job.articulation),
                                          static_cast<std::size_t>(job.alteration), static_cast<std::size_t>(job.layer),
                                          static_cast<std::size_t>(job.robin));
                             else
                                 loadRobin(job);
                         }
                         catch (const std::exception&)
                         {
                             // The pool keeps the failure under the file's path; the queue tries the robin again.
                         }
                     }
                 });
}

// Works through the queue and then runs the closing step. It does nothing once stopLoads has been
// called.
void PiecePreparation::runLoads(int threads)
{
    if (stopping.load(std::memory_order_acquire))
        return;
    // Nothing here may touch the engine after the run has left: its destructor only waits for that.
    loads.run(
        std::max(1, threads), [this](const LoadPool::Job& job) { loadRobin(job); },
        [this]
        {
            // Finishing is announced last: it ends isLoading, and from then on piecesShortOfMemory
            // reports what is missing, which must not include a model that could still be measured
            // here.
            measureLeftModels();
            platform::returnFreeMemory();
            preparationFinished.store(true, std::memory_order_release);
        });
}

void PiecePreparation::measureLeftModels()
{
    // A worker that ran short of memory gave its claim on a model back for a later job of the sound; when the
    // take it missed came in by a job that found the claim still held, no job is left to measure the model. The
    // sounds stay while the run is active; nothing here allocates outside measureNatural's own catches.
    for (int p = 0; p < numPieces; ++p)
    {
        PieceSound* sound = nullptr;
        {
            // Held only to copy the pointer: measureNatural can end in noteShortOfMemory, which
            // locks the same mutex, and holding it across that call would deadlock.
            const std::lock_guard<std::mutex> lock(mutex);
            sound = liveSounds[static_cast<std::size_t>(p)];
        }
        // Sounds rebuilt since with their audio read at once do not have naturalDeferred set and
        // are passed over. Where a failed file left the claim taken, measureNatural returns at
        // once.
        if (sound != nullptr && sound->naturalDeferred &&
            ! sound->naturalPublished.value.load(std::memory_order_acquire))
            measureNatural(*sound, p);
    }
}

// An empty queue or a cancelled one does not count as loading, so after a stop piecesShortOfMemory
// answers without waiting for an end that may not come.
bool PiecePreparation::isLoading() const noexcept
{
    // Until the run's end has measured what was left to measure, not only until every job had its try.
    return loads.jobCount() > 0 && ! loads.isCancelled() && ! preparationFinished.load(std::memory_order_acquire);
}
} // namespace halvek::sampler
