/*
 * Checks the watchdog that logs slow, stopped and resumed ticks of an editor and a processor, and
 * a message loop that does not answer. In the fixture the test moves the clock, calls the
 * watchdog's check itself and holds back posted pings until it chooses to run them, so the
 * durations in the expected lines follow from the steps of the test. The remaining cases cover
 * instance numbers, state text, the watchdog thread and the file the log gets when an editor
 * opens.
 */
#include "processor/TickProbe.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace halvek::drums
{
namespace
{
// A watchdog on a hand-driven clock whose message-loop pings are held until
// the test lets the "message loop" run.
struct TickProbeWatch : testing::Test
{
    // Declared before the probe, which keeps a reference to it, so the log is destroyed after the
    // probe.
    std::unique_ptr<DiagLog> log = std::make_unique<DiagLog>();
    double clock = 10000.0;
    std::vector<std::function<void()>> posted;
    std::unique_ptr<TickProbe> probe = std::make_unique<TickProbe>(
        *log, [this] { return clock; }, [this](std::function<void()> call) { posted.push_back(std::move(call)); });

    // Runs the watchdog every 250 ms up to `until`.
    void watchUntil(double until)
    {
        // Stops at the last whole period that fits, so the clock can end short of the given time.
        while (clock + TickProbe::periodMs <= until)
        {
            clock += TickProbe::periodMs;
            probe->check();
        }
    }

    void runMessageLoop()
    {
        // The calls are moved out first: one that posts again then adds to an empty list, not to
        // the one being walked, and waits for the next run.
        auto calls = std::move(posted);
        posted.clear();
        for (auto& c : calls)
            c();
    }

    std::vector<juce::String> lines()
    {
        log->drain();
        std::vector<juce::String> out;
        // Cuts the prefix up to and including the first double space, so that lines can be
        // compared without it.
        for (const auto& l : log->getHistory())
            out.push_back(l.fromFirstOccurrenceOf("  ", false, false));
        return out;
    }

    juce::String tag() const { return "[" + juce::String(probe->getInstance()) + "] "; }
};
} // namespace

TEST_F(TickProbeWatch, NothingIsWrittenWithoutAnEditor)
{
    watchUntil(clock + 60000);
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(posted.empty());
}

TEST_F(TickProbeWatch, NothingIsWrittenWhileTicksComeInTime)
{
    probe->editorOpened();
    probe->editorTickBegin(0);
    probe->editorTickEnd();
    for (int i = 0; i < 200; ++i)
    {
        const double start = clock;
        probe->processorTicked(start);
        // One pass of the watchdog between ticks; the gap of 250 ms and the tick of 30 ms are both
        // too short to be reported.
        watchUntil(clock + 250);
        probe->editorTickBegin(0);
        clock += 30;
        probe->editorTickEnd();
    }
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], tag() + "editor first tick 0 ms after opening");
    EXPECT_TRUE(posted.empty());
}

TEST_F(TickProbeWatch, LongEditorTickIsReportedOnceWithoutPing)
{
    probe->editorOpened();
    probe->editorTickBegin(1);
    const double started = clock;
    watchUntil(started + 3000);
    probe->editorTickEnd();
    // Another 1000 ms without a tick is too short to count as stopped, so no fourth line appears.
    watchUntil(clock + 1000);

    const auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], tag() + "editor tick busy for 1750 ms"); // first pass past 1500 ms
    EXPECT_EQ(got[2], tag() + "editor tick took 3000 ms");
    EXPECT_TRUE(posted.empty());
}

TEST_F(TickProbeWatch, StoppedTicksAndABlockedMessageLoop)
{
    probe->editorOpened();
    probe->editorTickBegin(2);
    probe->editorTickEnd();
    probe->processorTicked(clock);
    const double lastTick = clock;

    // The pass at 1750 ms reports the stopped ticks and posts the ping. The pass at 4000 ms finds
    // it unanswered for 4000 - 1750 = 2250 ms. Later passes post no second ping.
    watchUntil(lastTick + 5000);
    ASSERT_EQ(posted.size(), 1u);
    // Set by hand because 5100 is no multiple of the period; the answer then comes 5100 - 1750 =
    // 3350 ms after the ping.
    clock = lastTick + 5100;
    runMessageLoop();
    watchUntil(clock + 2000);

    const auto got = lines();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], tag() + "editor ticks stopped 1750 ms ago, processor ticks 1750 ms ago");
    EXPECT_EQ(got[2], tag() + "message loop has not answered for 2250 ms");
    EXPECT_EQ(got[3], tag() + "message loop answered in 3350 ms");
}

TEST_F(TickProbeWatch, TickLinesOfEditorAndProcessor)
{
    probe->editorOpened();
    clock += 120;
    probe->editorTickBegin(0);
    clock += 250;
    probe->editorTickEnd();
    clock += 800;
    // The argument is the time the tick began, so this one took 300 ms and ended now.
    probe->processorTicked(clock - 300);
    probe->editorTickBegin(3);
    probe->editorTickEnd();
    clock += 700;
    // This tick began 10 ms ago, which is 700 - 10 = 690 ms after the previous one ended.
    probe->processorTicked(clock - 10);
    probe->editorClosed();
    probe->processorTicked(clock + 5000); // no editor: not reported

    const auto got = lines();
    const std::vector<juce::String> expected{
        tag() + "editor first tick 120 ms after opening",
        tag() + "editor tick took 250 ms",
        tag() + "processor tick took 300 ms",
        tag() + "editor ticks resumed after 800 ms (showing 3, processor ticked 0 ms ago)",
        tag() + "processor ticks resumed after 690 ms",
        tag() + "editor closed",
    };
    EXPECT_EQ(got, expected);
}

TEST_F(TickProbeWatch, PingQueuedWhenTheProcessorCloses)
{
    probe->editorOpened();
    watchUntil(clock + 2000);
    ASSERT_EQ(posted.size(), 1u);
    const auto before = lines().size();
    // The queued ping now outlives its probe; running it must neither reach the destroyed object
    // nor write a line.
    probe.reset();
    runMessageLoop();
    EXPECT_EQ(lines().size(), before);
}

TEST(TickProbe, InstanceNumbersAreNeverReused)
{
    auto log = std::make_unique<DiagLog>();
    int first = 0;
    {
        TickProbe a(*log);
        first = a.getInstance();
        // Only a lower bound, since probes of earlier tests in the same process may have used up
        // numbers.
        EXPECT_GE(first, 1);
    }
    TickProbe b(*log);
    TickProbe c(*log);
    EXPECT_EQ(b.getInstance(), first + 1);
    EXPECT_EQ(c.getInstance(), first + 2);
}

TEST(TickProbe, StateTextIsLoggedOnlyWhenItChanges)
{
    auto log = std::make_unique<DiagLog>();
    TickProbe probe(*log);
    EXPECT_TRUE(probe.takeStateText("kit page"));
    EXPECT_FALSE(probe.takeStateText("kit page"));
    EXPECT_TRUE(probe.takeStateText("settings"));
}

TEST(TickProbeConcurrency, ThreadStartsWithTheEditorAndStopsWithTheProbe)
{
    auto log = std::make_unique<DiagLog>();
    // Declared before the probe, so the counter is still there while the probe is being destroyed.
    std::atomic<int> posts{0};
    auto probe = std::make_unique<TickProbe>(*log, juce::Time::getMillisecondCounterHiRes,
                                             [&](std::function<void()>) { ++posts; });
    EXPECT_FALSE(probe->isThreadRunning());
    probe->editorOpened();
    EXPECT_TRUE(probe->isThreadRunning());
    probe->editorTickBegin(0);
    probe->editorTickEnd();
    probe.reset(); // joins the thread
    log->drain();
    EXPECT_EQ(posts.load(), 0);
}
} // namespace halvek::drums

namespace halvek::drums
{
TEST(TickProbeConcurrency, OpeningAnEditorGivesTheLogItsFileAndStartsWatching)
{
    test::TempDir dir;
    const juce::File data(juce::String(dir.file("Halvek/Tavu Drums")));
    auto log = std::make_unique<DiagLog>();
    {
        TickProbe probe(*log);
        diagPrint(*log, "[%d] instance created v1.1.1 (VST3)", probe.getInstance());
        logEditorOpened(*log, probe, data, "1000x700");
        EXPECT_TRUE(probe.isThreadRunning());
        EXPECT_EQ(log->getFile(), data.getChildFile("diagnostics.log"));
        // The line printed before the opening is not among the new ones; the opening itself is the
        // last of them.
        const auto lines = log->takeNewLines();
        EXPECT_FALSE(lines.contains("instance created"));
        EXPECT_TRUE(lines.endsWith("  [" + juce::String(probe.getInstance()) + "] editor opened: 1000x700\n"));
    }
    // Without a data folder nothing is written anywhere.
    TickProbe probe(*log);
    // The log still has the file from the first opening; an empty data folder takes it away again.
    logEditorOpened(*log, probe, juce::File(), "800x600");
    EXPECT_EQ(log->getFile(), juce::File());
    EXPECT_TRUE(log->takeNewLines().isEmpty());
}
} // namespace halvek::drums
