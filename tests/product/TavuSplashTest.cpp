/*
 * Drives the welcome splash directly, without an editor, and checks its layout, dismissal, fades,
 * painting and shadow. Animation advances by hand through step(), so the fade tests count exact
 * steps instead of waiting. Button clicks, decoded frames and the blurred shadow arrive through
 * the message loop, and have to be pumped for before their results are checked. The expected
 * coordinates follow from the splash size and the movie's 16:9 shape.
 */
#include "product/TavuSplash.h"
#include "ui/MovieFixture.h"

#include "support/MessagePump.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tavu::test
{
namespace
{
using halvek::test::MovieBytes;
using Rect = juce::Rectangle<int>;

// A movie file written into a private folder.
struct MovieFile
{
    // The message manager is created here, so a MovieFile has to be built before the splash that
    // uses it. Declared first, it is also destroyed last, which keeps the folder in place for as
    // long as the splash lives. Inside the struct, dir must precede file, whose initialiser reads
    // its path.
    explicit MovieFile(const MovieBytes& movie)
    {
        juce::MessageManager::getInstance();
        file.replaceWithData(movie.build().getData(), movie.build().getSize());
    }
    halvek::test::TempDir dir;
    juce::File file{juce::String(dir.path().string()) + "/welcome.hmovie"};
};

// The card takes 72 % of the width: 0.72 * 800 = 576, and 576 * 9 / 16 = 324. It starts at x =
// (800 - 576) / 2 = 112 and y = (500 - 324) / 2 - 8 = 80, which puts its right edge at 688 and its
// bottom at 404. The button and box positions below are measured from those edges.
TEST(TavuSplash, An800By500SplashWithA16By9MovieCentresA576By324Card8PixelsAboveTheMiddle)
{
    MovieFile movie(MovieBytes::of(3, 64, 36));
    TavuSplash splash(TavuSplash::firstLoad, movie.file);
    ASSERT_TRUE(splash.hasMovie());
    splash.setSize(800, 500);
    EXPECT_EQ(splash.card(), Rect(112, 80, 576, 324));
    EXPECT_EQ(splash.card().getCentreY(), 242);
    EXPECT_EQ(splash.movie().getBounds(), splash.card());
    EXPECT_EQ(splash.closeButton().getBounds(), Rect(688 - 10 - 26, 90, 26, 26));
    EXPECT_EQ(splash.continueButton().getBounds().getCentre(), juce::Point<int>(400, 404 - 30));
    EXPECT_EQ(splash.dontShowBox().getBounds().getCentreY(), 404 + 9 + 24 + 14);
    EXPECT_TRUE(splash.closeButton().isVisible());
    EXPECT_FALSE(splash.continueButton().isVisible());
    EXPECT_EQ(splash.dontShowBox().getComponentID(), "dontShow");

    // Low: the card is 86 % of the height, narrowed to the movie's shape.
    splash.setSize(800, 300);
    EXPECT_EQ(splash.card().getHeight(), 258);
    // A width of 576 would need a height of 324, more than the 258 allowed, so the height rules:
    // 258 * 16 / 9 = 458.67, rounded to 459.
    EXPECT_EQ(splash.card().getWidth(), 459);
}

// Each bad file must leave a splash that still lays itself out. Without a movie shape the card
// falls back to 16:9: 0.72 * 1000 = 720 wide and 720 * 9 / 16 = 405 high.
TEST(TavuSplash, AMissingShortOrDamagedMovieHasNoFramesAndTheCardKeeps16By9)
{
    halvek::test::TempDir dir;
    const juce::File folder(juce::String(dir.path().string()));
    auto shortFile = folder.getChildFile("short.hmovie");
    shortFile.replaceWithText("HMV1");
    auto damaged = folder.getChildFile("damaged.hmovie");
    auto bytes = MovieBytes::of(2, 64, 36).build();
    // One changed byte at the start is the sole difference from a movie that loads, so the
    // rejection must come from the header check.
    bytes[0] = 'X';
    damaged.replaceWithData(bytes.getData(), bytes.getSize());
    juce::MessageManager::getInstance();
    for (const auto& file : {folder.getChildFile("missing.hmovie"), shortFile, damaged})
    {
        TavuSplash splash(TavuSplash::firstLoad, file);
        EXPECT_FALSE(splash.hasMovie()) << file.getFileName();
        splash.setSize(1000, 1000);
        EXPECT_EQ(splash.card().getWidth(), 720);
        EXPECT_EQ(splash.card().getHeight(), 405);
    }
}

TEST(TavuSplash, EscapeDismissesAndIsConsumedOtherKeysPassOn)
{
    MovieFile movie(MovieBytes::of(3, 64, 36));
    TavuSplash splash(TavuSplash::firstLoad, movie.file);
    splash.setSize(800, 500);
    // Started here so that the later isTimerRunning() check shows that the dismissal stopped it.
    splash.movie().restart();
    EXPECT_FALSE(splash.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    // Escape with a modifier is a different key press and has to reach the host like any other
    // key.
    EXPECT_FALSE(splash.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE(splash.isDismissed());
    EXPECT_TRUE(splash.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(splash.isDismissed());
    EXPECT_FALSE(splash.movie().isTimerRunning()) << "the movie stops on its frame";
    bool self = true, children = true;
    splash.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self) << "the editor gets the clicks while the splash fades";

    // Fifteen steps fade it out, then it closes once.
    int closes = 0;
    splash.onClose = [&] { ++closes; };
    // After 14 steps the button is still faintly visible and onClose has not run. The fifteenth
    // brings the alpha to exactly 0 and calls it.
    for (int i = 0; i < 14; ++i)
        splash.step({}, -1.0f);
    EXPECT_EQ(closes, 0);
    EXPECT_GT(splash.closeButton().getAlpha(), 0.0f);
    splash.step({}, -1.0f);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(splash.closeButton().getAlpha(), 0.0f);
}

TEST(TavuSplash, TheButtonsAndTheBoxActAndReadyFadesContinueIn)
{
    MovieFile movie(MovieBytes::of(3, 64, 36));
    TavuSplash splash(TavuSplash::firstLoad, movie.file);
    splash.setSize(800, 500);
    std::vector<bool> told;
    splash.onDontShow = [&](bool ticked) { told.push_back(ticked); };
    // triggerClick() posts a message and returns, so each click is pumped before the next. The
    // first ticks the box, the second clears it.
    splash.dontShowBox().triggerClick();
    halvek::test::pumpMessages(20);
    splash.dontShowBox().triggerClick();
    halvek::test::pumpMessages(20);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    splash.markShown();
    splash.setReady();
    // Both fades must have reached full opacity within these steps.
    for (int i = 0; i < 31; ++i)
        splash.step("Ready", 1.0f);
    EXPECT_TRUE(splash.continueButton().isVisible());
    EXPECT_FLOAT_EQ(splash.continueButton().getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ(splash.dontShowBox().getAlpha(), 1.0f);

    splash.continueButton().triggerClick();
    halvek::test::pumpMessages(20);
    EXPECT_TRUE(splash.isDismissed());
}

TEST(TavuSplash, PaintsTheVeilTheCardTheFrameAndTheStatusBelowTheCard)
{
    MovieFile movie(MovieBytes::of(3, 64, 36));
    TavuSplash splash(TavuSplash::firstLoad, movie.file);
    splash.setSize(800, 500);
    halvek::test::paintedImage(splash);
    // The frame is decoded, and the shadow blurred, in the background. Both are awaited before the
    // picture is taken, or its pixels could lack them.
    ASSERT_TRUE(halvek::test::pumpUntil([&] { return splash.movie().currentImage().isValid(); }, 5000));
    splash.markShown();
    for (int i = 0; i < 60; ++i)
        splash.step("Loading DorvGrande...", 0.5f);
    ASSERT_TRUE(halvek::test::pumpUntil([&] { return splash.shadow().isValid(); }, 5000));

    const auto shot = halvek::test::paintedImage(splash);
    // The point (10, 10) lies outside the card, which starts at (112, 80), so it shows the veil
    // alone.
    const auto veil = shot.getPixelAt(10, 10);
    EXPECT_NEAR(veil.getAlpha(), 0xcc, 2);
    const auto frame = shot.getPixelAt(400, 240);
    EXPECT_NEAR(frame.getRed(), MovieBytes::colourOf(0).getRed(), 4);
    EXPECT_NEAR(frame.getGreen(), MovieBytes::colourOf(0).getGreen(), 4);
    // The bar (0.36 of the card, centred) 14 pixels below the card, and the text under it.
    const int barY = 404 + 14;
    // The bar is 0.36 * 576, about 207 pixels wide, and runs from roughly x = 296 to 504. Progress
    // 0.5 fills it up to 400, so 310 is filled, 450 is bare track and 520 is past its end.
    EXPECT_GT(shot.getPixelAt(310, barY).getBrightness(), shot.getPixelAt(450, barY).getBrightness() + 0.05f)
        << "half filled";
    EXPECT_GT(shot.getPixelAt(450, barY).getBrightness(), shot.getPixelAt(520, barY).getBrightness())
        << "the track ends at 0.36 of the card";
    // Counts pixels clearly brighter than the veil in the strip under the bar, which accepts any
    // font rendering as long as some text is there.
    int ink = 0;
    for (int y = barY + 3; y < 404 + 38; ++y)
        for (int x = 300; x < 500; ++x)
            ink += shot.getPixelAt(x, y).getBrightness() > veil.getBrightness() + 0.08f ? 1 : 0;
    EXPECT_GT(ink, 20) << "the status text";
}

TEST(TavuSplash, AfterTwoQuickLayoutsOnlyTheLatestShadowIsKept)
{
    MovieFile movie(MovieBytes::of(1, 64, 36));
    TavuSplash splash(TavuSplash::firstLoad, movie.file);
    splash.setSize(800, 500);
    splash.setSize(1200, 700);
    // No message has been pumped since the two layouts, so neither result can have been delivered
    // yet.
    EXPECT_FALSE(splash.shadow().isValid());
    ASSERT_TRUE(halvek::test::pumpUntil([&] { return splash.shadow().isValid(); }, 5000));
    // The shadow is made at a quarter of the splash size: 1200 / 4 = 300 and 700 / 4 = 175. The
    // first layout would have given 200 by 125.
    EXPECT_EQ(splash.shadow().getWidth(), 300);
    EXPECT_EQ(splash.shadow().getHeight(), 175);
    // Extra time for a late result of the first layout, which would show as a changed width.
    halvek::test::pumpMessages(50);
    EXPECT_EQ(splash.shadow().getWidth(), 300);
    // The shadow is darkest under the card, transparent far from it.
    const auto s = splash.shadow();
    // Coordinates are in quarter scale: (150, 90) stands for (600, 360), under the middle of the
    // card, and (2, 2) for (8, 8), far outside it.
    EXPECT_GT(s.getPixelAt(150, 90).getAlpha(), 150);
    EXPECT_EQ(s.getPixelAt(2, 2).getAlpha(), 0);
}
} // namespace
} // namespace tavu::test
