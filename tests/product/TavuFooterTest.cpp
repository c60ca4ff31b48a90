/*
 * Drives the footer with times passed in by hand, so its throttling and its light can be checked
 * without waiting. The fixture builds a processor and puts a footer on it; a test writes the
 * processor's atomics, calls refreshReadout with a time in milliseconds and reads back text, flags
 * or painted pixels. Times within a test go forward, because the footer measures from its previous
 * rebuild. The kit test builds its own pair, since the kit has to be loaded before the footer is
 * constructed.
 */
#include "product/TavuFooter.h"

#include "ui/ComponentProperties.h"
#include "ui/DrawingProbe.h"
#include "ui/EditorFixture.h"
#include "ui/TestHooks.h"

#include "support/MessagePump.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// A middle dot with a space on either side. It goes through fromUTF8 because a plain char literal
// given to juce::String must be ASCII.
const juce::String dot = juce::String::fromUTF8(" \xc2\xb7 ");

struct TavuFooterTest : testing::Test
{
    TavuFooterTest() { juce::MessageManager::getInstance(); }

    // Must stay the first member: renderer refers into it and footer is built on it, and members
    // are destroyed in reverse order.
    std::unique_ptr<EditorProcessor> processor = makeProcessor();
    drums::BlockRenderer& renderer = processor->blockRenderer();
    tavu::TavuFooter footer{*processor};

    // Whether the accent line along the bottom shows over the first third of the footer.
    bool progressLineShows()
    {
        // The pixel is in the bottom row, a third of the way across. With a progress of 0.5 and a
        // width of 900 the line should reach x 450, so the sample at x 300 lies well inside it.
        const auto image = paintComponent(footer, juce::Colours::magenta);
        return near(image.getPixelAt(footer.getWidth() / 3, footer.getHeight() - 1),
                    juce::Colour(tavu::TavuFooter::accent), 8);
    }
};
} // namespace

TEST_F(TavuFooterTest, TheReadoutStartsAtZeroAndIsRebuiltAtMostEvery250Ms)
{
    EXPECT_EQ(footer.barHeight(), 32);
    EXPECT_EQ(footer.readout(), "CPU 0%" + dot + "Voices 0" + dot + "0 MB");

    struct Case
    {
        double nowMs;
        float cpu;
        int voices;
        juce::String readout;
    };
    // The rows share one footer and count from the last rebuild: 250 rebuilds, 400 is only 150
    // later and keeps the old text, 500 is 250 later and rebuilds. The load is rounded, so 0.49
    // gives 0 and 42.6 gives 43.
    const Case cases[] = {
        {100.0, 30.0f, 4, "CPU 0%" + dot + "Voices 0" + dot + "0 MB"}, // too soon after the first
        {250.0, 0.49f, 4, "CPU 0%" + dot + "Voices 4" + dot + "0 MB"},
        {400.0, 42.6f, 12, "CPU 0%" + dot + "Voices 4" + dot + "0 MB"},
        {500.0, 42.6f, 12, "CPU 43%" + dot + "Voices 12" + dot + "0 MB"},
    };
    for (const auto& c : cases)
    {
        processor->loadMeter().loadPercent.store(c.cpu);
        renderer.activeVoiceCount.store(c.voices);
        footer.refreshReadout(c.nowMs);
        EXPECT_EQ(footer.readout(), c.readout) << c.nowMs;
    }
}

TEST_F(TavuFooterTest, ANoteLightsTheDotFor100Ms)
{
    footer.refreshReadout(1000.0);
    EXPECT_FALSE(footer.activityLit());
    renderer.notesPlayed.fetch_add(1);
    // The 100 ms run from the refresh that notices the note: at 1129 it is 99 ms old and still
    // lit, at 1130 the light is out.
    footer.refreshReadout(1030.0);
    EXPECT_TRUE(footer.activityLit());
    footer.refreshReadout(1129.0);
    EXPECT_TRUE(footer.activityLit());
    footer.refreshReadout(1130.0);
    EXPECT_FALSE(footer.activityLit());
}

TEST_F(TavuFooterTest, AnAlertHidesTheStatusAndTheProgressAndTakesTheClick)
{
    footer.setSize(900, 32);
    int statusClicks = 0, alertClicks = 0;
    footer.onStatusClicked = [&](const juce::MouseEvent&) { ++statusClicks; };
    footer.onAlertClick = [&](const juce::MouseEvent&) { ++alertClicks; };
    footer.detailText = "Downloading Grande";
    footer.progress = 0.5f;
    EXPECT_TRUE(progressLineShows());

    // Calls the mouse handler directly with a made-up event near the left end, so no window or
    // real pointer is needed.
    const auto click = [this]
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> at(20.0f, 16.0f);
        footer.mouseUp(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f,
                                        0.0f, 0.0f, &footer, &footer, now, at, now, 1, false));
    };
    click();
    EXPECT_EQ(statusClicks, 1);
    EXPECT_EQ(alertClicks, 0);

    // The detail text and the progress stay set, so it is the alert alone that hides the line and
    // diverts the click.
    footer.alertText = "Audio stopped";
    footer.refreshReadout(0.0);
    EXPECT_FALSE(progressLineShows());
    click();
    EXPECT_EQ(statusClicks, 1);
    EXPECT_EQ(alertClicks, 1);
    const auto image = paintComponent(footer, juce::Colours::magenta);
    EXPECT_GT(countNear(image, juce::Colour(0xffe5534b), 40), 0) << "the alert shows in red";
}

TEST_F(TavuFooterTest, TheReadoutKeepsItsWidthAndANarrowFooterGivesItAllThereIs)
{
    footer.setSize(1000, 32);
    const auto wide = footer.readoutBounds();
    EXPECT_EQ(wide.getRight(), 1000 - 12);
    EXPECT_GT(wide.getWidth(), 100);
    EXPECT_EQ(footer.keysButton().getWidth(), 36);
    EXPECT_EQ(footer.keysButton().getRight(), wide.getX() - 12);
    const auto areas = footer.getProperties()[properties::parityVolatile];
    ASSERT_TRUE(areas.isArray());
    ASSERT_EQ(areas.size(), 2);
    EXPECT_EQ(areas[0].toString(), juce::String(wide.getX()) + " 0 " + juce::String(wide.getWidth()) + " 32");

    // Narrower than the readout wants: a readout of 200 gives a footer of 180 and a readout of
    // 168, keeping the right margin of 12. The button shrinks to nothing, and its entry in the
    // property stays in the array with zero width.
    footer.setSize(wide.getWidth() - 20, 32);
    EXPECT_EQ(footer.readoutBounds().getX(), 0);
    EXPECT_EQ(footer.readoutBounds().getWidth(), footer.getWidth() - 12);
    EXPECT_EQ(footer.keysButton().getWidth(), 0);
    EXPECT_EQ(footer.getProperties()[properties::parityVolatile][1].toString(), "0 0 0 32");
}

TEST_F(TavuFooterTest, TheKeysButtonCallsItsHookAndIsTagged)
{
    int clicks = 0;
    footer.onKeysClicked = [&] { ++clicks; };
    footer.keysButton().triggerClick();
    // triggerClick posts a message, so the hook runs only once the message loop is pumped.
    EXPECT_TRUE(pumpUntil([&clicks] { return clicks == 1; }));
    EXPECT_EQ(footer.keysButton().getProperties()[e2e::testIdProperty].toString(), "footer.keys");
    EXPECT_EQ(footer.keysButton().getTooltip(), "Show or hide the keyboard");
}

TEST(TavuFooterKit, MemoryCountsTheLoadedKitsSamplesInMegabytesOfAMillionBytes)
{
    juce::MessageManager::getInstance();
    TempDir dir;
    auto processor = makeProcessor();
    loadSmallKit(*processor, dir.path().string(), "Footer Kit");
    tavu::TavuFooter footer(*processor);
    const auto* kit = processor->kits().loadedKit();
    ASSERT_NE(kit, nullptr);
    const auto bytes = kit->pool->memoryBytes();
    EXPECT_GT(bytes, 0u);
    // Rounds to the nearest million, so a kit under 500,000 bytes reads 0 MB; the check on bytes
    // above is what proves that samples were loaded.
    EXPECT_TRUE(footer.readout().endsWith(dot + juce::String((long long)std::llround((double)bytes / 1e6)) + " MB"));
}
} // namespace halvek::test
