#include "ContentFixture.h"
#include "StoreFixture.h"
#include "content/DownloadStatus.h"
#include "content/KitDownloads.h"
#include "content/KitManagerModel.h"
#include "content/KitManagerTexts.h"
#include "support/ScriptedChooser.h"

#include <gtest/gtest.h>

#include <atomic>

using tavu::KitDownloads;
using tavu::KitManagerModel;
using State = tavu::KitQueue::State;

namespace
{
// The product as the content code sees it, with the real download queue on the fake store in place of a scripted
// one: the kit manager and the status line read the queue's own answers while its download threads run.
struct RealQueueHost : tavu::test::FakeContentHost
{
    KitDownloads* downloads = nullptr;
    tavu::KitQueue& kitQueue() override { return *downloads; }
};

class KitManagerQueueConcurrency : public ::testing::Test, protected halvek::test::StoreFixture
{
protected:
    KitManagerQueueConcurrency()
    {
        addParts(3);
        serveManifest({{"DorvGrande", "DorvGrande.hkit", {0, 1}}, {"DorvGroove", "DorvGroove.hkit", {2}}});

        KitDownloads::Services s;
        s.freeBytes = [](const juce::File&) { return std::int64_t(1) << 40; };
        s.nowMs = [this] { return clock.load(); };
        s.download.retryWait = [](int) { return true; };
        queue = std::make_unique<KitDownloads>(juce::URL(manifestUrl()), folder(), 24, s);
        EXPECT_TRUE(halvek::test::eventually([&] { return queue->state() != 1; }));
        host.downloads = queue.get();

        KitManagerModel::Services m;
        m.nowMs = [this] { return clock.load(); };
        m.picturesReady = [] { return false; };
        m.chooser = std::make_unique<halvek::test::ScriptedChooser>();
        model = std::make_unique<KitManagerModel>(host, std::move(m));
    }

    juce::String statusLine(float& progress) { return tavu::updateStatusText(host, progress); }

    bool settles(const std::function<bool()>& done)
    {
        return halvek::test::eventually(
            [&]
            {
                clock = clock.load() + 300;
                queue->poll();
                return done();
            });
    }

    std::atomic<double> clock{1000.0};
    RealQueueHost host;
    std::unique_ptr<KitDownloads> queue;
    std::unique_ptr<KitManagerModel> model;
};
} // namespace

TEST_F(KitManagerQueueConcurrency, PausedAndResumedDownloadReadsTheSameOnTheTileThePillAndTheStatusLine)
{
    ASSERT_EQ(queue->state(), 2);
    const auto heldPart = partPath(1);
    store.holdAfter(heldPart, 100);

    // First run: both kits offered and ticked; only DorvGrande is wanted.
    EXPECT_TRUE(model->update());
    EXPECT_EQ(model->mode(), KitManagerModel::fullScreenMode);
    EXPECT_EQ(model->mainPillState(), KitManagerModel::startPill);
    model->untickedKits().insert("DorvGroove");
    model->mainAction();
    ASSERT_TRUE(store.waitForRequests(heldPart, 1));
    const auto firstPart = static_cast<std::int64_t>(parts[0].bytes.size());
    ASSERT_TRUE(settles([&] { return queue->progressOf("DorvGrande").done >= firstPart; }));

    float progress = 0.0f;
    ASSERT_EQ(queue->progressOf("DorvGrande").state, State::Downloading);
    const auto line = statusLine(progress);
    EXPECT_TRUE(line.startsWith("Downloading DorvGrande ")) << line;
    EXPECT_GT(progress, 0.0f);
    EXPECT_LT(progress, 1.0f);
    model->update();
    EXPECT_EQ(model->screen().tiles[0].mark, tavu::KitTileState::dimmedBox);
    EXPECT_FALSE(model->screen().tiles[0].paused);
    EXPECT_EQ(model->mainPillText(), "Pause downloads");
    EXPECT_EQ(model->screen().tiles[1].status, "Ready to download") << "the unticked kit was not asked for";

    // The pill pauses: every reader shows the same percentage of what is on the disk.
    model->mainAction();
    const auto paused = queue->progressOf("DorvGrande");
    ASSERT_EQ(paused.state, State::Stopped);
    const auto percent = juce::String(tavu::percentOf(paused.done, paused.total)) + "%";
    EXPECT_EQ(statusLine(progress), "DorvGrande download paused at " + percent);
    EXPECT_EQ(progress, -1.0f);
    const auto& tile = model->screen().tiles[0];
    EXPECT_TRUE(tile.paused);
    EXPECT_EQ(tile.status, "Paused at " + percent);
    EXPECT_EQ(tile.menuItems, juce::StringArray({"Resume", "Cancel"}));
    EXPECT_EQ(model->mainPillText(), "Resume downloads");

    // Resumed, it finishes; then the line has nothing to tell.
    store.release();
    model->mainAction();
    ASSERT_TRUE(settles([&] { return queue->progressOf("DorvGrande").state == State::Installed; }));
    EXPECT_TRUE(folder().getChildFile("DorvGrande.hkit").existsAsFile());
    EXPECT_EQ(statusLine(progress), "");
    EXPECT_EQ(progress, -1.0f);
}

// Two instances of the product on one download queue: the second still shows the Download pill when the first
// starts the kit, and a click on it joins that download instead of pausing it (the pill acts as it was drawn).
TEST_F(KitManagerQueueConcurrency, ADownloadPillClickedAfterAnotherInstanceStartedTheKitJoinsTheDownload)
{
    ASSERT_EQ(queue->state(), 2);
    store.holdAfter(partPath(1), 100);
    RealQueueHost otherHost;
    otherHost.downloads = queue.get();
    KitManagerModel::Services m;
    m.nowMs = [this] { return clock.load(); };
    m.picturesReady = [] { return false; };
    m.chooser = std::make_unique<halvek::test::ScriptedChooser>();
    KitManagerModel other(otherHost, std::move(m));

    model->update();
    other.update();
    model->untickedKits().insert("DorvGroove");
    other.untickedKits().insert("DorvGroove");
    ASSERT_EQ(other.mainPillText(), model->mainPillText());
    model->mainAction();
    ASSERT_TRUE(store.waitForRequests(partPath(1), 1));
    ASSERT_EQ(other.mainPillState(), KitManagerModel::pausePill) << "the second instance sees the download";

    other.mainAction(); // the Download pill it still shows
    EXPECT_EQ(queue->progressOf("DorvGrande").state, State::Downloading);
    EXPECT_FALSE(queue->pausedMarker("DorvGrande").exists());
    EXPECT_EQ(other.mainPillText(), "Pause downloads");
    EXPECT_FALSE(other.screen().tiles[0].paused);

    // The pill as now drawn pauses.
    other.mainAction();
    EXPECT_EQ(queue->progressOf("DorvGrande").state, State::Stopped);
    store.release();
    model->update();
    model->mainAction();
    ASSERT_TRUE(settles([&] { return queue->progressOf("DorvGrande").state == State::Installed; }));
}
