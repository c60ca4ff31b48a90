#pragma once

#include <juce_core/juce_core.h>

namespace halvek::platform
{
// Hands a document or a web address to the desktop's default application ("xdg-open"). Only https addresses
// and existing local files are handed on: an address from a feed or a manifest can never start a program of
// another kind. Tests replace the process's shell with one that records what it was asked to open.
// Thread contract: message thread; replacing the shell only while nothing else opens anything.
class Shell
{
public:
    virtual ~Shell() = default;

    // An "https://" address; false when refused or when nothing could be started.
    bool openAddress(const juce::URL& address);
    // An existing file (an absolute path) or a "file://" address of one.
    bool openFile(const juce::File& file);
    // An existing folder (an absolute path without control characters), shown in the file manager.
    bool openFolder(const juce::File& folder);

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
    // Starts the default application for a checked target (an https address or an absolute file path).
    virtual bool launch(const juce::String& target) = 0;
};

// The desktop's own: runs xdg-open, found on PATH, as a detached process without a shell in between.
class SystemShell final : public Shell
{
protected:
    bool launch(const juce::String& target) override;
};
} // namespace halvek::platform
