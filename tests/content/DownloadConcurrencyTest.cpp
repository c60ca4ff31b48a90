/*
 * Runs Download against the fixture's store, which logs requests and can hold, drop, fail or alter
 * a transfer, and checks states, messages, byte counts and the files left behind. start() returns
 * while the transfer is still going on, so tests poll with settles() or eventually() before they
 * check a result. Retry waits are recorded instead of slept, which lets the back-off be checked
 * without spending its time. Faults have to be set up in the store before the download starts, or
 * the transfer could pass them by.
 */
#include "content/Download.h"

#include "StoreFixture.h"
#include "content/PartsFile.h"
#include "sampler/KitFile.h"
#include "sampler/SamplesFile.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <mutex>

namespace juce
{
// Defined in JUCE's platform code for the message loop; declared here so that a test can drain the
// queue without running a dispatch loop.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

using namespace halvek;
using halvek::drums::content::Download;
using halvek::drums::content::StoreKit;
using State = Download::State;

namespace
{
// Combines the store fixture with a log of retry waits. GoogleTest builds a new object for each
// test, so store, parts and delays start fresh. A Download made with options() must end before
// this object does, because its retry callback writes to it.
class DownloadConcurrency : public ::testing::Test, protected test::StoreFixture
{
protected:
    Download::Options options()
    {
        Download::Options o;
        // Stands in for the real wait: it notes the delay and returns at once. Returning true lets
        // the next attempt go ahead.
        o.retryWait = [this](int delayMs)
        {
            const std::lock_guard<std::mutex> hold(delaysLock);
            delays.push_back(delayMs);
            return true;
        };
        return o;
    }

    std::vector<int> waits()
    {
        // Returns a copy made under the lock, as a running download may still be adding delays.
        const std::lock_guard<std::mutex> hold(delaysLock);
        return delays;
    }

    juce::File target() const { return folder().getChildFile("Studio.hkit"); }
    // Working file of a first installation, next to the target. An update of an installed kit
    // works in the target itself, so this one stays absent then.
    juce::File partial() const { return folder().getChildFile("Studio.hkit.part"); }

    // Waits until the download is neither fetching nor installing. Idle, Stopped and Failed pass
    // as well as Installed, so call it after start() and check the state afterwards.
    static bool settles(const Download& d)
    {
        return test::eventually(
            [&]
            {
                const auto s = d.status().state;
                return s != State::Downloading && s != State::Installing;
            });
    }

    // The indices pick from the fixture's parts, so two specs that share an index share that part,
    // as the update tests need.
    KitSpec studio(std::vector<int> partIndices) const { return {"Studio", "Studio.hkit", std::move(partIndices)}; }

    // A running download of the kit into target() whose transfer of the part hangs after 100 bytes.
    std::unique_ptr<Download> heldAt(const StoreKit& kit, int part)
    {
        // Set before start(), otherwise the part could arrive whole before the hold takes effect.
        store.holdAfter(partPath(part), 100);
        auto d = std::make_unique<Download>(kit, target(), options());
        d->start();
        // Parts are fetched one after another, so a request for this one means the parts listed
        // before it are already stored. EXPECT is used because ASSERT needs a function that
        // returns void.
        EXPECT_TRUE(store.waitForRequests(partPath(part), 1));
        return d;
    }

    // Brings the kit to Installed as the starting point of an update. A failed ASSERT leaves this
    // helper but not the calling test.
    void install(const StoreKit& kit)
    {
        Download d(kit, target(), options());
        d.start();
        ASSERT_TRUE(settles(d));
        ASSERT_EQ(d.status().state, State::Installed) << d.status().message;
    }

    std::mutex delaysLock;
    std::vector<int> delays;
};

std::int64_t sizeOf(const fixtures::BuiltPart& p)
{
    // Signed, to match the byte counts that Download and StoreKit report.
    return static_cast<std::int64_t>(p.bytes.size());
}
} // namespace

TEST_F(DownloadConcurrency, InstallsTheKitFileAndFinishesAnInstalledOneWithoutRequests)
{
    addParts(3);
    const auto kit = storeKit(studio({0, 1, 2}));
    {
        // This download is gone at the end of the block, so the checks below read what is on disk
        // and not its status.
        Download d(kit, target(), options());
        EXPECT_EQ(d.status().state, State::Idle);
        EXPECT_EQ(d.status().total, kit.total);
        d.start();
        ASSERT_TRUE(settles(d));
        const auto s = d.status();
        EXPECT_EQ(s.state, State::Installed) << s.message;
        EXPECT_EQ(s.done, kit.total);
    }
    EXPECT_TRUE(target().existsAsFile());
    EXPECT_FALSE(partial().exists());
    EXPECT_TRUE(kit.isInstalled(target()));
    // Opens the result with the sampler's own reader, which shows that the joined parts form one
    // readable kit file with an entry for each of the three parts.
    const auto samples = sampler::SamplesFile::open(target().getFullPathName().toStdString());
    EXPECT_EQ(samples->entries().size(), 3u);
    EXPECT_EQ(samples->nameBlock(), "Studio");
    EXPECT_EQ(sampler::readKitMember(target().getFullPathName().toStdString(), "piece1.txt").value_or("?"),
              "block of piece1 #1");
    EXPECT_EQ(store.requests().size(), 3u);

    // Every part is recorded: straight to Installing, nothing fetched.
    Download again(kit, target(), options());
    again.start();
    ASSERT_TRUE(settles(again));
    EXPECT_EQ(again.status().state, State::Installed);
    EXPECT_EQ(store.requests().size(), 3u);
    again.start(); // refused once installed
    EXPECT_EQ(again.status().state, State::Installed);
}

TEST_F(DownloadConcurrency, AfterAStopTheNextRunFetchesOnlyTheMissingParts)
{
    addParts(5);
    const auto kit = storeKit(studio({0, 1, 2, 3, 4}));
    // Parts 0 and 1 are stored and part 2 hangs, which makes three requests so far.
    const auto d = heldAt(kit, 2);
    d->stop();
    EXPECT_EQ(d->status().state, State::Stopped);
    // A start while the stopped run winds down waits for the owner's next poll after it ended.
    d->start();
    store.release();
    ASSERT_TRUE(test::eventually(
        [&]
        {
            // The owner has to keep calling this: the start asked for above takes effect in the
            // first call after the stopped run has ended.
            d->resumePending();
            return d->status().state == State::Installed;
        }));
    const auto log = store.requests();
    // The first run asked for parts 0, 1 and 2, the second for 2, 3 and 4. Part 2 appears twice
    // because its first transfer was cut short.
    ASSERT_EQ(log.size(), 3u + 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log[3 + static_cast<std::size_t>(i)].path, partPath(2 + i));
    EXPECT_EQ(d->status().done, kit.total);
}

TEST_F(DownloadConcurrency, StoppedDownloadKeepsItsStoredParts)
{
    addParts(5);
    const auto kit = storeKit(studio({0, 1, 2, 3, 4}));
    {
        const auto d = heldAt(kit, 2);
        // Returns after the run has ended, although the store still holds the transfer, so status
        // and file can be checked without polling.
        d->stopAndWait();
        const auto s = d->status();
        EXPECT_EQ(s.state, State::Stopped);
        EXPECT_EQ(s.done, sizeOf(parts[0]) + sizeOf(parts[1])); // the broken-off part is lost
    }
    EXPECT_EQ(kit.bytesPresent(target()), sizeOf(parts[0]) + sizeOf(parts[1]));
    EXPECT_TRUE(kit.hasPartialDownload(target()));
    EXPECT_FALSE(target().exists());

    store.release();
    const auto before = store.requests().size();
    Download next(kit, target(), options());
    // A new object finds the stored parts in the file before start() is called, so progress
    // survives the loss of the first Download.
    EXPECT_EQ(next.status().done, sizeOf(parts[0]) + sizeOf(parts[1]));
    next.start();
    ASSERT_TRUE(settles(next));
    EXPECT_EQ(next.status().state, State::Installed);
    // Parts 2, 3 and 4; the two stored ones are not fetched again.
    EXPECT_EQ(store.requests().size() - before, 3u);
}

TEST_F(DownloadConcurrency, ABrokenTransferResumesWithARangeRequest)
{
    struct Case
    {
        bool serverIgnoresRange;
    };
    for (const Case c : {Case{false}, Case{true}})
    {
        // A store for each case, so its request log starts empty and the first case's faults do
        // not carry over.
        test::StoreFixture fixture;
        fixture.addParts(1, 20000);
        fixture.store.ignoreRanges(c.serverIgnoresRange);
        // Ends the first transfer inside the part: bytes 0 to 999 arrive and the rest is missing.
        fixture.store.dropAfter(fixture.partPath(0), 1000);
        const auto kit = fixture.storeKit(studio({0}));
        const auto kitFile = fixture.folder().getChildFile("Studio.hkit");
        Download d(kit, kitFile, options());
        d.start();
        ASSERT_TRUE(settles(d));
        // A 200 answer to the range request brings the whole part, which starts again at byte 0.
        EXPECT_EQ(d.status().state, State::Installed) << d.status().message;
        const auto log = fixture.store.requests();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].range, "");
        // Byte positions count from 0, so after 1000 bytes the first missing one is 1000. The open
        // end asks for everything from there on.
        EXPECT_EQ(log[1].range, "bytes=1000-");
        EXPECT_TRUE(waits().empty()); // an attempt that brought bytes is retried at once
        EXPECT_TRUE(kit.isInstalled(kitFile));
    }
}

TEST_F(DownloadConcurrency, FailedAttemptsBackOffAndEndWithTheLastMessage)
{
    struct Case
    {
        const char* what;
        // Scripts the store's faults for part 0; they are used up in the order in which they are
        // added.
        std::function<void(test::StoreFixture&)> arrange;
        State state;
        const char* message;
        std::vector<int> waits;
        std::size_t requests;
    };
    // Five attempts in a row without bytes end the download. The waits between them double from
    // 1000 to 8000 ms, and none follows the fifth failure, so five requests go with four waits. A
    // drop after 0 bytes counts as such a failure, and the message reported is that of the last
    // attempt.
    const Case cases[] = {
        {"five answers without a body",
         [](test::StoreFixture& f) { f.store.failWith(f.partPath(0), 503, 5); },
         State::Failed,
         "The download didn't work. Try again later.",
         {1000, 2000, 4000, 8000},
         5},
        {"four, then the part",
         [](test::StoreFixture& f) { f.store.failWith(f.partPath(0), 500, 4); },
         State::Installed,
         "",
         {1000, 2000, 4000, 8000},
         5},
        {"bytes in between start the count again",
         [](test::StoreFixture& f)
         {
             // Requests 1 to 4 fail, one short of the limit, and give the first four waits.
             f.store.failWith(f.partPath(0), 503, 4);
             // Request 5 brings 500 bytes, which resets the count, so request 6 follows without a
             // wait.
             f.store.dropAfter(f.partPath(0), 500);
             // Requests 6 to 9 fail and wait from 1000 again, then request 10 brings the rest: 4 +
             // 1 + 4 + 1 = 10 requests and 8 waits.
             f.store.failWith(f.partPath(0), 503, 4);
         },
         State::Installed,
         "",
         {1000, 2000, 4000, 8000, 1000, 2000, 4000, 8000},
         10},
        {"a body that breaks off every time",
         [](test::StoreFixture& f) { f.store.dropAfter(f.partPath(0), 0, 5); },
         State::Failed,
         "The connection dropped.",
         {1000, 2000, 4000, 8000},
         5},
    };
    for (const auto& c : cases)
    {
        // Declared before the Download, so the store outlives the run that uses it.
        test::StoreFixture fixture;
        fixture.addParts(1);
        c.arrange(fixture);
        {
            const std::lock_guard<std::mutex> hold(delaysLock);
            // The delays belong to the outer fixture and not to the one made for this case, so
            // they would add up over the cases.
            delays.clear();
        }
        const auto kit = fixture.storeKit(studio({0}));
        Download d(kit, fixture.folder().getChildFile("Studio.hkit"), options());
        d.start();
        ASSERT_TRUE(settles(d)) << c.what;
        EXPECT_EQ(d.status().state, c.state) << c.what;
        EXPECT_EQ(d.status().message, c.message) << c.what;
        EXPECT_EQ(waits(), c.waits) << c.what;
        EXPECT_EQ(fixture.store.requests().size(), c.requests) << c.what;
    }
}

TEST_F(DownloadConcurrency, WrongHashStoresNothing)
{
    addParts(1);
    // A copy: the fixture's part keeps its bytes, and the kit below is described from the
    // unchanged part.
    auto changed = parts[0].bytes;
    changed[0] ^= 1; // still a valid part, but not the one asked for
    store.serve(partPath(0), changed);
    const auto kit = storeKit(studio({0}));
    Download d(kit, target(), options());
    d.start();
    ASSERT_TRUE(settles(d));
    EXPECT_EQ(d.status().state, State::Failed);
    EXPECT_EQ(d.status().message, "Something went wrong with the download. Try again later.");
    EXPECT_EQ(kit.bytesPresent(target()), 0);
    // No parts table can be read from the working file, so a later run has no stored part to build
    // on.
    EXPECT_FALSE(drums::content::readPartsTable(partial().getFullPathName().toStdString()).has_value());
    EXPECT_FALSE(target().exists());
    // One request: a part with the wrong hash ends the download at once, unlike a failed transfer,
    // which is tried again.
    EXPECT_EQ(store.requests().size(), 1u);
}

TEST_F(DownloadConcurrency, UnreachableServerAndUnwritableFolderGiveTheirMessages)
{
    addParts(1);
    auto kit = storeKit(studio({0}));
    {
        auto closed = kit;
        closed.store = juce::URL("http://127.0.0.1:1/store/parts/"); // nothing listens on port 1
        Download d(closed, target(), options());
        d.start();
        ASSERT_TRUE(settles(d));
        EXPECT_EQ(d.status().message, "Couldn't reach the download server.");
        // An unreachable server is retried like a failing one: five attempts with four waits
        // between them.
        EXPECT_EQ(waits().size(), 4u);
    }
    {
        auto elsewhere = kit;
        elsewhere.store = juce::URL("http://store.example.com/parts/"); // plain http off this machine
        Download d(elsewhere, target(), options());
        d.start();
        ASSERT_TRUE(settles(d));
        EXPECT_EQ(d.status().message, "Couldn't reach the download server.");
    }
    {
        ASSERT_TRUE(folder().createDirectory());
        // A directory under the working file's name makes opening it for writing fail whatever
        // rights the user has.
        ASSERT_TRUE(folder().getChildFile("blocked.hkit.part").createDirectory()); // cannot be written
        Download d(kit, folder().getChildFile("blocked.hkit"), options());
        d.start();
        ASSERT_TRUE(settles(d));
        EXPECT_EQ(d.status().state, State::Failed);
        EXPECT_EQ(d.status().message, "Couldn't save to the download folder. Pick another folder.");
    }
    // Covers the three downloads above: the first two went to other addresses, and the blocked
    // folder was noticed before a part was asked for.
    EXPECT_EQ(store.requests().size(), 0u);
}

TEST_F(DownloadConcurrency, CancelWhileRunningReportsIdleAtOnceAndDiscards)
{
    addParts(3);
    const auto kit = storeKit(studio({0, 1, 2}));
    const auto d = heldAt(kit, 1);
    // Part 0 is already stored, so there is something to discard.
    ASSERT_TRUE(partial().existsAsFile());
    // Does not wait for the run to end. The state reads Idle at once, while the file and the byte
    // count are cleared later and therefore have to be polled.
    d->cancel();
    const auto s = d->status();
    EXPECT_EQ(s.state, State::Idle);
    EXPECT_EQ(s.total, kit.total);
    EXPECT_EQ(s.message, "");
    EXPECT_TRUE(test::eventually([&] { return ! partial().exists(); }));
    EXPECT_TRUE(test::eventually([&] { return d->status().done == 0; }));
    EXPECT_EQ(d->status().state, State::Idle);
}

TEST_F(DownloadConcurrency, UpdateInPlaceFetchesOnlyTheNewPartAndKeepsTheOldKitReadable)
{
    addParts(3);
    install(storeKit(studio({0, 1})));
    auto v2spec = studio({0, 1, 2});
    v2spec.label = "2.0";
    const auto v2 = storeKit(v2spec);
    {
        // Built but not started: the constructor alone works out from the installed file what is
        // still to be fetched.
        const Download before(v2, target(), options());
        EXPECT_EQ(before.status().total, sizeOf(parts[2])); // the old parts count as already there
        EXPECT_EQ(before.status().done, 0);
    }
    const auto update = heldAt(v2, 2);
    EXPECT_FALSE(partial().exists()); // the kit file itself is the working file
    // Opened in the middle of the update: a reader still finds the two old entries, because part 2
    // has not arrived.
    EXPECT_EQ(sampler::SamplesFile::open(target().getFullPathName().toStdString())->entries().size(), 2u);
    store.release();
    ASSERT_TRUE(settles(*update));
    EXPECT_EQ(update->status().state, State::Installed);
    // Progress counts towards the update's own total, which is the size of part 2 and not of the
    // whole kit.
    EXPECT_EQ(update->status().done, sizeOf(parts[2]));
    EXPECT_EQ(sampler::SamplesFile::open(target().getFullPathName().toStdString())->entries().size(), 3u);
    // The one request came from the first installation.
    EXPECT_EQ(store.requestCount(partPath(0)), 1u);
}

TEST_F(DownloadConcurrency, CancelledUpdateLeavesTheOldVersionInstalled)
{
    addParts(4);
    const auto v1 = storeKit(studio({0, 1}));
    const auto v2 = storeKit(studio({0, 1, 2, 3}));
    install(v1);
    const auto update = heldAt(v2, 3); // part 2 is stored unfinished by now
    ASSERT_TRUE(v2.hasPartialDownload(target()));
    update->cancel();
    // Cancelling clears the unfinished part in the background, so its disappearance is polled.
    ASSERT_TRUE(test::eventually([&] { return ! v2.hasPartialDownload(target()); }));
    EXPECT_TRUE(v1.isInstalled(target()));
    // Two entries mean that part 2 is gone from the table while parts 0 and 1 of the old version
    // remain.
    EXPECT_EQ(drums::content::readPartsTable(target().getFullPathName().toStdString())->size(), 2u);
}

TEST_F(DownloadConcurrency, ChangesReachTheMessageThreadOnlyWhileTheDownloadLives)
{
    // Creates the message manager if there is none yet, which makes this thread the message
    // thread, so callbacks run inside pump().
    juce::MessageManager::getInstance();
    const auto pump = []
    {
        // With true the call returns false on an empty queue instead of blocking, which ends the
        // loop.
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
    };
    // Clears out whatever earlier tests in this process may have left in the queue.
    pump();
    addParts(1);
    const auto kit = storeKit(studio({0}));
    int changes = 0;
    {
        Download d(kit, target(), options());
        // Set before start(), so that the first change already finds it. It runs on this thread
        // during pump(), so the counter needs no lock.
        d.onChange = [&] { ++changes; };
        d.start();
        ASSERT_TRUE(settles(d));
        pump();
        EXPECT_GE(changes, 1);
    }
    changes = 0;
    {
        // Another file name, because the kit is already installed at target() and this run should
        // fetch its part anew.
        Download d(kit, folder().getChildFile("Other.hkit"), options());
        d.onChange = [&] { ++changes; };
        d.start();
        ASSERT_TRUE(settles(d));
    }
    pump(); // posted while it lived, delivered after it was gone
    EXPECT_EQ(changes, 0);
}

// A slow link: the bytes of a part count while they arrive, long before a mebibyte of them is there.
TEST_F(DownloadConcurrency, BytesCountAsTheyArriveOnASlowLink)
{
    addParts(1, 300000); // about 600 KB in one part
    const auto kit = storeKit(studio({0}));
    // 102400 bytes. While the store holds the rest, at least 102400 - 16384 = 86016 of them must
    // be counted.
    constexpr std::int64_t sent = 100 * 1024;
    store.holdAfter(partPath(0), static_cast<std::size_t>(sent));
    Download d(kit, target(), options());
    d.start();
    ASSERT_TRUE(store.waitForRequests(partPath(0), 1));
    // Whole reads of what has come; at most the last step short of what was sent.
    EXPECT_TRUE(test::eventually([&] { return d.status().done >= sent - 16 * 1024; }, std::chrono::seconds(10)))
        << d.status().done << " of " << sent << " bytes counted";
    // The store sent no more than this, so a higher count would include bytes that have not
    // arrived.
    EXPECT_LE(d.status().done, sent);
    EXPECT_EQ(d.status().state, State::Downloading);
    store.release();
    ASSERT_TRUE(settles(d));
    EXPECT_EQ(d.status().state, State::Installed) << d.status().message;
}
