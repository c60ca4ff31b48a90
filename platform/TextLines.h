#pragma once

#include <juce_core/juce_core.h>

// Small text helpers of the menus and the update lists. Pure functions; any thread.
namespace halvek::detail
{
// The lines of a text (split at line breaks) without those that are empty or hold only white space.
juce::StringArray nonEmptyLines(const juce::String& text);

// The text shortened in the middle: its first (limit + 1) / 2 characters without trailing white space, an
// ellipsis (U+2026), then its last limit - (limit + 1) / 2 characters without leading white space. Meant for
// texts longer than the limit.
juce::String elideMiddle(const juce::String& text, int limit);
} // namespace halvek::detail
