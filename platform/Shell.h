#pragma once

#include <juce_core/juce_core.h>

#include <string>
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

    // An "https://" address.
    Opening openAddress(const juce::URL& address);
    // An existing file (an absolute path) or a "file://" address of one.
    Opening openFile(const juce::File& file);
    // An existing folder (an absolute path without control characters), shown in the file manager.
    Opening openFolder(const juce::File& folder);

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
    // Starts the default application for a checked target (an https address or an absolute path).
    virtual Opened launch(const juce::String& target) = 0;
};

// The desktop's own: runs the first opener found on PATH ("xdg-open", "gio open", "kde-open", "exo-open") with
// the target as its last argument, as a detached process without a shell in between.
class SystemShell final : public Shell
{
public:
    // graceMs: how long the opener is watched for an error before it counts as opened; the caller waits that long
    // at most, for an opener that stays with what it opened.
    explicit SystemShell(int grace = defaultGraceMs) : graceMs(grace) {}
    static constexpr int defaultGraceMs = 600;

    // The openers tried, in order, each as its program and the arguments before the target.
    static const std::vector<std::vector<std::string>>& openers();

protected:
    Opened launch(const juce::String& target) override;

private:
    int graceMs;
};
} // namespace halvek::platform
