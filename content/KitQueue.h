#pragma once

#include "content/Download.h"
#include "content/StoreManifest.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace tavu
{
// A newer program announced by the store manifest.
struct AppUpdate
{
    int version = 0;
    juce::String label;
    juce::String url; // an https address with a host, for the web browser
};

// What the kit manager, the download status line and the update tracking ask of the download queue. The product
// hands them its KitDownloads; tests hand them a scripted queue.
// Thread contract: message thread only.
class KitQueue
{
public:
    using Status = halvek::drums::content::Download::Status;
    using State = halvek::drums::content::Download::State;
    using StoreKit = halvek::drums::content::StoreKit;

    virtual ~KitQueue() = default;

    // Manifest state: 0 not checked, 1 checking, 2 ready, 3 checked without a usable kit.
    virtual int state() const = 0;
    // Whether there is a store to download from: false when the program has no manifest address it may use, so
    // the manifest is never checked.
    virtual bool hasStore() const = 0;
    // The kit's store entry; none unless the state is 2.
    virtual std::optional<StoreKit> manifestEntry(const juce::String& kit) const = 0;
    // The newer program the manifest announces; none unless the state is 2.
    virtual std::optional<AppUpdate> appUpdate() const = 0;
    // Asks the store again at once when its manifest gave no usable kit (state 3); the kit manager does as it opens.
    virtual void checkManifestAgain() = 0;
    // In state 3, what was wrong with a manifest the store did send, for the user; empty when none came.
    virtual juce::String manifestRefusal() const { return {}; }

    // Empty when queued or nothing is to do; else the message to show.
    virtual juce::String request(const juce::String& kit) = 0;
    virtual void cancel(const juce::String& kit) = 0;
    virtual void pause(const juce::String& kit) = 0;

    virtual Status progressOf(const juce::String& kit) = 0;
    // Queued, waiting, running, stopped or partly on the disk.
    virtual bool isBusy(const juce::String& kit) = 0;
    virtual bool anyActive() const = 0;
    // Queued and waiting for its turn.
    virtual bool isQueuedIdle(const juce::String& kit) const = 0;
    // Bytes the kit still needs from the store.
    virtual std::int64_t remainingBytes(const juce::String& kit) = 0;
    // Why a stopped download is waiting (for example the free-space text); empty when there is no reason.
    virtual juce::String noteFor(const juce::String& kit) const = 0;

    // False when the folder cannot change now (a download is queued or runs).
    virtual bool setDownloadFolder(const juce::File& folder) = 0;
    virtual const juce::File& downloadFolder() const = 0;
    // Downloads left queued by an earlier run wait for their one-time resume (the queue file exists and the
    // queue has not resumed them yet).
    virtual bool resumePending() const = 0;
    // The kits asked for since the queue was made, in the order asked.
    virtual const juce::StringArray& wanted() const = 0;
};
} // namespace tavu
