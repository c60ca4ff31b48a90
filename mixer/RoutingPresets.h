#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace halvek::drums
{
// The user's stored routings: ".routing" files in one folder, each holding a routing text (the "outputs" lines).
// The list is read from the folder whenever it is asked for; a preset takes effect through the apply hook, so undo
// and the saved state follow it. Any hook may be unset; what needs it then does nothing.
// Thread contract: message thread only.
class RoutingPresets
{
public:
    static constexpr const char* extension = ".routing";

    // The folder of the presets; made only when a preset is saved or the folder is shown.
    juce::File folder;
    // The current routing text.
    std::function<juce::String()> currentRouting;
    // Makes a routing text the current one (one undo step "Routing preset").
    std::function<void(const juce::String& text)> applyRouting;
    // Makes a routing text the one new sessions start with.
    std::function<void(const juce::String& text)> makeDefault;
    // Tells the user why a preset could not be saved (a title and a text with the reason).
    std::function<void(const juce::String& title, const juce::String& text)> report;

    // The names of the stored presets (file names without ".routing"), in natural order without regard to case
    // ("Mix 2" before "mix 10"); none when the folder is missing.
    juce::StringArray names() const;
    // The stored preset of that name holds the current routing, white space around either aside.
    bool isCurrent(const juce::String& name) const;
    // Applies the stored preset of that name; nothing when its file is gone or there is no apply hook.
    void load(const juce::String& name) const;
    // Writes the current routing to the file, its extension made ".routing", through the checked writer; false
    // when there is no current routing, the folder cannot be made or the file cannot be written (the last two
    // reach the report hook with the reason, the old file kept as it was).
    bool save(const juce::File& chosen) const;
    // Removes what a save cut short (a kill) left in the folder.
    void removeLeftovers() const;
    // Hands the current routing to the default hook; false when either hook is missing.
    bool makeCurrentDefault() const;
    // Creates the folder with its parents when missing; false when it cannot be made.
    bool ensureFolder() const;
    // The file of a preset name; none for names that would leave the folder.
    juce::File fileFor(const juce::String& name) const;
};
} // namespace halvek::drums
