/*
 * Checks that text too wide for its room is cut in the middle, keeping its start and end around a
 * one-character ellipsis. The rooms are mostly measured with the font that fitText() receives, so
 * these cases hold whatever the typeface's metrics are.
 */
#include "ui/TextFit.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
juce::Font testFont()
{
    return juce::Font(regularTypeface()).withHeight(14.0f);
}

TEST(TextFit, EllipsisIsOneCharacter)
{
    EXPECT_EQ(ellipsis().length(), 1);
    EXPECT_EQ(ellipsis()[0], (juce::juce_wchar)0x2026);
    // The same address twice: callers share one string.
    EXPECT_EQ(&ellipsis(), &ellipsis());
}

TEST(TextFit, TextThatFitsIsKept)
{
    const auto font = testFont();
    const juce::String text = "Snare Top";
    // The room is exactly the text's width, so an exact fit must not be cut.
    EXPECT_EQ(fitText(text, font, font.getStringWidthFloat(text)), text);
    EXPECT_EQ(fitText({}, font, 0.0f), juce::String());
}

TEST(TextFit, LongTextKeepsItsStartAndEndAroundTheEllipsis)
{
    const auto font = testFont();
    const juce::String text = "Overhead Left Condenser Far Room";
    for (const float fraction : {0.9f, 0.7f, 0.5f, 0.3f})
    {
        const float width = font.getStringWidthFloat(text) * fraction;
        const auto fitted = fitText(text, font, width);
        SCOPED_TRACE(fitted);
        EXPECT_LE(font.getStringWidthFloat(fitted), width);
        const int mark = fitted.indexOf(ellipsis());
        // At least one leading character has to remain, even at 0.3 of the width. The tail may be
        // empty, which the last check allows for.
        ASSERT_GT(mark, 0);
        const auto head = fitted.substring(0, mark), tail = fitted.substring(mark + 1);
        EXPECT_TRUE(text.startsWith(head));
        EXPECT_TRUE(text.endsWith(tail));
        EXPECT_FALSE(juce::CharacterFunctions::isWhitespace(head.getLastCharacter()));
        EXPECT_FALSE(tail.isNotEmpty() && juce::CharacterFunctions::isWhitespace(tail[0]));
    }
}

TEST(TextFit, TheLongestFittingCandidateIsTaken)
{
    const auto font = testFont();
    const juce::String text = "abcdefghijklmnop";
    // Room for exactly the candidate of eight characters: "abcd…mnop".
    const auto eight = juce::String("abcd") + ellipsis() + "mnop";
    // The ellipsis comes on top of the eight kept characters, four on each side.
    EXPECT_EQ(fitText(text, font, font.getStringWidthFloat(eight)), eight);
    // Blanks around the cut go: "ab cd ef" cut to four characters keeps "ab…ef", not "ab …ef" or "ab… ef".
    const juce::String spaced = "ab  cd  ef";
    const auto candidate = fitText(spaced, font, font.getStringWidthFloat(juce::String("ab") + ellipsis() + "ef"));
    EXPECT_EQ(candidate.indexOf(" " + ellipsis()), -1);
    EXPECT_EQ(candidate.indexOf(ellipsis() + " "), -1);
}

TEST(TextFit, NothingFitsGivesTheEllipsisAlone)
{
    const auto font = testFont();
    EXPECT_EQ(fitText("W", font, 1.0f), ellipsis());
    // Even without any room the result is the ellipsis and not an empty string, so it can be wider
    // than asked.
    EXPECT_EQ(fitText("Kick In", font, 0.0f), ellipsis());
}

TEST(TextFit, TheGlyphTableIsEmpty)
{
    EXPECT_TRUE(glyphMap().empty());
    EXPECT_FALSE(hasGlyphs("Kick \u2192 Snare"));
    EXPECT_FALSE(hasGlyphs({}));
}
} // namespace
} // namespace halvek
