/*
 * Pins down where a long text is cut in the middle and which lines count as blank, comparing whole
 * results against pieces of a generated text.
 */
#include "platform/TextLines.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// Neighbouring letters always differ, even where z wraps to a, so a cut that is off by one changes
// the result.
juce::String letters(int count)
{
    juce::String text;
    for (int i = 0; i < count; ++i)
        text += juce::String::charToString((juce::juce_wchar)('a' + i % 26));
    return text;
}

TEST(TextLines, ElideMiddleKeepsTheHeadTheEllipsisAndTheTail)
{
    const juce::String ellipsis = juce::String::charToString((juce::juce_wchar)0x2026);
    struct Case
    {
        juce::String text;
        int limit;
        juce::String expected;
    };
    const auto fifty = letters(50);
    const auto fortyOne = letters(41);
    // The limit leaves out the ellipsis: 41 letters at limit 40 lose just the one at index 20, and
    // the result is 41 characters long again.
    const Case cases[] = {
        {fifty, 39, fifty.substring(0, 20) + ellipsis + fifty.substring(31)},
        {fortyOne, 39, fortyOne.substring(0, 20) + ellipsis + fortyOne.substring(22)},
        {fortyOne, 40, fortyOne.substring(0, 20) + ellipsis + fortyOne.substring(21)},
        // White space at the cut goes.
        {"abcd    efgh", 6, "abc" + ellipsis + "fgh"},
        {"ab  cdef  gh", 8, "ab" + ellipsis + "gh"},
    };
    for (const auto& c : cases)
    {
        const auto result = detail::elideMiddle(c.text, c.limit);
        EXPECT_EQ(result, c.expected) << c.text << " / " << c.limit;
    }
    const auto elided = detail::elideMiddle(fifty, 39);
    // 20 letters in front, the ellipsis at index 20 and 19 letters behind make 40.
    EXPECT_EQ(elided.length(), 40);
    EXPECT_EQ(elided.indexOf(ellipsis), 20);
}

TEST(TextLines, NonEmptyLinesDropBlankLines)
{
    EXPECT_EQ(detail::nonEmptyLines("Tavu Drums 1.2\n\n   \r\nDorvGrande 2.0\r\n\t\n"),
              juce::StringArray({"Tavu Drums 1.2", "DorvGrande 2.0"}));
    EXPECT_TRUE(detail::nonEmptyLines({}).isEmpty());
}
} // namespace
} // namespace halvek::test
