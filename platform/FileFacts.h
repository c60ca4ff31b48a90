#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

namespace halvek::drums
{
// Process-wide cache of file facts (existence, folder, modification time,
// size), kept fresh by the "File facts" thread four times a second for every
// path asked for in the last 30 seconds. Code inside a Scope on its thread
// gets the cached answers (cheap enough for the frequent ticks); all other
// code reads the disk.
// Thread contract: get, read and modifiedTime from any thread; the map's mutex
// is never held during file system queries.
class FileFacts : private juce::Thread
{
public:
    struct Facts
    {
        bool exists = false;
        bool isFolder = false;
        juce::int64 modified = 0; // ms since 1970 UTC; 0 when missing
        juce::int64 size = 0;     // bytes; 0 for folders and missing paths
        // This user may not read it: its rights, or those of a folder on the way, refuse it (exists tells
        // whether it could be seen to be there).
        bool refused = false;

        bool operator==(const Facts&) const = default;
    };

    // Raises the calling thread's cache switch for its lifetime.
    class Scope
    {
    public:
        Scope() noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // Whether the calling thread is inside a scope (blocking on the disk
        // should be avoided there).
        static bool active() noexcept;
    };

    static constexpr int refreshMs = 250;
    static constexpr juce::uint32 forgetAfterMs = 30000;

    // The millisecond counter the cache ages its entries by.
    using Clock = juce::uint32 (*)();

    // Without the refresh thread the cache only changes through read and
    // refresh (for tests that step it by hand).
    explicit FileFacts(Clock clock = nullptr, bool refreshThread = true);
    // Stops the thread (waiting up to 2 s), then frees the map.
    ~FileFacts() override;

    // The process-wide cache, created on first use; stopped when the module unloads.
    static FileFacts& instance();

    // Cached inside a Scope when the path is known; otherwise read.
    Facts get(const juce::String& path);
    // Fresh from disk; stores the answer and starts the refresh thread.
    Facts read(const juce::String& path);
    // Marks a known path as missing without touching the disk (after the file
    // was deleted or moved away); a path not cached stays unknown.
    void forget(const juce::String& path);
    // The modification time that get gives, for a UTF-8 path.
    juce::int64 modifiedTime(const char* utf8Path);

    // One refresh pass: forgets paths not asked for in 30 s, re-reads the others.
    void refresh();
    // Number of cached paths.
    std::size_t cachedCount() const;

    static Facts query(const juce::String& path);

private:
    struct Entry
    {
        Facts facts;
        juce::uint32 lastAsked = 0;
    };

    void run() override;

    Clock clock;
    const bool refreshThread;
    mutable std::mutex mutex;
    std::map<juce::String, Entry> map;
};
} // namespace halvek::drums
