/*
 * Checks blank-line dropping and middle shortening on short literals, first with a mark the caller
 * picks, then with the single ellipsis character U+2026.
 */
#include "platform/TextHelpers.h"

#include <gtest/gtest.h>

using namespace halvek::detail;

TEST(TextHelpers, NonEmptyLinesDropBlankLinesOnly)
{
    EXPECT_EQ(nonEmptyLines("a\r\n\r\n  \n b \n\tc"), juce::StringArray({"a", " b ", "\tc"}));
    EXPECT_TRUE(nonEmptyLines("").isEmpty());
    EXPECT_TRUE(nonEmptyLines("\n \n").isEmpty());
}

TEST(TextHelpers, MiddleShorteningKeepsBothEnds)
{
    struct Case
    {
        const char* text;
        int count;
        const char* shortened;
    };
    // The count covers the kept characters, not the mark, and an odd one favours the head: 5 keeps
    // 3 + 2, while 0 leaves the mark alone.
    const Case cases[] = {
        {"abcdefghij", 5, "abc...ij"},
        {"abcdefghij", 2, "a...j"},
        {"ab  cd  ef", 6, "ab...ef"}, // no white space next to the mark
        {"abc", 0, "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortenMiddle(c.text, c.count, "..."), c.shortened) << c.text << " " << c.count;

    const auto fifty = juce::String("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN");
    ASSERT_EQ(fifty.length(), 50);
    // Of 50 characters 39 stay, 20 in front and 19 behind, so 20 to 30 drop out.
    const auto elided = elideMiddle(fifty, 39);
    EXPECT_EQ(elided, fifty.substring(0, 20) + juce::String::charToString(0x2026) + fifty.substring(31));
    // Characters, not bytes.
    EXPECT_EQ(shortenMiddle(juce::String::fromUTF8("\xc3\xa9\xc3\xa9xyz"), 3, "."),
              juce::String::fromUTF8("\xc3\xa9\xc3\xa9.z"));
}
