#pragma once

#include "engine/BlockEvent.h"
#include "engine/ChunkRenderer.h"
#include "engine/InsertGraph.h"
#include "engine/MixState.h"
#include "engine/MixerPass.h"
#include "engine/NoteEvent.h"
#include "engine/NotePlayer.h"
#include "engine/PendingEvents.h"
#include "engine/PiecePreparation.h"
#include "engine/PieceSounds.h"
#include "engine/PieceTables.h"
#include "engine/RenderContext.h"
#include "kits/EqDesign.h"
#include "kits/LiveKit.h"
#include "sampler/DelayLine.h"
#include "sampler/LoadPool.h"
#include "sampler/MeterBank.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halvek::drums
{
struct KitModel;
struct KitVariant;
} // namespace halvek::drums

namespace halvek::sampler
{
class SamplePlayer;
class SincTable;
class SamplePool;
class DiskStreamer;
struct PieceSound;
struct LoadedLayer;

// The render engine of one loaded kit, and the owner of its parts: the chunk
// renderer (the audio thread's block, sliced once at its events), the mixer
// pass (mix state, gains, output mixing), the insert graph (chains, instances
// and their hand-over), the piece preparation (sounds built on worker threads,
// reloads, background loading) with the tables and sounds it fills, and the
// render context, all that the engine's voices see of it.
//
// Built on a loader thread. render and the handshake functions run on the
// audio thread only; the mix state is written by the message thread under its
// sequence number; sounds and graphs are handed over through the platform's
// hand-over and freed by releaseRetired on the message thread; preparation
// workers append log lines under a mutex, which the processor's tick drains.
class Engine
{
public:
    using MixState = sampler::MixState;
    using MixGains = sampler::MixGains;
    using Graph = sampler::Graph;
    using Handover = sampler::Handover;
    using InsertEntry = sampler::InsertEntry;
    using NotePlayer = sampler::NotePlayer;

    static constexpr int maxChannels = 256;
    static constexpr int maxChunk = 512;
    static constexpr int maxChain = Graph::maxChain;
    static constexpr int maxPending = PendingEvents::capacity;
    static constexpr int queueSize = ChunkRenderer::auditionSlots;
    static constexpr int maxDelay = DelayLine::maxDelay;

    struct Settings
    {
        double sampleRate = 48000.0;
        int blockSize = 512; // the largest chunk; at most 512
        int voices = 64;
        int playQuality = 1;
        int bounceQuality = 3;
        int preparationThreads = 0; // 0: the hardware's threads, at most 8
        bool deferLoading = false;  // declare the files and read their audio later, in the load queue
        bool naturalModel = true;
        int streamSlots = 512;
        bool waitForDisk = false;
        std::vector<int> variants; // chosen variant per piece; missing entries take the piece's default
    };

    // An engine without a kit: a master pair only.
    Engine();
    // Throws std::runtime_error when the kit needs more than 256 channels. With a pool, every piece is
    // prepared (on several threads) and installed before the constructor returns; the first failure of a
    // preparation is thrown on.
    Engine(std::shared_ptr<const drums::KitModel> kit, Settings settings, std::shared_ptr<SamplePool> pool = nullptr);
    ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- The parts
    MixerPass& mixer() noexcept { return mixerPass; }
    InsertGraph& inserts() noexcept { return insertGraph; }
    PiecePreparation& preparation() noexcept { return piecePreparation; }
    PieceTables& tables() noexcept { return pieceTables; }
    ChunkRenderer& renderer() noexcept { return chunkRenderer; }
    RenderContext& renderContext() noexcept { return context; }

    // Message thread: the play and bounce qualities (1 .. 3, clamped) and
    // whether the engine renders offline.
    void setQualities(int playQuality, int bounceQuality, bool nonRealtime)
    {
        context.setQualities(playQuality, bounceQuality, nonRealtime);
    }
    // Any thread, lock-free: the bank table for reading at ratio (source frames
    // per output frame), from the bounce set when rendering offline, else the
    // play set.
    const SincTable* sincTableFor(double ratio) const { return context.sincTableFor(ratio); }

    // Any thread: why the kit's analysis of the piece cannot be used for the
    // prepared sound, or empty when it can. Reads only.
    static std::string loadReport(const drums::KitModel& kit, int piece, const PieceSound& sound);

    // Preparation workers: holds the engine mutex for the append only.
    void appendLogLine(std::string line) const { piecePreparation.appendLogLine(std::move(line)); }
    // Message thread: the lines appended since the last call.
    std::vector<std::string> takeLogLines() { return piecePreparation.takeLogLines(); }
    // Any thread: the pieces that ran out of memory reading or measuring their sounds after the kit was ready.
    std::vector<std::string> piecesShortOfMemory() const { return piecePreparation.piecesShortOfMemory(); }

    // ---- Layout
    // Different for every engine the process makes, also when one takes the memory of another.
    std::uint64_t serial() const noexcept { return serialNumber; }
    double sampleRate() const noexcept { return rate; }
    int chunkSize() const noexcept { return chunk; }
    int busCount() const noexcept { return mixerPass.busCount(); }
    int returnCount() const noexcept { return mixerPass.returnCount(); }
    int pieceCount() const noexcept { return static_cast<int>(kit->pieces.size()); }
    // 2B + 2R + 2: each bus left and right, the master pair, each return left and right.
    int channelCount() const noexcept { return mixerPass.channelCount(); }
    int masterChannel() const noexcept { return mixerPass.masterChannel(); }
    int returnChannel(int r) const noexcept { return mixerPass.returnChannel(r); }
    bool busIsStereo(int b) const noexcept { return mixerPass.busIsStereo(b); }
    const drums::KitModel& kitModel() const noexcept { return *kit; }
    std::shared_ptr<const drums::KitModel> kitModelShared() const noexcept { return kit; }

    // ---- Audio thread
    // Renders numSamples in chunks of at most chunkSize(); events are sorted by offset, relative to the call.
    // channels (channelCount() pointers) advance chunk by chunk, or, with an output, are chunk-sized and every
    // chunk is handed to the output before the next.
    void render(const drums::BlockEvent* events, int eventCount, float* const* channels, int numSamples,
                ChunkOutput* output = nullptr) noexcept
    {
        chunkRenderer.render(events, eventCount, channels, numSamples, output);
    }

    // Before a render call while the host's transport plays: its first sample lies at `position` on the host's
    // timeline, whose multiples of the chunk size the chunk grid then follows.
    void alignGrid(std::int64_t position) noexcept { chunkRenderer.alignGrid(position); }

    // Whether a bus's output is added into the master (else it leaves only
    // through its own output). Set once per block by the processor.
    void setBusToMaster(int b, bool toMaster) noexcept { mixerPass.setBusToMaster(b, toMaster); }
    void setReturnToMaster(int r, bool toMaster) noexcept { mixerPass.setReturnToMaster(r, toMaster); }

    // The sound a piece plays in the current chunk, or null.
    PieceSound* currentSound(int piece) const noexcept { return pieceSounds.current(piece); }
    // Message thread: the sound published last for a piece, or null.
    const PieceSound* installedSound(int piece) const noexcept { return pieceSounds.installed(piece); }
    int pendingCount() const noexcept { return pending.count(); }
    std::int64_t clock() const noexcept { return chunkRenderer.clock(); }

    // Stops every voice and resets every insert and return processor.
    void stopAllVoices() noexcept { chunkRenderer.stopAllVoices(); }
    void resetInserts() noexcept;
    int activeVoices() const noexcept { return chunkRenderer.activeVoices(); }

    // Handshake of the processor block (audio thread, once per block).
    // Takes the apply-at-once request and reads a consistent snapshot; snaps and returns false when the writer is busy.
    bool beginParameters() noexcept { return mixerPass.beginParameters(); }
    // The processor accepted the block's change event: apply it to the gains and hand it to the inserts.
    void acceptParameters(const fx::ProcessContext& event) noexcept { mixerPass.acceptParameters(event); }
    // The block's change event was not accepted: hold every gain where it is.
    void snapGains() noexcept { mixerPass.snapGains(); }
    bool readMixState() noexcept { return mixerPass.readMixState(); }
    void computeMixGains() noexcept { mixerPass.computeMixGains(); }
    void applyGainChanges(const fx::ProcessContext& event, bool snap) noexcept
    {
        mixerPass.applyGainChanges(event, snap);
    }
    void startChunkRamps(int n) noexcept { mixerPass.startChunkRamps(n); }
    const MixGains& gains() const noexcept { return mixerPass.gains(); }
    const fx::ProcessContext& changeEvent() const noexcept { return mixerPass.changeEvent(); }
    bool silentLastBlock() const noexcept { return mixerPass.silentLastBlock(); }

    // ---- Any thread
    MixState& mixState() noexcept { return mixerPass.mixState(); }
    MeterBank& meters() noexcept { return mixerPass.meters(); }
    // The hits the engine played: written by the audio thread, taken by the kit page's tick.
    NoteRing& playedNotes() noexcept { return context.playedNotes(); }
    std::int64_t renderCount() const noexcept { return chunkRenderer.renderCount(); }
    std::int64_t clockCopy() const noexcept { return chunkRenderer.clockCopy(); }
    // Read misses of the disk streamer; 0 while the engine streams nothing.
    std::int32_t diskMisses() const noexcept;
    // The read-ahead of samples that play past their heads; null when the pool keeps whole samples.
    DiskStreamer* diskStreamer() const noexcept { return streamer.get(); }

    // The engine's own sample voices and note handling, its note player unless another is set.
    SamplePlayer& samplePlayer() noexcept { return *ownPlayer; }

    // ---- Message thread
    void setNotePlayer(NotePlayer* handler) noexcept { chunkRenderer.setNotePlayer(handler); }
    // Plays a trigger at the velocity (clamped to 1 .. 127) at the start of the next chunk; false, with nothing
    // queued, when the trigger is not the kit's or 32 auditions already wait for the audio thread.
    bool audition(int trigger, int velocity) noexcept;
    // The return processor of a return (non-owning; the loaded kit owns it).
    void setReturnProcessor(int r, fx::Module* processor) { insertGraph.setReturnProcessor(r, processor); }
    // Computes the graph's delays from its modules' latencies.
    void prepareGraph(Graph& graph) const { insertGraph.prepareGraph(graph); }
    static int chainLatency(const Graph& graph, int node) { return InsertGraph::chainLatency(graph, node); }
    // Publishes a graph; the modules it uses move into the engine, the previous ones wait until the audio thread
    // is past them.
    void installGraph(std::unique_ptr<Graph> graph, std::vector<std::unique_ptr<fx::Module>> modules)
    {
        insertGraph.installGraph(std::move(graph), std::move(modules));
    }
    // Installs the chain of a mixer channel (see InsertGraph::setChain).
    void setChain(int channel, std::vector<InsertEntry> entries, const std::set<std::uint64_t>& moving = {})
    {
        insertGraph.setChain(channel, std::move(entries), moving);
    }
    // The module installed under an instance id; null when none.
    fx::Module* findInstance(std::uint64_t id) const { return insertGraph.findInstance(id); }
    // The mixer channel an instance sits in; -1 when none.
    int instanceChannel(std::uint64_t id) const { return insertGraph.instanceChannel(id); }
    const Graph& ownedGraph() const noexcept { return insertGraph.ownedGraph(); }
    // Publishes a piece's sound (or none); the previous one is retired.
    void install(int piece, std::unique_ptr<PieceSound> sound) { piecePreparation.install(piece, std::move(sound)); }
    // Frees retired graphs and sounds that the audio thread no longer uses; how many sounds it freed.
    std::size_t releaseRetired();

    // ---- Piece preparation (loader and worker threads)
    // The sound of one variant of a piece from the engine's pool; throws on failure.
    std::unique_ptr<PieceSound> prepare(int piece, int variant, bool deferred) const
    {
        return piecePreparation.prepare(piece, variant, deferred);
    }
    static std::unique_ptr<PieceSound> makeSound(SamplePool& pool, const drums::KitModel& kit, int piece,
                                                 int variantIndex, const drums::KitVariant& variant, double rate,
                                                 int halfWidth, bool deferred)
    {
        return PiecePreparation::makeSound(pool, kit, piece, variantIndex, variant, rate, halfWidth, deferred);
    }
    // Per articulation and alteration of the variant, its velocity layers with their robins' samples.
    static std::vector<std::vector<std::vector<LoadedLayer>>>
    gatherSamples(SamplePool& pool, const drums::KitModel& kit, const drums::KitVariant& variant, bool deferred)
    {
        return PiecePreparation::gatherSamples(pool, kit, variant, deferred);
    }
    // The sound of a user's own sample file for a piece, shaped like a kit variant, with its peak overview.
    drums::UserSound makeUserSound(int piece, const std::string& path)
    {
        return piecePreparation.makeUserSound(piece, path);
    }
    // Message thread: prepares again, without analysis, and installs every piece whose current kit variant
    // reads one of the changed sample paths; returns how many were rebuilt. A failure keeps the old sound.
    int rebuildChangedPieces(const std::set<std::string>& changedPaths)
    {
        return piecePreparation.rebuildChangedPieces(changedPaths);
    }
    // Message thread: the same for the samples whose files changed on disk since they were read, and failed
    // samples whose files exist now, reading the stamps of at most `budget` plain files per call.
    int reloadChangedSounds(int budget) { return piecePreparation.reloadChangedSounds(budget); }
    // Prepares every piece on up to 8 threads and installs the sounds in piece order.
    void prepareAll() { piecePreparation.prepareAll(); }
    // (articulation, alteration) pairs the kit's triggers play on the piece; ("Regular", "C") when none.
    std::vector<std::pair<std::string, std::string>> articulationsFor(int piece) const
    {
        return pieceTables.articulationsFor(piece);
    }
    int internArticulation(int piece, const std::string& articulation, const std::string& alteration)
    {
        return pieceTables.internArticulation(piece, articulation, alteration);
    }
    // The distinct articulation ids of the piece's variants: the piece's equaliser slots 1 .. n.
    const std::vector<std::string>& articulationNames(int piece) const { return pieceTables.articulationNames(piece); }
    int installedVariant(int piece) const { return piecePreparation.installedVariant(piece); }
    // The round-robin counter slots: one per (piece, articulation, alteration) of the kit; an installed
    // sound's alterations carry their slot as stateIndex.
    int alterationCount() const noexcept { return pieceTables.alterationCount(); }

    // ---- Background loading of deferred robins
    void buildLoadOrder() { piecePreparation.buildLoadOrder(); }
    // Before the kit goes live: the first robin of every layer, on this thread and threads - 1 more.
    void loadFirstTakes(int threads) { piecePreparation.loadFirstTakes(threads); }
    // Loads the queue on this thread and threads - 1 more; returns when done or cancelled.
    void runLoads(int threads) { piecePreparation.runLoads(threads); }
    void loadRobin(const LoadPool::Job& job) { piecePreparation.loadRobin(job); }
    LoadPool& loadQueue() noexcept { return piecePreparation.loadQueue(); }
    // Audio thread: asks for a robin that is not loaded yet to be loaded next.
    bool requestLoad(const PieceSound& sound, int articulation, int alteration, int layer, int robin) noexcept
    {
        return context.requestLoad(sound, articulation, alteration, layer, robin);
    }
    bool isLoading() const noexcept { return piecePreparation.isLoading(); }

    // ---- Note table and equalisers
    // Rebuilds the note table from the kit's mapping (an invalid index leaves every note unmapped).
    void selectMapping(int mappingIndex) { pieceTables.selectMapping(mappingIndex); }
    drums::NoteTable& noteTable() noexcept { return pieceTables.noteTable(); }
    int mappingIndex() const noexcept { return pieceTables.mappingIndex(); }
    // Designs the engine equaliser slots of a piece: per articulation slot and stem.
    void applyPieceEq(int piece, const std::vector<drums::EqSetting>& eq) { pieceTables.applyPieceEq(piece, eq); }
    // Any thread: a consistent copy of one slot's filter set; false for an index out of range.
    bool readEq(int piece, int slot, int stem, drums::EqFilterSet& out) const noexcept
    {
        return pieceTables.readEq(piece, slot, stem, out);
    }
    std::uint32_t eqVersion(int piece, int slot, int stem) const noexcept
    {
        return pieceTables.eqVersion(piece, slot, stem);
    }

private:
    const std::uint64_t serialNumber;
    std::shared_ptr<const drums::KitModel> kit;
    const Settings settings;
    const double rate;
    const int chunk;

    std::unique_ptr<DiskStreamer> streamer;
    MixerPass mixerPass;
    InsertGraph insertGraph;
    PieceTables pieceTables;
    PieceSounds pieceSounds;
    PendingEvents pending;
    PiecePreparation piecePreparation;
    RenderContext context;
    ChunkRenderer chunkRenderer;
    // Declared after the parts: its voices give their sounds back before any part goes.
    std::unique_ptr<SamplePlayer> ownPlayer;

public:
    // ---- Any thread: the parts' flags and counters (bound once the parts are built)
    std::atomic<bool>& metering;         // the processor's feed turns the meters on
    std::atomic<std::int32_t>& notReady; // hits whose robin was not loaded yet
    std::atomic<std::int32_t>& piecesPrepared;
    std::atomic<bool>& preparationFinished;
};
} // namespace halvek::sampler
