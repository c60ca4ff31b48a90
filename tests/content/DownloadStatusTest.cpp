/*
 * Checks the one-line status text that tavu::updateStatusText builds from a fake host and its
 * scripted queue. The tests put kits, offers and installed content into the fixture, then call
 * line(), which hands over the fixture's progress and address to be overwritten. Expectations on
 * those two fields therefore speak of the latest line() only. Kit downloads are told first, then
 * kit updates not yet seen, then the program update.
 */
#include "content/DownloadStatus.h"

#include "ContentFixture.h"

#include <gtest/gtest.h>

using State = tavu::KitQueue::State;

namespace
{
struct DownloadStatusTest : ::testing::Test
{
    tavu::test::FakeContentHost host;
    tavu::test::ScriptedQueue& queue = host.queue;
    // Progress and address start with values no expected result has, so the first test proves that
    // the call resets them even when the line is empty.
    float progress = 5.0f;
    juce::String address = "stale";

    juce::String line() { return tavu::updateStatusText(host, progress, &address); }
};
} // namespace

TEST_F(DownloadStatusTest, NothingWantedAndNoUpdateIsAnEmptyLine)
{
    EXPECT_EQ(line(), "");
    EXPECT_EQ(progress, -1.0f);
    EXPECT_EQ(address, "");
}

TEST_F(DownloadStatusTest, TheFirstKitWithAStateToTellWins)
{
    struct Case
    {
        State first;
        State second;
        bool secondInstalled;
        const char* text;
        float progress;
    };
    // The amounts are 370 and 250 of 1000, hence 37% and 25%. A Stopped first kit yields to a
    // second one that is downloading, but is told when the second is Installed.
    const Case cases[] = {
        {State::Idle, State::Downloading, false, "Downloading DorvGroove 25%", 0.25f},
        {State::Idle, State::Downloading, true, "Updating DorvGroove 25%", 0.25f},
        {State::Installing, State::Downloading, false, "Finishing DorvGrande...", -1.0f},
        {State::Failed, State::Downloading, false, "DorvGrande download stopped", -1.0f},
        {State::Stopped, State::Downloading, false, "Downloading DorvGroove 25%", 0.25f},
        {State::Stopped, State::Installed, false, "DorvGrande download paused at 37%", -1.0f},
    };
    for (const auto& c : cases)
    {
        // The rows share one fixture; an install left over from the second row would turn a later
        // "Downloading" into "Updating".
        queue.kits.clear();
        queue.wantedKits.clear();
        host.content.clear();
        queue.downloading("DorvGrande", c.first, 370, 1000);
        queue.downloading("DorvGroove", c.second, 250, 1000);
        if (c.secondInstalled)
            host.install("DorvGroove", 24, "1.0");
        EXPECT_EQ(line(), c.text);
        EXPECT_EQ(progress, c.progress) << c.text;
    }
}

TEST_F(DownloadStatusTest, PausedKitAtThirtySevenPercentAndAQueuedOneBehindIt)
{
    queue.downloading("DorvGrande", State::Stopped, 37, 100);
    EXPECT_EQ(line(), "DorvGrande download paused at 37%");
    EXPECT_EQ(progress, -1.0f);

    // Queued and idle behind the paused kit: no line of its own.
    queue.kits.clear();
    queue.wantedKits.clear();
    queue.downloading("DorvGroove", State::Idle, 0, 100).queuedIdle = true;
    EXPECT_EQ(line(), "");

    // Without a total the percentage is 0; a progress fraction is reported unclamped while downloading.
    queue.downloading("DorvGrande", State::Downloading, 7, 0);
    EXPECT_EQ(line(), "Downloading DorvGrande 0%");
    // 0 still means a running download, unlike the -1 that goes with lines without a fraction.
    EXPECT_EQ(progress, 0.0f);
}

TEST_F(DownloadStatusTest, UpdatesShowWhenNoDownloadHasAnythingToTell)
{
    queue.offer("DorvGrande", 24, "1.3", 100);
    queue.offer("DorvGroove", 24, "2.1", 100);
    queue.update = tavu::AppUpdate{25, "1.2.0", "https://example.com/tavu"};
    host.install("DorvGrande", 24, "1.2");
    host.install("DorvGroove", 24, "2.0");
    EXPECT_EQ(line(), "Kit updates available");
    EXPECT_EQ(address, "");

    // One seen update per line, as name and label; with DorvGroove 2.1 seen, a single kit is left
    // and is named.
    host.state.updatesMenuSeen.set("DorvGroove 2.1");
    EXPECT_EQ(line(), "DorvGrande update available");

    // The program update shows only once both kit updates are seen.
    host.state.updatesMenuSeen.set("DorvGroove 2.1\nDorvGrande 1.3");
    EXPECT_EQ(line(), "Tavu Drums update available");
    EXPECT_EQ(address, "https://example.com/tavu");
    float p = 0.0f;
    EXPECT_EQ(tavu::updateStatusText(host, p), "Tavu Drums update available");

    host.state.updatesMenuSeen.set("DorvGroove 2.1\nDorvGrande 1.3\nTavu Drums 1.2.0");
    EXPECT_EQ(line(), "");
    EXPECT_EQ(address, "");
    EXPECT_EQ(progress, -1.0f);
}
