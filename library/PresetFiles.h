#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace halvek
{

// Preset file names and the moves and merges of preset folders. Free of shared state; any thread.

// The file name for a name a user gave: look-alike characters in place of the nine that file names cannot carry.
juce::String safePresetFileName(const juce::String& name);
// The name a user gave, from a file name that holds look-alike characters in place of the nine that file names
// cannot carry (the other direction is safePresetFileName).
juce::String presetNameFromFileName(const juce::String& fileName);

// A free name beside a file for its older copy: "name (older).ext", then "name (older) 2.ext" and so on.
juce::File olderCopyName(const juce::File& file);
// Renames a file or folder only when nothing of the target's name exists; false, with nothing changed, otherwise.
bool moveWithoutReplacing(const juce::File& source, const juce::File& target);
// Deletes a folder that is empty or holds nothing but a ".DS_Store" file.
void removeFolderWhenEmpty(const juce::File& folder);
// What a merge does with a file of the source whose name the target already holds as a file (or link).
using MergeClashRule = std::function<void(const juce::File& from, const juce::File& existing)>;
// Moves everything from source into target: what the target lacks is moved over whole, folders both hold are
// merged, and a file both hold goes to the rule (an empty rule leaves it in source). Source is removed when it
// ends up empty.
void mergeFolderInto(const juce::File& source, const juce::File& target, const MergeClashRule& onClash);
// The same, keeping both versions of a file that differs (the older under olderCopyName).
void mergeFolderInto(const juce::File& source, const juce::File& target);

} // namespace halvek
