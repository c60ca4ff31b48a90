/*
 * Paints a footer bar into an image and checks its layout by looking for pixels of known colours,
 * then calls its mouse handler directly to check alert clicks. The tests set the footer's public
 * text and progress fields and paint again, with no window needed. The fixture gives the footer
 * its look and takes it away again before either is destroyed.
 */
#include "ui/FooterBar.h"

#include "ui/DrawingProbe.h"
#include "ui/LookAndFeel.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{
// Each kind of text has its own colour, which is how the tests tell them apart in the image. The
// filled part of the progress bar shares the detail's.
const juce::Colour detailColour(0xffdf9f60);
const juce::Colour statusColour(0xffd2dce1);
const juce::Colour alertColour(0xffe5534b);

struct FooterBarTest : testing::Test
{
    FooterBarTest()
    {
        juce::MessageManager::getInstance();
        footer.setLookAndFeel(&look);
        footer.setSize(1100, 22);
    }
    // JUCE requires that no component still uses a look when it is destroyed, so the footer lets
    // go of it first.
    ~FooterBarTest() override
    {
        footer.setLookAndFeel(nullptr);
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(regularTypeface());
    }

    // The columns holding pixels near a colour, as (first, last); (-1, -1) when none does.
    std::pair<int, int> inkColumns(juce::Colour colour)
    {
        // Magenta is far from the three text colours, so areas the footer leaves unpainted are not
        // mistaken for ink.
        const auto image = test::paintComponent(footer, juce::Colours::magenta);
        int first = -1, last = -1;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 1; y < image.getHeight(); ++y)
                if (test::near(image.getPixelAt(x, y), colour, 24))
                {
                    // The first hit in a column settles it: first keeps the leftmost such column
                    // while last moves on to the newest.
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
        return {first, last};
    }

    LookAndFeel look;
    FooterBar footer;
};

TEST_F(FooterBarTest, TheDetailTakesHalfTheTextAreaAtMost260AndTheStatusTheRest)
{
    const juce::String longText = "Hover text that runs on and on across the whole footer, far longer than half of it "
                                  "would ever hold, to see where it is cut short";
    footer.statusText = longText + " " + longText;
    const auto alone = inkColumns(statusColour);
    EXPECT_GT(alone.second, 1000) << "without a detail the status may use the whole width";

    // The text area runs from 8 to 1092, 1084 wide. Half of that is 542, so the limit of 260
    // applies and the detail begins at 1092 - 260 = 832.
    footer.detailText = "Loading Studio: 120 of ~482 MB";
    const auto status = inkColumns(statusColour);
    const auto detail = inkColumns(detailColour);
    EXPECT_GE(status.first, 8);
    EXPECT_LT(status.second, 1100 - 8 - 260) << "the status stops where the detail begins";
    EXPECT_GE(detail.first, 1100 - 8 - 260);
    EXPECT_LE(detail.second, 1092) << "right-aligned in the text area";
    EXPECT_GT(detail.second, 1080);
}

TEST_F(FooterBarTest, TheProgressBarSitsAtTheRightAndOverhangsANarrowDetail)
{
    footer.detailText = "Loading";
    footer.progress = 0.5f;
    auto image = test::paintComponent(footer, juce::Colours::magenta);
    // 80 x 6 at x = 8 + 1084 - 80, y = 8: the left half filled.
    EXPECT_TRUE(test::near(image.getPixelAt(1012 + 20, 11), detailColour, 2));
    EXPECT_TRUE(test::near(image.getPixelAt(1012 + 60, 11), juce::Colours::black, 2));
    // Above the bar the same column is not black, so the black just found belongs to the bar and
    // not to the background.
    EXPECT_FALSE(test::near(image.getPixelAt(1012 + 60, 4), juce::Colours::black, 2));

    // The text area is now 134 wide and the detail gets 67, less than the bar's 80. The bar covers
    // 69 to 148 and passes the text area's end at 142, which the sample at 145 confirms.
    footer.setSize(150, 22);
    image = test::paintComponent(footer, juce::Colours::magenta);
    // The status is 67 wide: the bar is centred on it at 8 + 134 - 67 - 6 = 69.
    EXPECT_TRUE(test::near(image.getPixelAt(72, 11), detailColour, 2));
    EXPECT_TRUE(test::near(image.getPixelAt(145, 11), juce::Colours::black, 2));
}

TEST_F(FooterBarTest, AnAlertReplacesTheStatusAndOnlyAClickOnItCounts)
{
    footer.statusText = "Master volume";
    footer.alertText = "Stopped because your computer couldn't keep up. Click to play again.";
    EXPECT_GE(inkColumns(alertColour).first, 8);
    // -1 means not one pixel of the status colour was found, although the status text is still
    // set.
    EXPECT_EQ(inkColumns(statusColour).first, -1);

    int clicks = 0;
    footer.onAlertClick = [&clicks](const juce::MouseEvent&) { ++clicks; };
    // Builds a button release at (20, 10), over the alert text; the flag says whether the mouse
    // was dragged since the press.
    const auto click = [this](bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {20.0f, 10.0f}, {}, 1.0f, 0.0f, 0.0f,
                                0.0f, 0.0f, &footer, &footer, now, {20.0f, 10.0f}, now, 1, dragged);
    };
    footer.mouseUp(click(false));
    footer.mouseUp(click(true));
    EXPECT_EQ(clicks, 1);
    // The callback stays installed, so only the empty alert text can hold back the next click.
    footer.alertText.clear();
    footer.mouseUp(click(false));
    EXPECT_EQ(clicks, 1) << "no alert, nothing to click";
}
} // namespace
} // namespace halvek::drums
