#pragma once

#include "kithost/KitLoad.h"
#include "kithost/LoadedKit.h"
#include "kithost/OpenKitFiles.h"
#include "kithost/Reaper.h"
#include "kits/KitHostAccess.h"
#include "platform/Handoff.h"
#include "sampler/SampleLocator.h"
#include "sampler/SamplePool.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace halvek::drums
{
// Turns kit requests into loaded kits: loads one kit at a time on its own load
// thread while audio keeps playing, keeps the live kit in a slot the audio
// thread reads, one spare kit for switching back without a load, and releases
// replaced kits on its release queue once the audio thread has let go of them.
// Thread contract: request, poll, park, clear, prepare, waitUntilLoaded and the
// callbacks on the message thread; acquireForBlock and endBlock on the audio
// thread (lock-free); status, swapCount, progress and rate from any thread.
class KitHost final : public KitHostAccess
{
public:
    using Start = KitStart;
    using LoadSettings = KitLoadSettings;
    using Report = MissingStore;

    enum Status : int
    {
        noKit = 0,
        loading = 1,
        ready = 2,
        failed = 3
    };

    // Milliseconds and a way to pass time; tests step both by hand.
    struct Timing
    {
        std::function<double()> nowMs;
        std::function<void(int ms)> sleepMs;
    };

    struct PendingRequest
    {
        std::string path;
        double rate = 0;
        LoadSettings settings;
        Start start;
    };

    // Starts the release thread; throws std::system_error when it cannot start.
    KitHost();
    // Drops the pending request, joins the load and prepare threads, drains the
    // release queue, then frees the kits it still holds.
    ~KitHost() override;

    KitHost(const KitHost&) = delete;
    KitHost& operator=(const KitHost&) = delete;

    // Callbacks, installed by the owner before the first request.
    std::function<void(const std::string& path, bool ok)> onKitLoaded;
    std::function<void()> onKitSwapped;
    std::function<void(const LoadedKit&)> onKitReady;
    // Told on the load thread with the path, before each load starts.
    std::function<void(const std::string& path)> loadHook;
    std::function<Start(const std::string& path)> startFor;
    // Copied into every load; makes the module serving a kit return.
    ReturnEffect returnEffect;
    // A diagnostics line (any thread).
    std::function<void(const std::string& line)> log;

    void request(const std::string& path, double rate);
    void poll();
    void park(std::unique_ptr<LoadedKit> kit);
    void clear();
    // Loads a kit as the spare in the background, when it is worth it.
    void prepare(const std::string& path);

    // True when the spare kit was loaded from this path, at this rate, with the
    // current load settings, and its file has not changed since. Mutex held.
    bool isCurrent(const std::string& path, double rate) const;
    // True while the live kit's samples are still loading.
    bool isLoading() const;

    // Blocks until no request waits or loads and the live kit's samples are
    // loaded, polling meanwhile. Gives up (logged) after limitMs; true when settled.
    bool waitUntilLoaded(double limitMs = 120000.0);
    // The wait off the message thread: sleeps 2 ms per check while a kit loads,
    // and gives up once the message thread's tick (lastTickMs) is 2000 ms old.
    bool waitOffMessageThread(const std::function<double()>& lastTickMs);
    // The same wait while `busy` holds, for what the message thread has still to do.
    bool waitOffMessageThread(const std::function<double()>& lastTickMs, const std::function<bool()>& busy);
    // Requests the kit again when the rate differs from the host's; logs
    // "reloading kit at %.0f Hz". A missing kit or empty path requests nothing.
    bool reloadAtRate(const std::string& kitPath, bool kitMissing, double rate);

    Report lastReport() const;
    std::string lastError() const;
    // The processor's cache folder; the host keeps its load caches in a folder
    // of their own inside it (see kitCacheFolder). "" keeps no caches.
    void setCacheFolder(const std::string& folder);
    // The folder of the load caches, where pruneCacheFiles works.
    std::string cacheFolder() const;
    void setLoadSettings(LoadSettings settings);
    LoadSettings loadSettings() const;
    void setSampleSettings(sampler::SampleLocator locator);
    void setKitIndex(std::map<std::string, std::string> index);
    void setTiming(Timing timing);

    // Message thread: whether kits that leave the live slot are kept as the spare.
    void setKeepSpare(bool keep);
    // Message thread: takes the spare out and releases it.
    void freeSpare();
    const LoadedKit* spareKit() const { return spare.get(); }
    bool cachedElsewhere() const;

    // Schedules the removal of a kit file: the removal runs on the release queue
    // once no kit of this host uses the file and answers whether the file is
    // gone (a throw counts as no). A later poll on the message thread takes the
    // path out of the files being removed and then calls the completion, when
    // given, with that answer. Message thread.
    void scheduleRemoval(const std::string& kitFilePath, std::function<bool()> removal,
                         std::function<void(bool removed)> completion = {});

    // Audio thread: the kit to render this block with, published as in use.
    LoadedKit* acquireForBlock() noexcept;
    // Audio thread: the block is done with its kit.
    void endBlock() noexcept;

    LoadedKit* loadedKit() const noexcept { return live.current(); }
    // The hand-over of the live kit itself, for a render block that borrows the kit the same way.
    platform::Handoff<LoadedKit>& liveSlot() noexcept { return live; }
    const LoadedKit* kitInUse() const noexcept { return live.inUse(); }
    int status() const noexcept { return statusWord.load(std::memory_order_acquire); }
    int swapCount() const override { return swaps.load(std::memory_order_acquire); }
    double rate() const noexcept { return requestRate.load(std::memory_order_acquire); }

    // Load progress: files handed out and bytes read by the pools of this
    // host's kits, and the files of the current load.
    std::int32_t filesTotal() const noexcept { return filesToLoad.load(std::memory_order_relaxed); }

    // What the kit surface, the drum maps and the meters use (message thread).
    LiveKit* liveKit() const override;
    std::int64_t filesRead() const override;
    std::int64_t bytesRead() const override;
    void setOnKitSwapped(std::function<void()> callback) override;
    void postRelease(std::function<void()> job) override;

    Reaper& releaseQueue() { return *reaper; }
    // Kits that left the live slot and are not parked or released yet, the audio thread still using one.
    std::size_t retiredCount() const { return leftKits.size() + (live.holdsReplaced() ? 1u : 0u); }

private:
    struct Removal
    {
        std::string path;
        std::function<bool()> removal;
        std::function<void(bool)> completion;
        bool handedOn = false;
        std::shared_ptr<std::atomic<int>> result; // -1 until the removal ran, then 1 removed or 0 not
    };

    void startNext();
    KitLoadJob makeJob(const std::string& path, double rate, LoadSettings settings, const Start& start) const;
    void pollRemovals();
    bool usesFile(const std::string& path) const;
    void release(std::unique_ptr<LoadedKit> kit);
    // Parks or releases the kits that left the live slot once the audio thread has let go of them.
    void settleLeftKits();
    double now() const;

public:
    // At process exit with this host still alive (a host application that calls exit() with an instance open):
    // drops the pending request and joins the load and prepare threads, before the framework's statics they use go.
    void joinLoadersAtExit();

private:
    // Declared first so that it outlives every pool that counts into it.
    sampler::LoadProgress progress;
    std::atomic<std::int32_t> filesToLoad{0};

    mutable std::mutex mutex;
    std::string cacheFolderPath;
    std::map<std::string, std::string> kitIndex;
    std::thread loadThread;
    PendingRequest pending;
    LoadSettings settings;
    bool requestPending = false;
    bool loadRunning = false;
    bool loadFinished = false;
    std::unique_ptr<LoadedKit> builtKit;
    std::string loadedPath, loadError, lastErrorText;
    sampler::SampleLocator sampleSettings;
    Report finishedReport, report;

    // The live kit: published by the message thread, borrowed by the audio thread for one block at a time.
    platform::Handoff<LoadedKit> live;
    std::atomic<double> requestRate{0.0};

    std::vector<std::unique_ptr<LoadedKit>> leftKits; // message thread: left the live slot, let go of

    bool staleLoad = false;
    bool spareMatched = false;
    bool keepSpare = false;              // message thread
    std::atomic<bool> trimWanted{false}; // any thread sets it when it lets a kit go; the message thread's poll trims
    bool spareReady = false;
    bool loadedElsewhere = false;

    std::unique_ptr<LoadedKit> spare; // message thread (read under the mutex by isCurrent)
    std::unique_ptr<LoadedKit> preparedSpare;
    std::thread prepareThread;
    std::string preparingPath;
    std::vector<Removal> removals; // message thread

    std::atomic<int> statusWord{noKit};
    std::atomic<int> swaps{0};
    Timing timing;

    // Last: the queue is stopped before anything above is freed.
    std::unique_ptr<Reaper> reaper;
};

// True when a kit loaded anywhere in this process holds the path under the
// same modification time and preload frames.
bool isCached(const std::string& kitPath, std::uint32_t preloadFrames);
} // namespace halvek::drums
