#pragma once

#include <juce_core/juce_core.h>

#include <map>

// Where the product finds a kit's file, the remembered kit files, and the order of content labels.
namespace tavu
{
// folder / (kit + ".hkit") when that exists as a file, else folder / kit / (kit + ".json"), the kit's source
// description, whether or not it exists. None for a kit name that could leave the folder (a separator, a
// colon, a leading dot or a control character).
juce::File kitFileIn(const juce::File& folder, const juce::String& kit);

// The "kitFiles" text: lines of a kit name, "=" and a path, split at the first "=", both trimmed; lines without
// an absolute path are ignored and a later line of a name replaces an earlier one.
std::map<juce::String, juce::String> parseKitFiles(const juce::String& text);
// The text of the map: one line per kit, name "=" path, in name order, joined by "\n".
juce::String kitFilesText(const std::map<juce::String, juce::String>& files);

// Release labels compared part by part from the first, parts split at "." and read as the whole number each
// begins with (after blanks and an optional sign); a missing part or one without digits counts as 0, so "1.2"
// equals "1.2.0" and "1.10" is above "1.2". Negative when a is below b, 0 when equal, positive when above.
int compareContentLabels(const juce::String& a, const juce::String& b);
} // namespace tavu
