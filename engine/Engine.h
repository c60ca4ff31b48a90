#pragma once

#include "engine/BlockEvent.h"
#include "engine/NoteEvent.h"
#include "fx/Module.h"
#include "fx/dsp/ParamRamp.h"
#include "kits/EqDesign.h"
#include "kits/LiveKit.h"
#include "sampler/DelayLine.h"
#include "sampler/LoadPool.h"
#include "sampler/MeterBank.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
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
class SamplePlayer;
class SincTable;
class SamplePool;
class DiskStreamer;
struct PieceSound;
struct LoadedLayer;

// The render engine of one loaded kit: 512-sample chunks with events at their
// exact samples, the mixer pass of buses, returns and master with their insert
// chains, and the mixer gains with their ramps.
//
// Built on a loader thread. render and the handshake functions run on the
// audio thread only; the mix state is written by the message thread under its
// sequence number; sounds and graphs are published by atomic exchange and
// freed by releaseRetired on the message thread; preparation workers append
// log lines under the engine mutex, which the processor's tick drains.
class Engine
{
public:
    static constexpr int maxChannels = 256;
    static constexpr int maxChain = 8;
    static constexpr int maxPending = 256;
    static constexpr int queueSize = 32;
    static constexpr int maxDelay = DelayLine::maxDelay;

    struct Settings
    {
        double sampleRate = 48000.0;
        int blockSize = 512; // the largest chunk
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

    // The mixer values, written by the message thread and read by the audio
    // thread. Every value is a single atomic word; a writer brackets a batch
    // with beginWrite/endWrite so that the reader can tell a torn snapshot.
    class MixState
    {
    public:
        struct Piece
        {
            std::atomic<float> levelDb{0.0f};
            std::atomic<bool> mute{false};
            std::atomic<bool> polarity{false};
            std::atomic<std::int32_t> soloedMics{0};
            std::atomic<float> pitch{0.0f}; // semitones
            int firstMic = 0;
            int micCount = 0;
        };
        struct Mic
        {
            std::atomic<float> levelDb{0.0f};
            std::atomic<float> secondLevelDb{0.0f};
            std::atomic<float> trimDb{0.0f};
            std::atomic<bool> polarity{false};
            std::atomic<bool> mute{false};
            std::atomic<bool> solo{false};
            // The envelope the microphone takes from its bus: attack, hold and decay in ms, two shape values.
            std::atomic<float> attackMs{0.0f};
            std::atomic<float> holdMs{10000.0f};
            std::atomic<float> decayMs{10000.0f};
            std::atomic<float> envelopeFourth{0.0f};
            std::atomic<float> envelopeFifth{100.0f};
            std::atomic<bool> envelopeOn{true};
            std::atomic<float> delayMs{0.0f}; // 0 .. 10
            int bus = -1;
        };
        struct Bus
        {
            std::atomic<float> levelDb{0.0f};
            std::atomic<float> pan{0.0f}; // -1 .. 1
            std::atomic<float> width{1.0f};
            std::atomic<bool> mute{false};
            std::atomic<bool> solo{false};
            std::atomic<bool> balancePan{false}; // the pan-law bit: balance instead of equal power
        };

        MixState(const drums::KitModel& kit);

        // Message thread: a batch of writes; nests.
        void beginWrite() noexcept;
        void endWrite() noexcept;

        // Levels at or below -60 dB are silence.
        static float storedLevel(float db) noexcept;

        std::vector<Piece> pieces;
        std::vector<Mic> mics;
        std::vector<Bus> buses;
        std::vector<std::atomic<float>> pieceSendDb; // piece-major, one per return
        std::vector<std::atomic<float>> busSendDb;   // bus-major, one per return
        std::vector<std::atomic<bool>> busSendPre;   // bus-major
        std::vector<std::atomic<float>> returnDb;
        std::atomic<float> masterDb{0.0f};
        std::atomic<std::int32_t> soloedBuses{0};
        std::atomic<bool> applyAtOnce{false};
        std::atomic<std::uint32_t> sequence{0}; // odd while a write is in progress
        int returns = 0;

    private:
        int nesting = 0; // message thread only
    };

    // Linear gains, their ramps and the per-chunk start/slope pairs. Audio thread only.
    struct MixGains
    {
        int pieces = 0, buses = 0, sends = 0, mics = 0;
        std::vector<int> micStart; // per piece
        std::vector<float> targets;
        std::vector<fx::ParamRamp> ramps;
        std::vector<float> start, slope;
        std::vector<std::uint8_t> computedPre, appliedPre; // per bus send
        bool force = true;
        bool applyAtOnce = false;

        int mic(int piece, int j) const noexcept { return micStart[static_cast<std::size_t>(piece)] + j; }
        int pieceSend(int piece, int r) const noexcept { return mics + piece * sends + r; }
        int busLeft(int b) const noexcept { return mics + sends * pieces + b; }
        int busRight(int b) const noexcept { return busLeft(b) + buses; }
        int busWidth(int b) const noexcept { return busLeft(b) + 2 * buses; }
        int busSend(int b, int r) const noexcept { return mics + sends * pieces + 3 * buses + b * sends + r; }
        int returnGain(int r) const noexcept { return mics + sends * pieces + 3 * buses + sends * buses + r; }
        int master() const noexcept { return returnGain(sends); }
        int count() const noexcept { return static_cast<int>(targets.size()); }
        // The factor at sample i of the current chunk.
        float at(int gain, int i) const noexcept
        {
            return start[static_cast<std::size_t>(gain)] +
                   static_cast<float>(i + 1) * slope[static_cast<std::size_t>(gain)];
        }
        bool constantly(int gain, float value) const noexcept
        {
            return slope[static_cast<std::size_t>(gain)] == 0.0f &&
                   start[static_cast<std::size_t>(gain)] + slope[static_cast<std::size_t>(gain)] == value;
        }
    };

    // The insert graph: per mixer channel (buses, then returns, then master) up
    // to 8 modules, plus the delays that line the paths up. Not owning.
    struct Graph
    {
        std::vector<std::array<fx::Module*, maxChain>> modules;
        std::vector<int> counts;
        std::vector<int> busCompensation;
        std::vector<int> returnCompensation;
        int busLatency = 0;    // the slowest bus chain; direct sends are pre-delayed by it
        int returnLatency = 0; // the slowest return path; bus outputs are delayed by it
        int masterLatency = 0; // the master chain; separate outputs are delayed by it
        int totalLatency = 0;  // at most maxDelay

        Graph() = default;
        Graph(int buses, int returns);
        int nodes() const noexcept { return static_cast<int>(counts.size()); }
        // Appends a module to a node; false when the node already holds 8.
        bool add(int node, fx::Module* module);
    };

    // What an installed graph leaves behind until the audio thread is done with it.
    struct Handover
    {
        std::unique_ptr<Graph> graph;
        std::vector<std::unique_ptr<fx::Module>> modules;
        std::int64_t generation = 0;
    };

    // The note handling that plays the engine's events and voices. The engine
    // calls it on the audio thread at the exact sample of every event.
    class NotePlayer
    {
    public:
        virtual ~NotePlayer() = default;
        // A MIDI message of the block at engine time `time`.
        virtual void midi(Engine& engine, const drums::BlockEvent& event, std::int64_t time) = 0;
        // A pending event that has come due.
        virtual void play(Engine& engine, const NoteEvent& event) = 0;
        // A queued trigger request; schedules its events with Engine::schedule.
        virtual void dispatchTrigger(Engine& engine, int trigger, int velocity, std::int64_t time) = 0;
        // Schedules the strokes of running rolls due before `until`.
        virtual void continueRolls(Engine& engine, std::int64_t until) = 0;
        // Renders every voice over [start, start + length) of the chunk.
        virtual void renderSegment(Engine& engine, int start, int length) = 0;
        virtual int activeVoices() const = 0;
        virtual void stopAll(Engine& engine) = 0;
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

    // Message thread: the play and bounce qualities (1 .. 3, clamped) and
    // whether the engine renders offline.
    void setQualities(int playQuality, int bounceQuality, bool nonRealtime);

    // Any thread, lock-free: the bank table for reading at ratio (source frames
    // per output frame), from the bounce set when rendering offline, else the
    // play set.
    const SincTable* sincTableFor(double ratio) const;

    // Any thread: why the kit's analysis of the piece cannot be used for the
    // prepared sound, or empty when it can. Reads only.
    static std::string loadReport(const drums::KitModel& kit, int piece, const PieceSound& sound);

    // Preparation workers: holds the engine mutex for the append only.
    void appendLogLine(std::string line) const;
    // Message thread: the lines appended since the last call.
    std::vector<std::string> takeLogLines();

    // ---- Layout
    // Different for every engine the process makes, also when one takes the memory of another.
    std::uint64_t serial() const noexcept { return serialNumber; }
    double sampleRate() const noexcept { return rate; }
    int chunkSize() const noexcept { return chunk; }
    int busCount() const noexcept { return numBuses; }
    int returnCount() const noexcept { return numReturns; }
    int pieceCount() const noexcept { return numPieces; }
    // 2B + 2R + 2: each bus left and right, the master pair, each return left and right.
    int channelCount() const noexcept { return 2 * numBuses + 2 * numReturns + 2; }
    int masterChannel() const noexcept { return 2 * numBuses; }
    int returnChannel(int r) const noexcept { return 2 * numBuses + 2 + 2 * r; }
    bool busIsStereo(int b) const noexcept { return buses[static_cast<std::size_t>(b)].stereo; }
    const drums::KitModel& kitModel() const noexcept { return *kit; }
    std::shared_ptr<const drums::KitModel> kitModelShared() const noexcept { return kit; }

    // ---- Audio thread
    // Renders numSamples into channels (channelCount() pointers) in chunks of
    // at most chunkSize(); events are sorted by offset, relative to the call.
    void render(const drums::BlockEvent* events, int eventCount, float* const* channels, int numSamples) noexcept;

    // Whether a bus's output is added into the master (else it leaves only
    // through its own output). Set once per block by the processor.
    void setBusToMaster(int b, bool toMaster) noexcept;
    void setReturnToMaster(int r, bool toMaster) noexcept;

    // Voices add into these for the current chunk; addToBus also marks the bus as having had input.
    float* busInput(int b, int side) noexcept;
    void markBusInput(int b) noexcept;
    float* returnDirectSend(int r, int side) noexcept;

    // Appends a pending event; false when 256 are already waiting.
    bool schedule(const NoteEvent& event) noexcept;
    // Marks the pending events of a MIDI note as released by its note-off.
    void releasePending(int note) noexcept;
    // The sound a piece plays in the current chunk, or null.
    PieceSound* currentSound(int piece) const noexcept;
    // The meter input of a stem row (MixGains::mic order) or, after them, a piece row;
    // null while nobody watches that row.
    float* meterInput(int row, int side) noexcept;
    int pendingCount() const noexcept { return pending; }
    std::int64_t clock() const noexcept { return sampleClock; }

    // Stops every voice and resets every insert and return processor.
    void stopAllVoices() noexcept;
    void resetInserts() noexcept;
    int activeVoices() const noexcept;

    // Handshake of the processor block (audio thread, once per block).
    // Takes the apply-at-once request and reads a consistent snapshot; snaps and returns false when the writer is busy.
    bool beginParameters() noexcept;
    // The processor accepted the block's change event: apply it to the gains and hand it to the inserts.
    void acceptParameters(const fx::ProcessContext& event) noexcept;
    // The block's change event was not accepted: hold every gain where it is.
    void snapGains() noexcept;

    bool readMixState() noexcept;
    void computeMixGains() noexcept;
    void applyGainChanges(const fx::ProcessContext& event, bool snap) noexcept;
    void startChunkRamps(int n) noexcept;
    const MixGains& gains() const noexcept { return mixGains; }
    const fx::ProcessContext& changeEvent() const noexcept { return change; }
    bool silentLastBlock() const noexcept { return silentLast; }

    // ---- Any thread
    MixState& mixState() noexcept { return mix; }
    MeterBank& meters() noexcept { return meterBank; }
    std::atomic<bool> metering{false};
    std::atomic<std::int32_t> notReady{0};
    std::int64_t renderCount() const noexcept { return renders.load(std::memory_order_acquire); }
    std::int64_t clockCopy() const noexcept { return publishedClock.load(std::memory_order_relaxed); }
    // Read misses of the disk streamer; 0 while the engine streams nothing.
    std::int32_t diskMisses() const noexcept;
    // The read-ahead of samples that play past their heads; null when the pool keeps whole samples.
    DiskStreamer* diskStreamer() const noexcept { return streamer.get(); }

    // The engine's own sample voices and note handling, its note player unless another is set.
    SamplePlayer& samplePlayer() noexcept { return *ownPlayer; }

    // ---- Message thread
    void setNotePlayer(NotePlayer* handler) noexcept { notePlayer.store(handler, std::memory_order_release); }
    // The return processor of a return (non-owning; the loaded kit owns it).
    void setReturnProcessor(int r, fx::Module* processor);
    // Computes the graph's delays from its modules' latencies.
    void prepareGraph(Graph& graph) const;
    static int chainLatency(const Graph& graph, int node);
    // Publishes a graph; the modules it uses move into the engine, the previous ones wait in the handover.
    void installGraph(std::unique_ptr<Graph> graph, std::vector<std::unique_ptr<fx::Module>> modules);

    // One insert of a chain to install: its instance id and, for a new instance, the module (which passes to the
    // engine) and whether it is prepared already.
    struct InsertEntry
    {
        std::uint64_t id = 0;
        std::unique_ptr<fx::Module> module;
        bool prepared = false;
    };
    // Installs the chain of mixer channel `channel` (buses, then returns, then the master) into a copy of the
    // latest graph and publishes it: kept ids keep their module (also when it moves from another channel), a new
    // module for a known id replaces the old one, at most 8 modules are placed, entries with unknown ids and no
    // module are skipped, and the modules that left the channel are freed once the audio thread is past them.
    // Invalid channels change nothing. Ids in `moving` that leave this channel stay with the engine, unplaced, for
    // the installation of the channel they move to; a later installation of this channel frees them if they stayed.
    void setChain(int channel, std::vector<InsertEntry> entries, const std::set<std::uint64_t>& moving = {});
    // The module installed under an instance id; null when none.
    fx::Module* findInstance(std::uint64_t id) const;
    // The mixer channel an instance sits in; -1 when none.
    int instanceChannel(std::uint64_t id) const;
    const Graph& ownedGraph() const noexcept { return *graphOwned; }
    // Publishes a piece's sound (or none); the previous one is retired.
    void install(int piece, std::unique_ptr<PieceSound> sound);
    // Frees retired graphs and sounds that the audio thread no longer uses.
    void releaseRetired();
    // ---- Piece preparation (loader and worker threads)
    // The sound of one variant of a piece from the engine's pool; throws on failure.
    std::unique_ptr<PieceSound> prepare(int piece, int variant, bool deferred) const;
    static std::unique_ptr<PieceSound> makeSound(SamplePool& pool, const drums::KitModel& kit, int piece,
                                                 int variantIndex, const drums::KitVariant& variant, double rate,
                                                 int halfWidth, bool deferred);
    // Per articulation and alteration of the variant, its velocity layers with their robins' samples.
    static std::vector<std::vector<std::vector<LoadedLayer>>>
    gatherSamples(SamplePool& pool, const drums::KitModel& kit, const drums::KitVariant& variant, bool deferred);
    // The sound of a user's own sample file for a piece, shaped like a kit variant, with its peak overview.
    drums::UserSound makeUserSound(int piece, const std::string& path);
    // Message thread: prepares again, without analysis, and installs every piece whose current kit variant
    // reads one of the changed sample paths; returns how many were rebuilt. A failure keeps the old sound.
    int rebuildChangedPieces(const std::set<std::string>& changedPaths);
    // Message thread: the same for the samples whose files changed on disk since they were read, and failed
    // samples whose files exist now, reading the stamps of at most `budget` plain files per call.
    int reloadChangedSounds(int budget);
    // Prepares every piece on up to 8 threads and installs the sounds in piece order.
    void prepareAll();
    // (articulation, alteration) pairs the kit's triggers play on the piece; ("Regular", "C") when none.
    std::vector<std::pair<std::string, std::string>> articulationsFor(int piece) const;
    int internArticulation(int piece, const std::string& articulation, const std::string& alteration);
    // The distinct articulation ids of the piece's variants: the piece's equaliser slots 1 .. n.
    const std::vector<std::string>& articulationNames(int piece) const;
    int installedVariant(int piece) const;
    // The round-robin counter slots: one per (piece, articulation, alteration) of the kit; an installed
    // sound's alterations carry their slot as stateIndex.
    int alterationCount() const noexcept { return static_cast<int>(alterationTable.size()); }

    // ---- Background loading of deferred robins
    void buildLoadOrder();
    // Loads the queue on this thread and threads - 1 more; returns when done or cancelled.
    void runLoads(int threads);
    void loadRobin(const LoadPool::Job& job);
    LoadPool& loadQueue() noexcept { return loads; }
    // Audio thread: asks for a robin that is not loaded yet to be loaded next.
    bool requestLoad(const PieceSound& sound, int articulation, int alteration, int layer, int robin) noexcept;
    bool isLoading() const noexcept;
    std::atomic<std::int32_t> piecesPrepared{0};
    std::atomic<bool> preparationFinished{false};

    // ---- Note table and equalisers
    // Rebuilds the note table from the kit's mapping (an invalid index leaves every note unmapped).
    void selectMapping(int mappingIndex);
    drums::NoteTable& noteTable() noexcept { return notes; }
    int mappingIndex() const noexcept { return mapping; }
    // Designs the engine equaliser slots of a piece: per articulation slot and stem.
    void applyPieceEq(int piece, const std::vector<drums::EqSetting>& eq);
    // Any thread: a consistent copy of one slot's filter set; false for an index out of range.
    bool readEq(int piece, int slot, int stem, drums::EqFilterSet& out) const noexcept;
    std::uint32_t eqVersion(int piece, int slot, int stem) const noexcept;

    // Thread-safe single-producer requests into the 32-entry rings; false when full.
    bool requestTrigger(int trigger, int velocity, std::int64_t time);
    bool requestAudition(int piece, int variant, int articulation, int alteration, int layer, int robin, int velocity);

private:
    struct BusState
    {
        std::vector<float> in[2];
        bool stereo = false;
        bool hadInput = false;
        bool skipped = false;
        bool toMaster = true;
        int inputSilence = 0;
        int outputSilence = 0;
        DelayLine compensation[2], returnPath[2], alignment[2];
    };
    struct ReturnState
    {
        std::vector<float> in[2], direct[2];
        bool toMaster = true;
        fx::Module* processor = nullptr;
        DelayLine preDelay[2], compensation[2], alignment[2];
    };
    struct SoundSlot
    {
        std::atomic<PieceSound*> pending{nullptr};
        std::atomic<PieceSound*> inUse{nullptr};
        PieceSound* current = nullptr;
        PieceSound* lastSeen = nullptr;
    };
    struct TriggerRequest
    {
        std::int32_t trigger = 0, velocity = 0;
        std::int64_t time = 0;
    };
    struct AuditionRequest
    {
        std::int32_t piece = 0, variant = -1, articulation = 0, alteration = 0, layer = 0, robin = 0, velocity = 0;
    };

    void renderChunk(const drums::BlockEvent* events, int eventCount, int timeBase, float* const* channels,
                     int n) noexcept;
    void renderSegment(int start, int length) noexcept;
    void takeSounds() noexcept;
    void takeRequests() noexcept;
    void mixOutputs(float* const* channels, int n) noexcept;
    bool busWouldRun(int b, const Graph& graph) const noexcept;
    void runChain(const Graph& graph, int node, const fx::ProcessContext& event, float* left, float* right,
                  int n) noexcept;
    void runMonoChain(const Graph& graph, int node, const fx::ProcessContext& event, float* left, float* right,
                      int n) noexcept;

    const std::uint64_t serialNumber;
    std::shared_ptr<const drums::KitModel> kit;
    Settings settings;
    double rate = 48000.0;
    int chunk = 512;
    int numBuses = 0, numReturns = 0, numPieces = 0;

    std::vector<BusState> buses;
    std::vector<ReturnState> returns;
    MixState mix;
    MixGains mixGains;
    std::vector<float> scratch[2];

    // Graphs: the audio thread adopts `published` at the start of a render.
    std::atomic<Graph*> published{nullptr};
    Graph* graphInUse = nullptr;
    std::unique_ptr<Graph> graphOwned;
    std::vector<std::unique_ptr<fx::Module>> heldModules;
    std::vector<Handover> retiredGraphs;
    // The insert instances of the installed graph by id, with their channel (message thread).
    struct Instance
    {
        std::unique_ptr<fx::Module> module;
        int channel = 0;
    };
    std::map<std::uint64_t, Instance> instances;
    void publishGraph(std::unique_ptr<Graph> graph, std::vector<std::unique_ptr<fx::Module>> released);
    // Removes every occurrence of a module from a channel's list, keeping the order of the others.
    static void removeFromChain(Graph& graph, int channel, const fx::Module* module);

    std::unique_ptr<SoundSlot[]> sounds;
    std::vector<std::unique_ptr<PieceSound>> ownedSounds; // message thread
    std::vector<PieceSound*> retiredSounds;               // message thread

    std::array<TriggerRequest, queueSize> triggerQueue{};
    std::atomic<std::uint32_t> triggerWrite{0}, triggerRead{0};
    std::array<AuditionRequest, queueSize> auditionQueue{};
    std::atomic<std::uint32_t> auditionWrite{0}, auditionRead{0};

    std::array<NoteEvent, maxPending> pendingEvents{};
    int pending = 0;
    std::atomic<NotePlayer*> notePlayer{nullptr};
    NotePlayer* player = nullptr; // the note player of the current render call

    std::int64_t sampleClock = 0;
    std::atomic<std::int64_t> publishedClock{0};
    std::atomic<std::int64_t> renders{0};
    fx::ProcessContext change;
    bool silentLast = false;
    bool takenByProcessor = false;
    bool consistent = false;

    MeterBank meterBank;
    std::vector<std::vector<float>> auxLeft, auxRight; // meter rows after the buses
    std::vector<std::uint8_t> auxActive;

    std::atomic<int> play{1};
    std::atomic<int> bounce{3};
    std::atomic<bool> offline{false};

    // Preparation and loading.
    struct AlterationKey
    {
        int piece;
        std::string articulation, alteration;
    };
    struct EqSlot
    {
        std::atomic<std::uint32_t> version{0};
        drums::EqFilterSet set;
    };
    void installPrepared(int piece, std::unique_ptr<PieceSound> sound, int variant);
    void buildPieceTables();

    std::shared_ptr<SamplePool> samplePool;
    std::unique_ptr<DiskStreamer> streamer;
    std::vector<std::vector<std::string>> pieceArticulations;
    std::vector<AlterationKey> alterationTable;
    std::vector<std::unique_ptr<EqSlot[]>> eqSlots; // per piece: (articulations + 1) x stems
    std::vector<PieceSound*> installed;             // message thread: the last sound installed per piece
    std::vector<int> installedVariants;
    LoadPool loads;
    std::atomic<bool> stopping{false};
    drums::NoteTable notes{};
    int mapping = -1;

    mutable std::mutex mutex;
    mutable std::vector<std::string> pendingLog;

    std::unique_ptr<SamplePlayer> ownPlayer;
};
} // namespace halvek::sampler
