#include "ui/ColourMath.h"

#include <gtest/gtest.h>

namespace halvek::detail
{
namespace
{
const Rgb black{0, 0, 0}, white{255, 255, 255};

TEST(ColourMath, LuminanceAndContrastFollowTheSrgbFormulas)
{
    EXPECT_FLOAT_EQ(relativeLuminance(0, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(relativeLuminance(255, 255, 255), 1.0f);
    EXPECT_NEAR(relativeLuminance(255, 0, 0), 0.2126f, 1e-6f);
    EXPECT_NEAR(relativeLuminance(10, 10, 10), (10.0f / 255.0f) / 12.92f, 1e-7f); // the linear segment
    EXPECT_NEAR(relativeLuminance(128, 128, 128), 0.2158605f, 1e-6f);
    EXPECT_FLOAT_EQ(contrastRatio(black, white), 21.0f);
    EXPECT_FLOAT_EQ(contrastRatio(0.3f, 0.1f), contrastRatio(0.1f, 0.3f));
    EXPECT_FLOAT_EQ(contrastRatio(white, white), 1.0f);
}

// mixColour (a, x, b) and mixColours (a, b, x) are one blend: both names, each with its own argument order.
TEST(ColourMath, MixColourAndMixColoursBlendTheSameWay)
{
    struct Case
    {
        juce::uint32 a, b;
        double x;
        juce::uint32 expected;
    };
    const Case cases[] = {
        {0xff000000, 0xff272729, 0.3, 0xff1b1b1d}, // 27.3 and 28.7 round to the nearest integer
        {0xffffffff, 0xff000000, 0.5, 0xff808080}, // 127.5 rounds up
        {0xff102030, 0xffa0b0c0, 1.0, 0xff102030}, // x = 1 gives a
        {0xff102030, 0xffa0b0c0, 0.0, 0xffa0b0c0}, // x = 0 gives b
        {0xffffffff, 0xff000000, 1.5, 0xffffffff}, // clamped at 255
        {0xff000000, 0xffffffff, 1.5, 0xff000000}, // clamped at 0
        {0xffc9a04a, 0xff1c1c1e, 0.43, 0xff665531},
    };
    for (const auto& c : cases)
    {
        const auto a = juce::Colour(c.a), b = juce::Colour(c.b);
        EXPECT_EQ(mixColour(a, c.x, b).getARGB(), c.expected) << std::hex << c.a << " " << c.b << " " << c.x;
        EXPECT_EQ(mixColours(Rgb::of(a), Rgb::of(b), c.x), Rgb::of(juce::Colour(c.expected)));
    }
    // The result is opaque whatever the inputs' alpha.
    EXPECT_TRUE(mixColour(juce::Colour(0x10ffffff), 0.5, juce::Colour(0x20000000)).isOpaque());
}

TEST(ColourMath, ReadableColourKeepsAColourOfContrastExactlyFourAndAHalf)
{
    const juce::Colour onEdge(69, 131, 1);
    ASSERT_EQ(contrastRatio(Rgb::of(onEdge), black), 4.5f);
    EXPECT_EQ(readableColour(onEdge, juce::Colours::black), onEdge);

    // Just below: black background contrasts more with white.
    const juce::Colour below(69, 130, 1);
    ASSERT_LT(contrastRatio(Rgb::of(below), black), 4.5f);
    EXPECT_EQ(readableColour(below, juce::Colours::black), juce::Colours::white);
    // On a light background the replacement is black.
    EXPECT_EQ(readableColour(juce::Colour(0xffeeeeee), juce::Colour(0xffffffff)), juce::Colours::black);
    // On mid grey black stands out a little more than white.
    EXPECT_EQ(readableColour(juce::Colour(0xff777777), juce::Colour(0xff777777)), juce::Colours::black);
}

TEST(ColourMath, SelectionColoursPickAReadablePair)
{
    struct Case
    {
        const char* what;
        Rgb surface, accent, text, background;
        Rgb expectedFill, expectedText;
    };
    const Rgb grey60{0x60, 0x60, 0x60}, grey90{0x90, 0x90, 0x90}, greyC0{0xc0, 0xc0, 0xc0};
    const Case cases[] = {
        {"an accent that passes against the text keeps both", black, white, black, black, white, black},
        {"else the first of surface, background, black and white that passes", black, white, white, grey90, white,
         black},
        {"else the accent blended towards the surface, from 50 %",
         black,
         {0xe0, 0xe0, 0xe0},
         white,
         black,
         mixColours({0xe0, 0xe0, 0xe0}, black, 0.5),
         white},
        {"nothing passes: the surface with the text", greyC0, grey60, grey90, greyC0, greyC0, grey90},
    };
    for (const auto& c : cases)
    {
        const auto [fill, text] = selectionColours(c.surface, c.accent, c.text, c.background);
        EXPECT_EQ(fill, c.expectedFill) << c.what;
        EXPECT_EQ(text, c.expectedText) << c.what;
    }
}

// The product's colours: gold passes against nothing together with its midpoint, so it is blended towards
// the dark surface in 1 % steps from 50 % until the light text passes on it.
TEST(ColourMath, SelectionColoursBlendInOnePercentSteps)
{
    const Rgb surface{0x1c, 0x1c, 0x1e}, gold{0xc9, 0xa0, 0x4a}, text{0xd2, 0xdc, 0xe1}, background{0x14, 0x14, 0x15};
    const auto passes = [&](Rgb fill)
    { return contrastRatio(fill, text) >= 4.6f && contrastRatio(mixColours(fill, surface, 0.5), text) >= 4.6f; };

    const auto [fill, onFill] = selectionColours(surface, gold, text, background);
    EXPECT_EQ(onFill, text);
    EXPECT_TRUE(passes(fill));
    int step = -1;
    for (int n = 50; n >= 1 && step < 0; --n)
        if (mixColours(gold, surface, n / 100.0) == fill)
            step = n;
    ASSERT_GT(step, 0) << "the highlight is a 1 % step of the blend";
    ASSERT_LT(step, 50) << "the first step must not pass for this palette";
    EXPECT_FALSE(passes(mixColours(gold, surface, (step + 1) / 100.0))) << "an earlier step passed already";
}
} // namespace
} // namespace halvek::detail
