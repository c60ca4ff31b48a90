/*
 * Loads skins in the background and shares each result among requesters with the same path, folder
 * stamp and kit folders. A request returns an entry whose future is answered by a launched load,
 * or by an error result if the launch fails. The map holds entries weakly, so a skin lives only as
 * long as someone uses it. Core carries the mutex, the count of running work and the stop flag;
 * background work owns a share of it and can therefore outlive the cache. Every count taken must
 * be given back once through finished.
 */
#include "skin/SkinCache.h"

#include "platform/FileFacts.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "skin/SkinLoader.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace halvek::drums::skin
{
namespace
{
void runLoad(std::shared_ptr<SkinCache::Core> core, const SkinCache::Loader& loader, const std::string& path,
             const std::vector<juce::File>& kitFolders, const std::string& wantedPage,
             std::promise<LoadResult>& promise)
{
    try
    {
        auto result = loader(path, kitFolders);
        // Art for the first page and the wanted page is decoded before the result is published, so
        // whoever receives it finds those pictures prepared. During shutdown this step is skipped,
        // but the promise is still answered.
        if (! core->stopping.load() && ! result.skin.pages.empty())
        {
            std::vector<std::string> pages{result.skin.pages.front().id};
            if (! wantedPage.empty())
                pages.push_back(wantedPage);
            result.skin.preparePages(pages, &core->stopping);
        }
        promise.set_value(std::move(result));
    }
    catch (...)
    {
        // Waiters need an answer after any failure. If the promise was already answered, setting
        // it again throws, and that is ignored.
        try
        {
            promise.set_value(unreadableSkin());
        }
        catch (const std::future_error&)
        {
        }
    }
}

LoadResult readSkin(const std::string& path, const std::vector<juce::File>& kitFolders)
{
    LoadResult result;
    const auto file = platform::fileOfPath(path);
    if (! file)
    {
        result.errors.push_back("skin: its path is not a name this system can read");
        return result;
    }
    result.skin = loadSkin(*file, kitFolders);
    result.errors = result.skin.errors;
    return result;
}

void startDetached(std::function<void()> body)
{
    // An exception leaving the body would end the program, so a body must catch its own. A thread
    // that cannot start throws here, to the caller of launch.
    std::thread(std::move(body)).detach();
}
} // namespace

LoadResult unreadableSkin()
{
    LoadResult result;
    result.errors.push_back("skin: could not be read");
    return result;
}

namespace
{
// Adding or removing a file changes the count, and saving one normally moves the latest time.
struct FolderCount
{
    int files = 0;
    std::int64_t latest = 0; // ms since 1970 UTC
};

// Counts the files in and below folder on their bytes, so that no name has to be text. A link counts only when it
// resolves to a file inside root; links to folders are not walked, since what lies inside root is walked anyway
// and what lies outside it (a link to /usr) is none of the skin's business.
void countFiles(const std::string& folder, const std::string& root, int depth, FolderCount& count)
{
    constexpr int maxDepth = 32;
    const auto entries = depth > maxDepth ? std::nullopt : platform::listEntries(folder);
    if (! entries)
        return;
    for (const auto& entry : *entries)
    {
        const auto path = folder + "/" + entry.name;
        if (entry.link)
        {
            const auto target = entry.folder ? std::nullopt : platform::resolvedPath(path);
            // The added slash keeps a sibling out: with root "/skins/a", a target in "/skins/ab"
            // does not match.
            if (! target || ! target->starts_with(root + "/"))
                continue;
        }
        else if (entry.folder)
        {
            countFiles(path, root, depth + 1, count);
            continue;
        }
        if (const auto facts = platform::status(path); facts && ! facts->isFolder)
        {
            ++count.files;
            count.latest = std::max(count.latest, facts->modifiedMillis);
        }
    }
}
} // namespace

// Builds a text that is compared for equality to notice a changed skin. For a skin file on disk it
// holds the file's size and time, then the count and latest time of the files in its folder, such
// as "1200/5000/14/7000". For a path that leads inside a file, it holds the size and time of that
// file only.
std::string folderStamp(const std::string& skinPath)
{
    auto named = platform::fileOfPath(skinPath);
    if (! named)
        return "unnamed";
    auto file = *named;
    auto facts = FileFacts::query(file.getFullPathName());
    int climbed = 0;
    // Climbs at most 8 parents to the first existing file: for "/kits/A.kit/skin/skin.json", with
    // A.kit being a file, two steps reach it.
    while (! (facts.exists && ! facts.isFolder) && climbed < 8)
    {
        file = file.getParentDirectory();
        facts = FileFacts::query(file.getFullPathName());
        ++climbed;
    }
    auto stamp = std::to_string(facts.size) + "/" + std::to_string(facts.modified);
    if (climbed == 0 && facts.exists)
    {
        const auto folder = file.getParentDirectory().getFullPathName().toStdString();
        FolderCount count;
        // A root of "/" becomes empty because countFiles appends the slash itself; "//" would
        // match no path.
        if (const auto root = platform::resolvedPath(folder))
            countFiles(folder, *root == "/" ? std::string() : *root, 0, count);
        stamp += "/" + std::to_string(count.files) + "/" + std::to_string(count.latest);
    }
    return stamp;
}

SkinCache::SkinCache() : loader(readSkin), launch(startDetached) {}

SkinCache::~SkinCache()
{
    // Set before waiting so that loads and art batches stop taking new jobs. The wait is limited,
    // and work that lasts longer still has its own share of Core.
    shared->stopping = true;
    std::unique_lock lock(shared->mutex);
    shared->idle.wait_for(lock, exitWait, [this] { return shared->running == 0; });
}

void SkinCache::started()
{
    const std::lock_guard lock(shared->mutex);
    ++shared->running;
}

void finished(SkinCache::Core& core)
{
    const std::lock_guard lock(core.mutex);
    --core.running;
    // Wakes both the destructor and waitIdle, which check the count again under the mutex.
    core.idle.notify_all();
}

int SkinCache::running() const
{
    const std::lock_guard lock(shared->mutex);
    return shared->running;
}

bool SkinCache::waitIdle(int milliseconds) const
{
    std::unique_lock lock(shared->mutex);
    return shared->idle.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                 [this] { return shared->running == 0; });
}

std::shared_ptr<SkinCache::Entry> SkinCache::request(const std::string& path, const std::string& wantedPage,
                                                     const std::vector<juce::File>& kitFolders)
{
    // Taken before the load starts, so a file saved during loading gives the next request a
    // different stamp and a fresh load. It reads the disk, so it also stays outside the lock.
    const auto stamp = folderStamp(path);
    auto entry = std::make_shared<Entry>();
    entry->path = path;
    entry->stamp = stamp;
    entry->kitFolders = kitFolders;
    auto promise = std::make_shared<std::promise<LoadResult>>();
    entry->result = promise->get_future().share();
    {
        const std::lock_guard lock(shared->mutex);
        for (auto it = entries.begin(); it != entries.end();)
            it = it->second.expired() ? entries.erase(it) : std::next(it);
        // The wanted page is not compared, as it only selects art to decode early. A live entry
        // with another stamp is replaced in the map, while its holders keep it.
        if (const auto found = entries.find(path); found != entries.end())
            if (auto live = found->second.lock();
                live != nullptr && live->stamp == stamp && live->kitFolders == kitFolders)
                return live;
        entries[path] = entry;
        // Counted before the launch and under the same lock as the new entry, so waitIdle cannot
        // see an idle cache in between.
        ++shared->running;
        ++loads;
    }
    try
    {
        // The lock is released by now: a launcher that runs the body in place would otherwise
        // block in finished. The loader is copied, so the body never touches the cache object.
        launch(
            [core = shared, load = loader, path, kitFolders, wantedPage, promise]
            {
                runLoad(core, load, path, kitFolders, wantedPage, *promise);
                finished(*core);
            });
    }
    catch (...)
    {
        // Nothing will ever answer: undo the count and answer now, and let the next request try again.
        finished(*shared);
        promise->set_value(unreadableSkin());
        const std::lock_guard lock(shared->mutex);
        // Another request may have replaced this entry meanwhile, so only its own is removed.
        if (const auto found = entries.find(path); found != entries.end() && found->second.lock() == entry)
            entries.erase(found);
    }
    return entry;
}

SkinCache& sharedSkinCache()
{
    // Created on first use and destroyed at program exit, where the destructor's limited wait
    // applies.
    static SkinCache cache;
    return cache;
}

void startArtBatch(SkinCache& cache, std::vector<ArtJob> jobs, std::shared_ptr<std::atomic<bool>> busy)
{
    cache.started();
    // Shared rather than moved into the body, so the jobs are still at hand when the launch fails.
    auto work = std::make_shared<std::vector<ArtJob>>(std::move(jobs));
    try
    {
        cache.launch(
            [core = cache.core(), work, busy]
            {
                runArtJobs(std::move(*work), false, &core->stopping);
                work->clear();
                // Cleared before the count drops, so whoever waits for the cache to become idle
                // finds busy already false.
                if (busy != nullptr)
                    busy->store(false);
                finished(*core);
            });
    }
    catch (...)
    {
        finished(*cache.core());
        // Without a background thread the batch runs here, and the call returns only when the jobs
        // are done.
        runArtJobs(std::move(*work), false);
        if (busy != nullptr)
            busy->store(false);
    }
}
} // namespace halvek::drums::skin
