#include "product/TavuSplash.h"
#include "ui/MovieFixture.h"

#include "support/MessagePump.h"
#include "support/RealWindow.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tavu::test
{
namespace
{
using halvek::test::MovieBytes;

// The splash over a plain backdrop in a real window: the card plays the movie's frame and the status line stands
// under it.
TEST(TavuSplashWindow, TheCardShowsTheMoviesFrameAndTheStatusLineBelowIt)
{
    TAVU_NEED_WINDOW_SYSTEM();
    juce::MessageManager::getInstance();
    halvek::test::TempDir dir;
    const juce::File file(juce::String(dir.path().string()) + "/welcome.hmovie");
    const auto bytes = MovieBytes::of(2, 320, 180, 1).build();
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));

    struct Backdrop : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff3060a0)); }
    } backdrop;
    backdrop.setSize(800, 500);
    TavuSplash splash(TavuSplash::firstLoad, file);
    ASSERT_TRUE(splash.hasMovie());
    backdrop.addAndMakeVisible(splash);
    splash.setBounds(backdrop.getLocalBounds());
    splash.markShown();
    splash.movie().restart();

    halvek::test::RealWindow window(backdrop);
    ASSERT_TRUE(window.waitUntilDrawn());
    ASSERT_DOUBLE_EQ(window.displayScale(), 1.0);
    ASSERT_TRUE(halvek::test::pumpUntil(
        [&]
        {
            splash.step("Loading DorvGrande: 120 of ~900 MB", 0.4f);
            return splash.movie().shownFrame() == 0 && splash.movie().currentImage().isValid() &&
                   splash.shadow().isValid() && splash.state().statusVisibility >= 1.0f;
        },
        5000));
    // Held on frame 0 for the screenshot.
    splash.movie().stopTimer();
    ASSERT_TRUE(window.waitUntilDrawn());
    const auto shot = window.screenshot();
    ASSERT_TRUE(shot.isValid());

    const auto card = splash.card();
    ASSERT_EQ(card, juce::Rectangle<int>(112, 80, 576, 324));
    const auto frame = MovieBytes::colourOf(0);
    const auto middle = shot.getPixelAt(card.getCentreX(), card.getCentreY());
    EXPECT_NEAR(middle.getRed(), frame.getRed(), 4);
    EXPECT_NEAR(middle.getGreen(), frame.getGreen(), 4);
    EXPECT_NEAR(middle.getBlue(), frame.getBlue(), 4);

    // The veil darkens the backdrop outside the card.
    const auto veiled = shot.getPixelAt(20, 20);
    EXPECT_LT(veiled.getBlue(), 0xa0 / 2);
    EXPECT_GT(veiled.getBlue(), veiled.getRed());

    // Below the card: the bar, then the text, lighter than the veil around them.
    const int barY = card.getBottom() + 14;
    EXPECT_GT(shot.getPixelAt(card.getCentreX() - 90, barY).getBrightness(),
              shot.getPixelAt(card.getCentreX() - 90, barY - 6).getBrightness() + 0.1f);
    int ink = 0;
    for (int y = barY + 3; y < card.getBottom() + 38; ++y)
        for (int x = 250; x < 550; ++x)
            ink += shot.getPixelAt(x, y).getBrightness() > veiled.getBrightness() + 0.1f ? 1 : 0;
    EXPECT_GT(ink, 40);

    // The close cross at the card's top right.
    const auto close = splash.closeButton().getBounds();
    EXPECT_GT(shot.getPixelAt(close.getCentreX(), close.getCentreY()).getBrightness(), 0.7f);
}
} // namespace
} // namespace tavu::test
