#pragma once

#include "kits/LiveKit.h"
#include "sampler/LoadPool.h"
#include "sampler/PieceFacts.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace halvek::drums
{
struct KitModel;
struct KitVariant;
} // namespace halvek::drums

namespace halvek::sampler
{
class DiskStreamer;
class PieceSounds;
class PieceTables;
class SamplePool;
class SincTable;
struct LoadedLayer;
struct PieceSound;

// The preparation of one engine's piece sounds: every piece built from the
// sample pool on worker threads and installed in piece order, a piece prepared
// again when its samples change, a user's own sample as a piece's sound, and
// the background loading of robins that were declared first and read later.
// Thread contract: prepareAll on the loader thread with its workers; prepare on
// the loader, worker and variant threads; install, the rebuilds, makeUserSound
// and releaseRetired on the message thread; runLoads on load threads, which the
// destructor waits for; log lines appended by any preparing thread under the
// mutex and taken by the message thread.
class PiecePreparation
{
public:
    using TableChooser = std::function<const SincTable*(double ratio)>;

    struct Settings
    {
        int threads = 0;           // 0: the hardware's threads, at most 8
        bool deferLoading = false; // declare the files and read their audio later, in the load queue
        bool naturalModel = true;
        std::vector<int> variants; // chosen variant per piece; missing entries take the piece's default
    };

    PiecePreparation(const drums::KitModel& kit, double sampleRate, Settings settings, std::shared_ptr<SamplePool> pool,
                     DiskStreamer* streamer, PieceTables& tables, PieceSounds& sounds, TableChooser chooser);
    // Cancels the background loading and waits until no load run is left on this engine.
    ~PiecePreparation();
    void stopLoads() noexcept;

    PiecePreparation(const PiecePreparation&) = delete;
    PiecePreparation& operator=(const PiecePreparation&) = delete;

    bool hasPool() const noexcept { return samplePool != nullptr; }

    // The sound of one variant of a piece from the engine's pool; throws on failure.
    std::unique_ptr<PieceSound> prepare(int piece, int variant, bool deferred) const;
    static std::unique_ptr<PieceSound> makeSound(SamplePool& pool, const drums::KitModel& kit, int piece,
                                                 int variantIndex, const drums::KitVariant& variant, double rate,
                                                 int halfWidth, bool deferred);
    // Per articulation and alteration of the variant, its velocity layers with their robins' samples.
    static std::vector<std::vector<std::vector<LoadedLayer>>>
    gatherSamples(SamplePool& pool, const drums::KitModel& kit, const drums::KitVariant& variant, bool deferred);
    // The analysis of every kick, snare and tom of the kit in its default variant, measured from the pool's
    // samples at the rate as a load without analysis measures them; keyed and fingerprinted as a kit stores it.
    static FactsMap analyse(const drums::KitModel& kit, SamplePool& pool, double rate);

    // Prepares every piece on up to 8 threads and installs the sounds in piece order; throws the first failure.
    void prepareAll();
    // Publishes a piece's sound (or none) with its alterations' counter slots; the previous one retires.
    void install(int piece, std::unique_ptr<PieceSound> sound);
    int installedVariant(int piece) const;
    // The sound of a user's own sample file for a piece, shaped like a kit variant, with its peak overview.
    drums::UserSound makeUserSound(int piece, const std::string& path);
    // Message thread: prepares again, without analysis, and installs every piece whose current kit variant
    // reads one of the changed sample paths; returns how many were rebuilt. A failure keeps the old sound.
    int rebuildChangedPieces(const std::set<std::string>& changedPaths);
    // Message thread: the same for the samples whose files changed on disk since they were read, and failed
    // samples whose files exist now, reading the stamps of at most `budget` plain files per call.
    int reloadChangedSounds(int budget);
    // Message thread: frees the replaced sounds that neither voices nor the load queue use any more; how many.
    std::size_t releaseRetired();

    // ---- Background loading of deferred robins
    void buildLoadOrder();
    // Before the kit goes live: reads the first robin of every velocity layer of every articulation on this thread
    // and threads - 1 more, so that a hit on any layer finds a take to play from the first block on. The queue
    // still holds their jobs; run later, they only measure what is left.
    void loadFirstTakes(int threads);
    // Loads the queue on this thread and threads - 1 more; returns when done or cancelled.
    void runLoads(int threads);
    // A robin of the queue; running out of memory names its piece (piecesShortOfMemory).
    void loadRobin(const LoadPool::Job& job);
    LoadPool& loadQueue() noexcept { return loads; }
    bool isLoading() const noexcept;
    std::atomic<std::int32_t> piecesPrepared{0};
    std::atomic<bool> preparationFinished{false};

    // Preparing threads: holds the mutex for the append only.
    void appendLogLine(std::string line) const;
    // The names of the pieces that ran out of memory reading or measuring their sounds and never got them, in the
    // order they first ran short; such a piece plays without those sounds. A take that a later try of the load
    // queue reads after all does not count, so the list stays empty while the queue loads (isLoading).
    // Message thread (it reads the queue's progress).
    std::vector<std::string> piecesShortOfMemory() const;
    // Message thread: the lines appended since the last call.
    std::vector<std::string> takeLogLines();

private:
    void installPrepared(int piece, std::unique_ptr<PieceSound> sound, int variant);
    // Measures the sound's natural model and gives it to the sound (none for more than 16 channels).
    void attachNatural(PieceSound& sound, int piece) const;
    // Load thread: reads every robin of a sound whose natural model waits, setting each robin's flag as it comes in,
    // then measures the model and publishes it; a robin that fails to load stays unplayable and the piece then plays
    // without its model.
    void measureNatural(PieceSound& sound, int piece);
    // Load thread: reads the files of one robin of a deferred sound and sets its flag; false (the flag left) when one
    // fails.
    enum class TakeRead
    {
        whole,
        failed,
        shortOfMemory
    };
    TakeRead loadTake(PieceSound& sound, int piece, std::size_t a, std::size_t b, std::size_t l, std::size_t r);
    void readRobin(const LoadPool::Job& job);
    // Load thread, once every job of the queue had its try: measures the models of the queue's sounds that are
    // still to be measured and whose claim is free (given back for want of memory); one that still cannot is named.
    void measureLeftModels();
    // Load threads: a take of the sound (the robin of a queue job; -1: the sound's natural model) could not be read
    // or measured for want of memory, or came in after all. Failures of a sound that no longer is its piece's are
    // left out. Never allocates: memory is what ran out.
    void noteShortOfMemory(int piece, const PieceSound& sound, int job) noexcept;
    void noteCameIn(int piece, int job) noexcept;

    const drums::KitModel& kit;
    const double rate;
    const int numPieces;
    const Settings settings;
    std::shared_ptr<SamplePool> samplePool;
    DiskStreamer* streamer;
    PieceTables& tables;
    PieceSounds& sounds;
    TableChooser chooseTable;

    std::vector<int> installedVariants; // message thread
    LoadPool loads;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    mutable std::vector<std::string> pendingLog;
    // What ran out of memory and has not come in since, per queue job's robin and per piece's model: 0, or the
    // number of the shortfall in the order they came. Made before the kit goes live.
    std::unique_ptr<std::atomic<std::uint32_t>[]> robinShortfalls;
    std::unique_ptr<std::atomic<std::uint32_t>[]> modelShortfalls; // per piece
    std::atomic<std::uint32_t> shortfallCount{0};
    std::vector<PieceSound*> liveSounds; // per piece, the sound installed last; under the mutex
};
} // namespace halvek::sampler
