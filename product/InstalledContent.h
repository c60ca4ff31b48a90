#pragma once

#include "content/ContentHost.h"

#include <juce_core/juce_core.h>

// What an installed kit file says of the content release it holds. Pure functions; any thread.
namespace tavu
{
// "v" + the label when there is one; else "v" + the version, or empty for a negative version.
juce::String formatContentVersion(int version, const juce::String& label);

// Reads "content.json" of a kit file: its "version" (-1 when missing) and "label" (empty when missing). False,
// with the record untouched, when the member cannot be read or is no JSON object.
bool readContentDescription(const juce::String& kitFile, ContentInfo& info);
} // namespace tavu
