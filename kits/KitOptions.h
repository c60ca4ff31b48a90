#pragma once

#include <string>
#include <string_view>

namespace juce
{
class var;
} // namespace juce

namespace halvek::drums
{
// The kit options: top-level members of a kit description that the processor reads for itself
// ("startPreset", "returns", "fallbacks", "fallbackTriggers", "keyColours"), apart from the kit model.

// A dynamic object holding a copy of each of those members that the description at path has (read from a
// plain file or a kit file; the edits file is not applied). An empty object when it cannot be read or parsed.
// Any thread.
juce::var readKitOptions(const std::string& path);

// Key-light colour number 0 .. 16 of a "keyColours" colour name ("off", "red", ... "fuchsia"), exact and
// case-sensitive; -1 for any other name.
int keyColourIndex(std::string_view name);
} // namespace halvek::drums
