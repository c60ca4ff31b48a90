/*
 * Loads drum kits on background threads, hands them to the audio side and disposes of them on a
 * release thread. A request either matches the parked spare or starts a load thread; in both cases
 * poll does the swap, so poll must be called regularly. The load and prepare threads leave their
 * results in members guarded by the mutex, and poll collects them, joins the threads, publishes
 * the kit and runs the callbacks. Replaced kits return through the left list and are parked as the
 * spare or released, and file removals wait until no kit here uses the file.
 */
#include "kithost/KitHost.h"

#include "kithost/KitCacheFiles.h"
#include "kithost/LoadedKits.h"
#include "platform/FileFacts.h"
#include "platform/MemoryReserve.h"
#include "platform/ThreadPriority.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>

namespace halvek::drums
{
namespace
{
KitHost::Timing realTiming()
{
    return {[] { return juce::Time::getMillisecondCounterHiRes(); },
            [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

// Set once the registry below is gone (process exit or module unload); a host destroyed after it leaves it alone.
std::atomic<bool> liveHostsGone{false};

// The kit hosts alive in this process. Destroyed when the process exits (or the module unloads), it joins the load
// threads of every host still alive: made after the framework's string pool, it goes before the pool, which the
// loads use through every identifier they make.
struct LiveHosts
{
    std::mutex mutex;
    std::set<KitHost*> hosts;

    // Holding the registry's mutex through the joins keeps a host from being erased, and so from
    // finishing its destructor, while it is still being used here.
    ~LiveHosts()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        for (auto* host : hosts)
            host->joinLoadersAtExit();
        hosts.clear();
        liveHostsGone.store(true, std::memory_order_release);
    }
};

LiveHosts& liveHosts()
{
    // Making the pool first means it is destroyed last, since function statics go in the reverse
    // order of their construction.
    juce::StringPool::getGlobalPool();
    static LiveHosts hosts;
    return hosts;
}
} // namespace

// The file's modification time is part of the key, so a kit edited since it was loaded counts as
// not cached.
bool isCached(const std::string& kitPath, std::uint32_t preloadFrames)
{
    return loadedKits().count(cacheKey(kitPath, kitModifiedTime(kitPath), preloadFrames)) > 0;
}

KitHost::KitHost()
    : timing(realTiming()), reaper(std::make_unique<Reaper>(
                                [this](const std::string& line)
                                {
                                    if (log)
                                        log(line);
                                }))
{
    auto& registry = liveHosts();
    const std::lock_guard<std::mutex> hold(registry.mutex);
    registry.hosts.insert(this);
}

// Stops a follow-up load and waits for both threads. They are moved out under the mutex but joined
// without it, because each locks it to deliver its kit and would otherwise block forever. The
// destructor, if it runs later, finds nothing left to join.
void KitHost::joinLoadersAtExit()
{
    std::thread loader, preparer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        requestPending = false;
        loader = std::move(loadThread);
        preparer = std::move(prepareThread);
    }
    if (loader.joinable())
        loader.join();
    if (preparer.joinable())
        preparer.join();
}

// The order matters: leave the registry, join the threads so that no new kit can arrive, release
// every kit, then wait for the release thread to finish. Removals still listed leave the open file
// registry without their completions being called.
KitHost::~KitHost()
{
    if (! liveHostsGone.load(std::memory_order_acquire))
    {
        auto& registry = liveHosts();
        const std::lock_guard<std::mutex> hold(registry.mutex);
        registry.hosts.erase(this);
    }
    std::thread loader;
    {
        std::lock_guard<std::mutex> lock(mutex);
        requestPending = false;
        loader = std::move(loadThread);
    }
    if (loader.joinable())
        loader.join();
    if (prepareThread.joinable())
        prepareThread.join();
    // Every kit this host still holds is destroyed on the release thread as well.
    auto lastLive = live.publish(nullptr);
    release(std::move(builtKit));
    release(std::move(preparedSpare));
    release(std::move(spare));
    release(std::move(lastLive));
    live.collectRetired([this](std::unique_ptr<LoadedKit> kit) { leftKits.push_back(std::move(kit)); });
    for (auto& kit : leftKits)
        release(std::move(kit));
    leftKits.clear();
    reaper->waitDrained();

    for (const auto& entry : removals)
        openKitFiles().remove(entry.path);
    reaper.reset();
}

double KitHost::now() const
{
    return timing.nowMs();
}

void KitHost::setTiming(Timing t)
{
    timing = std::move(t);
}

// Asks the next poll that finds a live kit to trim its pool, then passes the kit to the release
// thread so that the caller does not pay for destroying it. Null is accepted and asks for no trim.
void KitHost::release(std::unique_ptr<LoadedKit> kit)
{
    if (kit != nullptr)
        trimWanted.store(true, std::memory_order_relaxed);
    reaper->free(kit);
}

// Called with the mutex held, since the setters change the cache folder, kit index and sample
// locator under it. The load settings come as an argument because a pending request keeps those it
// was made with.
KitLoadJob KitHost::makeJob(const std::string& path, double rate, LoadSettings loadSettings, const Start& start) const
{
    KitLoadJob job;
    job.path = path;
    job.sampleRate = rate;
    job.cacheFolder = cacheFolderPath;
    job.returnEffect = returnEffect;
    job.kitIndex = kitIndex;
    job.locator = sampleSettings;
    job.settings = loadSettings;
    job.start = start;
    return job;
}

// Records what is wanted and returns at once; the kit goes live in a later poll. One request can
// be pending: with A loading, asking for B and then C leaves C, and B is not loaded. A is still
// taken in when it finishes, and the status stays at loading while C follows.
void KitHost::request(const std::string& path, double rate)
{
    // These three run before the mutex is taken: isCached is given loadSettings(), which locks the
    // same mutex, and startFor is a callback that may call back into the host.
    const Start start = startFor ? startFor(path) : Start{};
    const bool removing = isBeingRemoved(path);
    const bool cached = isCached(path, loadSettings().preloadFrames);

    std::lock_guard<std::mutex> lock(mutex);
    loadedElsewhere = cached;
    requestRate.store(rate, std::memory_order_release);
    if (removing)
    {
        requestPending = false;
        spareMatched = false;
        // A load that is running, or finished but not yet collected, cannot be cancelled, so it is
        // marked for poll to discard.
        staleLoad = loadRunning || loadFinished;
        statusWord.store(live.current() != nullptr ? ready : noKit);
        return;
    }
    // A match means the parked spare fits. No load is started then; the pending request is kept
    // all the same, so poll can fall back to it if the spare has gone by that time.
    const bool matched = isCurrent(path, rate);
    pending = PendingRequest{path, rate, settings, start};
    if (matched)
    {
        requestPending = false;
        staleLoad = loadRunning || loadFinished;
        spareMatched = true;
        statusWord.store(loading);
        return;
    }
    spareMatched = false;
    requestPending = true;
    statusWord.store(loading);
    // With a load running or uncollected, poll starts this request after taking that load's
    // result.
    if (! loadRunning && ! loadFinished)
        startNext();
}

// Needs the mutex held and loadThread already moved out or joined. Everything the thread needs is
// moved into its closure, so later setter calls do not alter a load under way.
void KitHost::startNext()
{
    if (loadThread.joinable())
        std::terminate(); // the previous load thread must have been joined by poll

    KitLoadJob job = makeJob(pending.path, pending.rate, pending.settings, pending.start);
    requestPending = false;
    loadRunning = true;
    progress.files.store(0);
    progress.bytes.store(0);
    filesToLoad.store(0);
    auto hook = loadHook;
    loadThread = std::thread(
        [this, job = std::move(job), hook = std::move(hook)]
        {
            platform::setCurrentThreadPriority(platform::ThreadPriority::belowNormal);
            if (hook)
                hook(job.path);
            std::string error;
            MissingStore missing;
            KitLoadOutputs outputs;
            outputs.progress = &progress;
            outputs.filesToLoad = &filesToLoad;
            outputs.missingStore = &missing;
            auto kit = makeLoadedKit(job, error, outputs);

            // Holds any earlier uncollected kit so that it is released after the mutex is let go.
            std::unique_ptr<LoadedKit> dropped;
            {
                std::lock_guard<std::mutex> lock(mutex);
                finishedReport = missing;
                dropped = std::move(builtKit);
                builtKit = std::move(kit);
                loadedPath = job.path;
                loadError = error;
                // Both flags change in one locked step. If they could be seen both false in
                // between, request would call startNext while this thread is still joinable, and
                // that ends the process.
                loadFinished = true;
                loadRunning = false;
            }
            if (dropped != nullptr)
                release(std::move(dropped));
        });
}

// Builds a likely next kit as a spare, at the rate of the last request. It gives way to requested
// loads and runs one at a time, because prepareThread stays joinable until poll collects it. The
// condition is tested twice: startFor runs unlocked in between, and the state may have changed by
// then.
void KitHost::prepare(const std::string& path)
{
    const auto wanted = [this, &path]
    {
        const LoadedKit* current = live.current();
        return keepSpare && ! path.empty() && ! requestPending && ! loadRunning && ! prepareThread.joinable() &&
               requestRate.load() > 0 && (current == nullptr || current->path != path) &&
               ! isCurrent(path, requestRate.load());
    };
    if (isBeingRemoved(path))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (! wanted())
            return;
    }
    const Start start = startFor ? startFor(path) : Start{};

    std::lock_guard<std::mutex> lock(mutex);
    if (! wanted())
        return;
    preparingPath = path;
    KitLoadJob job = makeJob(path, requestRate.load(), settings, start);
    job.loaderThreads = 2;
    prepareThread = std::thread(
        [this, job = std::move(job)]
        {
            platform::setCurrentThreadPriority(platform::ThreadPriority::belowNormal);
            std::string error; // nobody reads why a spare failed
            auto kit = makeLoadedKit(job, error);
            std::unique_ptr<LoadedKit> dropped;
            {
                std::lock_guard<std::mutex> guard(mutex);
                dropped = std::move(preparedSpare);
                preparedSpare = std::move(kit);
                // Set even when the kit failed to build, so that poll still joins the thread and
                // another spare can be prepared.
                spareReady = true;
            }
            if (dropped != nullptr)
                release(std::move(dropped));
        });
}

// Works in a fixed order: collect a prepared spare, answer a matched request, otherwise collect a
// finished load, swap, settle replaced kits, trim, and advance removals. Joins, callbacks and
// releases happen outside the mutex, so callbacks may call the host's locking methods.
void KitHost::poll()
{
    // A spare prepared in the background.
    std::unique_ptr<LoadedKit> prepared;
    bool preparedArrived = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        preparedArrived = spareReady;
        spareReady = false;
        if (preparedArrived)
            prepared = std::move(preparedSpare);
    }
    if (preparedArrived && prepareThread.joinable())
        prepareThread.join();
    if (prepared != nullptr)
    {
        const LoadedKit* current = live.current();
        if (keepSpare && (current == nullptr || current->path != prepared->path) && ! isBeingRemoved(prepared->path))
            park(std::move(prepared));
        else
            release(std::move(prepared));
    }

    // The spare answers the request.
    bool swap = false;
    bool stillLoading = false;
    std::unique_ptr<LoadedKit> newKit;
    std::string newPath;
    bool matched = false;
    std::string pendingPath;
    {
        std::lock_guard<std::mutex> lock(mutex);
        matched = spareMatched;
        spareMatched = false;
        pendingPath = pending.path;
    }
    if (matched)
    {
        // The spare may have been freed or replaced since the request matched it, for instance by
        // the prepared kit parked just above. The pending request is then loaded in the ordinary
        // way.
        if (spare != nullptr && spare->path == pendingPath)
        {
            // Nothing renders the spare, so its effects can be reset here before it goes live.
            spare->engine->resetInserts();
            newKit = std::move(spare);
            newPath = pendingPath;
            swap = true;
            std::lock_guard<std::mutex> lock(mutex);
            // A load marked stale does not count, so the status can become ready while it is still
            // running.
            stillLoading = requestPending || (loadRunning && ! staleLoad);
        }
        else
        {
            std::lock_guard<std::mutex> lock(mutex);
            requestPending = true;
            if (! loadRunning && ! loadFinished)
                startNext();
        }
    }

    // A finished load.
    std::thread finishedThread;
    std::unique_ptr<LoadedKit> staleKit;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // When the spare was swapped in, a finished load waits for the next poll, so one poll
        // publishes at most one kit here.
        if (! swap && loadFinished)
        {
            loadFinished = false;
            const bool stale = staleLoad;
            staleLoad = false;
            auto built = std::move(builtKit);
            // The thread is moved out before startNext below, which refuses to run while
            // loadThread is joinable.
            finishedThread = std::move(loadThread);
            if (stale)
            {
                staleKit = std::move(built);
            }
            else
            {
                newKit = std::move(built);
                newPath = loadedPath;
                lastErrorText = loadError;
                report = finishedReport;
                swap = true;
            }
            if (requestPending)
                startNext();
            if (! stale)
                stillLoading = loadRunning;
        }
    }
    // Its result is already stored, so at most the release of a dropped kit is left to wait for.
    if (finishedThread.joinable())
        finishedThread.join();
    if (staleKit != nullptr)
        release(std::move(staleKit));

    if (swap)
    {
        // The kit is taken in with the room kept back for it: under a limit on the address space, the kit's loaders
        // reading on beside this thread would otherwise leave none for the framework's allocations here, which it
        // does not check. Taken back after, while there is room for it twice over.
        platform::releaseMemoryReserve();
        // A null kit means the load failed: the live kit stays in place, the status becomes
        // failed, and onKitLoaded is told false.
        const bool ok = newKit != nullptr;
        LoadedKit* takenIn = newKit.get();
        if (ok)
        {
            // Runs before publishing, while the audio thread cannot reach the kit yet.
            if (onKitReady)
                onKitReady(*newKit);
            // The replaced kit may come back at once; otherwise settleLeftKits collects it when it
            // is retired.
            if (auto previous = live.publish(std::move(newKit)))
                leftKits.push_back(std::move(previous));
            swaps.fetch_add(1, std::memory_order_acq_rel);
            if (onKitSwapped)
                onKitSwapped();
        }
        statusWord.store(stillLoading ? loading : (ok ? ready : failed));
        if (onKitLoaded)
            onKitLoaded(newPath, ok);
        // The callbacks may have cleared or replaced the kit, so it is touched again only if it is
        // still the live one.
        if (LoadedKit* current = live.current(); current != nullptr && current == takenIn)
            current->takenIn();
        platform::retakeMemoryReserve(std::chrono::milliseconds(0));
    }

    settleLeftKits();
    if (LoadedKit* current = live.current(); current != nullptr)
    {
        // Samples of sounds just freed, and of a kit let go, are held by the pool alone now: dropped here, so that
        // what a variant or a kit left behind is freed and the pool's byte count shows it.
        const bool freed = current->engine->releaseRetired() > 0;
        // The exchange stands first so that the flag is consumed even when sounds were freed as
        // well. Without a live kit it stays set for a later poll.
        if ((trimWanted.exchange(false, std::memory_order_relaxed) || freed) && current->pool != nullptr)
            current->pool->trim();
    }
    pollRemovals();
}

// A kit with the live kit's path, such as the old one after a change of sample rate, is released
// rather than parked. If A and B both left while C is live, A is parked first, then B takes its
// place and A is released, so the later one remains.
void KitHost::settleLeftKits()
{
    // Replaced kits the audio thread has let go of.
    live.collectRetired([this](std::unique_ptr<LoadedKit> kit) { leftKits.push_back(std::move(kit)); });
    auto left = std::move(leftKits);
    leftKits.clear();
    for (auto& kit : left)
    {
        const LoadedKit* current = live.current();
        if (keepSpare && (current == nullptr || current->path != kit->path) && ! isBeingRemoved(kit->path))
            park(std::move(kit));
        else
            release(std::move(kit));
    }
}

void KitHost::park(std::unique_ptr<LoadedKit> kit)
{
    release(std::move(spare));
    spare = std::move(kit);
    if (spare == nullptr)
        return;
    spare->engine->stopAllVoices();
    // Queued before any later release of this kit, so the kit is alive when it runs.
    LoadedKit* warm = spare.get();
    reaper->post([warm] { prewarmEffects(*warm, kitBlockSize); });
}

// Takes the kit away without waiting for a running load, whose result poll will discard. The
// removed kit goes to the left list, so with spares kept the next poll may park it, and asking for
// it again can then be quick.
void KitHost::clear()
{
    bool hadKit = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        requestPending = false;
        spareMatched = false;
        staleLoad = loadRunning || loadFinished;
        statusWord.store(noKit);
        hadKit = live.current() != nullptr;
        if (auto previous = live.publish(nullptr))
            leftKits.push_back(std::move(previous));
    }
    if (hadKit)
    {
        swaps.fetch_add(1, std::memory_order_acq_rel);
        if (onKitSwapped)
            onKitSwapped();
    }
}

// Tests the parked spare, not the live kit. Path, rate, load settings and file time must all
// agree, so a kit file edited since the spare was built leads to a fresh load. The caller holds
// the mutex, because the settings are read here.
bool KitHost::isCurrent(const std::string& path, double rate) const
{
    if (spare == nullptr || spare->path != path || ! (spare->sampleRate == rate))
        return false;
    if (! (spare->settings == settings))
        return false;
    return spare->modifiedTime == kitModifiedTime(path);
}

// Concerns the live kit's samples, which can still be arriving after the swap when the status
// already says ready. With no kit it is false.
bool KitHost::isLoading() const
{
    const LoadedKit* kit = live.current();
    return kit != nullptr && ! kit->samplesSettled();
}

// Drives poll itself, first until no request is outstanding, then until the live kit's samples
// have settled. True means that the waiting is over, not that a kit is there: a failed load ends
// it too.
bool KitHost::waitUntilLoaded(double limitMs)
{
    const double start = now();
    const auto outOfTime = [&]
    {
        if (now() - start <= limitMs)
            return false;
        if (log)
            log("kit wait gave up after " + std::to_string(static_cast<long long>(limitMs)) + " ms");
        return true;
    };
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (! requestPending && ! loadRunning && ! spareMatched)
                break;
        }
        poll();
        if (outOfTime())
            return false;
        timing.sleepMs(0);
    }
    // The loop can end with a finished load not yet collected, so one more poll takes it in.
    poll();
    while (isLoading())
    {
        if (outOfTime())
            return false;
        timing.sleepMs(1);
    }
    return true;
}

bool KitHost::waitOffMessageThread(const std::function<double()>& lastTickMs)
{
    return waitOffMessageThread(lastTickMs, [this] { return status() == loading || isLoading(); });
}

// Does not poll, so progress depends on another thread doing so. The limit is on silence, not on
// the whole wait: with the last tick at 5000 ms it gives up once the clock passes 7000, and every
// newer tick moves that point on.
bool KitHost::waitOffMessageThread(const std::function<double()>& lastTickMs, const std::function<bool()>& busy)
{
    while (busy())
    {
        if (now() - lastTickMs() > 2000.0)
        {
            if (log)
                log("offline: gave up waiting for the kit");
            return false;
        }
        timing.sleepMs(2);
    }
    return true;
}

// Returns true when a reload was requested, not when it is done. An unchanged rate, a missing kit
// or an empty path leaves everything as it is.
bool KitHost::reloadAtRate(const std::string& kitPath, bool kitMissing, double newRate)
{
    if (kitMissing || kitPath.empty() || rate() == newRate)
        return false;
    if (log)
    {
        char line[64];
        std::snprintf(line, sizeof line, "reloading kit at %.0f Hz", newRate);
        log(line);
    }
    request(kitPath, newRate);
    return true;
}

KitHost::Report KitHost::lastReport() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return report;
}

// Changes when poll takes in a load that is not stale; discarded loads and failed spares leave it
// alone.
std::string KitHost::lastError() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastErrorText;
}

// Keeps the kit caches' own subfolder, which is also what cacheFolder() returns: "/tmp/c" becomes
// "/tmp/c/Kit load caches", and an empty folder stays empty.
void KitHost::setCacheFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(mutex);
    cacheFolderPath = kitCacheFolder(folder);
}

std::string KitHost::cacheFolder() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return cacheFolderPath;
}

// Does not reload anything. A pending request keeps the settings it was made with, while a spare
// built with different ones no longer matches.
void KitHost::setLoadSettings(LoadSettings s)
{
    std::lock_guard<std::mutex> lock(mutex);
    settings = s;
}

KitHost::LoadSettings KitHost::loadSettings() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return settings;
}

void KitHost::setSampleSettings(sampler::SampleLocator locator)
{
    std::lock_guard<std::mutex> lock(mutex);
    sampleSettings = std::move(locator);
}

void KitHost::setKitIndex(std::map<std::string, std::string> index)
{
    std::lock_guard<std::mutex> lock(mutex);
    kitIndex = std::move(index);
}

void KitHost::setKeepSpare(bool keep)
{
    keepSpare = keep;
    if (! keep)
        freeSpare();
}

void KitHost::freeSpare()
{
    release(std::move(spare));
}

// The answer found when the last request was made, before its own load could add to the loaded
// kits.
bool KitHost::cachedElsewhere() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return loadedElsewhere;
}

// The shared result cell starts at -1 for no answer yet, and the job shares ownership of it, so it
// outlives the list entry if need be. The poll at the end may hand the job on straight away.
void KitHost::scheduleRemoval(const std::string& kitFilePath, std::function<bool()> removal,
                              std::function<void(bool)> completion)
{
    openKitFiles().add(kitFilePath);
    removals.push_back(
        Removal{kitFilePath, std::move(removal), std::move(completion), false, std::make_shared<std::atomic<int>>(-1)});
    poll();
}

// Includes the kit reported in use and the replaced kits not yet settled, since a file can still
// be needed after its kit has stopped being the live one.
bool KitHost::usesFile(const std::string& path) const
{
    const auto holds = [&path](const LoadedKit* kit) { return kit != nullptr && kit->path == path; };
    if (holds(live.current()) || holds(live.inUse()) || holds(spare.get()))
        return true;
    return std::any_of(leftKits.begin(), leftKits.end(), [&](const auto& kit) { return holds(kit.get()); });
}

void KitHost::pollRemovals()
{
    // A job handed on now is answered at a later poll, never inside the call that scheduled it.
    std::set<const Removal*> startedNow;
    for (auto& entry : removals)
    {
        if (entry.handedOn)
            continue;
        // The spare is given up for the removal. Its release is queued ahead of the removal job on
        // the same release thread, so the kit goes before its file does.
        if (spare != nullptr && spare->path == entry.path)
            release(std::move(spare));
        if (usesFile(entry.path))
            continue;
        entry.handedOn = true;
        startedNow.insert(&entry);
        reaper->post(
            [removal = entry.removal, result = entry.result]
            {
                // A result even when the removal throws, so the path leaves the registry.
                struct Mark
                {
                    std::atomic<int>& cell;
                    int value = 0;
                    ~Mark() { cell.store(value); }
                } mark{*result};
                if (removal)
                    mark.value = removal() ? 1 : 0;
            });
    }
    // Completions run once the list is consistent again: one may schedule another removal.
    std::vector<std::pair<std::function<void(bool)>, bool>> finished;
    for (auto it = removals.begin(); it != removals.end();)
    {
        const int result = it->handedOn && startedNow.count(&*it) == 0 ? it->result->load() : -1;
        // A negative value keeps the entry for a later poll. Otherwise 1 reports success, and 0
        // covers a removal that returned false, threw, or was not given.
        if (result < 0)
        {
            ++it;
            continue;
        }
        // The path leaves the registry before its completion runs.
        openKitFiles().remove(it->path);
        if (it->completion)
            finished.emplace_back(std::move(it->completion), result == 1);
        it = removals.erase(it);
    }
    for (auto& [completion, removed] : finished)
        completion(removed);
}

LiveKit* KitHost::liveKit() const
{
    LoadedKit* kit = live.current();
    return kit == nullptr ? nullptr : &kit->view;
}

// Counts for the current or last requested load: startNext sets it to zero, and preparing a spare
// does not add to it.
std::int64_t KitHost::filesRead() const
{
    return progress.files.load(std::memory_order_relaxed);
}

std::int64_t KitHost::bytesRead() const
{
    return progress.bytes.load(std::memory_order_relaxed);
}

void KitHost::setOnKitSwapped(std::function<void()> callback)
{
    onKitSwapped = std::move(callback);
}

// Runs the job on the release thread, in line with the kits being freed there.
void KitHost::postRelease(std::function<void()> job)
{
    reaper->post(std::move(job));
}

// Pairs with endBlock: the block uses the returned kit up to that call, after which a replaced kit
// can be collected.
LoadedKit* KitHost::acquireForBlock() noexcept
{
    return live.acquire();
}

void KitHost::endBlock() noexcept
{
    live.release();
}
} // namespace halvek::drums
