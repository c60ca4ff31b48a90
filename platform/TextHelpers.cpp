/*
 * Trims text for display: one function drops blank lines, the others cut the middle out around a
 * mark.
 */
#include "platform/TextHelpers.h"

#include <algorithm>

namespace halvek::detail
{
juce::StringArray nonEmptyLines(const juce::String& text)
{
    auto lines = juce::StringArray::fromLines(text);
    lines.removeEmptyStrings(true);
    return lines;
}

juce::String shortenMiddle(const juce::String& text, int count, const juce::String& mark)
{
    const int length = text.length();
    // Clamping keeps head and tail from overlapping. With count 5, "abcdefgh" keeps 3 and 2
    // characters: "abc", mark, "gh".
    const int kept = std::clamp(count, 0, length);
    const int head = (kept + 1) / 2;
    const int tail = kept - head;
    return text.substring(0, head).trimEnd() + mark + text.substring(length - tail).trimStart();
}

juce::String elideMiddle(const juce::String& text, int limit)
{
    return shortenMiddle(text, limit, juce::String::charToString(static_cast<juce::juce_wchar>(0x2026)));
}
} // namespace halvek::detail
