#include "ui/WidgetPanel.h"
#include "ui/DrawingProbe.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
using R = Theme::Role;

class WidgetPanelTest : public ::testing::Test
{
protected:
    WidgetPanelTest() { juce::MessageManager::getInstance(); }
};

TEST_F(WidgetPanelTest, PaintedHeadlesslyAtScalesOneAndTwo)
{
    for (const float scale : {1.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        test::WidgetPanel panel(scale);
        const auto image = test::paintComponent(panel, juce::Colours::magenta);
        const auto& theme = panel.look.theme;

        // The background is palette entry 0, in the corners and between the widgets.
        const auto background = theme.colour(R::windowBackground);
        ASSERT_EQ(background, juce::Colour(0xff141415));
        for (const auto p : {juce::Point<int>(1, 1), juce::Point<int>(image.getWidth() - 2, image.getHeight() - 2),
                             juce::Point<int>(juce::roundToInt(120 * scale), juce::roundToInt(95 * scale))})
            EXPECT_EQ(image.getPixelAt(p.x, p.y), background);

        // The knob's value arc is the accent.
        EXPECT_TRUE(test::near(test::at(image, panel.knobArcPoint()), theme.colour(R::accent)));

        // The meter's segments in the zone colours.
        const auto zones = panel.meterZonePoints();
        EXPECT_EQ(test::at(image, zones[0]), theme.colour(R::meterLevel));
        EXPECT_EQ(test::at(image, zones[1]), theme.colour(R::zoneWarning));
        EXPECT_EQ(test::at(image, zones[2]), theme.colour(R::zoneHot));

        // The label's text area holds text: pixels other than the background, close to the text colour.
        const auto labelArea = image.getClippedImage(panel.label.getBounds());
        const int pixels = labelArea.getWidth() * labelArea.getHeight();
        EXPECT_LT(test::countNear(labelArea, background, 0), pixels);
        EXPECT_GT(test::countNear(labelArea, theme.colour(R::text), 24), 10 * scale * scale);

        // The disabled button is fainter than the enabled one over the same background.
        const auto playFill = test::at(image, panel.play.getBounds().toFloat().getTopLeft() +
                                                  juce::Point<float>(4 * scale, (float)panel.play.getHeight() / 2.0f));
        const auto offFill = test::at(image, panel.off.getBounds().toFloat().getTopLeft() +
                                                 juce::Point<float>(4 * scale, (float)panel.off.getHeight() / 2.0f));
        EXPECT_TRUE(test::near(playFill, theme.colour(R::surface), 2));
        EXPECT_TRUE(test::near(offFill, background.interpolatedWith(theme.colour(R::surface), 0.4f), 2));
        // Nothing was left unpainted.
        EXPECT_EQ(test::countNear(image, juce::Colours::magenta, 0), 0);
    }
}

TEST_F(WidgetPanelTest, EveryWidgetIsTwiceAsLargeAtScaleTwo)
{
    test::WidgetPanel one(1.0f), two(2.0f);
    EXPECT_EQ(two.getBounds(), one.getBounds() * 2);
    const auto a = one.widgets(), b = two.widgets();
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(b[i]->getBounds(), a[i]->getBounds() * 2) << a[i]->getName();
    EXPECT_FLOAT_EQ(two.look.getTextButtonFont(two.play, 0).getHeight(),
                    2.0f * one.look.getTextButtonFont(one.play, 0).getHeight());
}
} // namespace
} // namespace halvek
