#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace halvek::platform
{
// How handing something to the desktop went.
enum class Opened
{
    yes,        // an opener was started with it
    refused,    // not handed on: no https address, no existing file or folder, or control characters
    noProgram,  // no program that opens things was found
    notStarted, // the opener was found but could not be started
    failed,     // the opener ended with an error at once: nothing on the desktop opens the target
};

// One attempt to open something, with what it was about, so that a caller can tell the user why nothing opened.
struct Opening
{
    enum class Kind
    {
        address,
        file,
        folder,
    };
    Opened outcome = Opened::refused;
    Kind kind = Kind::file;
    juce::String target; // the address or the full path asked for
    explicit operator bool() const { return outcome == Opened::yes; }
};

// The name of the rows that show a file's folder in the system's file browser.
#if JUCE_WINDOWS
inline constexpr const char* showInFolderLabel = "Show in Explorer";
#else
inline constexpr const char* showInFolderLabel = "Show in folder";
#endif

// The title and text that tell the user why an opening failed, naming the path or address; empty when it opened.
juce::String notOpenedTitle(const Opening& opening);
juce::String notOpenedText(const Opening& opening);

// Hands a document or a web address to the desktop's default application. Only https addresses and existing
// local files and folders are handed on: an address from a feed or a manifest can never start a program of
// another kind. Tests replace the process's shell with one that records what it was asked to open.
// Thread contract: message thread; replacing the shell only while nothing else opens anything.
class Shell
{
public:
    virtual ~Shell() = default;

    // Told when nothing opened the target, with why: at once for what is known at once (a refused target, no
    // program, an opener that could not be started), later on the message thread for an opener that ends with an
    // error in its first moments. A caller whose window may be gone by then guards it.
    using NotOpened = std::function<void(const Opening&)>;

    // An "https://" address. Returns what is known at once: an opener that was started counts as opened.
    Opening openAddress(const juce::URL& address, NotOpened told = {});
    // An existing file (an absolute path) or a "file://" address of one.
    Opening openFile(const juce::File& file, NotOpened told = {});
    // An existing folder (an absolute path without control characters), shown in the file manager.
    Opening openFolder(const juce::File& folder, NotOpened told = {});

    // The target xdg-open gets for an address, or empty when the address is refused: "https://" addresses with a
    // host and "file://" addresses of existing files (as their paths), without control characters.
    static juce::String targetFor(const juce::URL& address);

    // The process's shell: the system's own unless a test replaced it.
    static Shell& current();

    // Puts another shell in place for the lifetime of this object.
    class ScopedReplacement
    {
    public:
        explicit ScopedReplacement(Shell& replacement);
        ~ScopedReplacement();
        ScopedReplacement(const ScopedReplacement&) = delete;
        ScopedReplacement& operator=(const ScopedReplacement&) = delete;

    private:
        Shell* previous;
    };

protected:
    // Starts the default application for a checked target (an https address or an absolute path) and returns
    // without waiting for it. A shell that watches the opener calls `failedLater` on the message thread when it
    // ended with an error after all (failed or notStarted).
    virtual Opened launch(const juce::String& target, std::function<void(Opened)> failedLater) = 0;

private:
    Opening told(Opening opening, const juce::String& target, NotOpened tell);
};

// The desktop's own: runs the first opener found on PATH ("xdg-open", "gio open", "kde-open", "exo-open") with
// the target as its last argument, as a detached process without a shell in between.
// The opener is watched for an error off the message thread: a thread per opening waits for the process that
// watches it and posts a failure back to the message thread. The destructor ends those watches at once (the
// openers run on) and joins their threads, before anything they post to is gone.
class SystemShell final : public Shell
{
public:
    // graceMs: how long the opener is watched for an error before it counts as opened; the click that opened it
    // never waits for that.
    explicit SystemShell(int grace = defaultGraceMs) : graceMs(grace) {}
    ~SystemShell() override;
    static constexpr int defaultGraceMs = 600;

    SystemShell(const SystemShell&) = delete;
    SystemShell& operator=(const SystemShell&) = delete;

    // The openers tried, in order, each as its program and the arguments before the target.
    static const std::vector<std::vector<std::string>>& openers();

    // How many openers are still watched (for tests: 0 once every watch has posted what it found).
    int watching() const;

protected:
    Opened launch(const juce::String& target, std::function<void(Opened)> failedLater) override;

private:
    struct Watch
    {
        pid_t watcher = -1; // the process that watches the opener for the grace time
        std::thread thread;
        bool done = false; // under the lock
    };
    // Joins the watches that are done; under the lock.
    void reapLocked();

    int graceMs;
    mutable std::mutex lock;
    bool stopping = false; // under the lock: nothing more is posted
    std::vector<std::unique_ptr<Watch>> watches;
};
} // namespace halvek::platform
