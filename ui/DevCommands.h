#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace halvek::e2e
{
// The process's developer commands by name, for a test driver outside the program. An owner adds its commands
// when it is built and removes them when it goes, so no handler outlives what it refers to; adding a name that
// exists replaces its handler, so the owner built last answers.
// Thread contract: message thread only (registration, removal and calls); no lock.
class DevCommands
{
public:
    struct Reply
    {
        bool ok = false;
        juce::String message;
    };
    using Handler = std::function<Reply(const juce::String& argument)>;

    static DevCommands& instance();

    void add(const juce::String& name, Handler handler);
    // An unknown name does nothing.
    void remove(const juce::String& name);
    bool contains(const juce::String& name) const { return handlers.count(name) > 0; }
    // Runs a command; a failed reply "unknown command" when none has that name.
    Reply call(const juce::String& name, const juce::String& argument = {}) const;

private:
    std::map<juce::String, Handler> handlers;
};
} // namespace halvek::e2e
