/*
 * Exercises the kit host across its threads: loads run in the background, poll on the test's
 * thread makes finished kits live, an audio thread borrows the live kit for a block, and a release
 * thread destroys kits and runs file removals. A request therefore shows its result only after a
 * poll, which is why the tests wait with pollUntil. Gates hold loads at a known point so that the
 * order of events is fixed, and the paths the gates record tell a real load from an answer by the
 * spare kit.
 */
#include "KitHostFixture.h"

#include "fx/Module.h"
#include "kithost/KitHost.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvek::drums
{
using test::json;

namespace
{
// Records the host's callbacks in the order they come. They capture this object, so it must stay
// in place for as long as the host can call back.
struct Events
{
    std::vector<std::pair<std::string, bool>> loaded;
    int swapped = 0;
    std::vector<std::string> ready;
    std::vector<std::string> lines;

    void attach(KitHost& host)
    {
        host.onKitLoaded = [this](const std::string& path, bool ok) { loaded.emplace_back(path, ok); };
        host.onKitSwapped = [this] { ++swapped; };
        host.onKitReady = [this](const LoadedKit& kit) { ready.push_back(kit.path); };
        host.log = [this](const std::string& line) { lines.push_back(line); };
    }
};

// A return module that records the thread it is destroyed on: it dies with its kit.
struct DeathProbe : fx::Module
{
    DeathProbe(std::mutex& m, std::vector<std::thread::id>& t) : mutex(m), threads(t) {}
    ~DeathProbe() override
    {
        // The destructor runs on the release thread while the test may be looking at the list, so
        // both take the same mutex.
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
    }
    std::mutex& mutex;
    std::vector<std::thread::id>& threads;
};

// Gives each test three loadable kits with the same content, so the path alone tells them apart.
// The folder is a member and thus outlives a host that is local to a test body.
class KitHostConcurrency : public ::testing::Test
{
protected:
    KitHostConcurrency()
    {
        a = test::writeLoadableKit(dir, test::kitDocument(), "A.json");
        b = test::writeLoadableKit(dir, test::kitDocument(), "B.json");
        c = test::writeLoadableKit(dir, test::kitDocument(), "C.json");
    }

    test::TempDir dir;
    std::string a, b, c;
};
} // namespace

TEST_F(KitHostConcurrency, TheLatestRequestWinsAndARunningLoadStillBecomesLive)
{
    KitHost host;
    Events events;
    events.attach(host);
    test::LoadGate gate;
    host.loadHook = gate.hook();

    host.request(a, 48000.0);
    // A has to be running before B and C are asked for, otherwise they would simply replace a
    // request that has not started.
    ASSERT_TRUE(gate.waitStarted(1));
    EXPECT_EQ(host.status(), KitHost::loading);
    // One load runs at a time and one request waits behind it. C takes B's place in the wait,
    // while A is not cancelled.
    host.request(b, 48000.0);
    host.request(c, 48000.0);
    host.poll(); // nothing finished yet
    EXPECT_EQ(host.loadedKit(), nullptr);

    gate.allow();
    ASSERT_TRUE(test::pollUntil(host, [&] { return test::livePath(host) == a; }));
    // C's load started as soon as A was taken, so the host still loads.
    EXPECT_EQ(host.status(), KitHost::loading);
    ASSERT_TRUE(gate.waitStarted(2));
    // The gate lets a load through once its permits reach the load's number. C is the second to
    // start, so it needs this second permit.
    gate.allow();
    ASSERT_TRUE(test::pollUntil(host, [&] { return test::livePath(host) == c; }));
    EXPECT_EQ(host.status(), KitHost::ready);

    EXPECT_EQ(gate.startedPaths(), (std::vector<std::string>{a, c})); // B never loaded
    EXPECT_EQ(events.loaded, (std::vector<std::pair<std::string, bool>>{{a, true}, {c, true}}));
    EXPECT_EQ(events.ready, (std::vector<std::string>{a, c}));
    EXPECT_EQ(events.swapped, 2);
    EXPECT_EQ(host.swapCount(), 2);
}

TEST_F(KitHostConcurrency, ASupersededResultIsReleasedWithoutPlaying)
{
    KitHost host;
    Events events;
    events.attach(host);
    test::LoadGate gate;
    host.loadHook = gate.hook();
    host.setKeepSpare(true);

    gate.allowAll();
    host.request(a, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready; }));
    host.request(b, 48000.0);
    // With spares kept, the kit that leaves is parked instead of released, so A becomes the spare
    // when B goes live.
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready && test::livePath(host) == b; }));
    ASSERT_NE(host.spareKit(), nullptr);
    EXPECT_EQ(host.spareKit()->path, a);

    // C loads; while it runs the spare answers a request for A at once.
    test::LoadGate held;
    // A fresh gate without permits: C's load stops in the hook and is certain to be unfinished
    // when A is requested again.
    host.loadHook = held.hook();
    host.request(c, 48000.0);
    ASSERT_TRUE(held.waitStarted(1));
    host.request(a, 48000.0);
    // A single poll is enough, as the spare needs no load. C's load goes on in the background and
    // has lost its claim to be played.
    host.poll();
    EXPECT_EQ(test::livePath(host), a);
    held.allow();
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready; }));
    EXPECT_EQ(test::livePath(host), a);
    // C's result was thrown away: no callback told about it.
    EXPECT_EQ(events.loaded.back(), (std::pair<std::string, bool>{a, true}));
    EXPECT_EQ(std::count_if(events.loaded.begin(), events.loaded.end(), [&](const auto& e) { return e.first == c; }),
              0);
}

TEST_F(KitHostConcurrency, TheSpareAnswersWithoutALoadUntilItsFileChanges)
{
    KitHost host;
    test::LoadGate gate;
    gate.allowAll();
    host.loadHook = gate.hook();
    host.setKeepSpare(true);

    host.request(a, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return test::livePath(host) == a && host.status() == KitHost::ready; }));
    host.request(b, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return test::livePath(host) == b && host.spareKit() != nullptr; }));

    // A and B change places: A goes live from the spare and B is parked in turn, which the wait
    // further down relies on.
    host.request(a, 48000.0);
    host.poll();
    EXPECT_EQ(test::livePath(host), a);
    EXPECT_EQ(host.status(), KitHost::ready);
    EXPECT_EQ(gate.startedPaths().size(), 2u); // answered by the spare

    // Another rate, or a changed file, loads again.
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.spareKit() != nullptr && host.spareKit()->path == b; }));
    // The parked B was prepared for 48000 Hz and cannot serve a request for 44100 Hz, so this is
    // the third load to start.
    host.request(b, 44100.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return test::livePath(host) == b && host.status() == KitHost::ready; }));
    EXPECT_EQ(gate.startedPaths().size(), 3u);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.spareKit() != nullptr && host.spareKit()->path == a; }));
    std::filesystem::last_write_time(a, std::filesystem::last_write_time(a) + std::chrono::seconds(5));
    host.request(a, 44100.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return test::livePath(host) == a && host.status() == KitHost::ready; }));
    EXPECT_EQ(gate.startedPaths().size(), 4u);
}

TEST_F(KitHostConcurrency, AFailedLoadLeavesThePreviousKitPlaying)
{
    KitHost host;
    Events events;
    events.attach(host);
    host.request(a, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready; }));
    // The address is kept to show that the very same kit object goes on playing, not a reload of
    // it.
    LoadedKit* playing = host.loadedKit();

    json unfound = test::kitDocument();
    // The description itself is valid and names samples that do not exist. The host thus knows the
    // kit's display name, Rock, and can use it in the error, although the file is called Bad.json.
    unfound["samples"] = "Nowhere.hsamples";
    const std::string bad = test::writeKit(dir, unfound, "Bad.json");
    host.request(bad, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::failed; }));
    EXPECT_EQ(host.loadedKit(), playing);
    EXPECT_EQ(events.loaded.back(), (std::pair<std::string, bool>{bad, false}));
    EXPECT_EQ(host.lastError(), "The samples for Rock were not found (" + dir.file("Nowhere.hsamples") + ")");
    EXPECT_EQ(host.lastReport().displayName, "Rock");
    // The one swap is A's; the failed load reported its result without swapping anything.
    EXPECT_EQ(events.swapped, 1);

    // A later good load clears the report.
    host.request(b, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready; }));
    EXPECT_TRUE(host.lastReport().displayName.empty());
    EXPECT_TRUE(host.lastError().empty());
}

TEST_F(KitHostConcurrency, KitsBeingRemovedAreNotLoadedAndLeaveOnceUnused)
{
    KitHost host;
    host.request(a, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready; }));

    // B is used by no kit, so its removal is queued at once; it stays being
    // removed until the removal has run.
    std::atomic<bool> go{false};
    std::atomic<bool> removed{false};
    // The removal job spins until go is set, which holds B in the state of being removed for as
    // long as the checks below need.
    host.scheduleRemoval(b,
                         [&]
                         {
                             while (! go.load())
                                 std::this_thread::yield();
                             removed = true;
                             return true;
                         });
    EXPECT_TRUE(isBeingRemoved(b));
    // A request for a kit being removed starts nothing: A stays live and the status stays ready.
    host.request(b, 48000.0);
    EXPECT_EQ(host.status(), KitHost::ready); // a kit is live
    host.poll();
    EXPECT_EQ(test::livePath(host), a);
    go = true;
    ASSERT_TRUE(test::pollUntil(host, [&] { return ! isBeingRemoved(b); }));
    EXPECT_TRUE(removed);

    // The live kit's file is removed only once the kit has left.
    bool removedA = false;
    host.scheduleRemoval(a,
                         [&]
                         {
                             removedA = true;
                             return true;
                         });
    // Draining the queue makes the next check meaningful: a removal of A queued too early would
    // have run by now.
    host.releaseQueue().waitDrained();
    host.poll();
    EXPECT_FALSE(removedA);
    // Clearing the host takes A out of use, which lets its waiting removal go ahead.
    host.clear();
    EXPECT_EQ(host.status(), KitHost::noKit);
    ASSERT_TRUE(test::pollUntil(host, [&] { return ! isBeingRemoved(a); }));
    EXPECT_TRUE(removedA);

    // The same refusal in a host without a live kit: the status remains noKit instead of turning
    // to loading.
    KitHost empty;
    std::atomic<bool> release{false};
    empty.scheduleRemoval(c,
                          [&]
                          {
                              while (! release.load())
                                  std::this_thread::yield();
                              return true;
                          });
    empty.request(c, 48000.0);
    EXPECT_EQ(empty.status(), KitHost::noKit);
    release = true;
}

// The answer of a removal reaches its completion on a later poll, once the file has left the files being
// removed; a completion may start another removal.
TEST_F(KitHostConcurrency, RemovalCompletionsGetTheAnswerOnAPollOfTheMessageThread)
{
    KitHost host;
    std::vector<std::pair<std::string, bool>> completed;
    // Starts as true so that the check below also fails if the completion is never called.
    bool removingDuringCompletion = true;
    host.scheduleRemoval(
        a, [] { return true; },
        [&](bool removed)
        {
            removingDuringCompletion = isBeingRemoved(a);
            completed.emplace_back(a, removed);
            // Scheduling from inside a completion must work. C joins the queue after B, so its
            // answer comes last.
            host.scheduleRemoval(
                c, [] { return false; }, [&](bool again) { completed.emplace_back(c, again); });
        });
    EXPECT_TRUE(completed.empty()); // never inside the call that scheduled it
    // A removal that throws counts as a failed one: the completion gets false and B leaves the
    // files being removed all the same.
    host.scheduleRemoval(
        b, []() -> bool { throw std::runtime_error("cannot delete"); },
        [&](bool removed) { completed.emplace_back(b, removed); });
    // The completions run inside poll on this thread, so the list needs no lock.
    ASSERT_TRUE(test::pollUntil(host, [&] { return completed.size() == 3; }));
    EXPECT_FALSE(removingDuringCompletion);
    const std::vector<std::pair<std::string, bool>> expected{{a, true}, {b, false}, {c, false}};
    EXPECT_EQ(completed, expected);
    for (const auto& path : {a, b, c})
        EXPECT_FALSE(isBeingRemoved(path)) << path;
}

TEST_F(KitHostConcurrency, ReleasedKitsDieOnTheReleaseThreadAfterTheAudioThreadLetGo)
{
    // Mutex and list are declared outside the host's scope because the last probes write to them
    // while the host is being destroyed.
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::thread::id releaseThread;
    {
        KitHost host;
        releaseThread = host.releaseQueue().workerId();
        // The kit has two returns: two probes per kit.
        host.returnEffect = [&](const KitReturn&, double, int) -> std::unique_ptr<fx::Module>
        { return std::make_unique<DeathProbe>(mutex, threads); };
        host.request(a, 48000.0);
        ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready; }));

        // The audio thread holds A for a block while B replaces it.
        LoadedKit* held = host.acquireForBlock();
        host.request(b, 48000.0);
        ASSERT_TRUE(test::pollUntil(host, [&] { return test::livePath(host) == b; }));
        host.poll();
        // A is retired: no longer live, but not handed to the release thread while the block holds
        // it. The empty list after draining confirms that none of its probes has died.
        EXPECT_EQ(host.retiredCount(), 1u);
        host.releaseQueue().waitDrained();
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_TRUE(threads.empty());
        }
        EXPECT_EQ(held->path, a);
        host.endBlock();
        // endBlock lets go of A and destroys nothing itself. It takes this poll to notice that A
        // is free and to pass it on to the release thread.
        host.poll();
        EXPECT_EQ(host.retiredCount(), 0u);
        host.releaseQueue().waitDrained();
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(threads.size(), 2u);
        }
        host.request(c, 48000.0);
        ASSERT_TRUE(test::pollUntil(host, [&] { return test::livePath(host) == c; }));
    }
    // A and B were released, C went with the host: all on the release thread.
    ASSERT_EQ(threads.size(), 6u);
    for (const auto& id : threads)
        EXPECT_EQ(id, releaseThread);
}

TEST_F(KitHostConcurrency, TheAudioThreadTakesTheKitWithoutAllocatingOrLocking)
{
    KitHost host;
    host.request(a, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready; }));
    LoadedKit* kit = nullptr;
    {
        test::RealtimeGuard guard;
        // These two calls are what the audio thread runs around each block, so neither may
        // allocate or lock. The counts are read while the guard is still armed.
        kit = host.acquireForBlock();
        host.endBlock();
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    EXPECT_EQ(kit, host.loadedKit());
    // After endBlock no kit is marked as in use, which is the condition for retired kits to go.
    EXPECT_EQ(host.kitInUse(), nullptr);
}

TEST_F(KitHostConcurrency, PreparingAtANewRateReloadsTheKit)
{
    KitHost host;
    Events events;
    events.attach(host);
    host.request(a, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready; }));

    // Three calls that must do nothing: the rate is the one already loaded, the flag is set, or
    // there is no path. The empty log shows that none of them announced a reload.
    EXPECT_FALSE(host.reloadAtRate(a, false, 48000.0));
    EXPECT_FALSE(host.reloadAtRate(a, true, 96000.0));
    EXPECT_FALSE(host.reloadAtRate("", false, 96000.0));
    EXPECT_TRUE(events.lines.empty());
    EXPECT_TRUE(host.reloadAtRate(a, false, 96000.0));
    EXPECT_EQ(events.lines, (std::vector<std::string>{"reloading kit at 96000 Hz"}));
    // The old kit stays live during the reload, so the wait looks at the rate of the live kit as
    // well as at the status.
    ASSERT_TRUE(test::pollUntil(
        host, [&] { return host.status() == KitHost::ready && host.loadedKit()->sampleRate == 96000.0; }));
}

TEST_F(KitHostConcurrency, WaitsForALoadingKitAreBounded)
{
    KitHost host;
    Events events;
    events.attach(host);
    double clock = 0;
    int sleeps = 0;
    int otherSleeps = 0;
    // A fake clock moves only when the host sleeps or yields, so timeouts take hardly any real
    // time and the number of steps can be checked exactly.
    host.setTiming({[&] { return clock; },
                    [&](int ms)
                    {
                        if (ms == 2)
                            ++sleeps;
                        else
                            ++otherSleeps;
                        // Yields must move the clock too, or a wait that only yields would never
                        // reach its limit while a load is held.
                        clock += ms == 0 ? 0.5 : ms; // a yield takes a little time too
                    }});

    // Nothing loads: both waits return at once.
    EXPECT_TRUE(host.waitOffMessageThread([] { return 0.0; }));
    EXPECT_TRUE(host.waitUntilLoaded(50.0));
    EXPECT_EQ(sleeps, 0);

    test::LoadGate gate;
    host.loadHook = gate.hook();
    host.request(a, 48000.0);
    ASSERT_TRUE(gate.waitStarted(1));
    // Off the message thread: 2 ms steps until the tick is 2000 ms old.
    EXPECT_FALSE(host.waitOffMessageThread([] { return 0.0; }));
    // The tick stays at 0 and the clock advances by 2 ms a sleep. After 1000 sleeps it is exactly
    // 2000 ms old, which is not yet past the limit; sleep 1001 brings it to 2002 and ends the
    // wait.
    EXPECT_EQ(sleeps, 1001);
    EXPECT_EQ(otherSleeps, 0);
    EXPECT_EQ(events.lines.back(), "offline: gave up waiting for the kit");

    // On the message thread the wait is bounded too, and says so.
    gate.allowAll();
    // The limit is huge because the fake clock runs on with each yield while the real load still
    // needs its own time.
    EXPECT_TRUE(host.waitUntilLoaded(1.0e12));
    EXPECT_EQ(test::livePath(host), a);

    host.request(b, 48000.0);
    test::LoadGate held;
    host.loadHook = held.hook();
    host.request(c, 48000.0);
    // B's load is already under way without the new hook; C waits for its gate once it starts.
    EXPECT_FALSE(host.waitUntilLoaded(100.0));
    EXPECT_EQ(events.lines.back(), "kit wait gave up after 100 ms");
    held.allowAll();
    EXPECT_TRUE(host.waitUntilLoaded(1.0e12));
    EXPECT_EQ(test::livePath(host), c);
}

TEST_F(KitHostConcurrency, RequestAndParkCyclesWhileTheAudioThreadPlays)
{
    KitHost host;
    host.setKeepSpare(true);
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio(
        [&]
        {
            while (! stop.load())
            {
                if (LoadedKit* kit = host.acquireForBlock())
                {
                    // Reads what a render would: the channels of the kit.
                    float sum = 0;
                    // The pointers belong to the borrowed kit and may be read only up to endBlock.
                    // Nothing renders here, so the channels must still be silent; any other value
                    // stops the whole run.
                    for (float* channel : kit->outputPointers)
                        sum += channel[0];
                    if (sum != 0)
                        std::abort();
                }
                host.endBlock();
                ++blocks;
            }
        });

    for (int cycle = 0; cycle < 100; ++cycle)
    {
        // Even cycles ask for A and odd ones for B, so each request differs from the live kit and
        // causes one swap, by a load or by the spare: 100 in all.
        const std::string& path = cycle % 2 == 0 ? a : b;
        host.request(path, 48000.0);
        ASSERT_TRUE(
            test::pollUntil(host, [&] { return host.status() == KitHost::ready && test::livePath(host) == path; }));
    }
    // The retired kits have to drain while the audio thread is still taking and returning kits, so
    // the wait comes before the stop.
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.retiredCount() == 0; }));
    stop.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(host.swapCount(), 100);
}
} // namespace halvek::drums

namespace halvek::drums
{
TEST_F(KitHostConcurrency, TheSurfaceSeesTheLiveKitThroughItsAccess)
{
    json doc = test::kitDocument();
    // The kit gets one more mapping at the end, with no notes in it. The host is expected to
    // choose it as the default, index 1, which leaves note 36 without a trigger and its table
    // entry at -1.
    doc["mappings"].push_back({{"name", "Tavu Drums"}, {"notes", json::object()}});
    const std::string path = test::writeLoadableKit(dir, doc, "Mapped.json");

    KitHost host;
    KitHostAccess& access = host;
    int swaps = 0;
    access.setOnKitSwapped([&] { ++swaps; });
    EXPECT_EQ(access.liveKit(), nullptr);
    host.request(path, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready; }));

    LiveKit* live = access.liveKit();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->path(), path);
    EXPECT_EQ(live->model().name, "Rock");
    EXPECT_EQ(live->defaultMapping(), 1);
    EXPECT_EQ(live->variantIndexes(), (std::vector<int>{0, 0}));
    EXPECT_EQ(live->micBuses(0), (std::vector<int>{0, 0}));
    EXPECT_EQ(live->noteTable()[36].load(), -1);
    EXPECT_EQ(access.swapCount(), 1);
    EXPECT_EQ(swaps, 1);
    // A kit can be ready while its samples are still being read, so the counters are compared only
    // after the samples have settled.
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.loadedKit()->samplesSettled(); }));
    EXPECT_EQ(access.filesRead(), 4);
    EXPECT_GT(access.bytesRead(), 0);
    // Variant jobs on the live kit count into the same progress.
    const auto sound = live->prepare(0, 1);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->piece, 0);
    EXPECT_EQ(sound->variant, 1);
    EXPECT_EQ(access.filesRead(), 5);

    std::atomic<bool> ran{false};
    access.postRelease([&] { ran = true; });
    // The posted job runs on the release thread; once the queue has drained it must have run.
    host.releaseQueue().waitDrained();
    EXPECT_TRUE(ran.load());
}
} // namespace halvek::drums

namespace halvek::drums
{
TEST_F(KitHostConcurrency, ASparePreparedInTheBackgroundAnswersTheNextRequest)
{
    KitHost host;
    test::LoadGate gate;
    gate.allowAll();
    host.loadHook = gate.hook();
    host.request(a, 48000.0);
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.status() == KitHost::ready; }));

    // Without spares nothing is prepared.
    host.prepare(b);
    host.poll();
    EXPECT_EQ(host.spareKit(), nullptr);

    host.setKeepSpare(true);
    host.prepare(a); // the live kit is not prepared again
    host.prepare(b);
    // The prepared kit becomes the spare during a poll, as a loaded one becomes live.
    ASSERT_TRUE(test::pollUntil(host, [&] { return host.spareKit() != nullptr; }));
    EXPECT_EQ(host.spareKit()->path, b);

    host.request(b, 48000.0);
    host.poll();
    EXPECT_EQ(test::livePath(host), b);
    EXPECT_EQ(host.status(), KitHost::ready);
    // Preparing B does not go through loadHook, so the gate knows of A alone, and the request for
    // B was met by the spare.
    EXPECT_EQ(gate.startedPaths(), (std::vector<std::string>{a})); // no load thread ran for B
}
} // namespace halvek::drums
