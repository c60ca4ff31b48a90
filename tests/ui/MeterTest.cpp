/*
 * Checks a level meter by feeding it known levels and reading back its text, scale positions and
 * painted pixels, then checks how an arrow button reacts to the mouse and draws itself. A meter
 * test stores levels in two atomic taps, advances the follower, and queries the meter, which reads
 * the follower through levelSource. The meter's pixel tests paint over magenta, so areas the meter
 * leaves untouched stand out from its bar and ground colours. The button tests pass hand-made
 * mouse events straight to the component.
 */
#include "ui/Meter.h"

#include "platform/MeterBallistics.h"
#include "platform/WindowsKeys.h"
#include "ui/Button.h"
#include "ui/DrawingProbe.h"
#include "ui/LookAndFeel.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>

namespace halvek::test
{
namespace
{
using Mods = juce::ModifierKeys;

// A meter over a two-channel follower whose taps the test raises, drawn in plain colours (no kit look).
struct MeterTest : testing::Test
{
    MeterTest()
    {
        juce::MessageManager::getInstance();
        follower.attach({&taps[0], &taps[1]});
        meter.levelSource = &follower;
        meter.setColour(LookAndFeel::meterColourId, bar);
        meter.setColour(juce::Slider::backgroundColourId, ground);
    }

    // Stores the level in both taps before advancing, so that the follower can pick it up in the
    // same step. The clock moves on by 16.0 per call and keeps its value between calls, so later
    // steps continue from earlier ones.
    void play(float level)
    {
        taps[0].store(level);
        taps[1].store(level);
        follower.advance(now += 16.0, true);
    }

    std::array<std::atomic<float>, 2> taps{};
    drums::MeterBallistics follower;
    Meter meter;
    double now = 1000.0;
    const juce::Colour bar{0xff00ff00};
    const juce::Colour ground{0xff202020};
};

TEST_F(MeterTest, TheValueTextIsTheLargestHeldLevelInDecibels)
{
    struct Case
    {
        float level;
        const char* text;
    };
    for (const auto c : {Case{0.0f, "-inf"}, Case{1.0e-6f, "-inf"}, Case{0.5f, "-6.0 dB"}, Case{1.0f, "0.0 dB"}})
    {
        // Clearing first keeps the peak of the previous case out of this one. The second play
        // drops the live level to zero, so the text can only come from the held value: 0.5 is 20 *
        // log10(0.5) = -6.02, shown as "-6.0 dB", while 1.0e-6 is -120 dB and reads "-inf" like
        // silence.
        follower.clearHeld();
        play(c.level);
        play(0.0f);
        EXPECT_EQ(meter.valueText(), c.text) << c.level;
    }
    // The formatter receives the linear level and not decibels. The last case left 1.0 held, hence
    // "1.00".
    meter.valueFormatter = [](float level) { return juce::String(level, 2); };
    EXPECT_EQ(meter.valueText(), "1.00");

    meter.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                     0.0f, &meter, &meter, juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_EQ(follower.held[0], 0.0f) << "a click clears the held values";
    EXPECT_EQ(meter.valueText(), "0.00");
}

TEST_F(MeterTest, ScalePositionsFollowTheScaleKind)
{
    // A gain of 10^(-1.5), about 0.0316. Scale kind 1 is linear in decibels and puts it halfway
    // up, while kind 0 uses the gain itself as the position, so the same level sits near the
    // bottom.
    const float minus30 = std::pow(10.0f, -30.0f / 20.0f);
    meter.scaleKind = 1;
    EXPECT_NEAR(meter.positionOfDb(-30.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(meter.positionOfGain(minus30), 0.5f, 1e-5f);
    EXPECT_EQ(meter.positionOfGain(0.0f), 0.0f) << "silence sits at the bottom";
    EXPECT_EQ(meter.positionOfDb(12.0f), 1.0f);
    meter.scaleKind = 0;
    EXPECT_NEAR(meter.positionOfDb(-30.0f), 0.0316f, 1e-4f);
    EXPECT_NEAR(meter.positionOfGain(minus30), 0.0316f, 1e-4f);
    // With top and bottom equal there is no span to divide by. -3 dB lies above both, yet the
    // expected position is 0 and not 1.
    meter.bottomDb = meter.topDb = -6.0f;
    meter.scaleKind = 1;
    EXPECT_EQ(meter.positionOfDb(-3.0f), 0.0f) << "an empty span sits everything at the bottom";
}

TEST_F(MeterTest, BarsShareTheWidthAndAnEightPixelMeterHasNoRoomForThem)
{
    play(1.0f);
    meter.setSize(26, 60);
    auto image = paintComponent(meter, juce::Colours::magenta);
    // Inner 22 x 56, a 14-pixel strip at the bottom, two channels of 11 pixels, each bar 9 wide after its inset.
    EXPECT_EQ(countNear(image, bar), 2 * 9 * (56 - 14 - 2) - 2 * 9) << "full bars less the peak line";
    EXPECT_TRUE(near(image.getPixelAt(3 + 4, 40), bar, 0));
    EXPECT_TRUE(near(image.getPixelAt(2 + 11, 40), juce::Colours::magenta, 0)) << "the gap between the channels";

    // The inner width is now 8 - 4 = 4, so a channel gets 2 pixels and its inset uses up both.
    // Neither the bar nor its ground may appear.
    meter.setSize(8, 60);
    image = paintComponent(meter, juce::Colours::magenta);
    EXPECT_EQ(countNear(image, bar), 0) << "two channels of 2 pixels leave no bar";
    EXPECT_EQ(countNear(image, ground), 0);

    meter.setSize(26, 60);
    meter.channelLimit = -1;
    EXPECT_EQ(countNear(paintComponent(meter, juce::Colours::magenta), bar), 0) << "a negative limit draws nothing";
}

TEST_F(MeterTest, AHalfLevelFillsHalfALinearBar)
{
    // No scaleKind is set here, so the test relies on the default being linear. The lit part
    // starts at y 43 - 20 = 23, and the probes at 25 and 20 stay clear of that edge.
    play(0.5f);
    meter.setSize(26, 60);
    const auto image = paintComponent(meter, juce::Colours::magenta);
    // The bar runs from y 3 to 43 (40 pixels): the lower 20 are lit.
    EXPECT_TRUE(near(image.getPixelAt(7, 41), bar, 0));
    EXPECT_TRUE(near(image.getPixelAt(7, 25), bar, 0));
    EXPECT_TRUE(near(image.getPixelAt(7, 20), ground, 0));
}

TEST(HalvekButton, CtrlClickWithAWindowsKeyNeitherPressesNorClicks)
{
    juce::MessageManager::getInstance();
    DirectionButton button;
    button.setSize(20, 20);
    button.setVisible(true);
    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };
    const auto event = [&button](Mods mods)
    {
        const juce::Point<float> at(5.0f, 5.0f);
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                mods.withFlags(Mods::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &button,
                                &button, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
    };
    struct Case
    {
        bool windowsKey;
        Mods mods;
        int clicks;
    };
    for (const auto c :
         {Case{true, Mods(Mods::ctrlModifier), 0}, Case{false, Mods(Mods::ctrlModifier), 1}, Case{true, Mods(), 1}})
    {
        clicks = 0;
        // The reader is replaced for one press and release and put back before the next case, so a
        // simulated key cannot leak into other tests. Ctrl or the Windows key alone still clicks;
        // the two together must leave the button up and the count at 0.
        const auto old = platform::setWindowsKeyReader([held = c.windowsKey] { return held; });
        button.mouseDown(event(c.mods));
        EXPECT_EQ(button.isDown(), c.clicks == 1) << c.windowsKey;
        button.mouseUp(event(c.mods));
        platform::setWindowsKeyReader(old);
        EXPECT_EQ(clicks, c.clicks) << c.windowsKey << " " << c.mods.isCtrlDown();
    }
}

// The brightest pixel around a point.
float brightestAround(const juce::Image& image, juce::Point<int> p)
{
    // Taking the maximum of a 3 by 3 block tolerates smoothed edges and a tip that lands one pixel
    // off.
    float most = 0.0f;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            most = std::max(most, image.getPixelAt(p.x + dx, p.y + dy).getBrightness());
    return most;
}

TEST(HalvekButton, TheArrowPointsItsWayAndGreysWhenDisabled)
{
    juce::MessageManager::getInstance();
    DirectionButton button;
    button.setSize(26, 26);
    struct Case
    {
        int direction;
        // Both points are needed to tell directions apart: {13, 10} is the tip of the up arrow and
        // the open side of the down arrow, so it must be bright in one case and dark in the other.
        juce::Point<int> tip, open;
    };
    // The chevron's tip and the middle of its open side.
    for (const auto c :
         {Case{DirectionButton::up, {13, 10}, {13, 16}}, Case{DirectionButton::down, {13, 15}, {13, 10}},
          Case{DirectionButton::left, {8, 13}, {17, 13}}, Case{DirectionButton::right, {18, 13}, {9, 13}}})
    {
        button.setDirection(c.direction);
        const auto image = paintComponent(button, juce::Colours::black);
        EXPECT_GT(brightestAround(image, c.tip), 0.8f) << c.direction;
        EXPECT_LT(brightestAround(image, c.open), 0.1f) << c.direction;
    }
    button.setDirection(DirectionButton::up);
    button.setEnabled(false);
    EXPECT_LT(brightestAround(paintComponent(button, juce::Colours::black), {13, 10}), 0.4f);
}
} // namespace
} // namespace halvek::test
