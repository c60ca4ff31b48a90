#pragma once

#include "engine/Engine.h"
#include "fx/Module.h"
#include "kithost/EngineFeeds.h"
#include "kithost/LoadedKits.h"
#include "kits/KitModel.h"
#include "kits/LiveKit.h"
#include "sampler/LoadCache.h"
#include "sampler/PieceSound.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvek::sampler
{
class SamplePool;
}

namespace halvek::drums
{
struct InsertKit;
namespace mixer
{
struct MixerKit;
}

// What every kit load carries and a loaded kit remembers: how much of each
// sample stays in memory and how many voices the engine gets.
struct KitLoadSettings
{
    std::uint32_t preloadFrames = 16384; // 0 keeps whole samples in memory
    std::uint32_t voices = 256;

    bool operator==(const KitLoadSettings&) const = default;
};

// One sample file that the kit description names and that is not there.
struct MissingSample
{
    std::string piece;
    std::string variant;
    std::string articulation; // its name, or its id when the name is empty
    std::string alteration;
    int velocityLow = 0;
    int velocityHigh = 0;
    int layer = 0;          // from 1
    int roundRobin = 0;     // from 1
    std::string microphone; // the stem's name, or its number from 1 when the piece has fewer stems
    std::string reference;  // as written in the description

    bool operator==(const MissingSample&) const = default;
};

struct LoadedKit;

// What the kit surface and the drum maps see of a loaded kit while it is live.
// Thread contract: as LiveKit's.
class LoadedLiveKit final : public LiveKit
{
public:
    explicit LoadedLiveKit(LoadedKit& kit);

    const KitModel& model() const override;
    const std::string& path() const override;
    int defaultMapping() const override;
    const std::vector<int>& variantIndexes() const override;
    std::vector<int> micBuses(int piece) const override;
    NoteTable& noteTable() override;
    sampler::MeterBank& meters() override;
    sampler::NoteRing& playedNotes() override;
    fx::Module* effectInstance(std::uint64_t id) const override;
    std::unique_ptr<sampler::PieceSound> prepare(int piece, int variant) override;
    UserSound makeUserSound(int piece, const std::string& path) override;
    void install(int piece, std::unique_ptr<sampler::PieceSound> sound) override;
    const sampler::PieceSound* installedSound(int piece) const override;
    bool readingSamples() const override;

private:
    LoadedKit& kit;
};

// One loaded kit: its description, sample pool, render engine and the tables
// the surface and the mixer read. Built whole by the kit load on a loader
// thread, handed to the audio thread by pointer, and destroyed only on the kit
// host's release queue. Everything but the stop flag, the per-piece marks and
// the prewarmed modules is read-only once the load has returned it.
struct LoadedKit
{
    // Gets its scratch channels from the engine: one chunk per engine channel.
    LoadedKit(std::string kitPath, std::shared_ptr<const KitModel> kitModel,
              std::unique_ptr<sampler::Engine> kitEngine);
    // Stops and joins the load worker, then frees its parts in reverse order of
    // their declaration; the registration (last) takes the kit out of the
    // process's loaded kits.
    ~LoadedKit();

    LoadedKit(const LoadedKit&) = delete;
    LoadedKit& operator=(const LoadedKit&) = delete;

    // The thread that reads the engine's deferred samples on the loader
    // threads: started last by the kit load; runs while the kit already plays.
    void startLoadWorker(int loaderThreads);
    // The message thread has taken the kit in (message thread).
    void takenIn() { handedOver.store(true, std::memory_order_release); }
    // Asks the load worker to stop taking files (any thread).
    void stopLoading();
    bool stopRequested() const { return stopFlag.load(std::memory_order_acquire); }
    // True once the load worker has finished (or was never started).
    bool samplesSettled() const { return workerDone.load(std::memory_order_acquire); }

    std::string path;
    std::unique_ptr<LoadedKitRegistration> registration; // null until the worker registers the kit
    std::shared_ptr<const KitModel> model;
    std::unique_ptr<LoadCache> loadCache;                   // null without a cache folder
    std::shared_ptr<sampler::SamplePool> pool;              // shared with the engine, which prepares from it
    std::vector<std::unique_ptr<fx::Module>> returnModules; // one per kit return; entries may be null
    std::unique_ptr<sampler::Engine> engine;
    // The velocity curves the tweaks want per piece and those the engine has; the processor block pushes them.
    CurveFeed curves{static_cast<int>(model ? model->pieces.size() : 0)};
    // The engine's 2B + 2R + 2 output channels of one chunk each, which the
    // processor block renders into, and their data pointers.
    std::vector<std::vector<float>> outputs;
    std::vector<float*> outputPointers;
    double sampleRate = 0;
    int nativeMap = 0;                       // the kit's own drum map
    std::vector<int> variants;               // per piece; -1: the piece is not loaded
    std::vector<std::vector<int>> stemBuses; // per piece, per stem
    std::vector<MissingSample> missingSamples;
    std::unique_ptr<std::atomic<std::int32_t>[]> pieceMarks; // per piece, 0x7FFFFFFF at load
    std::vector<std::int32_t> pieceValues;                   // per piece, INT32_MIN at load
    KitLoadSettings settings;
    std::int64_t modifiedTime = 0; // of the kit description, from the file facts
    juce::var options;             // the kit options
    bool hasGrooves = false;       // the kit file carries grooves
    // Effect modules prepared ahead of the mixer graph, by type id; guarded by `mutex`, which the
    // message thread only ever try-locks.
    std::mutex mutex;
    std::map<std::string, std::vector<std::unique_ptr<fx::Module>>> prewarmed;
    // The kit as the surface sees it while it is live.
    LoadedLiveKit view{*this};

private:
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> handedOver{false};
    std::atomic<bool> workerDone{true};
    std::thread worker;
};

// The insert host's view of a loaded kit: its engine and its prewarmed modules; no engine for null.
InsertKit insertKitOf(LoadedKit* kit);

namespace mixer
{
// The mixer's view of a loaded kit: its description, its render engine's mix state and the bus of each microphone.
MixerKit mixerKitOf(const LoadedKit& kit);
} // namespace mixer

// Creates and prepares one module per insert of the kit's chains (types the catalogue lacks are skipped)
// and swaps them in as the kit's prewarmed modules. Loader or release thread.
void prewarmEffects(LoadedKit& kit, int blockSize);
// Message thread: a prewarmed module of the type, taken from the back of its list; null when the list is
// empty or the kit's mutex is busy.
std::unique_ptr<fx::Module> takePrewarmed(LoadedKit& kit, const std::string& type);
} // namespace halvek::drums
