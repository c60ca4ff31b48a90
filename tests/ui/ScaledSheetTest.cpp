/*
 * Checks how the frames of a vertical strip are scaled, dimmed, cached and drawn, by painting into
 * software images and reading pixels back. The sheets have known colours, so a pixel tells which
 * frame was drawn and how: a solid frame keeps its colour when scaled, a checkerboard turns grey
 * once averaged. Render and order counters separate work done inside draw() from work handed to
 * the background, whose results the tests await by pumping messages. Further tests call the
 * byte-budgeted cache and the resampling weights directly, and the last destroys sheets while jobs
 * may still be queued.
 */
#include "ui/ScaledSheet.h"

#include "platform/BackgroundPool.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvek
{
namespace
{
// Opaque and clearly different, so one pixel identifies its frame; solidSheet() starts over after
// the fourth.
const juce::Colour frameColours[] = {juce::Colour(0xffc86432), juce::Colour(0xff20a040), juce::Colour(0xff3050e0),
                                     juce::Colour(0xfff0f0f0)};

// A sheet of `count` solid frames of w x h, frame i in frameColours[i].
juce::Image solidSheet(int w, int h, int count)
{
    // Frames are stacked downwards, frame i starting at row i * h. The software type keeps the
    // pixels in memory whatever the platform's native image type is.
    juce::Image image(juce::Image::ARGB, w, h * count, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    for (int i = 0; i < count; ++i)
    {
        g.setColour(frameColours[i % 4]);
        g.fillRect(0, i * h, w, h);
    }
    return image;
}

// One frame of alternating black and white pixels: stretched it stays black or white, averaged it turns grey.
juce::Image checkerSheet(int size)
{
    juce::Image image(juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    // Each aligned 2 x 2 block holds two black and two white pixels, so halving the sheet averages
    // to 127.5, a mid grey that no source pixel has.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixelAt(x, y, (x + y) % 2 == 0 ? juce::Colours::black : juce::Colours::white);
    return image;
}

// The component the sheets draw for. Its ArtOffThread base supplies forceArtVisible(), with which
// a test chooses whether a large frame may be ordered from the background or has to be rendered
// inside draw().
struct Page : juce::Component, ArtOffThread
{
    Page() { setBounds(0, 0, 200, 200); }
};

juce::Image canvasOf(int w, int h)
{
    return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

class ScaledSheetTest : public ::testing::Test
{
protected:
    // Makes sure the message manager exists before a test body draws or pumps messages. page is
    // built earlier, since members are initialised before the constructor body.
    ScaledSheetTest() { juce::MessageManager::getInstance(); }
    Page page;
};

TEST_F(ScaledSheetTest, FramesOutsideTheSheetDrawItsFirstOrLastFrame)
{
    ScaledSheet sheet(solidSheet(10, 10, 4), 4);
    struct Case
    {
        int frame;
        int shown;
    };
    // Four frames have the indices 0 to 3, so -3 is clamped to 0 and 9 to 3.
    for (const auto c : {Case{-3, 0}, Case{0, 0}, Case{2, 2}, Case{3, 3}, Case{9, 3}})
    {
        SCOPED_TRACE(c.frame);
        auto canvas = canvasOf(20, 20);
        juce::Graphics g(canvas);
        sheet.draw(g, page, c.frame, {5, 5, 10, 10}, 1.0f, 0.0f);
        EXPECT_EQ(canvas.getPixelAt(10, 10), frameColours[c.shown]);
        // The frame covers 5 to 15 on both axes, so (2, 2) lies outside it and has to stay
        // transparent.
        EXPECT_EQ(canvas.getPixelAt(2, 2).getAlpha(), 0);
    }
}

TEST_F(ScaledSheetTest, DimmedFramesShowTheirLuminanceScaledDown)
{
    ScaledSheet sheet(solidSheet(10, 10, 1), 1);
    const auto colour = frameColours[0];
    for (const float dim : {0.45f, 1.0f, 0.2f})
    {
        SCOPED_TRACE(dim);
        auto canvas = canvasOf(10, 10);
        juce::Graphics g(canvas);
        sheet.draw(g, page, 0, {0, 0, 10, 10}, 1.0f, dim);
        // For (200, 100, 50) the luminance is 59.8 + 58.7 + 5.7 = 124.2. A dim of 0.45 leaves
        // 68.31, so grey 68; 0.2 gives 99; 1.0 gives black, still fully opaque.
        const auto grey = static_cast<juce::uint8>(std::lround(
            (0.299f * colour.getRed() + 0.587f * colour.getGreen() + 0.114f * colour.getBlue()) * (1.0f - dim)));
        EXPECT_EQ(canvas.getPixelAt(4, 4), juce::Colour(grey, grey, grey));
    }
}

TEST_F(ScaledSheetTest, EachFrameAndSizeRendersOnce)
{
    ScaledSheet sheet(solidSheet(40, 40, 2), 2);
    auto canvas = canvasOf(100, 100);
    juce::Graphics g(canvas);
    sheet.draw(g, page, 1, {0, 0, 30, 30}, 1.0f, 0.0f);
    sheet.draw(g, page, 1, {0, 0, 30, 30}, 1.0f, 0.0f);
    EXPECT_EQ(sheet.renderCount(), 1);

    // Switching between two sizes costs one more render, for 50 x 50. Neither size may push the
    // other out, or the count would grow with each round.
    for (int round = 0; round < 3; ++round)
    {
        sheet.draw(g, page, 1, {0, 0, 30, 30}, 1.0f, 0.0f);
        sheet.draw(g, page, 1, {0, 0, 50, 50}, 1.0f, 0.0f);
    }
    EXPECT_EQ(sheet.renderCount(), 2);

    // A second sheet over the same pixels finds the renditions in the process-wide cache.
    ScaledSheet twin(sheet.image(), 2);
    twin.draw(g, page, 1, {0, 0, 50, 50}, 1.0f, 0.0f);
    // The counter belongs to the sheet, so zero shows that the twin made nothing itself.
    EXPECT_EQ(twin.renderCount(), 0);
}

TEST_F(ScaledSheetTest, RenditionsLandOnWholePixelsAtFractionalPlaces)
{
    ScaledSheet sheet(solidSheet(8, 8, 1), 1);
    auto canvas = canvasOf(40, 40);
    juce::Graphics g(canvas);
    sheet.draw(g, page, 0, {10.5f, 10.0f, 16.0f, 16.0f}, 1.0f, 0.0f);
    // The edge columns are half covered; the inside is the frame's colour.
    EXPECT_EQ(canvas.getPixelAt(18, 18), frameColours[0]);
    // The frame spans 10.5 to 26.5 across, so columns 10 and 26 get half of its alpha and column 9
    // none. The vertical position is whole, so row 18 is covered fully.
    EXPECT_NEAR(canvas.getPixelAt(10, 18).getAlpha(), 128, 2);
    EXPECT_NEAR(canvas.getPixelAt(26, 18).getAlpha(), 128, 2);
    EXPECT_EQ(canvas.getPixelAt(9, 18).getAlpha(), 0);
}

TEST_F(ScaledSheetTest, LargeFramesFirstDrawStretchedThenExact)
{
    page.forceArtVisible(true);
    ScaledSheet sheet(checkerSheet(200), 1);
    auto first = canvasOf(100, 100);
    {
        juce::Graphics g(first);
        // The exact rendition is not ready in this paint, so draw() orders it and stretches the
        // source meanwhile. That is why the pixel checked below is still nearly black or white.
        sheet.draw(g, page, 0, {0, 0, 100, 100}, 1.0f, 0.0f);
    }
    EXPECT_EQ(sheet.orderCount(), 1);
    EXPECT_EQ(sheet.renderCount(), 0);
    const auto stretched = first.getPixelAt(50, 50);
    EXPECT_TRUE(stretched.getBrightness() < 0.1f || stretched.getBrightness() > 0.9f);

    // Each try paints a fresh canvas, so the grey of the averaged frame cannot be mixed with an
    // earlier stretched drawing.
    ASSERT_TRUE(test::pumpUntil(
        [&]
        {
            auto canvas = canvasOf(100, 100);
            juce::Graphics g(canvas);
            sheet.draw(g, page, 0, {0, 0, 100, 100}, 1.0f, 0.0f);
            return std::abs(static_cast<int>(canvas.getPixelAt(50, 50).getRed()) - 128) <= 2;
        }));
    // The exact frame came from the background job, not from a paint, and the repeated draws while
    // waiting placed no second order.
    EXPECT_EQ(sheet.renderCount(), 0);
    EXPECT_EQ(sheet.orderCount(), 1);
}

TEST_F(ScaledSheetTest, SmallFramesAndHiddenPagesRenderDuringPaint)
{
    struct Case
    {
        int size;
        bool visible;
    };
    // A 150-pixel frame is rendered at once even on a visible page. The 200-pixel size was ordered
    // in the test before, but on a hidden page it is rendered at once too.
    for (const auto c : {Case{150, true}, Case{200, false}})
    {
        SCOPED_TRACE(c.size);
        page.forceArtVisible(c.visible);
        ScaledSheet sheet(checkerSheet(c.size), 1);
        auto canvas = canvasOf(75, 75);
        juce::Graphics g(canvas);
        sheet.draw(g, page, 0, {0, 0, 75, 75}, 1.0f, 0.0f);
        EXPECT_EQ(sheet.renderCount(), 1);
        EXPECT_EQ(sheet.orderCount(), 0);
    }
}

TEST(FrameCacheTest, PastTheBudgetTheLeastRecentlyDrawnGoButNeverTheLast)
{
    FrameCache cache;
    const juce::Image sheet(juce::Image::ARGB, 1, 1, true, juce::SoftwareImageType());
    // 36 MiB each: three pass 96 MiB.
    const juce::Image big(juce::Image::ARGB, 3072, 3072, false, juce::SoftwareImageType());
    // Just the frame number varies between keys, so each number names one entry.
    const auto key = [&](int frame) { return FrameCache::Key{false, {}, frame, 1}; };
    cache.put(key(0), sheet, big);
    cache.put(key(1), sheet, big);
    ASSERT_TRUE(cache.find(key(0))); // frame 0 is now the most recent
    // The third image brings the total to 108 MiB, so the entry unused for longest goes: frame 1,
    // since the find above renewed frame 0.
    cache.put(key(2), sheet, big);
    EXPECT_TRUE(cache.find(key(0)));
    EXPECT_FALSE(cache.find(key(1)));
    EXPECT_TRUE(cache.find(key(2)));
    EXPECT_EQ(cache.totalBytes(), 2 * 3072LL * 3072 * 4);

    // One image alone exceeds 100 bytes, yet the newest entry stays. Evicting it too would leave
    // nothing to draw and force a render at each paint.
    FrameCache tiny(100);
    tiny.put(key(0), sheet, big);
    EXPECT_TRUE(tiny.find(key(0)));
    tiny.put(key(1), sheet, big);
    EXPECT_FALSE(tiny.find(key(0)));
    EXPECT_TRUE(tiny.find(key(1)));
    EXPECT_EQ(tiny.size(), 1u);
}

TEST(AreaWeightsTest, SpansCoverTheSourceAndFadeAtItsEdges)
{
    // Two outputs share four source pixels, two each, so output 1 covers sources 2 and 3 with a
    // weight of 0.5 apiece.
    const auto halving = areaWeights(4, 2, 0.0f, 2.0f);
    ASSERT_EQ(halving.size(), 2u);
    ASSERT_EQ(halving[1].size(), 2u);
    EXPECT_EQ(halving[1][0].first, 2);
    EXPECT_FLOAT_EQ(halving[1][0].second, 0.5f);

    // Shifted by half a pixel, the first output pixel covers half a span.
    const auto shifted = areaWeights(2, 3, 0.5f, 2.0f);
    // The weights add up to the covered share and are not stretched to 1, which matches the
    // half-transparent edge columns at fractional places.
    float first = 0;
    for (const auto& [j, w] : shifted[0])
        first += w;
    EXPECT_FLOAT_EQ(first, 0.5f);
}

// Sheets destroyed while their renditions are still being made: the jobs drop their results.
TEST(ScaledSheetConcurrency, DestroyingASheetMidRenderTouchesNoFreedMemory)
{
    juce::MessageManager::getInstance();
    Page page;
    page.forceArtVisible(true);
    for (int round = 0; round < 8; ++round)
    {
        auto sheet = std::make_unique<ScaledSheet>(checkerSheet(400), 1);
        auto canvas = canvasOf(300, 300);
        juce::Graphics g(canvas);
        for (int size = 100; size < 300; size += 25)
            sheet->draw(g, page, 0, {0, 0, static_cast<float>(size), static_cast<float>(size)}, 1.0f, 0.0f);
        // The loop drew eight sizes, 100 to 275, and the sheet goes right after, so jobs may
        // outlive it.
        sheet.reset();
    }
    // Waits for the pool to run empty, then pumps a little longer so that messages posted by the
    // finished jobs are still delivered within the test.
    EXPECT_TRUE(test::pumpUntil([] { return platform::backgroundPool().getNumJobs() == 0; }, 20000));
    test::pumpMessages(20);
}
} // namespace
} // namespace halvek
