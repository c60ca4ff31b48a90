#pragma once

#include <juce_core/juce_core.h>

// Small text helpers shared by the settings texts, menus and screens. Stateless; any thread.
namespace halvek::detail
{
// The lines of the text (split at line breaks), without those that are empty or hold only white space. The
// lines kept are not trimmed.
juce::StringArray nonEmptyLines(const juce::String& text);

// The first (count + 1) / 2 characters without trailing white space, then the mark, then the last count / 2
// characters without leading white space. Counts are characters, not bytes; meant for texts longer than count.
juce::String shortenMiddle(const juce::String& text, int count, const juce::String& mark);

// shortenMiddle around the ellipsis character U+2026, keeping limit characters of the text.
juce::String elideMiddle(const juce::String& text, int limit);
} // namespace halvek::detail
