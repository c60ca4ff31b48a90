#include "ContentFixture.h"
#include "content/KitPictures.h"
#include "content/TavuContentPanel.h"
#include "support/RealWindow.h"
#include "support/ScriptedChooser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tavu::test
{
namespace
{
using Rect = juce::Rectangle<int>;

bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

int countNear(const juce::Image& image, Rect area, juce::Colour colour, int tolerance)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += near(image.getPixelAt(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

// The kit manager in full screen, as the screen shows it in a real window: both kits offered, none installed.
TEST(TavuContentPanelWindow, FullScreenShowsTheTilesWithTheirPicturesAndTitlesAndThePillWithItsText)
{
    TAVU_NEED_WINDOW_SYSTEM();
    juce::MessageManager::getInstance();
    FakeContentHost host;
    host.defaultFolder = juce::File("/kits/Default");
    host.queue.folder = host.defaultFolder;
    host.queue.offer("DorvGrande", 24, "1.0", 1203 * 1024 * 1024);
    host.queue.offer("DorvGroove", 24, "1.0", 900 * 1024 * 1024);
    KitManagerModel::Services s;
    s.canWrite = [](const juce::File&) { return true; };
    s.reveal = [](const juce::File&) {};
    s.chooser = std::make_unique<halvek::test::ScriptedChooser>();
    TavuContentPanel panel(host, std::move(s));
    panel.setSize(1000, 700);
    for (int i = 0; i < 500 && kitPictures() == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(kitPictures(), nullptr);
    panel.setVisible(panel.update());
    ASSERT_EQ(panel.mode(), KitManagerModel::fullScreenMode);

    halvek::test::RealWindow window(panel);
    ASSERT_TRUE(window.waitUntilDrawn());
    ASSERT_DOUBLE_EQ(window.displayScale(), 1.0);
    const auto shot = window.screenshot();
    ASSERT_TRUE(shot.isValid());

    const juce::Colour white(0xfff3f5f6), gold(0xffc9a04a), pictureRing(0xffe2a93b);
    for (int t = 0; t < 2; ++t)
    {
        const auto tile = panel.tile(t).getBounds();
        // The kit's picture fills the top of the tile: its gold ring and its own colours, not the tile's fill.
        const Rect picture(tile.getX() + 2, tile.getY() + 2, 402, 164);
        EXPECT_GT(countNear(shot, picture, pictureRing, 40), 200) << t;
        EXPECT_LT(countNear(shot, picture, juce::Colour(0xff1f2023), 2), 402 * 164 / 4) << t;
        // The title in white beside the tick box, and the box itself in gold.
        EXPECT_GT(countNear(shot, Rect(tile.getX() + 42, tile.getY() + 166, 362, 48), white, 40), 80) << t;
        EXPECT_TRUE(near(shot.getPixelAt(tile.getX() + 17, tile.getY() + 184), gold, 12)) << t;
    }
    // "Download selected" in the pill, with its icon in gold.
    const auto pill = panel.mainPill().getBounds();
    EXPECT_GT(countNear(shot, pill.reduced(10), white, 40), 80);
    EXPECT_GT(countNear(shot, pill.reduced(4), gold, 30), 20);
    // The heading.
    EXPECT_GT(countNear(shot, Rect(84, 102, 832, 44), white, 40), 300);
}
} // namespace
} // namespace tavu::test
