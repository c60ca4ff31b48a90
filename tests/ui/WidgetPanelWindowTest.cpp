/*
 * Checks that a widget panel in a real top-level window gives the same picture as the same panel
 * painted into an image. The panel is painted first, then handed to the window and captured, so
 * both pictures come from the same widgets and theme. Named probe points are compared with theme
 * colours and with the painted image, then the two pictures are compared pixel by pixel.
 */
#include "support/RealWindow.h"
#include "ui/DrawingProbe.h"
#include "ui/WidgetPanel.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
using R = Theme::Role;

// The widget panel in a real top-level window: the screen shows what the headless paint drew.
TEST(WidgetPanelWindow, TheScreenShowsThePanelWhereTheHeadlessPaintPutIt)
{
    TAVU_NEED_WINDOW_SYSTEM();
    juce::MessageManager::getInstance();

    test::WidgetPanel panel(1.0f);
    const auto painted = test::paintComponent(panel, juce::Colours::magenta);

    test::RealWindow window(panel);
    ASSERT_TRUE(window.waitUntilDrawn()) << "the window never showed a stable picture";
    // The probe points are panel pixels at UI scale 1, so they fit the screenshot only when one
    // panel pixel is one screen pixel. At a display scale of 2 the test stops here.
    ASSERT_DOUBLE_EQ(window.displayScale(), 1.0);
    const auto shot = window.screenshot();
    ASSERT_TRUE(shot.isValid());
    ASSERT_EQ(shot.getBounds(), painted.getBounds());

    const auto& theme = panel.look.theme;
    struct Probe
    {
        const char* what;
        juce::Point<float> at;
        juce::Colour expected;
    };
    const auto zones = panel.meterZonePoints();
    const Probe probes[] = {
        {"background, top left", {1.0f, 1.0f}, theme.colour(R::windowBackground)},
        {"background, bottom right", {318.0f, 198.0f}, theme.colour(R::windowBackground)},
        {"background between the widgets", {120.0f, 95.0f}, theme.colour(R::windowBackground)},
        {"the knob's accent arc", panel.knobArcPoint(), theme.colour(R::accent)},
        {"meter level segment", zones[0], theme.colour(R::meterLevel)},
        {"meter warning segment", zones[1], theme.colour(R::zoneWarning)},
        {"meter hot segment", zones[2], theme.colour(R::zoneHot)},
    };
    for (const auto& p : probes)
    {
        EXPECT_TRUE(test::near(test::at(shot, p.at), p.expected, 2))
            << p.what << ": screen " << test::at(shot, p.at).toDisplayString(false) << ", expected "
            << p.expected.toDisplayString(false);
        EXPECT_TRUE(test::near(test::at(shot, p.at), test::at(painted, p.at), 2)) << p.what;
    }

    // Beyond the probes the whole window matches the headless paint, text and edges included.
    int differing = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            differing += test::near(shot.getPixelAt(x, y), painted.getPixelAt(x, y), 2) ? 0 : 1;
    // Half a percent of the pixels may differ: at 320 by 200 that is 320 of 64000.
    EXPECT_LE(differing, shot.getWidth() * shot.getHeight() / 200) << differing << " pixels differ";
}
} // namespace
} // namespace halvek
