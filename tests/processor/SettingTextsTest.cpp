/*
 * Pins down how line-based setting texts are parsed, compared and edited: variant choices, groove
 * links and sample locations.
 */
#include "processor/SettingTexts.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{
TEST(SettingTexts, VariantsKeepTheLastNonEmptyChoicePerPiece)
{
    // The empty snare choice and the line without an equals sign add no entry, which leaves kick
    // alone.
    const auto parsed = parseVariants("kick=A\nsnare=\nkick=B\nno equals sign");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.at("kick"), "B");
    EXPECT_EQ(parseVariants("hat=open=wide")["hat"], "open=wide");
    EXPECT_EQ(parseVariants(" kick = A").count(" kick "), 1u); // nothing is trimmed

    EXPECT_TRUE(sameVariants("kick=A\nsnare=B", "snare=B\nkick=A\n"));
    EXPECT_TRUE(sameVariants("kick=A\ntom=", "kick=A"));
    EXPECT_FALSE(sameVariants("kick=A", "kick=B"));
}

TEST(SettingTexts, GrooveLinksAreLinkedAndUnlinkedByFile)
{
    const auto links = parseGrooveLinks("/g/a.mid\n  \n /g/b.mid \t Funk \n");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0], (GrooveLink{"/g/a.mid", ""}));
    EXPECT_EQ(links[1], (GrooveLink{"/g/b.mid", "Funk"}));

    // The old line of a.mid is removed and the new link appended, so b.mid now comes first.
    auto text = linkGrooveFile("/g/a.mid\n/g/b.mid\tFunk", juce::File("/g/a.mid"), "Rock");
    EXPECT_EQ(text, "/g/b.mid\tFunk\n/g/a.mid\tRock");
    text = linkGrooveFile(text, juce::File("/g/b.mid"), {}, true);
    EXPECT_EQ(text, "/g/a.mid\tRock");
    EXPECT_EQ(linkGrooveFile("", juce::File("/g/c.mid"), {}), "/g/c.mid");
}

TEST(SettingTexts, SampleLocationsDropLinesWithoutAKey)
{
    // The later a replaces the earlier one, and the result is ordered by key although b came
    // first.
    EXPECT_EQ(mergeSampleLocations("\tx\nb\t/b\nno tab\na\t/a1\na\t/a2", {}), "a\t/a2\nb\t/b");
    EXPECT_EQ(mergeSampleLocations("", {{"s", "/f"}}), "s\t/f");
}
} // namespace
} // namespace halvek::drums
