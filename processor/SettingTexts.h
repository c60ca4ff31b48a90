#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <utility>
#include <vector>

// The setting texts the drum processor keeps in canonical form itself: variant choices, groove links and learned
// sample locations. Pure functions of their texts.
namespace halvek::drums
{
// Piece name to variant text, from "piece=variant" lines split at the first "="; lines without "=" or with an
// empty variant are skipped, a later line for a piece wins, nothing is trimmed.
std::map<juce::String, juce::String> parseVariants(const juce::String& text);
bool sameVariants(const juce::String& a, const juce::String& b);

// One groove link: a file path and a display name (empty when the line has none).
struct GrooveLink
{
    juce::String path;
    juce::String name;
    bool operator==(const GrooveLink&) const = default;
};
// The "grooveLinks" lines: path, optionally a tab and a name, both trimmed; blank lines skipped.
std::vector<GrooveLink> parseGrooveLinks(const juce::String& text);
// The text with every line for the same file dropped and, unless `unlinkOnly`, the file's line appended.
juce::String linkGrooveFile(const juce::String& text, const juce::File& file, const juce::String& name,
                            bool unlinkOnly = false);

// "sampleLocations" with the learned (store name, folder) pairs merged in, written back in key order.
juce::String mergeSampleLocations(const juce::String& text,
                                  const std::vector<std::pair<juce::String, juce::String>>& learned);
} // namespace halvek::drums
