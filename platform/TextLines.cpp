/*
 * Filters blank lines out of a text and shortens long texts around an ellipsis.
 */
#include "platform/TextLines.h"

namespace halvek::detail
{
juce::StringArray nonEmptyLines(const juce::String& text)
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines(text))
        if (line.trim().isNotEmpty())
            lines.add(line);
    return lines;
}

juce::String elideMiddle(const juce::String& text, int limit)
{
    // Limit 5 gives 3 leading and 2 trailing characters; a negative limit leaves just the
    // ellipsis.
    const int half = (juce::jmax(0, limit) + 1) / 2;
    const int tail = juce::jmax(0, limit - half);
    const int length = text.length();
    return text.substring(0, half).trimEnd() + juce::String::charToString((juce::juce_wchar)0x2026) +
           text.substring(juce::jmax(0, length - tail)).trimStart();
}
} // namespace halvek::detail
