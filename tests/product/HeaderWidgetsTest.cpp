/*
 * Checks the header's widgets mostly by painting them into an image and reading pixels, so the
 * expected rows and columns follow from the sizes each test sets. The fader tests share one
 * fixture and write levels, widths and the lamp flag straight into public fields instead of
 * feeding audio. The button and glyph tests build their own objects and also measure texts and
 * path bounds.
 */
#include "product/HeaderWidgets.h"

#include "ui/DrawingProbe.h"
#include "ui/TextFit.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace halvek::test
{
namespace
{
struct FaderTest : testing::Test
{
    FaderTest()
    {
        juce::MessageManager::getInstance();
        // A width of 102 leaves the meter 100 pixels, the factor in the width checks; a height of
        // 22 leaves 3 rows above and below the 16-row track.
        fader.setSize(102, 22);
    }

    // The green of one pixel of the first meter column.
    int greenAt(const juce::Image& image, int y) const { return image.getPixelAt(3, y).getGreen(); }

    tavu::MasterFader fader;
    std::array<std::atomic<float>, 2> taps{};
    drums::MeterBallistics follower;
};
} // namespace

TEST_F(FaderTest, TheTop24DbTakeTheRightHalfAndANarrowRangeMapsLinearly)
{
    struct Case
    {
        double min, max, value, proportion;
    };
    // On -60 to 12 the lower 48 dB share the left half: -36 is 24 of 48 up, so 0.25. The top 24 dB
    // share the right: 0 is 12 of 24 past the middle, so 0.5 + 0.25 = 0.75. The value 40 is held
    // at 1.
    const Case cases[] = {
        {-60.0, 12.0, -12.0, 0.5},  {-60.0, 12.0, -60.0, 0.0}, {-60.0, 12.0, 12.0, 1.0},
        {-60.0, 12.0, -36.0, 0.25}, {-60.0, 12.0, 0.0, 0.75},  {-60.0, 12.0, 40.0, 1.0},
        {-20.0, 0.0, -10.0, 0.5},   {-20.0, 0.0, -5.0, 0.75}, // 20 dB: linear
    };
    for (const auto& c : cases)
    {
        fader.setRange(c.min, c.max, 0.0);
        EXPECT_NEAR(fader.valueToProportionOfLength(c.value), c.proportion, 1e-9) << c.min << " " << c.value;
        // A value above the maximum has no way back: 40 maps to 1, but 1 maps to 12.
        if (c.value <= c.max)
        {
            EXPECT_NEAR(fader.proportionOfLengthToValue(c.proportion), c.value, 1e-9) << c.min << " " << c.value;
        }
    }
    fader.setRange(-60.0, 12.0, 0.0);
    EXPECT_EQ(fader.proportionOfLengthToValue(-1.0), -60.0);
    EXPECT_EQ(fader.proportionOfLengthToValue(2.0), 12.0);
}

TEST_F(FaderTest, MeterWidthsFollowTheLevelsAndAZeroLevelHasNone)
{
    EXPECT_EQ(fader.meterWidths(), (std::array<float, 2>{0.0f, 0.0f})) << "no follower";
    follower.bind({&taps[0], &taps[1]});
    fader.follower = &follower;
    follower.levels = {1.0f, 0.0f};
    const auto widths = fader.meterWidths();
    EXPECT_NEAR(widths[0], 0.75f * 100.0f, 1e-3f) << "0 dBFS sits at three quarters of a -60..12 range";
    EXPECT_EQ(widths[1], 0.0f);
    // Levels are linear gains: 10^(-12/20) is about 0.25, or -12 dB, which sits at the middle and
    // gives 50 of 100 pixels.
    follower.levels = {std::pow(10.0f, -12.0f / 20.0f), 1.0e-7f}; // the second is below -120 dB
    EXPECT_NEAR(fader.meterWidths()[0], 50.0f, 1e-2f);
    EXPECT_EQ(fader.meterWidths()[1], 0.0f);
}

TEST_F(FaderTest, OneChannelDrawsOneBar11HighAndTwoDrawHalvesWithAGap)
{
    fader.setValue(-60.0, juce::dontSendNotification);
    std::atomic<float> single{0.0f};
    follower.bind({&single});
    fader.follower = &follower;
    // Painting takes the bar lengths from here, while the number of bars follows the channels
    // bound. A width of 90 reaches well past column 3, which greenAt samples.
    fader.shownWidths = {90.0f, 0.0f};
    auto image = paintComponent(fader, juce::Colours::black);
    // The track is 16 high at y 3; the bars start 2 below its top.
    EXPECT_LT(greenAt(image, 4), 40);
    for (int y = 5; y < 16; ++y)
        EXPECT_GT(greenAt(image, y), 120) << y;
    EXPECT_LT(greenAt(image, 16), 40);

    follower.bind({&taps[0], &taps[1]});
    fader.shownWidths = {90.0f, 90.0f};
    image = paintComponent(fader, juce::Colours::black);
    // The first bar covers 5 to 10.5 and the gap 10.5 to 11.5, so rows 10 and 11 are half covered
    // and only the rows around them are fully lit.
    for (int y : {5, 6, 7, 8, 9, 12, 13, 14, 15})
        EXPECT_GT(greenAt(image, y), 120) << y;
    for (int y : {10, 11}) // 5.5 and 1: the gap shares these two rows with the bars' edges
        EXPECT_TRUE(greenAt(image, y) > 40 && greenAt(image, y) < 120) << y;

    fader.shownWidths = {0.0f, 0.0f};
    image = paintComponent(fader, juce::Colours::black);
    for (int y = 5; y < 16; ++y)
        EXPECT_LT(greenAt(image, y), 40) << "a level of 0 draws no bar";
}

TEST_F(FaderTest, TheClipLampLightsTheRightEnd)
{
    const juce::Colour lamp(tavu::headerColours::clip);
    // No pixel may come near the lamp's colour while it is off, so the match below can only come
    // from lampOn.
    EXPECT_EQ(countNear(paintComponent(fader, juce::Colours::black), lamp, 10), 0);
    fader.lampOn = true;
    const auto image = paintComponent(fader, juce::Colours::black);
    EXPECT_TRUE(near(image.getPixelAt(99, 11), lamp, 10));
}

TEST(HeaderButtons, KitButtonShowsTheAccentBarOnlyWhileSelectedAndTheBadgeDot)
{
    juce::MessageManager::getInstance();
    const juce::Colour accent(tavu::headerColours::accent);
    tavu::KitButton kit("DorvGrande");
    kit.setButtonText("Grande");
    kit.setSize(100, 36);
    EXPECT_FALSE(near(paintComponent(kit, juce::Colours::black).getPixelAt(50, 35), accent, 8));
    kit.selected = true;
    const auto image = paintComponent(kit, juce::Colours::black);
    // The bar takes the lowest two of the 36 rows, 34 and 35; row 33 must be free of it.
    EXPECT_TRUE(near(image.getPixelAt(50, 35), accent, 8));
    EXPECT_TRUE(near(image.getPixelAt(50, 34), accent, 8));
    EXPECT_FALSE(near(image.getPixelAt(50, 33), accent, 8));

    tavu::IconButton menu("Menu", tavu::menuGlyph());
    menu.setSize(44, 44);
    const juce::Colour badge(tavu::headerColours::clip);
    EXPECT_EQ(countNear(paintComponent(menu, juce::Colours::black), badge, 10), 0);
    menu.badge = true;
    EXPECT_GT(countNear(paintComponent(menu, juce::Colours::black), badge, 10), 20);
}

TEST(HeaderButtons, ThePresetButtonShortensItsTextInTheMiddle)
{
    juce::MessageManager::getInstance();
    tavu::PresetButton button("Preset");
    button.setSize(200, 36);
    button.shownText = "A Very Long Preset Name That Does Not Fit Into The Button At All";
    // The 140 is the button's width of 200 less 30 at each end.
    const auto shown = fitText(button.shownText, tavu::presetFont(), 140.0f);
    EXPECT_TRUE(shown.contains(ellipsis()));
    EXPECT_TRUE(shown.startsWith("A Very"));
    EXPECT_TRUE(shown.endsWith("At All"));
    const auto image = paintComponent(button, juce::Colours::black);
    // Text stays between the 30-pixel ends the step buttons cover.
    for (int y = 0; y < 36; ++y)
        for (int x : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25})
            EXPECT_FALSE(near(image.getPixelAt(x, y), juce::Colour(tavu::headerColours::light), 30)) << x << "," << y;
}

TEST(HeaderGlyphs, TheWordmarkTrackingMakesSize25AsWideAsSize23AndTheLogoHasItsProportions)
{
    const auto face = semiboldTypeface();
    const float at23 = trackedFont(face, 23.0f, 3.5f).getStringWidthFloat("TAVU DRUMS");
    const float at25 = trackedFont(face, 25.0f, tavu::wordmarkTracking()).getStringWidthFloat("TAVU DRUMS");
    EXPECT_NEAR(at25, at23, 0.5f);
    // Half of the 150.8 width is 75.4, so the two points tested below differ only in height: one
    // falls in a hole, the other on the filled shape.
    const auto mark = tavu::logoMark().getBounds();
    EXPECT_NEAR(mark.getWidth(), 150.8f, 0.5f);
    EXPECT_NEAR(mark.getHeight(), 275.0f, 0.5f);
    EXPECT_FALSE(tavu::logoMark().contains(75.4f, 90.0f)) << "an opening";
    EXPECT_TRUE(tavu::logoMark().contains(75.4f, 137.0f));
    EXPECT_EQ(tavu::menuGlyph().getBounds(), juce::Rectangle<float>(0.0f, 0.0f, 16.0f, 12.0f));
}
} // namespace halvek::test
