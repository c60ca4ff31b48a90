/*
 * Fetches a list of downloadable kits on a background thread and downloads the queued kits one at
 * a time, sharing the work with other processes through lock and request files. The fetch thread
 * stores its result under manifestLock and then sets manifestState to 2 (usable) or 3 (not
 * usable); readers test that state before they take the lock. Everything else moves forward only
 * when poll() is called: it retries a failed list, hands out log lines, releases finished kits and
 * starts the next one. The queue, the downloads and the caches have no lock, so their callers must
 * stay on one thread.
 */
#include "content/KitDownloads.h"

#include "platform/FileFacts.h"
#include "platform/NamedLock.h"

#include <algorithm>
#include <cmath>

namespace tavu
{
using halvek::drums::FileFacts;
using State = KitDownloads::Download::State;

namespace
{
const char* const notAvailable = "Not available to download right now. Try again later.";
const char* const stillRemoving = "Still being removed. Try again in a moment.";

// One object per manifest address (with its query) and process.
struct Registry
{
    std::mutex mutex;
    // Weak pointers, so the registry keeps no object alive: it goes with its last user, and the
    // next shared() call for that address fills the slot again.
    std::map<juce::String, std::weak_ptr<KitDownloads>> objects;
};

Registry& registry()
{
    static Registry r;
    return r;
}

juce::int64 volumeFreeBytes(const juce::File& folder)
{
    return folder.getBytesFreeOnVolume();
}

double hiResNow()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Fills in only the services the caller left empty, so freeSpace() and now() can call theirs
// without a test.
KitDownloads::Services withDefaults(KitDownloads::Services s)
{
    if (! s.freeBytes)
        s.freeBytes = volumeFreeBytes;
    if (! s.nowMs)
        s.nowMs = hiResNow;
    return s;
}

// A refused address becomes the empty one, which the constructor and both recheck paths test
// before they start the thread, so it is never fetched.
juce::URL usableAddress(const juce::URL& address)
{
    return halvek::drums::content::isAllowedAddress(address) ? address : juce::URL();
}
} // namespace

// While an object for the address lives, it is returned as it is and the folder and version passed
// here have no effect. The mutex is held over the construction too, so two callers at the same
// moment cannot each make one.
std::shared_ptr<KitDownloads> KitDownloads::shared(const juce::URL& manifestAddress, const juce::File& downloadFolder,
                                                   int contentVersion)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> hold(r.mutex);
    auto& slot = r.objects[manifestAddress.toString(true)];
    if (auto living = slot.lock())
        return living;
    auto made = std::make_shared<KitDownloads>(manifestAddress, downloadFolder, contentVersion);
    slot = made;
    return made;
}

// An unset or blank variable gives the empty address, with which no list is fetched. Whether a
// given address is allowed is decided later, in the constructor.
juce::URL KitDownloads::manifestAddressFromEnvironment()
{
    const auto value = juce::SystemStats::getEnvironmentVariable("TAVU_CONTENT_MANIFEST", {}).trim();
    return value.isEmpty() ? juce::URL() : juce::URL(value);
}

KitDownloads::KitDownloads(const juce::URL& address, juce::File downloadFolder, int version)
    : KitDownloads(address, std::move(downloadFolder), version, Services{})
{
}

KitDownloads::KitDownloads(const juce::URL& address, juce::File downloadFolder, int version, Services s)
    : juce::Thread("Kit manifest"), services(withDefaults(std::move(s))), manifestAddress(usableAddress(address)),
      contentVersion(version), folder(std::move(downloadFolder))
{
    if (! manifestAddress.isEmpty() && manifestState.load() != 2)
    {
        // Set before the thread starts: run() ends by writing 2 or 3, and a later write of 1 could
        // overwrite that result.
        manifestState = 1;
        startThread(juce::Thread::Priority::normal);
    }
}

// The order matters: the manifest thread ends first, then each download's thread, then the queue
// is saved without the installed kits. The locks go last, so that no other process takes a kit
// while a thread here may still write its file.
KitDownloads::~KitDownloads()
{
    signalThreadShouldExit();
    {
        // fetchManifest() tests the exit flag and publishes its stream under this same lock.
        // Either the stream is visible here and gets cancelled, or the fetch sees the flag set
        // above and never connects.
        const std::lock_guard<std::mutex> hold(streamLock);
        if (manifestStream != nullptr)
            manifestStream->cancel();
    }
    // Never killed: with its fetch cancelled the thread ends within one
    // network step, so the wait goes on past the time-out if it must.
    if (! waitForThreadToExit(stopTimeoutMs))
        waitForThreadToExit(-1);

    for (auto& [name, download] : downloads)
    {
        download->stopAndWait();
        if (download->status().state == State::Installed)
            queue.removeString(name);
    }
    saveQueue();
    kitLocks.clear();
    queueLockObject.reset();
}

// Reads the "newer" object of the manifest. It counts only with a whole-number version above
// contentVersion and an address fit for the browser: with content version 3, a version of 3 or one
// written as the text "4" gives nothing.
std::optional<AppUpdate> KitDownloads::readAppUpdate(const juce::String& manifest, int contentVersion)
{
    const auto announced = halvek::drums::content::parseManifestJson(manifest).getProperty("newer", {});
    const auto version = announced.getProperty("version", {});
    // The address is opened in the browser: a program update without an https address is no update at all.
    const juce::URL url(announced.getProperty("url", {}).toString());
    if (! announced.isObject() || ! (version.isInt() || version.isInt64()) ||
        static_cast<juce::int64>(version) <= contentVersion || ! halvek::drums::content::isBrowserAddress(url))
        return std::nullopt;
    AppUpdate u;
    // Clamped before narrowing: 5000000000 becomes 2147483647 instead of wrapping to an unrelated
    // number.
    u.version = static_cast<int>(std::min<juce::int64>(static_cast<juce::int64>(version), INT_MAX));
    u.label = announced.getProperty("label", {}).toString();
    u.url = url.toString(true);
    return u;
}

// Thread body: fetches, parses and filters the list, then publishes it. Kits newer than
// contentVersion are dropped. When nothing usable is left the state becomes 3, which allows a
// later recheck; from 2 neither recheck path starts the thread again.
void KitDownloads::run()
{
    juce::String problem;
    bool fetched = false;
    const auto text = fetchManifest(problem, fetched);
    // The object is being destroyed, so the cut-off text is neither parsed nor reported as a
    // broken list.
    if (threadShouldExit())
        return;

    juce::StringArray lines;
    if (problem.isNotEmpty())
        lines.add("store manifest not read: " + problem);
    // After a failed fetch the parser gets no list for its messages, so the fetch problem stays
    // the only line and is the one shown to the user.
    auto kits = halvek::drums::content::parseStoreManifest(text, manifestAddress, problem.isEmpty() ? &lines : nullptr);
    const auto offered = kits.size();
    kits.erase(std::remove_if(kits.begin(), kits.end(), [&](const StoreKit& k) { return k.version > contentVersion; }),
               kits.end());
    if (kits.empty() && offered > 0)
        lines.add("store manifest has no kit for content version " + juce::String(contentVersion) + " or older");

    auto newer = readAppUpdate(text, contentVersion);

    const bool usable = ! kits.empty();
    // A manifest that came but gives nothing is told as what is wrong with it, not as a server out of reach.
    juce::String refused;
    // Turns the first log line into a sentence for the user. The longest prefix must be replaced
    // first, since "store manifest " also matches its beginning: "store manifest not read: it is
    // not UTF-8 text" ends as "it is not UTF-8 text", and "store manifest has no kit..." as "it
    // has no kit...".
    if (! usable && fetched && ! lines.isEmpty())
        refused = "The download server's kit list can't be used: " + lines[0]
                                                                         .replace("store manifest not read: ", "")
                                                                         .replace("store manifest ", "it ")
                                                                         .replace("store kit ", "kit ");
    {
        const std::lock_guard<std::mutex> hold(manifestLock);
        entries = std::move(kits);
        update = std::move(newer);
        logLines.addArray(lines);
        refusal = refused;
    }
    // Stored last: whoever reads 2 or 3 then finds the entries, update and refusal that belong to
    // it.
    manifestState = usable ? 2 : 3;
}

// Clears the planned time, so that another failure plans a new one. The state stays 3 during the
// new fetch, and the last refusal remains readable until run() replaces it.
void KitDownloads::startManifestCheck()
{
    recheckAt = -1.0;
    startThread(juce::Thread::Priority::normal);
}

// An immediate retry that skips the waiting time but leaves the growing delay as it is. It does
// nothing while a fetch runs or once a list is usable.
void KitDownloads::checkManifestAgain()
{
    if (manifestAddress.isEmpty() || manifestState.load() != 3 || isThreadRunning())
        return;
    startManifestCheck();
}

void KitDownloads::recheckWhenDue()
{
    // A store that was down, or served a broken manifest, is asked again: soon at first, then less and less often.
    if (manifestAddress.isEmpty() || manifestState.load() != 3 || isThreadRunning())
        return;
    const auto t = now();
    // A negative time means that no retry is planned. The first poll after a failure plans one and
    // doubles the next delay, so from a first delay d the waits are d, 2d, 4d and so on, up to
    // longestRecheckDelayMs.
    if (recheckAt < 0.0)
    {
        recheckAt = t + recheckDelay;
        recheckDelay = std::min(recheckDelay * 2.0, longestRecheckDelayMs);
    }
    else if (t >= recheckAt)
        startManifestCheck();
}

// Hands the fetch thread's messages to the loggers on the thread that polls. The lines are swapped
// out first, so the loggers run without manifestLock; one that asked for a manifest entry while it
// was held would deadlock.
void KitDownloads::deliverLogLines()
{
    juce::StringArray lines;
    {
        const std::lock_guard<std::mutex> hold(manifestLock);
        if (logLines.isEmpty())
            return;
        lines.swapWith(logLines);
    }
    for (const auto& line : lines)
        for (const auto& [owner, log] : loggers)
            if (log)
                log(line);
}

// Returns the manifest text, or an empty text with the reason in problem. fetched tells that the
// source opened and was read, even if its content was then rejected; run() needs this to tell a
// bad list from a server that gave none.
juce::String KitDownloads::fetchManifest(juce::String& problem, bool& fetched)
{
    fetched = false;
    using halvek::drums::content::maxManifestBytes;
    std::unique_ptr<juce::InputStream> in;
    if (manifestAddress.isLocalFile())
    {
        auto file = std::make_unique<juce::FileInputStream>(manifestAddress.getLocalFile());
        if (file->openedOk())
            in = std::move(file);
        else
            problem = "the file cannot be opened";
    }
    else
    {
        auto web = std::make_unique<juce::WebInputStream>(manifestAddress, false);
        // Redirects are not followed, so a 302 ends as "the server answered 302" and the list
        // comes only from the address that was checked.
        web->withConnectionTimeout(manifestTimeoutMs).withNumRedirectsToFollow(0);
        {
            const std::lock_guard<std::mutex> hold(streamLock);
            if (threadShouldExit())
                return {};
            manifestStream = web.get();
        }
        const bool connected = web->connect(nullptr);
        const int status = connected ? web->getStatusCode() : 0;
        if (status == 200)
            in = std::move(web);
        else
        {
            problem = status > 0 ? "the server answered " + juce::String(status) : juce::String("no answer");
            const std::lock_guard<std::mutex> hold(streamLock);
            // The stream dies at the end of this block, so its pointer must be cleared under the
            // lock first, or the destructor could cancel a deleted object.
            manifestStream = nullptr;
        }
    }
    if (in == nullptr)
        return {};

    juce::MemoryBlock data;
    bool tooLong = false;
    char chunk[65536];
    while (! threadShouldExit())
    {
        const int got = in->read(chunk, static_cast<int>(sizeof(chunk)));
        if (got <= 0)
            break;
        // Tested before appending, so memory stays within the limit whatever length the server
        // sends. Exactly maxManifestBytes still passes; one byte more does not.
        if (data.getSize() + static_cast<std::size_t>(got) > static_cast<std::size_t>(maxManifestBytes))
        {
            tooLong = true;
            break;
        }
        data.append(chunk, static_cast<std::size_t>(got));
    }
    {
        const std::lock_guard<std::mutex> hold(streamLock);
        manifestStream = nullptr;
    }
    in.reset();
    fetched = ! threadShouldExit();
    if (tooLong)
    {
        problem = "it is larger than " + juce::String(maxManifestBytes / (1024 * 1024)) + " MiB";
        return {};
    }
    auto text = halvek::drums::content::manifestText(data.getData(), data.getSize());
    if (text.isEmpty() && data.getSize() > 0)
        problem = "it is not UTF-8 text";
    return text;
}

juce::String KitDownloads::manifestRefusal() const
{
    if (manifestState.load() != 3)
        return {};
    const std::lock_guard<std::mutex> hold(manifestLock);
    return refusal;
}

// Returns a copy, so the caller can use it without the lock. If a name occurs twice, the first
// entry wins.
std::optional<KitDownloads::StoreKit> KitDownloads::manifestEntry(const juce::String& kit) const
{
    if (manifestState.load() != 2)
        return std::nullopt;
    const std::lock_guard<std::mutex> hold(manifestLock);
    for (const auto& e : entries)
        if (e.name == kit)
            return e;
    return std::nullopt;
}

juce::StringArray KitDownloads::manifestKitNames() const
{
    juce::StringArray names;
    if (manifestState.load() != 2)
        return names;
    const std::lock_guard<std::mutex> hold(manifestLock);
    for (const auto& e : entries)
        names.addIfNotAlreadyThere(e.name);
    return names;
}

std::optional<AppUpdate> KitDownloads::appUpdate() const
{
    if (manifestState.load() != 2)
        return std::nullopt;
    const std::lock_guard<std::mutex> hold(manifestLock);
    return update;
}

// The file a download of this kit writes. A ".hkit" file already in use elsewhere is kept as the
// target if it exists and its folder is writable; otherwise the file goes into the download
// folder. With Foo.hkit in use on another drive, that file is the target, but once it is missing
// the target is the download folder's own.
juce::File KitDownloads::kitFile(const juce::String& kit)
{
    const auto entry = manifestEntry(kit);
    // A name that could leave the folder has no file at all.
    if (! entry && ! halvek::drums::content::isUsableKitName(kit))
        return {};
    const auto fallback = folder.getChildFile(entry ? entry->file : kit + ".hkit");
    if (kitFileResolvers.empty())
        return fallback;
    const auto current = kitFileResolvers.begin()->second(kit);
    if (current == juce::File() || ! current.hasFileExtension(".hkit"))
        return fallback;
    const auto facts = FileFacts::instance().get(current.getFullPathName());
    if (facts.exists && ! facts.isFolder && canWriteCached(current.getParentDirectory()))
        return current;
    return fallback;
}

bool KitDownloads::canWriteCached(const juce::File& dir)
{
    // Goes through a 64-bit integer because converting a floating-point value beyond the 32-bit
    // range straight to uint32 is undefined.
    const auto stamp = static_cast<juce::uint32>(static_cast<juce::int64>(now()));
    const auto key = dir.getFullPathName();
    const auto found = writeAccess.find(key);
    if (found != writeAccess.end() && stamp - found->second.first < writeAccessMemoryMs)
        return found->second.second;
    const bool writable = dir.isDirectory() && dir.hasWriteAccess();
    writeAccess[key] = {stamp, writable};
    return writable;
}

// The map keeps ownership. The pointer ends when request() replaces a failed download or
// setDownloadFolder() clears them all, so don't keep it across those calls.
KitDownloads::Download* KitDownloads::existingDownload(const juce::String& kit) const
{
    const auto found = downloads.find(kit);
    return found == downloads.end() ? nullptr : found->second.get();
}

// Makes the download on first use, which needs a manifest entry. Its target file is chosen here
// once; a later change in what kitFile() answers does not move it.
KitDownloads::Download* KitDownloads::downloadFor(const juce::String& kit)
{
    if (auto* d = existingDownload(kit))
        return d;
    auto entry = manifestEntry(kit);
    if (! entry)
        return nullptr;
    const auto target = kitFile(kit);
    auto made = std::make_unique<Download>(std::move(*entry), target, services.download);
    return (downloads[kit] = std::move(made)).get();
}

// Queues the kit and returns an empty text, or returns the reason why not. The refusals come
// before any change to the queue or the markers. A kit that is already installed also gives an
// empty text but is not queued.
juce::String KitDownloads::request(const juce::String& kit)
{
    auto* d = downloadFor(kit);
    if (d == nullptr)
        return notAvailable;
    if (d->status().state == State::Installed)
        return {};
    if (beingRemoved.count(kit) > 0)
        return stillRemoving;
    if (const auto problem = spaceProblem(kit); problem.isNotEmpty())
        return problem;

    if (d->status().state == State::Failed)
    {
        // A failed download is replaced by a new one with a fresh status. The pointer d is
        // dangling from here on.
        downloads.erase(kit);
        downloadFor(kit);
    }
    folder.createDirectory();
    pending.erase(kit);
    notes.erase(kit);
    pausedMarker(kit).deleteFile();
    appendOnce(wantedKits, kit);
    appendOnce(queue, kit);
    poll();
    return {};
}

void KitDownloads::cancel(const juce::String& kit)
{
    // Holding the kit's lock means that the partial work can be discarded here. Otherwise another
    // process has it, so the wish is left in the request file and only this process's own download
    // is stopped.
    if (lockKit(kit))
    {
        // No other process runs this kit: discard its partial work here.
        if (auto* d = downloadFor(kit))
            d->cancel();
        requestFile(kit).deleteFile();
        releaseKit(kit);
    }
    else
    {
        writeText(requestFile(kit), "cancel");
        if (auto* d = downloadFor(kit))
            d->stop();
        cancelSent.insert(kit);
        waiting.erase(kit);
    }
    queue.removeString(kit);
    wantedKits.removeString(kit);
    pending.erase(kit);
    notes.erase(kit);
    pausedMarker(kit).deleteFile();
    // The queue's hold goes once the download's thread has ended (in poll), so no other process starts on the
    // file while this one's thread still discards it.
    if (const auto* d = existingDownload(kit); d == nullptr || ! d->running())
        releaseKit(kit);
    rewriteQueueFile([&](const juce::String& line) { return line == kit; });
    poll();
}

// Unlike cancel(), this stops the download without discarding it. The marker file records the
// pause until request() or cancel() deletes it, and poll() releases the kit's lock once the thread
// has ended.
void KitDownloads::pause(const juce::String& kit)
{
    writeText(pausedMarker(kit), "paused by the user");
    notes.erase(kit);
    if (lockedElsewhere(kit))
        writeText(requestFile(kit), "pause");
    if (auto* d = existingDownload(kit))
        d->stop();
    queue.removeString(kit);
    pending.insert(kit);
    poll();
}

// One round of work; call it regularly. Finished kits leave the queue and locks are released
// before a new download is looked for, and a new one starts only when none is busy. If
// obeyRequestFiles() returns true, the round ends early and starts nothing.
void KitDownloads::poll()
{
    recheckWhenDue();
    deliverLogLines();
    for (auto& [name, d] : downloads)
        d->resumePending();
    pickUp();
    resumeOnce();
    refresh();
    if (obeyRequestFiles())
        return;

    juce::String active;
    for (auto& [name, d] : downloads)
        if (busy(d->status()))
            active = name;
    for (auto& [name, d] : downloads)
    {
        if (name == active)
            continue;
        const auto s = d->status().state;
        if (s == State::Installed || s == State::Failed)
            queue.removeString(name);
        // Another process takes the kit over only once this one's thread can no longer store into its file.
        if (kitLocks.count(name) > 0 && ! queue.contains(name) && ! d->running())
            releaseKit(name);
    }

    if (active.isEmpty())
    {
        // Walks a copy, because the loop removes names from the queue. With A locked by another
        // process, B already installed and C absent, A is marked waiting, B leaves the queue and C
        // starts. A kit without a manifest entry keeps its place.
        const auto walk = queue;
        for (const auto& kit : walk)
        {
            const auto entry = manifestEntry(kit);
            if (! entry)
                continue;
            if (! lockKit(kit))
            {
                waiting.insert(kit);
                continue;
            }
            auto* d = downloadFor(kit);
            if (! entry->isInstalled(d->targetFile()))
            {
                // Removes a request left from an earlier run, which must not act on the download
                // about to start.
                requestFile(kit).deleteFile();
                d->start();
                break;
            }
            queue.removeString(kit);
            releaseKit(kit);
        }
    }
    saveQueue();
}

void KitDownloads::editorOpened()
{
    editorWasOpened = true;
    poll();
}

// Remembers the results of the entry's file checks and repeats them only when the signature
// changes: the path, the entry's label or total, or the existence, size or time of the target or
// its ".part" file. A partial file that grows therefore refreshes all four values.
KitDownloads::FileState KitDownloads::fileState(const juce::String& kit, const StoreKit& entry)
{
    const auto target = kitFile(kit);
    const auto partial = target.getSiblingFile(target.getFileName() + ".part");
    auto& facts = FileFacts::instance();
    const auto t = facts.get(target.getFullPathName());
    const auto p = facts.get(partial.getFullPathName());
    juce::String signature;
    signature << target.getFullPathName() << '\n'
              << entry.label << '\n'
              << entry.total << '\n'
              << (t.exists ? 1 : 0) << ' ' << t.size << ' ' << t.modified << '\n'
              << (p.exists ? 1 : 0) << ' ' << p.size << ' ' << p.modified;
    auto& cached = fileStates[kit];
    if (cached.signature != signature)
    {
        cached.signature = signature;
        cached.present = entry.bytesPresent(target);
        cached.reusable = entry.reusableBytes(target);
        cached.installed = entry.isInstalled(target);
        cached.partial = entry.hasPartialDownload(target);
    }
    return cached;
}

// Progress for display. A kit waiting on another process counts as downloading, measured from the
// files on disk. Reusable bytes are left out of both numbers: with 500 in total, 200 reusable and
// 350 present, it shows 150 of 300.
KitDownloads::Download::Status KitDownloads::progressOf(const juce::String& kit)
{
    const auto entry = manifestEntry(kit);
    Download::Status s;
    if (entry && waiting.count(kit) > 0)
    {
        const auto f = fileState(kit, *entry);
        s = {State::Downloading,
             std::max<std::int64_t>(0, f.present - f.reusable),
             std::max<std::int64_t>(0, entry->total - f.reusable),
             {}};
    }
    else if (const auto* d = existingDownload(kit))
        s = d->status();
    else if (entry)
    {
        const auto f = fileState(kit, *entry);
        s = {State::Idle,
             std::max<std::int64_t>(0, f.present - f.reusable),
             std::max<std::int64_t>(0, entry->total - f.reusable),
             {}};
    }
    const auto code = static_cast<int>(s.state);
    const bool settled =
        s.state == State::Idle || s.state == State::Stopped || s.state == State::Failed || code < 1 || code > 4;
    // The file may have been completed by another process while the download object here never
    // ran, so a wanted kit is checked on disk and then reported as installed.
    if (settled && entry && wantedKits.contains(kit) && fileState(kit, *entry).installed)
        s = {State::Installed, entry->total, entry->total, {}};
    return s;
}

bool KitDownloads::busy(const Download::Status& status)
{
    return status.state == State::Downloading || status.state == State::Installing;
}

// Wider than busy(): waiting, queued, stopped and failed kits count too, and so does an idle one
// with a partial file on disk.
bool KitDownloads::isBusy(const juce::String& kit)
{
    if (waiting.count(kit) > 0 || queue.contains(kit))
        return true;
    if (const auto* d = existingDownload(kit))
    {
        const auto s = d->status().state;
        if (s == State::Installed)
            return false;
        if (s != State::Idle)
            return true;
    }
    const auto entry = manifestEntry(kit);
    return entry && fileState(kit, *entry).partial;
}

bool KitDownloads::anyActive() const
{
    if (! queue.isEmpty() || ! waiting.empty())
        return true;
    return std::any_of(downloads.begin(), downloads.end(), [](auto& d) { return busy(d.second->status()); });
}

bool KitDownloads::isActive(const juce::String& kit) const
{
    const auto* d = existingDownload(kit);
    return d != nullptr && busy(d->status());
}

bool KitDownloads::isQueuedIdle(const juce::String& kit) const
{
    return queue.contains(kit) && ! isActive(kit);
}

// A live download's own counts go before the files on disk. A kit without a manifest entry gives 0
// and so adds nothing to the sum in spaceProblem().
std::int64_t KitDownloads::remainingBytes(const juce::String& kit)
{
    const auto entry = manifestEntry(kit);
    if (! entry)
        return 0;
    const auto* d = existingDownload(kit);
    if (d == nullptr)
        return std::max<std::int64_t>(0, entry->total - fileState(kit, *entry).present);
    const auto s = d->status();
    if (s.state == State::Installed)
        return 0;
    return std::max<std::int64_t>(0, s.total - s.done);
}

juce::String KitDownloads::noteFor(const juce::String& kit) const
{
    const auto found = notes.find(kit);
    return found == notes.end() ? juce::String() : found->second;
}

juce::int64 KitDownloads::freeSpace() const
{
    // The folder may not exist yet: ask for its nearest existing ancestor.
    auto dir = folder;
    while (! dir.isDirectory())
    {
        const auto parent = dir.getParentDirectory();
        // A root folder is its own parent; without this test a missing drive would loop forever.
        if (parent == dir)
            break;
        dir = parent;
    }
    return services.freeBytes(dir);
}

double KitDownloads::now() const
{
    return services.nowMs();
}

// Counts this kit together with the others in the queue, as they will share the drive; the kit
// itself is skipped in the loop so that it isn't counted twice. The message gives the sum without
// spaceMargin.
juce::String KitDownloads::spaceProblem(const juce::String& kit)
{
    auto needed = remainingBytes(kit);
    for (const auto& other : queue)
        if (other != kit)
            needed += remainingBytes(other);
    const auto free = freeSpace();
    // JUCE reports 0 when the free space can't be determined, and that must not block a download.
    if (free > 0 && free < needed + spaceMargin)
        return "Not enough free space. Needs " + formatSize(needed) + ", the drive has " + formatSize(free) + ".";
    return {};
}

// Units are powers of 1024 and the smallest answer is "1 MB": 300 bytes give "1 MB", 2.5 MiB give
// "2 MB" and 1.5 GiB give "1.5 GB".
juce::String KitDownloads::formatSize(std::int64_t bytes)
{
    constexpr double mib = 1024.0 * 1024.0;
    constexpr double gib = mib * 1024.0;
    if (static_cast<double>(bytes) >= gib)
        return juce::String(static_cast<double>(bytes) / gib, 1) + " GB";
    // Halves go to the even neighbour, as the default rounding mode does.
    const auto megabytes = std::max(1.0, std::nearbyint(static_cast<double>(bytes) / mib));
    return juce::String(static_cast<juce::int64>(megabytes)) + " MB";
}

// Returns false and changes nothing while a kit is queued, waiting or busy. Otherwise the threads
// end before their downloads and locks are dropped, and the queue is saved before folder changes,
// so nothing made for the old folder is carried into the new one.
bool KitDownloads::setDownloadFolder(const juce::File& newFolder)
{
    if (newFolder == folder)
        return true;
    if (anyActive())
        return false;
    for (auto& [name, d] : downloads)
        d->stopAndWait();
    downloads.clear();
    kitLocks.clear();
    fileStates.clear();
    saveQueue();
    queueLockObject.reset();
    holding = false;
    folder = newFolder;
    pickedUp = false;
    return true;
}

// A name already in the list keeps its place, so asking for a queued kit again does not move it to
// the end.
void KitDownloads::appendOnce(juce::StringArray& list, const juce::String& name)
{
    list.addIfNotAlreadyThere(name);
}
} // namespace tavu
