/*
 * Plays generated movies on a clock the tests move by hand and checks which frame is shown, how it
 * is scaled and when playback ends. Player owns the movie's bytes, the clock value and the movie;
 * tick moves time and runs the timer callback, while shows pumps messages until the wanted frame
 * has arrived. A playback test restarts the movie, ticks, and waits for the frame before it looks
 * at the image. Because time stands still between ticks, a slow decoder does not change which
 * frame is due.
 */
#include "ui/FrameMovie.h"
#include "ui/MovieFixture.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>

namespace halvek::test
{
namespace
{
// The channels are widened to int before the subtraction, so 10 - 12 gives -2 and not a wrapped
// byte. Alpha is not compared.
bool near(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) <= 3 && std::abs(a.getGreen() - b.getGreen()) <= 3 &&
           std::abs(a.getBlue() - b.getBlue()) <= 3;
}

// A movie over its bytes, with the test's clock, sized and painted once so that it decodes at its size.
struct Player
{
    explicit Player(const MovieBytes& m, int w = 0, int h = 0) : bytes(m.build())
    {
        juce::MessageManager::getInstance();
        movie = std::make_unique<FrameMovie>(bytes.getData(), bytes.getSize());
        // The callback holds this, so a Player has to stay where it was built: after a move the
        // movie would still read the old object's clock.
        movie->clock = [this] { return now; };
        movie->setSize(w > 0 ? w : (int)m.width, h > 0 ? h : (int)m.height);
        paintedImage(*movie);
    }

    // Advances the clock and runs one timer tick.
    void tick(double ms)
    {
        now += ms;
        movie->timerCallback();
    }

    // False means the frame did not arrive in time. Callers assert on it before reading pixels,
    // since the current image could still be that of an earlier frame.
    bool shows(int frame)
    {
        return pumpUntil([&] { return movie->shownFrame() == frame; }, 5000);
    }

    // Declared before the movie and so destroyed after it: the movie is built from a pointer into
    // this block, and its clock reads now.
    juce::MemoryBlock bytes;
    double now = 1000.0;
    std::unique_ptr<FrameMovie> movie;
};

TEST(FrameMovie, HeadersThatAreNotPlayableStartNoDecoder)
{
    const auto good = MovieBytes::of(2, 8, 6);
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        int frames;
        bool decoder;
    };
    auto header = [](std::uint32_t count, std::uint32_t w, std::uint32_t h, const char* magic = "HMV1")
    {
        MovieBytes m;
        m.count = count;
        m.width = w;
        m.height = h;
        m.magic = magic;
        return m.build();
    };
    // The header takes 20 bytes, so this one is a single byte short.
    auto nineteen = header(0, 8, 6);
    nineteen.setSize(19);
    auto withRecords = good.build();
    // A count of 2^30: 20 + 4 x count only fits in 32 bits by wrapping round to 20.
    auto huge = withRecords;
    // The count is little-endian in bytes 4 to 7: 00 00 00 40 reads as 0x40000000.
    huge[4] = 0;
    huge[5] = 0;
    huge[6] = 0;
    huge[7] = 0x40;
    // Width 8 and height 6 fit in their lowest bytes, at 12 and 16, so clearing one byte makes the
    // whole value 0. The count stays readable, which is why these two cases expect 2 frames and
    // yet no decoder.
    auto noWidth = withRecords, noHeight = withRecords;
    noWidth[12] = 0;
    noHeight[16] = 0;
    auto tooMany = withRecords;
    tooMany[4] = static_cast<char>(200);

    const Case cases[] = {
        {"19 bytes", nineteen, 0, false},     {"another magic", header(1, 8, 6, "HMV2"), 0, false},
        {"width 0", noWidth, 2, false},       {"height 0", noHeight, 2, false},
        {"count 0x40000000", huge, 0, false}, {"more frames than the bytes can hold", tooMany, 0, false},
        {"two frames", withRecords, 2, true},
    };
    juce::MessageManager::getInstance();
    for (const auto& c : cases)
    {
        FrameMovie movie(c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ(movie.frameCount(), c.frames) << c.what;
        EXPECT_EQ(movie.hasDecoder(), c.decoder) << c.what;
    }
    FrameMovie none(nullptr, 0);
    EXPECT_FALSE(none.hasDecoder());
}

TEST(FrameMovie, ReadsTheRateAndCountsARateBelowOneAsOne)
{
    juce::MessageManager::getInstance();
    auto m = MovieBytes::of(1, 4, 4, 0);
    const auto bytes = m.build();
    FrameMovie movie(bytes.getData(), bytes.getSize());
    EXPECT_EQ(movie.framesPerSecond(), 1.0);
    EXPECT_EQ(movie.frameWidth(), 4);
    EXPECT_EQ(movie.frameHeight(), 4);
}

TEST(FrameMovie, PlaysEachFrameAtItsTimeAndFinishesAfterTheLast)
{
    Player p(MovieBytes::of(4, 16, 12));
    int finished = 0;
    p.movie->onFinished = [&] { ++finished; };
    p.movie->restart();
    ASSERT_TRUE(p.shows(0));
    EXPECT_TRUE(near(p.movie->currentImage().getPixelAt(3, 3), MovieBytes::colourOf(0)));

    // A frame lasts 100 ms here: 99 ms must leave the old one up, and the 1 ms that completes the
    // period brings the next.
    for (int frame = 1; frame < 4; ++frame)
    {
        p.tick(99.0);
        EXPECT_EQ(p.movie->shownFrame(), frame - 1) << "not before its time";
        p.tick(1.0);
        ASSERT_TRUE(p.shows(frame));
        EXPECT_TRUE(near(p.movie->currentImage().getPixelAt(3, 3), MovieBytes::colourOf(frame))) << frame;
    }
    // The last frame gets its full period too, so four frames end at 400 ms, not when frame 3
    // appears at 300.
    p.tick(99.0);
    EXPECT_EQ(finished, 0);
    p.tick(1.0);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(p.movie->isTimerRunning());
}

TEST(FrameMovie, ATruncatedLastFrameKeepsTheLastGoodImageAndTheMovieStillEndsOnTime)
{
    auto m = MovieBytes::of(3, 16, 12);
    m.truncateLast = 10;
    Player p(m);
    int finished = 0;
    p.movie->onFinished = [&] { ++finished; };
    p.movie->restart();
    ASSERT_TRUE(p.shows(0));
    p.tick(100.0);
    ASSERT_TRUE(p.shows(1));
    p.tick(100.0);
    // Frame 2 counts as shown although its data is cut, while the picture stays that of frame 1.
    ASSERT_TRUE(p.shows(2));
    EXPECT_TRUE(near(p.movie->currentImage().getPixelAt(3, 3), MovieBytes::colourOf(1)));
    p.tick(99.0);
    EXPECT_EQ(finished, 0);
    p.tick(1.0);
    EXPECT_EQ(finished, 1);
}

TEST(FrameMovie, AStalledClockAdvancesALoopingMovieByAtMostTwoFramePeriods)
{
    Player p(MovieBytes::of(10, 8, 8));
    p.movie->loop = true;
    p.movie->restart();
    p.tick(5000.0);
    EXPECT_LE(p.movie->elapsedMs(), 200.0);
    EXPECT_EQ(p.movie->loopCount(), 0);

    // Wrapping round at the end keeps the remainder and counts the loop.
    for (int i = 0; i < 5; ++i)
        p.tick(190.0);
    // Ten frames of 100 ms make 1000 ms. The stall left 200, and five ticks of 190, each below the
    // cap of 200, reach 1150: one loop with 150 over, which falls in frame 1.
    EXPECT_EQ(p.movie->loopCount(), 1);
    EXPECT_NEAR(p.movie->elapsedMs(), 150.0, 1e-6);
    ASSERT_TRUE(p.shows(1));
}

TEST(FrameMovie, ShowsExactlyTheFrameAskedForWhenItArrives)
{
    Player p(MovieBytes::of(8, 16, 12));
    // Frame 5 lies beyond the window of frame 0: nothing decoded is taken in its place.
    p.movie->showFrame(5);
    ASSERT_TRUE(p.shows(5));
    EXPECT_TRUE(near(p.movie->currentImage().getPixelAt(2, 2), MovieBytes::colourOf(5)));
    p.movie->showFrame(2);
    ASSERT_TRUE(p.shows(2));
    EXPECT_TRUE(near(p.movie->currentImage().getPixelAt(2, 2), MovieBytes::colourOf(2)));
}

TEST(FrameMovie, FramesAreScaledToTheComponentAndAfterAResizeOnlyNewSizesAreShown)
{
    Player p(MovieBytes::of(12, 64, 36), 32, 18);
    p.movie->showFrame(0);
    ASSERT_TRUE(p.shows(0));
    EXPECT_EQ(p.movie->currentImage().getBounds(), juce::Rectangle<int>(0, 0, 32, 18));

    p.movie->setSize(20, 20);
    // The paint after the resize lets the movie learn its new size, as in Player's constructor;
    // frames decoded ahead at 32 x 18 must not turn up below.
    paintedImage(*p.movie);
    for (int frame = 1; frame < 6; ++frame)
    {
        p.movie->showFrame(frame);
        ASSERT_TRUE(p.shows(frame));
        // Covering a square from 16:9 crops the sides: the whole image is the frame's colour.
        EXPECT_EQ(p.movie->currentImage().getBounds(), juce::Rectangle<int>(0, 0, 20, 20)) << frame;
        // Taken at the left edge, where a picture fitted inside the square instead of covering it
        // could leave a gap.
        EXPECT_TRUE(near(p.movie->currentImage().getPixelAt(0, 10), MovieBytes::colourOf(frame)));
    }

    // Drawn one image pixel per pixel, clipped to its rounded corners.
    p.movie->cornerRadius = 6.0f;
    // The centre of pixel (0, 0) lies about 7.8 from the corner circle's centre at (6, 6), beyond
    // the radius of 6, so it stays transparent.
    const auto shot = paintedImage(*p.movie);
    EXPECT_TRUE(near(shot.getPixelAt(10, 10), MovieBytes::colourOf(5)));
    EXPECT_EQ(shot.getPixelAt(0, 0).getAlpha(), 0);
}
} // namespace
} // namespace halvek::test
