#pragma once

#include "skin/SkinArt.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvek::drums::skin
{
// The result of one skin load. A usable skin has a page and a positive canvas.
struct LoadResult
{
    Skin skin;
    std::vector<std::string> errors;

    bool usable() const { return ! skin.pages.empty() && skin.canvasWidth > 0 && skin.canvasHeight > 0; }
};

// The stamp of a skin file: its size and time, and the count and latest time of the files in and below its
// folder (links only to files inside the folder), so that any change beside skin.json gives a new stamp. A path that
// names no file is stamped by the nearest existing folder or kit file above it; one that is no name is "unnamed".
// Any thread; reads the disk.
std::string folderStamp(const std::string& skinPath);

// The process's loaded skins, shared by every editor: one load thread per new path or changed stamp, each skin
// kept only as long as somebody holds its entry.
// Thread contract: request on any thread (the editor's is the message thread); load and art threads touch only the
// shared Core and the promise they own, so one that ends after the cache is gone reaches no freed memory.
class SkinCache
{
public:
    // One request's record; its future holds the result once the load thread is done.
    struct Entry
    {
        std::string path;
        std::string stamp;
        std::vector<juce::File> kitFolders;
        std::shared_future<LoadResult> result;
    };

    // What the cache shares with its threads: the count of running loads and art batches with its lock and
    // condition, and the stop flag that loads test between files.
    struct Core
    {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
        std::atomic<bool> stopping{false};
    };

    // Reads the skin at path, whose files may lie in the kit folders too.
    using Loader = std::function<LoadResult(const std::string& path, const std::vector<juce::File>& kitFolders)>;
    // Starts a detached thread; throws std::system_error when none can be started.
    using Launcher = std::function<void(std::function<void()>)>;

    SkinCache();
    // Raises the stop flag and waits up to 2 s for the threads it counts.
    ~SkinCache();

    SkinCache(const SkinCache&) = delete;
    SkinCache& operator=(const SkinCache&) = delete;

    // The live entry of the path when its stamp and kit folders are unchanged, else a new entry whose load starts
    // now, preparing the art of the skin's first page and of wantedPage. Never null; a load that cannot start gives
    // the result "skin: could not be read" at once.
    std::shared_ptr<Entry> request(const std::string& path, const std::string& wantedPage,
                                   const std::vector<juce::File>& kitFolders = {});

    // Counts one thread of the cache (a load or an art batch) for the exit wait; the thread ends with finished().
    void started();
    const std::shared_ptr<Core>& core() const { return shared; }
    int running() const;
    // Waits until no counted thread runs, up to the given time; true when none runs. Tests.
    bool waitIdle(int milliseconds) const;
    // Loads started over the cache's life.
    int loadsStarted() const { return loads; }

    // Replaced by tests: how a skin is read, how a thread starts, and how long the exit waits.
    Loader loader;
    Launcher launch;
    std::chrono::milliseconds exitWait{2000};

private:
    std::shared_ptr<Core> shared = std::make_shared<Core>();
    std::map<std::string, std::weak_ptr<Entry>> entries; // guarded by the core's mutex
    int loads = 0;
};

// Lowers the count of a core's running threads and wakes its waiters.
void finished(SkinCache::Core& core);

// The process-wide cache, made on first use and destroyed at exit.
SkinCache& sharedSkinCache();

// Decodes the jobs on a detached thread counted by the cache and stores false into busy when done. When no
// thread can start, the count is undone and the jobs run on the calling thread.
void startArtBatch(SkinCache& cache, std::vector<ArtJob> jobs, std::shared_ptr<std::atomic<bool>> busy);

// The result of a load that failed with an exception.
LoadResult unreadableSkin();
} // namespace halvek::drums::skin
