/*
 * Checks the sheet-drawn button, slider, picture, meter and drop zone directly, without a skin, a
 * kit or a window. A test sets a widget's state or value, then reads the frame it picks or paints
 * it into an image and compares pixels with the known colours of a generated sheet. Mouse input is
 * imitated by calling the handlers with events built by hand.
 */
#include "skin/SkinWidgets.h"
#include "skin/SheetButton.h"
#include "skin/SheetSlider.h"
#include "skin/SpriteFixture.h"

#include <gtest/gtest.h>

namespace halvek::drums::skin
{
namespace
{
// Stacks the frames vertically, each in its own test colour. The count is used twice, to draw the
// sheet and to cut it up again, and the two must agree.
std::shared_ptr<ScaledSheet> sheetOf(int frames, int w = 10, int h = 10)
{
    return std::make_shared<ScaledSheet>(test::spriteSheet(w, h, frames, false), frames);
}

// Needs bounds set beforehand, as the image takes the component's size. It starts fully
// transparent, so alpha 0 in a result means that nothing was drawn there.
juce::Image painted(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    component.paintEntireComponent(g, true);
    return image;
}

struct WidgetsTest : testing::Test
{
    WidgetsTest() { juce::MessageManager::getInstance(); }
};

TEST_F(WidgetsTest, SheetButtonsPickTheirFrameFromStateAndMouse)
{
    // Fewer than six frames know no mouse: on shows frame 1 and off frame 0, hovered or pressed.
    SheetButton two(sheetOf(2), 2);
    two.setBounds(0, 0, 10, 10);
    for (const bool on : {false, true})
        for (const auto state : {juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown})
        {
            two.setToggleState(on, juce::dontSendNotification);
            two.setState(state);
            EXPECT_EQ(two.frameIndex(), on ? 1 : 0) << on << " " << state;
            EXPECT_EQ(painted(two).getPixelAt(5, 5), test::frameColour(on ? 1 : 0)) << on << " " << state;
        }

    // With a single frame the "on" state has no picture of its own and stays at frame 0.
    SheetButton one(sheetOf(1), 1);
    one.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(one.frameIndex(), 0);

    // The results fit pairs of off and on for normal, hovered and pressed: pressed and on is 2 * 2
    // + 1 = 5, hovered and on is 2 * 1 + 1 = 3.
    SheetButton six(sheetOf(6), 6);
    six.setToggleState(true, juce::dontSendNotification);
    six.setState(juce::Button::buttonDown);
    EXPECT_EQ(six.frameIndex(), 5);
    six.setState(juce::Button::buttonOver);
    EXPECT_EQ(six.frameIndex(), 3);
    six.setToggleState(false, juce::dontSendNotification);
    six.setState(juce::Button::buttonNormal);
    EXPECT_EQ(six.frameIndex(), 0);
}

TEST_F(WidgetsTest, ADecibelTaperPutsUnityWhereItsUnitySays)
{
    SheetSlider fader(juce::Slider::LinearVertical, sheetOf(5), 5);
    fader.setRange(-60.0, 12.0, 0.0);
    fader.power = 1.0;
    fader.unity = 0.75;
    fader.floor = 0.0;
    EXPECT_NEAR(fader.proportionOfLengthToValue(0.75), 0.0, 1e-9);
    // The bottom of the travel gives the range's minimum exactly, not minus infinity as a pure
    // decibel law would.
    EXPECT_DOUBLE_EQ(fader.proportionOfLengthToValue(0.0), -60.0);
    EXPECT_NEAR(fader.valueToProportionOfLength(0.0), 0.75, 1e-9);
    EXPECT_DOUBLE_EQ(fader.framePosition(-60.0), 0.0);
    fader.setValue(0.0, juce::dontSendNotification);
    // Five frames have four steps: 0.75 * 4 = 3. Reversed, it counts from the other end, 4 - 3 =
    // 1.
    EXPECT_EQ(fader.frameIndex(), 3);
    fader.reversedFrames = true;
    EXPECT_EQ(fader.frameIndex(), 1);

    SheetSlider skewed(juce::Slider::LinearVertical, sheetOf(5), 5);
    skewed.setRange(0.0, 100.0, 0.0);
    skewed.skew = 2.0;
    // The skew is an exponent on the way to a position, (50 / 100)^2 = 0.25, and its root on the
    // way back.
    EXPECT_NEAR(skewed.framePosition(50.0), 0.25, 1e-9);
    EXPECT_NEAR(skewed.proportionOfLengthToValue(0.25), 50.0, 1e-9);
}

TEST_F(WidgetsTest, PicturesBlendAndMetersDrawTheirBars)
{
    SheetPicture picture(sheetOf(3));
    picture.setBounds(0, 0, 10, 10);
    picture.setBlend(0, 2, 0.25f);
    const auto blended = painted(picture).getPixelAt(5, 5);
    const auto expected = test::frameColour(0).interpolatedWith(test::frameColour(2), 0.25f);
    // Blending rounds in 8-bit channels, so a difference of up to 2 is accepted.
    EXPECT_NEAR(blended.getRed(), expected.getRed(), 2);
    EXPECT_NEAR(blended.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR(blended.getBlue(), expected.getBlue(), 2);
    // Choosing a frame also ends the blend, so the colour is exact again.
    picture.setFrame(1);
    EXPECT_EQ(painted(picture).getPixelAt(5, 5), test::frameColour(1));

    BarMeter meter(juce::Colours::white);
    meter.setBounds(0, 0, 11, 20);
    meter.level = 10;
    meter.secondLevel = 10;
    const auto bars = painted(meter);
    // Two bars of 4 pixels, x 0 to 3 and 7 to 10, leave a gap of 3. Levels are pixel heights from
    // the bottom: 10 of 20 fills y 10 to 19, so y 15 is lit and y 5 is not.
    for (int x = 0; x < 11; ++x)
        EXPECT_EQ(bars.getPixelAt(x, 15).getAlpha() > 0, x < 4 || x >= 7) << x;
    EXPECT_EQ(bars.getPixelAt(0, 5).getAlpha(), 0) << "above the level";
}

TEST_F(WidgetsTest, ADropZoneDrawsEachColumnFromItsLargestPeak)
{
    DropZone zone(nullptr, nullptr, juce::Colours::white, juce::Colours::red, {}, juce::Font(10.0f),
                  juce::Colours::white);
    zone.setBounds(0, 0, 100, 40);
    zone.peaks.assign(1000, 0.01f);
    // Ten peaks fall on each column, and the large one sits at a different place in each group,
    // for example at index 988 for column 98. Drawing from one fixed sample per column would miss
    // most of them.
    for (int column = 0; column < 100; ++column)
        zone.peaks[static_cast<std::size_t>(column * 10 + column % 10)] = column % 2 == 0 ? 1.0f : 0.5f;
    const auto image = painted(zone);
    // Full columns reach 0.45 of the height above and below the middle, half ones half as far.
    EXPECT_GT(image.getPixelAt(0, 3).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(1, 3).getAlpha(), 0);
    EXPECT_GT(image.getPixelAt(1, 12).getAlpha(), 0);
    EXPECT_GT(image.getPixelAt(98, 3).getAlpha(), 0);

    // Accepts exactly one file, and the case of its extension doesn't matter.
    EXPECT_TRUE(zone.isInterestedInFileDrag({"/a/kick.WAV"}));
    EXPECT_FALSE(zone.isInterestedInFileDrag({"/a/kick.wav", "/a/snare.wav"}));
    EXPECT_FALSE(zone.isInterestedInFileDrag({"/a/kick.aif"}));
}
} // namespace
} // namespace halvek::drums::skin

namespace halvek::drums::skin
{
namespace
{
// A right-button press on a slider goes to the page (which shows the automation menu there) and its drag and
// release move nothing; a left drag along the same path moves the slider.
TEST_F(WidgetsTest, ARightButtonPressOnASliderGoesToThePageAndItsDragMovesNothing)
{
    // Counts the presses that reach the parent and keeps which button the last one used.
    struct Page : juce::Component
    {
        void mouseDown(const juce::MouseEvent& e) override
        {
            ++presses;
            right = e.mods.isRightButtonDown();
        }
        int presses = 0;
        bool right = false;
    } page;
    page.setBounds(0, 0, 100, 200);
    SheetSlider slider(juce::Slider::LinearVertical, sheetOf(2, 20, 120), 2);
    slider.setRange(0.0, 1.0, 0.0);
    slider.setValue(0.5, juce::dontSendNotification);
    slider.setBounds(10, 10, 20, 120);
    page.addAndMakeVisible(slider);

    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto press = [&](juce::ModifierKeys button)
    {
        // Positions are relative to the slider. The press point stays at y 60 for the whole
        // gesture, as a real drag would report it.
        const auto at = [&](float y, juce::ModifierKeys mods, bool dragged)
        {
            return juce::MouseEvent(source, {10.0f, y}, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now,
                                    {10.0f, 60.0f}, now, 1, dragged);
        };
        slider.mouseDown(at(60.0f, button, false));
        // A smaller y is higher up, which raises the value of a vertical slider.
        for (const float y : {50.0f, 30.0f, 10.0f, 0.0f})
            slider.mouseDrag(at(y, button, true));
        slider.mouseUp(at(0.0f, {}, true));
    };

    press(juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(page.presses, 1);
    EXPECT_TRUE(page.right);
    EXPECT_EQ(slider.getValue(), 0.5);

    press(juce::ModifierKeys::leftButtonModifier);
    // The count is still 1, so the left press stayed with the slider.
    EXPECT_EQ(page.presses, 1);
    EXPECT_GT(slider.getValue(), 0.5) << "the same drag with the left button moves it";
}
} // namespace
} // namespace halvek::drums::skin
