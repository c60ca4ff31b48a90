#pragma once

#include "platform/Shell.h"

#include <juce_core/juce_core.h>

namespace halvek::test
{
// Stands in for the desktop while it lives: records every target the program hands on (after the shell's own
// checks) and answers with `result`, starting nothing.
class RecordingShell final : public platform::Shell
{
public:
    RecordingShell() : replacement(*this) {}

    juce::StringArray opened;
    bool result = true;

protected:
    platform::Opened launch(const juce::String& target, std::function<void(platform::Opened)>) override
    {
        opened.add(target);
        return result ? platform::Opened::yes : platform::Opened::notStarted;
    }

private:
    platform::Shell::ScopedReplacement replacement;
};
} // namespace halvek::test
