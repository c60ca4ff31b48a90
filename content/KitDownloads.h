#pragma once

#include "content/Download.h"
#include "content/KitQueue.h"
#include "content/StoreManifest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace halvek::platform
{
class NamedLock;
}

namespace tavu
{
// The product's download queue for store kits, shared by every product
// processor of a process that uses one manifest address. It checks the store
// manifest on the "Kit manifest" thread (again, later and later, while the
// manifest gives no usable kit, and when the kit manager opens), runs at most one kit download
// at a time in this process, keeps its queue in ".download-queue" in the
// download folder, and coordinates with other processes that use the same
// folder through named locks and small request files beside each kit.
// Thread contract: message thread only, except run() on "Kit manifest"; the
// manifest state is read atomically and the entries under the manifest lock.
class KitDownloads : public KitQueue, private juce::Thread
{
public:
    using Download = halvek::drums::content::Download;
    using StoreKit = halvek::drums::content::StoreKit;
    using KitFileResolver = std::function<juce::File(const juce::String& kitName)>;

    // What the system supplies, replaceable in tests.
    struct Services
    {
        // Free bytes of the volume holding an existing folder; 0 when unknown.
        std::function<juce::int64(const juce::File& folder)> freeBytes;
        // High-resolution milliseconds.
        std::function<double()> nowMs;
        Download::Options download;
    };

    struct FileState
    {
        juce::String signature;
        std::int64_t present = 0;
        std::int64_t reusable = 0;
        bool installed = false;
        bool partial = false;
    };

    static constexpr int manifestTimeoutMs = 5000;
    // A check that gave no usable kit is made again after this delay, doubled after each check that fails again
    // up to the longest.
    static constexpr double firstRecheckDelayMs = 5000.0;
    static constexpr double longestRecheckDelayMs = 300000.0;
    static constexpr int stopTimeoutMs = 4000;
    static constexpr juce::int64 spaceMargin = 64ll * 1024 * 1024;
    static constexpr double refreshIntervalMs = 250.0;
    static constexpr juce::uint32 writeAccessMemoryMs = 5000;

    // The object of this process for the address (with its query), made with
    // these inputs when none lives; the first caller decides the folder.
    static std::shared_ptr<KitDownloads> shared(const juce::URL& manifestAddress, const juce::File& downloadFolder,
                                                int contentVersion);
    // The store manifest address this program uses: "TAVU_CONTENT_MANIFEST"
    // when set, else none (no store check).
    static juce::URL manifestAddressFromEnvironment();

    // Starts the manifest check unless the address is empty or not allowed.
    KitDownloads(const juce::URL& manifestAddress, juce::File downloadFolder, int contentVersion);
    KitDownloads(const juce::URL& manifestAddress, juce::File downloadFolder, int contentVersion, Services services);
    // Cancels a manifest fetch, stops every download (joining its thread) and
    // leaves the remaining queue in the queue file for the next start.
    ~KitDownloads() override;

    // 0 not checked, 1 checking, 2 ready, 3 checked without a usable kit (while it is checked again too).
    int state() const override { return manifestState.load(); }
    // Checks the manifest again at once when the last check gave no usable kit and none runs.
    void checkManifestAgain() override;
    bool checkingManifest() const { return isThreadRunning(); }
    bool hasStore() const override { return ! manifestAddress.isEmpty(); }
    std::optional<StoreKit> manifestEntry(const juce::String& kit) const override;
    juce::String manifestRefusal() const override;
    juce::StringArray manifestKitNames() const;
    std::optional<AppUpdate> appUpdate() const override;

    juce::File kitFile(const juce::String& kit);
    juce::String request(const juce::String& kit) override;
    void cancel(const juce::String& kit) override;
    void pause(const juce::String& kit) override;
    // The queue step, on every product tick; also makes a manifest check that is due.
    void poll();
    void editorOpened();

    Download::Status progressOf(const juce::String& kit) override;
    bool isBusy(const juce::String& kit) override;
    bool anyActive() const override;
    bool isActive(const juce::String& kit) const;
    bool isQueuedIdle(const juce::String& kit) const override;
    std::int64_t remainingBytes(const juce::String& kit) override;
    juce::String noteFor(const juce::String& kit) const override;
    juce::String spaceProblem(const juce::String& kit);
    // Whole MiB ("512 MB", at least 1) below 1 GiB, else GiB with one decimal ("1.5 GB").
    static juce::String formatSize(std::int64_t bytes);
    bool setDownloadFolder(const juce::File& folder) override;

    const juce::File& downloadFolder() const override { return folder; }
    const juce::StringArray& wanted() const override { return wantedKits; }
    bool resumePending() const override { return ! resumed && queueFile().existsAsFile(); }

    // Kept by the product processors: the kit-file lookup of each (the first
    // one answers) and the kits whose removal runs.
    std::map<const void*, KitFileResolver> kitFileResolvers;
    std::set<juce::String> beingRemoved;
    // Kept by the product processors: their diagnostics logs, each given every line about a manifest check that
    // gave no usable kit or left kits out, once, on the message thread (by poll).
    std::map<const void*, std::function<void(const juce::String& line)>> loggers;

    // The 64-bit hash of the lock names: h = h * 101 + code point, wrapping.
    static juce::uint64 textHash(const juce::String& text);
    // Lower-case hexadecimal without leading zeros.
    static juce::String hashText(juce::uint64 hash);

    // Files beside a kit's target that carry requests between processes.
    juce::File requestFile(const juce::String& kit);
    juce::File pausedMarker(const juce::String& kit);
    juce::File queueFile() const { return folder.getChildFile(".download-queue"); }
    // The queue file's names: trimmed, without blank lines, repeats and lines that are no strict UTF-8.
    static juce::StringArray readQueueFile(const juce::File& file);
    // The program update the manifest's "newer" entry announces: a version above contentVersion with an https
    // address; none otherwise.
    static std::optional<AppUpdate> readAppUpdate(const juce::String& manifest, int contentVersion);
    // A request file's command, trimmed; empty when the file is missing, longer than a request or no strict UTF-8.
    static juce::String readRequestFile(const juce::File& file);

private:
    void run() override;
    // The manifest's text; empty with the reason when there is none to read.
    // fetched: bytes came from the store, whatever they are.
    juce::String fetchManifest(juce::String& problem, bool& fetched);
    void startManifestCheck();
    void recheckWhenDue();
    void deliverLogLines();

    Download* downloadFor(const juce::String& kit);
    Download* existingDownload(const juce::String& kit) const;
    FileState fileState(const juce::String& kit, const StoreKit& entry);
    bool canWriteCached(const juce::File& folder);
    juce::int64 freeSpace() const;
    double now() const;

    // Coordination with other processes.
    bool lockKit(const juce::String& kit);
    void releaseKit(const juce::String& kit);
    bool lockedElsewhere(const juce::String& kit);
    halvek::platform::NamedLock& queueLock();
    void saveQueue();
    void rewriteQueueFile(const std::function<bool(const juce::String&)>& drop);
    void pickUp();
    void resumeOnce();
    void refresh();
    bool obeyRequestFiles();
    juce::String kitLockKey(const juce::String& kit);

    static bool busy(const Download::Status& status);
    // UTF-8 through a temporary file that replaces the old one.
    static bool writeText(const juce::File& file, const juce::String& text);
    static void appendOnce(juce::StringArray& list, const juce::String& name);

    const Services services;
    const juce::URL manifestAddress;
    const int contentVersion;
    juce::File folder;

    std::mutex streamLock; // guards manifestStream only
    juce::WebInputStream* manifestStream = nullptr;

    mutable std::mutex manifestLock; // guards entries, update, logLines and refusal
    std::vector<StoreKit> entries;
    std::optional<AppUpdate> update;
    juce::StringArray logLines; // not yet given to the loggers
    juce::String refusal;       // why a manifest that came gave no usable kit
    std::atomic<int> manifestState{0};
    // Message thread: when the next check is due (negative: not planned) and the delay after the next failure.
    double recheckAt = -1.0;
    double recheckDelay = firstRecheckDelayMs;

    std::map<juce::String, std::unique_ptr<Download>> downloads;
    std::map<juce::String, std::pair<juce::uint32, bool>> writeAccess;
    std::map<juce::String, FileState> fileStates;
    std::map<juce::String, std::unique_ptr<halvek::platform::NamedLock>> kitLocks;
    std::unique_ptr<halvek::platform::NamedLock> queueLockObject;
    bool holding = false;

    juce::StringArray wantedKits;
    juce::StringArray queue;
    juce::StringArray lastWritten;
    std::set<juce::String> pending;
    std::set<juce::String> waiting;
    std::set<juce::String> cancelSent;
    std::map<juce::String, juce::String> notes;
    juce::StringArray resumeList;
    bool pickedUp = false;
    bool editorWasOpened = false;
    bool resumed = false;
    double lastRefresh = -1.0e18;
};
} // namespace tavu
