#include "content/KitManagerTexts.h"
#include "tools/FontWriter.h"

#include <gtest/gtest.h>

using State = tavu::KitQueue::State;

namespace
{
constexpr std::int64_t mib = 1024 * 1024;
constexpr std::int64_t gib = 1024 * mib;

// A font whose "1" is far narrower than its other digits, as proportional figures are.
juce::Font proportionalFigures()
{
    static const auto bytes = []
    {
        auto image = halvek::fixtures::blockFont();
        image.characters[U'1'] = halvek::fixtures::FontGlyph{{{{40, 0}, {40, 700}, {210, 700}, {210, 0}}}, 250};
        image.family = "Proportional Figures";
        return halvek::fixtures::buildTrueType(image);
    }();
    static const auto face = juce::Typeface::createSystemTypefaceFor(bytes.data(), bytes.size());
    return juce::Font(face).withHeight(20.0f);
}

// The columns that the text inks, drawn by the screen into an area of a 300 x 30 image.
juce::Range<int> inkedColumns(const juce::String& text, juce::Rectangle<float> area, juce::Justification justification,
                              bool shorten)
{
    juce::Image image(juce::Image::ARGB, 300, 30, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        tavu::drawPanelText(g, text, area, proportionalFigures(), juce::Colours::white, justification, shorten);
    }
    int first = -1, last = -1;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt(x, y).getAlpha() > 60)
            {
                first = first < 0 ? x : first;
                last = x;
            }
    return {first, last + 1};
}
} // namespace

TEST(KitManagerTexts, ProgressInMegabytesBelowAGibibyteElseGigabytes)
{
    struct Case
    {
        std::int64_t done;
        std::int64_t total;
        const char* text;
    };
    const Case cases[] = {
        {512 * mib, 1000 * mib, "51%, 512 of 1000 MB"},
        {512 * mib, 1203 * mib, "43%, 0.50 of 1.17 GB"}, // the unit follows the total
        {0, gib - 1, "0%, 0 of 1024 MB"},
        {gib / 2, gib, "50%, 0.50 of 1.00 GB"},
        {gib + gib / 4, 3 * gib, "42%, 1.25 of 3.00 GB"},
        {mib / 2, 2 * mib + mib / 2, "20%, 0 of 2 MB"}, // halves go to the even neighbour
        {5, 1000, "0%, 0 of 0 MB"},                     // 0.5 % rounds to 0
        {15, 1000, "2%, 0 of 0 MB"},                    // 1.5 % rounds to 2
        {7, 0, "0%, 0 of 0 MB"},
        {3 * mib, 2 * mib, "100%, 3 of 2 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavu::progressText({State::Downloading, c.done, c.total, {}}), c.text) << c.done << "/" << c.total;
}

TEST(KitManagerTexts, PausedTextClampsItsPercentage)
{
    EXPECT_EQ(tavu::pausedText(0.37f), "Paused at 37%");
    EXPECT_EQ(tavu::pausedText(-0.5f), "Paused at 0%");
    EXPECT_EQ(tavu::pausedText(1.7f), "Paused at 100%");
    EXPECT_EQ(tavu::percentOf(37, 100), 37);
    EXPECT_EQ(tavu::percentOf(5, 0), 0);
}

TEST(KitManagerTexts, PathsInsideHomeStartWithATilde)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    EXPECT_EQ(tavu::displayPath(home.getChildFile("Documents").getChildFile("Kits")), "~/Documents/Kits");
    EXPECT_EQ(tavu::displayPath(home), home.getFullPathName());
    const juce::File beside(home.getFullPathName() + "Else");
    EXPECT_EQ(tavu::displayPath(beside), beside.getFullPathName());
    EXPECT_EQ(tavu::displayPath(juce::File("/opt/kits")), "/opt/kits");
}

TEST(KitManagerTexts, MiddleEllipsisAndPathFitting)
{
    EXPECT_EQ(tavu::middleEllipsis("abcdefghij", 5), "abc...ij");
    EXPECT_EQ(tavu::middleEllipsis("abc/  def", 6), "abc...def");

    const juce::String path = "/home/somebody/Music/Drum Libraries/Halvek/Tavu Drums/Kits";
    EXPECT_EQ(tavu::fitPath(path, 10000.0f), path);
    const auto font = tavu::folderFont();
    for (const float width : {300.0f, 120.0f, 40.0f})
    {
        const auto fitted = tavu::fitPath(path, width);
        EXPECT_LE(font.getStringWidthFloat(fitted), width) << width;
        EXPECT_TRUE(fitted.contains("...")) << fitted;
        EXPECT_TRUE(path.startsWith(fitted.upToFirstOccurrenceOf("...", false, false))) << fitted;
        // The longest form that fits: one more character would not.
        const int kept = fitted.length() - 3;
        EXPECT_GT(font.getStringWidthFloat(tavu::middleEllipsis(path, kept + 1)), width) << fitted;
    }
    EXPECT_EQ(tavu::fitPath(path, 1.0f), "/...s");
}

TEST(KitManagerTexts, PathTooltipShortensAboveNinetyCharacters)
{
    const auto ninety = "/" + juce::String::repeatedString("a", 44) + juce::String::repeatedString("b", 45);
    ASSERT_EQ(ninety.length(), 90);
    EXPECT_EQ(tavu::pathTooltip(ninety), ninety);
    const auto longer = ninety + "c";
    const auto tip = tavu::pathTooltip(longer);
    EXPECT_EQ(tip, longer.substring(0, 44) + "..." + longer.substring(91 - 43));
    EXPECT_EQ(tip.length(), 44 + 3 + 43);
}

// The kit manager's figures are tabular: a size or a percentage takes the same room whatever its digits, when the
// screen measures it (to fit the folder text, to place the link, to size a status beside its progress bar) and when
// it draws it, right-aligned and centred lines included.
TEST(KitManagerTexts, FiguresTakeTheSameRoomWhateverTheirDigits)
{
    const auto font = proportionalFigures();
    ASSERT_LT(font.getStringWidthFloat("1") + 4.0f, font.getStringWidthFloat("8")) << "proportional figures";
    EXPECT_FLOAT_EQ(tavu::panelTextWidth("11 MB", font), tavu::panelTextWidth("88 MB", font));
    EXPECT_FLOAT_EQ(tavu::panelTextWidth("MB", font), font.getStringWidthFloat("MB")) << "letters keep their widths";

    const juce::Rectangle<float> area(20.0f, 0.0f, 260.0f, 30.0f);
    for (const int justification :
         {juce::Justification::centredLeft, juce::Justification::centred, juce::Justification::centredRight})
    {
        const auto ones = inkedColumns("11 MB", area, justification, false);
        const auto eights = inkedColumns("88 MB", area, justification, false);
        EXPECT_NEAR(ones.getEnd(), eights.getEnd(), 1) << justification;
        EXPECT_LE(eights.getEnd(), 281) << justification;
        EXPECT_GE(ones.getStart(), 19) << justification;
    }
    // Shortened with an ellipsis, a long line of figures stays in its area.
    const auto cut =
        inkedColumns("1111111111 MB", {20.0f, 0.0f, 90.0f, 30.0f}, juce::Justification::centredRight, true);
    EXPECT_GE(cut.getStart(), 19);
    EXPECT_LE(cut.getEnd(), 111);
}
