/*
 * Keeps one process-wide map from command names to handlers and runs a handler directly in the
 * caller's stack.
 */
#include "ui/DevCommands.h"

namespace halvek::e2e
{
DevCommands& DevCommands::instance()
{
    static DevCommands registry;
    return registry;
}

void DevCommands::add(const juce::String& name, Handler handler)
{
    handlers[name] = std::move(handler);
}

void DevCommands::remove(const juce::String& name)
{
    handlers.erase(name);
}

DevCommands::Reply DevCommands::call(const juce::String& name, const juce::String& argument) const
{
    const auto found = handlers.find(name);
    // A name registered with an empty function answers as unknown, since invoking it would throw.
    if (found == handlers.end() || ! found->second)
        return {false, "unknown command"};
    return found->second(argument);
}
} // namespace halvek::e2e
