#pragma once

#include "platform/FileWriter.h"
#include "state/State.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace halvek
{
// The application configuration file ("config.xml") behind a state's APPCONFIG
// tree, shared by every instance on the machine: changes are handed to the
// process-wide background file writer, which merges them into the file as it
// is on disk under a lock between processes (so that a change of another
// process is never written over), and the file is polled so that changes of
// other instances and processes are taken over.
// Thread contract: the state calls in with its lock held (any thread); polling
// runs on the message thread and takes the state lock.
class AppConfigFile final : public AppConfigLink, private juce::Timer
{
public:
    // Shared with the background writer: the file's time after this store's
    // last completed write, and that write's error text.
    using WriteStatus = detail::FileWriter::Result;

    // Reads the file; polls it `pollHz` times a second when above 0.
    AppConfigFile(State& state, const juce::File& file, int pollHz);
    // Stops polling and waits for a pending write of the file, so that the
    // last change of a closing instance reaches the disk.
    ~AppConfigFile() override;

    void beforeWrite() override;
    void save() override;

    // Re-reads the file (a missing or damaged file changes nothing).
    void reload();
    // Hands a pending write error to the state's onError.
    void takeWriteError();
    // Waits until the changes handed to the writer are in the file (or their write failed, which is then handed
    // on as takeWriteError does). Without the state lock.
    void flush();
    // One poll: re-reads the file when another writer changed it.
    void poll();

    const juce::File& getFile() const noexcept { return file; }
    juce::int64 getLastLoadedTime() const noexcept { return lastLoadedTime; }

    // The changes of this store not yet written (shared with the writer's thread).
    struct Changes;

private:
    void timerCallback() override { poll(); }
    juce::int64 modificationTime() const;
    // Takes the differences between the tree and what was last known into the pending changes; state lock held.
    void collectChanges();
    // Puts the changes not yet written back over the tree after a read; state lock held.
    void reapplyPending();

    State& state;
    const juce::File file;
    const juce::String path;
    juce::int64 lastLoadedTime = 0; // guarded by the state lock
    juce::NamedValueSet known;      // the tree's values as last read or handed to the writer; state lock
    std::shared_ptr<Changes> changes;
    std::shared_ptr<WriteStatus> status = std::make_shared<WriteStatus>();
};

// Attaches the configuration file to a state, reads it and polls it `pollHz`
// times a second; an empty path detaches it (the application values are then
// kept in memory only).
void setAppConfigFile(State& state, const juce::File& file, int pollHz);

namespace drums
{
// "config.xml" in the product's application-data folder, after moving it there
// from the folder named by the product name as it is, when that differs.
// Empty when no application-data folder is known.
juce::File defaultAppConfigFile(const juce::String& productName);

// HALVEK_DRUMS_APP_CONFIG when set and not empty (nothing is migrated then),
// else defaultAppConfigFile.
juce::File appConfigFile(const juce::String& productName);
} // namespace drums
} // namespace halvek
