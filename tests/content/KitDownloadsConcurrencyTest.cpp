/*
 * Runs KitDownloads against a local test store and checks what it reports, what it leaves on disk
 * and what it asks the store for. A queue reads the manifest in the background, takes requests,
 * and moves on when poll() is called, as the product does on its tick. Time and free space come
 * from the fixture, so delays are stepped through without waiting. Tests that need a running
 * download hold one part at the store, look at the queue, then release it. Files beside the kits
 * (queue file, paused marker, request file) carry state to later runs and other queues.
 */
#include "content/KitDownloads.h"

#include "StoreFixture.h"
#include "content/PartsFile.h"
#include "sampler/SamplesFile.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace halvek;
using tavu::KitDownloads;
using State = KitDownloads::Download::State;

namespace
{
// Inherits the store fixture, so tests reach its store, parts and folder directly and start with
// fresh ones.
class KitDownloadsConcurrency : public ::testing::Test, protected test::StoreFixture
{
protected:
    // The callbacks capture this, so a queue must not outlive the fixture; the queues here are
    // locals of the tests. Free space and clock are atomics because a queue may read them from
    // another thread. The retry wait returns at once, so retries cost no time.
    KitDownloads::Services services()
    {
        KitDownloads::Services s;
        s.freeBytes = [this](const juce::File&) { return freeBytes.load(); };
        s.nowMs = [this] { return clock.load(); };
        s.download.retryWait = [](int) { return true; };
        return s;
    }

    std::unique_ptr<KitDownloads> makeQueue(const juce::String& address)
    {
        auto q = std::make_unique<KitDownloads>(juce::URL(address), folder(), 24, services());
        // State 1 lasts while the first manifest is being read. Afterwards it is 0 without a
        // usable address, 2 with a usable manifest and 3 when none was obtained. EXPECT is used
        // because gtest's ASSERT cannot return from a function with a result.
        EXPECT_TRUE(test::eventually([&] { return q->state() != 1; }));
        return q;
    }

    std::unique_ptr<KitDownloads> makeQueue() { return makeQueue(manifestUrl()); }

    // Polls as the product's tick does, a little later each time, until the kit settles.
    bool installs(KitDownloads& q, const juce::String& kit)
    {
        return test::eventually(
            [&]
            {
                // 300 ms is more than the 250 ms between two looks at the folder, so each poll
                // sees the files anew.
                clock = clock.load() + 300;
                q.poll();
                // Both conditions are needed: tests go on to check the queue file or to start
                // another request, so the kit must be settled and not only reported as installed.
                return q.progressOf(kit).state == State::Installed && ! q.isBusy(kit);
            });
    }

    juce::File kitTarget(const char* file) const { return folder().getChildFile(file); }

    // 0 stands for unknown free space, so tests that do not set it are not limited by it.
    std::atomic<juce::int64> freeBytes{0};
    std::atomic<double> clock{1000.0};
};
} // namespace

TEST_F(KitDownloadsConcurrency, WithoutAUsableManifestNothingIsAvailable)
{
    struct Case
    {
        juce::String address;
        int state;
    };
    // An address that cannot be used gives 0 without asking anyone; a usable one that does not
    // deliver gives 3. Both refuse a request with the same text.
    const Case cases[] = {
        {"", 0},
        {"http://store.example.com/store/manifest.json", 0}, // plain http off this machine counts as none
        {"ftp://127.0.0.1/manifest.json", 0},
        {juce::String(store.url("/missing.json")), 3},
    };
    for (const auto& c : cases)
    {
        auto q = makeQueue(c.address);
        EXPECT_EQ(q->state(), c.state) << c.address;
        EXPECT_EQ(q->request("Studio"), "Not available to download right now. Try again later.");
        EXPECT_TRUE(q->manifestKitNames().isEmpty());
        EXPECT_FALSE(q->appUpdate().has_value());
        q->poll();
        EXPECT_EQ(q->progressOf("Studio").state, State::Idle);
        EXPECT_FALSE(q->anyActive());
    }
}

// A manifest the store did send is read past a leading byte order mark; one that gives no kit says what is wrong
// with it, where a store that sends none is out of reach and says nothing more.
TEST_F(KitDownloadsConcurrency, AManifestThatCameButGivesNoKitSaysWhatIsWrongWithIt)
{
    addParts(1);
    const auto good = manifestText({{"Studio", "Studio.hkit", {0}}});
    struct Case
    {
        const char* what;
        std::string body; // empty: the address serves nothing
        int state;
        juce::String refusal;
    };
    const juce::String head = "The download server's kit list can't be used: ";
    const Case cases[] = {
        {"after a byte order mark", "\xEF\xBB\xBF" + good, 2, {}},
        {"not JSON", "<html>Moved</html>", 3, head + "it is not a JSON object"},
        {"another format", R"({"format": 3, "kits": []})", 3, head + "it is not of format 2"},
        {"a kit with a bad field", R"({"format": 2, "kits": [{"name": "Studio", "file": "../Studio.hkit"}]})", 3,
         head + "kit \"Studio\" left out: "},
        {"not UTF-8", "{\"format\": 2, \"kits\": [], \"x\": \"\xC0\xAF\"}", 3, head + "it is not UTF-8 text"},
        {"nothing served", "", 3, {}},
    };
    for (const auto& c : cases)
    {
        // The row's index makes the path, so no row can be answered with the body of another.
        const juce::String path = juce::String("/case/") + juce::String(&c - cases) + "/manifest.json";
        if (! c.body.empty())
            store.serve(path.toStdString(), c.body);
        auto q = makeQueue(juce::String(store.url(path.toStdString())));
        EXPECT_EQ(q->state(), c.state) << c.what;
        if (c.state == 2)
        {
            EXPECT_EQ(q->manifestKitNames(), juce::StringArray({"Studio"})) << c.what;
        }
        // startsWith is true for an empty expected text, so the second half also demands that the
        // refusal is empty exactly when the row expects none.
        EXPECT_TRUE(q->manifestRefusal().startsWith(c.refusal) && q->manifestRefusal().isEmpty() == c.refusal.isEmpty())
            << c.what << ": " << q->manifestRefusal();
    }
}

TEST_F(KitDownloadsConcurrency, ContentVersionsAndTheNewerProgram)
{
    addParts(1);
    struct Case
    {
        int kitVersion;
        const char* newer;
        int state;
        std::optional<int> update;
        const char* url;
    };
    // The program's version is 24. An update is offered only for a higher version with a full
    // https address. In the last row the kit itself is of version 25 and is left out; with no kit
    // remaining the state is 3, and even a good address gives no update.
    const Case cases[] = {
        {24, R"({"version": 24, "label": "2.0", "url": "https://example.com/get"})", 2, std::nullopt, ""},
        {24, R"({"version": 25, "label": "2.1", "url": "https://example.com/get"})", 2, 25, "https://example.com/get"},
        {24, R"j({"version": 25, "url": "javascript:alert(1)"})j", 2, std::nullopt, ""},
        {24, R"({"version": 25, "url": "http://127.0.0.1/get"})", 2, std::nullopt, ""},
        {24, R"({"version": 25, "url": "https://"})", 2, std::nullopt, ""},
        {24, R"({"version": 25})", 2, std::nullopt, ""},
        {25, R"({"version": 26, "url": "https://example.com/get"})", 3, std::nullopt, ""},
    };
    for (const auto& c : cases)
    {
        serveManifest({{"Studio", "Studio.hkit", {0}, c.kitVersion}}, std::string(", \"newer\": ") + c.newer);
        auto q = makeQueue();
        EXPECT_EQ(q->state(), c.state) << c.newer;
        const auto update = q->appUpdate();
        // Has to stop the test on a mismatch, as the row's optional is dereferenced below.
        ASSERT_EQ(update.has_value(), c.update.has_value()) << c.newer;
        if (update)
        {
            EXPECT_EQ(update->version, *c.update);
            EXPECT_EQ(update->url, c.url);
        }
        EXPECT_EQ(q->manifestKitNames().size(), c.state == 2 ? 1 : 0);
    }
}

TEST_F(KitDownloadsConcurrency, RequestDownloadsTheKitAndTheQueueFileFollowsTheQueue)
{
    addParts(2);
    serveManifest({{"Studio", "Studio.hkit", {0, 1}}});
    // Holding the second part keeps the kit unfinished for as long as the checks on a running
    // download need.
    store.holdAfter(partPath(1), 100);
    auto q = makeQueue();
    ASSERT_EQ(q->state(), 2);
    EXPECT_EQ(q->request("Studio"), "");
    EXPECT_TRUE(q->isActive("Studio"));
    EXPECT_TRUE(q->anyActive());
    EXPECT_TRUE(q->wanted().contains("Studio"));
    // The request has written the queue file by the time it returns; the file goes again when no
    // kit is left to fetch.
    EXPECT_EQ(KitDownloads::readQueueFile(q->queueFile()), juce::StringArray({"Studio"}));
    ASSERT_TRUE(store.waitForRequests(partPath(1), 1));
    q->poll();
    const auto running = q->progressOf("Studio");
    EXPECT_EQ(running.state, State::Downloading);
    EXPECT_EQ(q->remainingBytes("Studio"), running.total - running.done);

    store.release();
    ASSERT_TRUE(installs(*q, "Studio"));
    EXPECT_FALSE(q->queueFile().exists());
    EXPECT_FALSE(q->anyActive());
    EXPECT_EQ(q->remainingBytes("Studio"), 0);
    EXPECT_TRUE(sampler::SamplesFile::open(kitTarget("Studio.hkit").getFullPathName().toStdString()) != nullptr);

    // An installed kit: nothing to do, nothing fetched.
    const auto fetched = store.requests().size();
    EXPECT_EQ(q->request("Studio"), "");
    q->poll();
    EXPECT_EQ(store.requests().size(), fetched);
    EXPECT_FALSE(q->isBusy("Studio"));
}

TEST_F(KitDownloadsConcurrency, FreeSpaceMustCoverWhatIsLeftPlus64MiB)
{
    addParts(2);
    serveManifest({{"Studio", "Studio.hkit", {0, 1}}});
    auto q = makeQueue();
    const auto needed = q->manifestEntry("Studio")->total;
    struct Case
    {
        juce::int64 free;
        juce::String problem;
    };
    // 67108864 bytes are 64 MiB. Exactly that much above the kit's size is enough, one byte less
    // is refused. The message names the kit's size without the reserve, and a single free byte is
    // shown as 1 MB.
    const Case cases[] = {
        {0, ""}, // unknown free space never blocks
        {needed + 67108864, ""},
        {needed + 67108863, "Not enough free space. Needs 1 MB, the drive has 64 MB."},
        {1, "Not enough free space. Needs 1 MB, the drive has 1 MB."},
    };
    for (const auto& c : cases)
    {
        freeBytes = c.free;
        EXPECT_EQ(q->spaceProblem("Studio"), c.problem) << c.free;
    }
    freeBytes = 1;
    EXPECT_EQ(q->request("Studio"), "Not enough free space. Needs 1 MB, the drive has 1 MB.");
    EXPECT_FALSE(q->isBusy("Studio"));
    EXPECT_FALSE(folder().exists()); // refused requests change nothing

    // Marks the kit as being removed without removing one. Free space goes back to unknown so that
    // only the removal can refuse the request.
    q->beingRemoved.insert("Studio");
    freeBytes = 0;
    EXPECT_EQ(q->request("Studio"), "Still being removed. Try again in a moment.");
}

TEST_F(KitDownloadsConcurrency, PauseKeepsTheWorkAndCancelDiscardsIt)
{
    addParts(3);
    // Studio and Jazz share no part, so each can be held at the store without affecting the other.
    serveManifest({{"Studio", "Studio.hkit", {0, 1}}, {"Jazz", "Jazz.hkit", {2}}});
    store.holdAfter(partPath(1), 100);
    auto q = makeQueue();
    ASSERT_EQ(q->request("Studio"), "");
    ASSERT_TRUE(store.waitForRequests(partPath(1), 1));

    // Pausing leaves a marker file beside the unfinished kit. The kit then counts as busy but not
    // as waiting in the queue, so nothing but a new request starts it.
    q->pause("Studio");
    const auto marker = kitTarget("Studio.hkit.part.paused");
    EXPECT_EQ(marker.loadFileAsString(), "paused by the user");
    EXPECT_EQ(q->progressOf("Studio").state, State::Stopped);
    EXPECT_FALSE(q->isQueuedIdle("Studio"));
    EXPECT_TRUE(q->isBusy("Studio"));

    store.release();
    EXPECT_EQ(q->request("Studio"), "");
    EXPECT_FALSE(marker.exists());
    ASSERT_TRUE(installs(*q, "Studio"));

    store.holdAfter(partPath(2), 100);
    ASSERT_EQ(q->request("Jazz"), "");
    ASSERT_TRUE(store.waitForRequests(partPath(2), 1));
    // The folder cannot change while a kit is active; the same call succeeds below once nothing
    // is.
    EXPECT_FALSE(q->setDownloadFolder(juce::File(dir.file("Elsewhere"))));
    q->cancel("Jazz");
    EXPECT_EQ(q->progressOf("Jazz").state, State::Idle);
    EXPECT_FALSE(q->wanted().contains("Jazz"));
    // The unfinished file may go a little after cancel returns, while the state is Idle at once.
    EXPECT_TRUE(test::eventually([&] { return ! kitTarget("Jazz.hkit.part").exists(); }));
    store.release();
    EXPECT_TRUE(test::eventually(
        [&]
        {
            q->poll();
            return ! q->anyActive();
        }));
    EXPECT_TRUE(q->setDownloadFolder(juce::File(dir.file("Elsewhere"))));
    EXPECT_EQ(q->downloadFolder(), juce::File(dir.file("Elsewhere")));
    // Studio stays installed in the old folder, but its path is now worked out from the new one.
    EXPECT_EQ(q->kitFile("Studio"), juce::File(dir.file("Elsewhere")).getChildFile("Studio.hkit"));
}

TEST_F(KitDownloadsConcurrency, AFailedKitLeavesTheQueueAndARequestStartsAgain)
{
    addParts(1);
    serveManifest({{"Studio", "Studio.hkit", {0}}});
    // The store refuses this part only five times, so the first download fails and a later request
    // can succeed without any change at the store.
    store.failWith(partPath(0), 503, 5);
    auto q = makeQueue();
    ASSERT_EQ(q->request("Studio"), "");
    ASSERT_TRUE(test::eventually(
        [&]
        {
            q->poll();
            return q->progressOf("Studio").state == State::Failed;
        }));
    // One more poll shows that a failed kit is not taken up again by itself.
    q->poll();
    EXPECT_FALSE(q->isQueuedIdle("Studio"));
    EXPECT_TRUE(q->isBusy("Studio"));
    EXPECT_EQ(q->progressOf("Studio").message, "The download didn't work. Try again later.");
    EXPECT_EQ(q->request("Studio"), "");
    ASSERT_TRUE(installs(*q, "Studio"));
}

TEST_F(KitDownloadsConcurrency, AnInstalledKitElsewhereIsUpdatedWhereItIs)
{
    addParts(2);
    serveManifest({{"Studio", "Studio.hkit", {0}}});
    const juce::File library(dir.file("Library"));
    {
        // The kit as an earlier version installed it in the user's library folder.
        auto q = std::make_unique<KitDownloads>(juce::URL(manifestUrl()), library, 24, services());
        ASSERT_TRUE(test::eventually([&] { return q->state() == 2; }));
        ASSERT_EQ(q->request("Studio"), "");
        ASSERT_TRUE(installs(*q, "Studio"));
    }
    // The new manifest keeps the first part and adds a second, so an update needs only the second
    // one.
    serveManifest({{"Studio", "Studio.hkit", {0, 1}, 24, "1.1"}});
    auto q = makeQueue();
    // Tells the queue where a kit is installed. It must be set before the request, or the kit
    // would be loaded anew into the download folder.
    q->kitFileResolvers[this] = [&](const juce::String& kit) { return library.getChildFile(kit + ".hkit"); };
    EXPECT_EQ(q->kitFile("Studio"), library.getChildFile("Studio.hkit"));
    EXPECT_EQ(q->kitFile("Jazz"), folder().getChildFile("Jazz.hkit")); // not installed there: the download folder
    EXPECT_EQ(q->kitFile("../Jazz"), juce::File());
    const auto before = q->progressOf("Studio");
    EXPECT_EQ(before.total, static_cast<std::int64_t>(parts[1].bytes.size())); // net of the reusable part
    ASSERT_EQ(q->request("Studio"), "");
    ASSERT_TRUE(installs(*q, "Studio"));
    // The one request is from the first install; the update took this part from the file already
    // there.
    EXPECT_EQ(store.requestCount(partPath(0)), 1u);
    EXPECT_FALSE(folder().getChildFile("Studio.hkit").exists());
    EXPECT_EQ(
        drums::content::readPartsTable(library.getChildFile("Studio.hkit").getFullPathName().toStdString())->size(),
        2u);
}

TEST_F(KitDownloadsConcurrency, PausedMarkerBlocksTheAutomaticResumeAtTheNextStart)
{
    for (const bool paused : {false, true})
    {
        // A store of its own for each round, so the request counts below start from zero.
        test::StoreFixture f;
        f.addParts(2);
        f.serveManifest({{"Studio", "Studio.hkit", {0, 1}}});
        f.store.holdAfter(f.partPath(1), 100);
        const auto queueAt = [&]
        { return std::make_unique<KitDownloads>(juce::URL(f.manifestUrl()), f.folder(), 24, services()); };
        {
            // The inner scope destroys the first queue with the part still held, which is how the
            // program's end is played.
            auto first = queueAt();
            ASSERT_TRUE(test::eventually([&] { return first->state() == 2; }));
            ASSERT_EQ(first->request("Studio"), "");
            ASSERT_TRUE(f.store.waitForRequests(f.partPath(1), 1));
            if (paused)
                first->pause("Studio");
        } // the program ends with the kit unfinished
        f.store.release();
        // A paused kit leaves the queue file, an unfinished one stays in it.
        EXPECT_EQ(KitDownloads::readQueueFile(f.folder().getChildFile(".download-queue")),
                  paused ? juce::StringArray() : juce::StringArray({"Studio"}));

        auto next = queueAt();
        ASSERT_TRUE(test::eventually([&] { return next->state() == 2; }));
        next->poll();
        // Wanted in both rounds, so a paused kit is remembered although the queue file no longer
        // lists it.
        EXPECT_TRUE(next->wanted().contains("Studio"));
        EXPECT_FALSE(next->isQueuedIdle("Studio")); // nothing is requested before an editor opens
        next->editorOpened();
        // Opening an editor resumes the unfinished kit only in the round without a pause. Here the
        // request count for the held part stays at the one from the first run until the user asks
        // again.
        if (paused)
        {
            next->poll();
            EXPECT_FALSE(next->isActive("Studio")) << "paused";
            EXPECT_EQ(f.store.requestCount(f.partPath(1)), 1u);
            EXPECT_EQ(next->request("Studio"), "");
        }
        ASSERT_TRUE(installs(*next, "Studio")) << paused;
        EXPECT_EQ(f.store.requestCount(f.partPath(0)), 1u) << paused; // the stored part is kept
    }
}

TEST_F(KitDownloadsConcurrency, AnAutomaticResumeThatIsRefusedLeavesANote)
{
    addParts(2);
    serveManifest({{"Studio", "Studio.hkit", {0, 1}}});
    store.holdAfter(partPath(1), 100);
    {
        auto first = makeQueue();
        ASSERT_EQ(first->request("Studio"), "");
        ASSERT_TRUE(store.waitForRequests(partPath(1), 1));
    }
    store.release();
    // Set before the next queue starts, so that its automatic resume meets a full drive.
    freeBytes = 1;
    auto next = makeQueue();
    next->editorOpened();
    // No caller is there to receive the refusal of an automatic resume, so it is kept as a note on
    // the kit. The accepted request below clears it.
    EXPECT_EQ(next->noteFor("Studio"), "Not enough free space. Needs 1 MB, the drive has 1 MB.");
    EXPECT_FALSE(next->isQueuedIdle("Studio"));
    freeBytes = 0;
    EXPECT_EQ(next->request("Studio"), "");
    EXPECT_EQ(next->noteFor("Studio"), "");
    ASSERT_TRUE(installs(*next, "Studio"));
}

TEST_F(KitDownloadsConcurrency, ASecondQueueOnTheFolderShowsTheRunningKitAsWaiting)
{
    addParts(2);
    serveManifest({{"Studio", "Studio.hkit", {0, 1}}});
    store.holdAfter(partPath(1), 100);
    auto owner = makeQueue();
    auto other = makeQueue();
    // Sets the time of the last refresh, from which the steps below count: 100 ms later is too
    // early, 300 ms later is past the 250 ms limit.
    other->poll(); // refreshes now: nothing runs yet
    EXPECT_EQ(other->progressOf("Studio").state, State::Idle);

    ASSERT_EQ(owner->request("Studio"), "");
    ASSERT_TRUE(store.waitForRequests(partPath(1), 1));
    clock = clock.load() + 100;
    other->poll(); // within 250 ms of the last refresh: not looked at again
    EXPECT_EQ(other->progressOf("Studio").state, State::Idle);
    clock = clock.load() + 200;
    other->poll();
    EXPECT_TRUE(other->isBusy("Studio"));
    const auto seen = other->progressOf("Studio");
    EXPECT_EQ(seen.state, State::Downloading);
    // Only the part stored whole counts; the bytes of the held part are not included.
    EXPECT_EQ(seen.done, static_cast<std::int64_t>(parts[0].bytes.size()));
    // The other queue cannot own the queue file.
    EXPECT_EQ(other->request("Studio"), "");
    EXPECT_EQ(KitDownloads::readQueueFile(owner->queueFile()), juce::StringArray({"Studio"}));

    // A queue that does not run the download can only leave a request file. The owner goes on
    // until its next poll, then obeys and deletes the file.
    other->cancel("Studio");
    EXPECT_EQ(other->requestFile("Studio").loadFileAsString(), "cancel");
    EXPECT_EQ(owner->progressOf("Studio").state, State::Downloading);
    owner->poll(); // obeys the request file
    EXPECT_EQ(owner->progressOf("Studio").state, State::Idle);
    EXPECT_FALSE(other->requestFile("Studio").exists());
    store.release();
    EXPECT_TRUE(test::eventually([&] { return ! kitTarget("Studio.hkit.part").exists(); }));
}

TEST_F(KitDownloadsConcurrency, SharedPerManifestAddress)
{
    serveManifest({});
    // The query is part of the address, so this queue is a different one from that of the plain
    // manifest address below.
    const juce::URL address(manifestUrl() + "?product=tavu");
    auto a = KitDownloads::shared(address, folder(), 24);
    auto b = KitDownloads::shared(address, juce::File(dir.file("Other")), 24);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b->downloadFolder(), folder()); // the first caller decides
    auto c = KitDownloads::shared(juce::URL(manifestUrl()), folder(), 24);
    EXPECT_NE(a.get(), c.get());
    // Once both holders let go the queue ends, as sharing alone does not keep it alive. The next
    // call makes a new one, and its folder counts this time.
    a.reset();
    b.reset();
    auto d = KitDownloads::shared(address, juce::File(dir.file("Other")), 24);
    EXPECT_EQ(d->downloadFolder(), juce::File(dir.file("Other")));
}

TEST_F(KitDownloadsConcurrency, ManifestAddressComesFromTheEnvironment)
{
    // Needs an environment in which the variable is not already set.
    EXPECT_TRUE(KitDownloads::manifestAddressFromEnvironment().isEmpty());
    const test::ScopedEnv address("TAVU_CONTENT_MANIFEST", "https://store.example.com/m.json");
    EXPECT_EQ(KitDownloads::manifestAddressFromEnvironment().toString(true), "https://store.example.com/m.json");
}

// A manifest the store could not give at the start is asked for again, later and later, and at once when asked; the
// kits show up once an answer is good.
TEST_F(KitDownloadsConcurrency, AManifestThatGaveNoKitIsAskedForAgain)
{
    const std::string path = "/store/manifest.json";
    struct Case
    {
        const char* what;
        std::function<void(test::StoreFixture&)> breakIt;
        const char* logged;
    };
    // The error status passes by itself after one answer, while the other three bodies stay until
    // a good manifest is served again. The last body is one byte above the 4 MiB limit.
    const Case cases[] = {
        {"an error status", [&](test::StoreFixture& f) { f.store.failWith(path, 503); },
         "store manifest not read: the server answered 503"},
        {"not JSON", [&](test::StoreFixture& f) { f.store.serve(path, "<html>maintenance</html>"); },
         "store manifest is not a JSON object"},
        {"format 3",
         [&](test::StoreFixture& f)
         {
             auto text = f.manifestText({{"Studio", "Studio.hkit", {0}}});
             // 11 is the length of the text being replaced, so only the format number changes.
             f.store.serve(path, text.replace(text.find("\"format\": 2"), 11, "\"format\": 3"));
         },
         "store manifest is not of format 2"},
        {"too large", [&](test::StoreFixture& f) { f.store.serve(path, std::string(4 * 1024 * 1024 + 1, ' ')); },
         "store manifest not read: it is larger than 4 MiB"},
    };
    for (const auto& c : cases)
    {
        test::StoreFixture f;
        f.addParts(1);
        f.serveManifest({{"Studio", "Studio.hkit", {0}}});
        c.breakIt(f);
        auto q = std::make_unique<KitDownloads>(juce::URL(f.manifestUrl()), f.folder(), 24, services());
        juce::StringArray logged;
        q->loggers[this] = [&](const juce::String& line) { logged.add(line); };
        // The state alone is not enough: the check must have ended as well before the next one can
        // be planned.
        ASSERT_TRUE(test::eventually([&] { return q->state() == 3 && ! q->checkingManifest(); })) << c.what;
        EXPECT_EQ(q->request("Studio"), "Not available to download right now. Try again later.");
        if (std::string(c.what) != "an error status")
            f.serveManifest({{"Studio", "Studio.hkit", {0}}});

        q->poll(); // plans the next check
        EXPECT_EQ(logged, juce::StringArray(c.logged)) << c.what;
        // The delay runs from the poll above. One millisecond before its end nothing is asked; at
        // its exact end the second request goes out.
        clock = clock.load() + KitDownloads::firstRecheckDelayMs - 1;
        q->poll();
        EXPECT_FALSE(q->checkingManifest()) << c.what;
        EXPECT_EQ(f.store.requestCount(path), 1u) << c.what;
        clock = clock.load() + 1;
        q->poll();
        ASSERT_TRUE(test::eventually([&] { return q->state() == 2; })) << c.what;
        EXPECT_EQ(f.store.requestCount(path), 2u) << c.what;
        EXPECT_EQ(q->request("Studio"), "") << c.what;
        ASSERT_TRUE(installs(*q, "Studio")) << c.what;
        q->checkManifestAgain();
        EXPECT_FALSE(q->checkingManifest());
        EXPECT_EQ(f.store.requestCount(path), 2u) << c.what << ": a good manifest is not asked for again";
        // The logger refers to logged, which is destroyed before the queue, so it must not stay
        // registered.
        q->loggers.clear();
    }
}

TEST_F(KitDownloadsConcurrency, ChecksOfAStoreThatStaysDownComeLessOftenUpToFiveMinutes)
{
    const std::string path = "/store/manifest.json";
    // Far more failures than this test has checks, so the store stays down to the end.
    store.failWith(path, 500, 100);
    auto q = makeQueue();
    ASSERT_EQ(q->state(), 3);
    // Waits for the running check, then lets time pass until the next one starts; the time it took.
    const auto nextCheckAfter = [&]
    {
        EXPECT_TRUE(test::eventually([&] { return ! q->checkingManifest(); }));
        const auto asked = store.requestCount(path);
        // This poll plans the next check; the loop then moves the clock in steps of one second,
        // which is also how exact the measured delay is.
        q->poll();
        double waited = 0.0;
        // A higher request count ends the loop too, in case a check has already finished. After
        // ten minutes of test time it gives up, and -1 stops the outer loop.
        while (! q->checkingManifest() && store.requestCount(path) == asked && waited < 600000.0)
        {
            clock = clock.load() + 1000.0;
            waited += 1000.0;
            q->poll();
        }
        return q->checkingManifest() && store.waitForRequests(path, asked + 1) ? waited : -1.0;
    };
    std::vector<double> delays;
    for (int i = 0; i < 8 && (delays.empty() || delays.back() >= 0.0); ++i)
        delays.push_back(nextCheckAfter());
    // The delay doubles from 5 seconds; after 160 seconds it would be 320, so the limit of 300
    // applies and stays.
    EXPECT_EQ(delays, (std::vector<double>{5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000}));
    EXPECT_EQ(q->state(), 3);

    // Asked at once (the kit manager opens) whenever the last check failed.
    EXPECT_TRUE(test::eventually([&] { return ! q->checkingManifest(); }));
    const auto asked = store.requestCount(path);
    // The clock has not moved since, so only this call can cause the extra request.
    q->checkManifestAgain();
    EXPECT_TRUE(store.waitForRequests(path, asked + 1));
    EXPECT_TRUE(test::eventually([&] { return ! q->checkingManifest(); }));
    EXPECT_EQ(store.requestCount(path), asked + 1);
}

TEST_F(KitDownloadsConcurrency, KitsLeftOutOfTheManifestAreLoggedOnceToEveryLog)
{
    addParts(1);
    const auto good = manifestText({{"Studio", "Studio.hkit", {0}}});
    // The store offers a kit with a part above 256 MiB beside the good one.
    const std::string huge =
        R"({"name": "Huge", "file": "Huge.hkit", "parts": [{"id": ")" + parts[0].id + R"(", "bytes": 268435457}]})";
    // Cuts the closing "]}" off the good manifest to add a second kit, so it relies on the text
    // ending that way. The added part is 268435457 bytes, one more than 256 MiB, and uses a known
    // id, which leaves its size as the fault.
    store.serve("/store/manifest.json", good.substr(0, good.size() - 2) + ", " + huge + "]}");
    auto q = makeQueue();
    ASSERT_EQ(q->state(), 2);
    EXPECT_EQ(q->manifestKitNames(), juce::StringArray({"Studio"}));
    juce::StringArray first, second;
    // Both logs are added after the manifest was read and still get the line, since it is handed
    // out by poll(). The second poll must not repeat it.
    q->loggers[&first] = [&](const juce::String& line) { first.add(line); };
    q->loggers[&second] = [&](const juce::String& line) { second.add(line); };
    q->poll();
    q->poll();
    const juce::StringArray expected{"store kit \"Huge\" left out: a part is larger than 256 MiB"};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}
