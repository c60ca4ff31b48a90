/*
 * Plays the host for a drum processor: small kits are written to a temporary folder, loaded,
 * swapped, broken or taken away, and the tests check the settings, undo history, log, notices and
 * sound that result. loadKit() only starts a load, which runs on another thread, so a test blocks
 * in waitUntilLoaded() or waitUntilReady() before it looks at the outcome. Time comes from
 * p.clock, which tests move by hand and follow with tick(); opening the last kit and noticing a
 * vanished kit file happen there. Where a load has to stay unfinished, a promise waited on in
 * loadHook holds it back.
 */
#include "platform/FileFacts.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "sampler/LoadCache.h"
#include "tools/DemoKitWriter.h"

#include "ClockedProcessor.h"
#include "ProcessorLog.h"
#include "support/HostHarness.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <optional>
#include <utility>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;
using drums::KitHost;

struct DrumProcessorKits : testing::Test
{
    // JUCE's message manager treats the thread that creates it as the message thread, so it has to
    // exist before a test builds its processor.
    DrumProcessorKits() { juce::MessageManager::getInstance(); }

    // One layer, one robin and a tenth of the length keep loads short. The single layer spans the
    // whole velocity range, which is why the missing-sample line further down reads "vel 1-127 /
    // RR 1".
    fixtures::DemoKit writeKit(const std::string& name)
    {
        fixtures::DemoKitOptions small;
        small.name = name;
        small.layers = 1;
        small.robins = 1;
        small.lengthScale = 0.1;
        return fixtures::writeDemoKit(dir.path().string(), small);
    }

    // Gives the index of the first match so that callers can compare the order of two log lines;
    // -1 means no line matched.
    static int firstContaining(const juce::StringArray& lines, const juce::String& text)
    {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(text))
                return i;
        return -1;
    }

    // Returns a copy, so the notice can still be read after the processor's pending list has
    // changed. An empty result means no notice with this id is pending.
    static std::optional<Notice> noticeOf(DrumProcessor& p, const juce::String& id)
    {
        for (const auto& n : p.messageCenter().pendingNotices())
            if (n.id == id)
                return n;
        return std::nullopt;
    }

    // Largest absolute sample over all channels; no channels or no samples give 0, the same as
    // silence.
    static float peak(const std::vector<std::vector<float>>& channels)
    {
        float m = 0.0f;
        for (const auto& c : channels)
            for (float x : c)
                m = std::max(m, std::abs(x));
        return m;
    }

    // A loud snare on channel 10 and what follows it.
    static float snarePeak(HostHarness& host) { return peak(host.render(4800, {256}, {{0, 0x99, 38, 127}})); }

    // As a fixture member it outlives the processors, which are locals of the test bodies, so kit
    // files stay on disk until the processor using them is gone.
    TempDir dir;
};

// Walks one kit through four prepare() calls: 48000 Hz, 48000 Hz with a larger block, 96000 Hz and
// 44100 Hz. Of the last three, just the change to 96000 Hz may reload, because at 44100 Hz there
// is no longer a kit to reload.
TEST_F(DrumProcessorKits, PreparingAtANewRateReloadsTheKitThere)
{
    const auto kit = writeKit("Rates");
    const juce::String path(kit.description);
    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);
    p.loadKit(path);
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    ASSERT_TRUE(p.isKitReady());
    EXPECT_EQ(p.kits().loadedKit()->sampleRate, 48000.0);
    auto& s = p.pluginState();
    // Counted after the first load, whose own undo step is therefore part of the baseline; a step
    // added by the reload would show as a difference.
    const int steps = s.undoCount(s.historySlot());

    host.prepare(48000.0, 512); // the same rate: the kit stays
    EXPECT_EQ(countContaining(logLines(p), "reloading kit at"), 0);
    EXPECT_EQ(p.kits().status(), KitHost::ready);

    host.prepare(96000.0, 256);
    EXPECT_EQ(countContaining(logLines(p), "reloading kit at 96000 Hz"), 1);
    // prepare() starts the reload but does not finish it, so the new rate can be checked only
    // after this wait.
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    ASSERT_TRUE(p.isKitReady());
    EXPECT_EQ(p.kits().loadedKit()->sampleRate, 96000.0);
    EXPECT_EQ(s.kitPath.get(), path);
    EXPECT_EQ(s.undoCount(s.historySlot()), steps); // the same kit again is no new step
    EXPECT_GT(snarePeak(host), 0.01f);
    // The harness's counters must still be zero after the reload and the rendered hit.
    EXPECT_EQ(host.allocations(), 0u);
    EXPECT_EQ(host.locks(), 0u);

    // A kit whose file is gone is not reloaded at the next rate.
    p.kitFileRemoved(path);
    EXPECT_TRUE(p.isKitMissing());
    EXPECT_EQ(p.kits().loadedKit(), nullptr);
    host.prepare(44100.0, 256);
    // The log is cumulative: the 1 is still the line from 96000 Hz, so 44100 Hz added none.
    EXPECT_EQ(countContaining(logLines(p), "reloading kit at"), 1);
    EXPECT_EQ(p.kits().status(), KitHost::noKit);
}

// The wait is measured with a fake clock that advances only when the processor sleeps, so two
// seconds of polling run in no real time and the number of polls is exact.
TEST_F(DrumProcessorKits, OfflineSwitchOffTheMessageThreadPollsEvery2MsForAtMost2000Ms)
{
    const auto kit = writeKit("Slow");
    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);
    p.tick(); // the last tick ran at 1000 ms

    std::vector<int> sleeps;
    // Each pretended sleep is recorded and moves p.clock by the same amount. Without that step the
    // time seen by the waiting loop would stand still and its limit would never be reached.
    p.kits().setTiming({[&p] { return p.clock; },
                        [&](int ms)
                        {
                            sleeps.push_back(ms);
                            p.clock += ms;
                        }});
    std::promise<void> gate;
    // share() turns the move-only future into one that can be copied into the hook and waited on
    // more than once.
    auto opened = gate.get_future().share();
    p.kits().loadHook = [opened](const std::string&) { opened.wait(); };
    // Opens the gate at the latest when the test scope ends, which covers an ASSERT that returns
    // early. Being declared after p, it is destroyed first, so the held load is released before
    // the processor goes away.
    struct Opener
    {
        std::promise<void>& gate;
        bool done = false;
        void open()
        {
            // A promise takes its value once and throws on a second set_value(). The flag turns
            // the destructor's call into a no-op after the explicit open() below.
            if (! std::exchange(done, true))
                gate.set_value();
        }
        ~Opener() { open(); }
    } opener{gate};

    p.loadKit(juce::String(kit.description));
    ASSERT_TRUE(p.isKitLoading());
    // The harness makes this call from its render thread, which selects the polling wait; the same
    // call on the message thread is covered by the next test.
    host.onRenderThread([&p] { p.setNonRealtime(true); });

    // Without ticks the kit cannot arrive: the wait ends 2000 ms after the last tick.
    ASSERT_EQ(sleeps.size(), 1001u);
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](int ms) { return ms == 2; }));
    EXPECT_EQ(p.clock, 3002.0);
    EXPECT_EQ(countContaining(logLines(p), "offline: gave up waiting for the kit"), 1);

    opener.open();
    // From here the load needs real time. The fake sleep returns at once and only moves p.clock,
    // so a wait built on it could run out before the loader thread has done its work.
    p.kits().setTiming(
        {[] { return juce::Time::getMillisecondCounterHiRes(); }, [](int ms) { juce::Thread::sleep(ms); }});
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_TRUE(p.isKitReady());
}

// There is no wait between setNonRealtime(true) and the checks: the call itself has to block until
// the kit is complete, so that an offline render started right after it has its sounds.
TEST_F(DrumProcessorKits, OfflineSwitchOnTheMessageThreadWaitsForTheWholeKit)
{
    const auto kit = writeKit("Offline");
    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);

    p.setNonRealtime(true); // nothing loads: returns at once
    // Back to realtime, so that the later switch is again a change from realtime to offline.
    p.setNonRealtime(false);
    EXPECT_EQ(countContaining(logLines(p), "offline: waiting for the kit to load"), 0);

    p.loadKit(juce::String(kit.description));
    ASSERT_TRUE(p.isKitLoading());
    p.setNonRealtime(true);
    EXPECT_EQ(countContaining(logLines(p), "offline: waiting for the kit to load"), 1);
    EXPECT_TRUE(p.isKitReady());
    EXPECT_FALSE(p.kits().isLoading()); // every sample is in
    EXPECT_GT(snarePeak(host), 0.01f);
}

// A failed load has to leave three things alone: the kit that plays, the settings that name it and
// the undo history.
TEST_F(DrumProcessorKits, AFailedLoadLeavesThePreviousKitPlayingAndNamed)
{
    const auto kit = writeKit("Steady");
    const juce::String path(kit.description);
    const auto broken = juce::File(juce::String(dir.path().string())).getChildFile("Broken/Broken.json");
    ASSERT_TRUE(broken.getParentDirectory().createDirectory().wasOk());
    // The object is never closed, so the file exists and can be read but does not parse as JSON.
    ASSERT_TRUE(broken.replaceWithText("{ \"format\": \"halvek-kit\", "));

    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);
    p.loadKit(path);
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    auto& s = p.pluginState();
    const int steps = s.undoCount(s.historySlot());

    p.loadKit(broken.getFullPathName());
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_EQ(p.kits().status(), KitHost::failed);
    // An ASSERT rather than an EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(p.kits().loadedKit(), nullptr);
    EXPECT_EQ(p.kits().loadedKit()->path, kit.description);
    EXPECT_EQ(countContaining(logLines(p), "kit not loaded: " + broken.getFullPathName()), 1);
    const auto notice = noticeOf(p, "kit-load");
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "Couldn't load the kit");
    EXPECT_EQ(notice->text, "Download it again in Manage Kits.");
    EXPECT_EQ(notice->kind, 1);
    EXPECT_GT(snarePeak(host), 0.01f);

    // A session that names the broken kit is put back to the kit that plays, without an undo step.
    {
        // Keeps the two set() calls out of the undo history. The scope closes before the wait, so
        // what the processor does about the mismatch runs outside it.
        const State::ScopedQuiet quiet(s);
        s.kitName.set("Broken");
        s.kitPath.set(broken.getFullPathName());
    }
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_EQ(s.kitPath.get(), path);
    EXPECT_EQ(s.kitName.get(), "Steady");
    // The baseline dates from before the failed load, so this covers that load, the quiet change
    // and the return to "Steady" together.
    EXPECT_EQ(s.undoCount(s.historySlot()), steps);
}

// Two kinds of damage with different outcomes: a kit lacking one sample still loads and reports
// the gap, while a kit without its sample store fails and leaves the earlier kit in place.
TEST_F(DrumProcessorKits, LoadResultTextsReachTheLogAndTheNotices)
{
    // A kit one of whose sample files its store lacks.
    const auto gaps = writeKit("Gaps");
    {
        auto doc = nlohmann::json::parse(juce::File(gaps.description).loadFileAsString().toStdString());
        // Steps down to the file table of the first robin of the first layer. It is a reference
        // into doc, so the assignment below changes the document that is written back.
        auto& files =
            doc["pieces"][0]["variants"][0]["articulations"][0]["alterations"][0]["layers"][0]["robins"][0]["files"];
        files.begin().value() = "kick/gone.wav";
        juce::File(gaps.description).replaceWithText(doc.dump(2));
    }
    // A kit whose sample store is nowhere.
    const auto lost = writeKit("Lost");
    ASSERT_TRUE(juce::File(lost.store).deleteFile());

    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);
    p.loadKit(juce::String(gaps.description));
    ASSERT_TRUE(p.waitUntilReady(60.0));
    ASSERT_TRUE(p.isKitReady());
    auto lines = logLines(p);
    const int missing = firstContaining(lines, "missing samples:");
    const int loaded = firstContaining(lines, "kit loaded: " + juce::String(gaps.description));
    ASSERT_GE(missing, 0);
    // The gap is reported before the kit counts as loaded. A loaded line that was not found gives
    // -1 and fails here too, since missing is at least 0.
    EXPECT_GT(loaded, missing);
    EXPECT_TRUE(lines[missing].contains("Kick / Studio / Hit / a / vel 1-127 / RR 1 / "));
    EXPECT_TRUE(lines[missing].contains(": kick/gone.wav"));
    auto notice = noticeOf(p, "kit-missing-samples");
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "Some sounds are missing");
    EXPECT_EQ(notice->text, "Download Gaps again in Manage Kits to fix it.");

    p.loadKit(juce::String(lost.description));
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_EQ(p.kits().status(), KitHost::failed);
    notice = noticeOf(p, "kit-samples");
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "Samples not found");
    EXPECT_TRUE(notice->text.startsWith("The samples for "));
    EXPECT_TRUE(
        notice->text.endsWith(" are not in any sample folder. Use Settings > Sample folders > Locate samples."));
    // A lost store is told through its own notice and, unlike a kit file that does not parse,
    // writes no "kit not loaded:" line.
    EXPECT_EQ(countContaining(logLines(p), "kit not loaded:"), 0);
    EXPECT_EQ(p.kits().loadedKit()->path, gaps.description);
}

// The way a kit is chosen decides its undo step: reopening the last kit adds none, loadKitByUser()
// adds "Edit kit" and loadKit() adds "Load kit".
TEST_F(DrumProcessorKits, UndoStepsOfTheWaysAKitIsChosen)
{
    const auto a = writeKit("Alpha");
    const auto b = writeKit("Beta");
    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);
    auto& s = p.pluginState();

    // The last kit opens without a step.
    s.lastKit.set(juce::String(a.description));
    int steps = s.undoCount(s.historySlot());
    // No load is asked for here: the tick finds lastKit set and opens it by itself.
    p.tick();
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_EQ(s.kitPath.get(), juce::String(a.description));
    EXPECT_EQ(s.kitName.get(), "Alpha");
    EXPECT_EQ(s.undoCount(s.historySlot()), steps);

    struct Case
    {
        bool byUser;
        const fixtures::DemoKit* kit;
        const char* step;
    };
    // The order matters. Alpha is already open, and choosing the same kit again would add no step,
    // so Beta comes first and Alpha second to make both rounds real changes.
    for (const auto& c : {Case{true, &b, "Edit kit"}, Case{false, &a, "Load kit"}})
    {
        steps = s.undoCount(s.historySlot());
        const juce::String path(c.kit->description);
        if (c.byUser)
            p.loadKitByUser(path);
        else
            p.loadKit(path);
        ASSERT_TRUE(p.waitUntilReady(60.0));
        ASSERT_EQ(s.undoCount(s.historySlot()), steps + 1) << c.step;
        EXPECT_EQ(s.undoNames(s.historySlot()).strings.getLast(), c.step);
        EXPECT_EQ(s.kitPath.get(), path);
        EXPECT_EQ(s.lastKit.get(), path);
        // Alpha was already logged once when it opened as the last kit, so its load in this loop
        // is the second; Beta's is the first.
        EXPECT_EQ(countContaining(logLines(p), "kit loaded: " + path), c.byUser ? 1 : 2);
    }
    // Takes back the "Load kit" step to Alpha, which leaves the path at Beta. The setting is
    // checked without a wait because it changes with the undo itself, not with a finished load.
    s.undo();
    EXPECT_EQ(s.kitPath.get(), juce::String(b.description));
}

// Two picks in quick succession must end as one: one kit, one undo step and no log line for the
// pick that was overtaken.
TEST_F(DrumProcessorKits, TheLatestPickIsTheKitTheSettingsName)
{
    const auto a = writeKit("First");
    const auto b = writeKit("Second");
    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);
    auto& s = p.pluginState();
    const int steps = s.undoCount(s.historySlot());

    // The first pick is still loading when the second comes.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // Atomic because the hook counts on the loading side while the test thread goes on.
    std::atomic<int> held{0};
    p.kits().loadHook = [opened, &held](const std::string&)
    {
        // Just the first load to reach the hook waits; later ones see a count of 1 or more and
        // pass straight through.
        if (held++ == 0)
            opened.wait();
    };
    p.loadKit(juce::String(a.description));
    p.loadKit(juce::String(b.description));
    // Opened after both picks are made, so the first load cannot finish before the second pick
    // exists.
    gate.set_value();
    ASSERT_TRUE(p.waitUntilReady(60.0));
    ASSERT_TRUE(p.kits().waitUntilLoaded());

    ASSERT_NE(p.kits().loadedKit(), nullptr);
    EXPECT_EQ(p.kits().loadedKit()->path, b.description);
    EXPECT_EQ(s.kitPath.get(), juce::String(b.description));
    EXPECT_EQ(s.kitName.get(), "Second");
    ASSERT_EQ(s.undoCount(s.historySlot()), steps + 1);
    EXPECT_EQ(s.undoNames(s.historySlot()).strings.getLast(), "Load kit");
    EXPECT_EQ(countContaining(logLines(p), "kit loaded: " + juce::String(a.description)), 0);
}

// Nobody reports the loss of the live kit here. The ticks have to find out for themselves that the
// file has gone and, later, that it is back.
TEST_F(DrumProcessorKits, AKitFileThatGoesAwayFallsSilentAndComesBack)
{
    const auto kit = writeKit("Roaming");
    const juce::File file(kit.description);
    const juce::File away(kit.description + ".away");
    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);
    p.loadKit(file.getFullPathName());
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    auto& s = p.pluginState();
    const int steps = s.undoCount(s.historySlot());

    p.kitFileRemoved("/some/other/kit.json"); // not the live kit: nothing happens
    EXPECT_FALSE(p.isKitMissing());
    ASSERT_NE(p.kits().loadedKit(), nullptr);

    ASSERT_TRUE(file.moveFileTo(away));
    drums::FileFacts::instance().read(file.getFullPathName());
    // The clock goes from 1000 to 3000 before the tick, and to 4000 and 5000 further down, so each
    // tick sees at least a second gone by.
    p.clock += 2000.0;
    p.tick();
    EXPECT_TRUE(p.isKitMissing());
    EXPECT_EQ(p.kits().loadedKit(), nullptr);
    EXPECT_LT(snarePeak(host), 1e-6f);

    p.clock += 1000.0;
    p.tick(); // still gone
    EXPECT_TRUE(p.isKitMissing());
    EXPECT_EQ(p.kits().status(), KitHost::noKit);

    ASSERT_TRUE(away.moveFileTo(file));
    p.clock += 1000.0;
    p.tick();
    // The missing mark clears in the tick that finds the file, while the samples are still to be
    // loaded; hence the waits that follow.
    EXPECT_FALSE(p.isKitMissing());
    ASSERT_TRUE(p.waitUntilReady(60.0));
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    ASSERT_TRUE(p.isKitReady());
    EXPECT_EQ(s.kitPath.get(), file.getFullPathName());
    // Neither losing the kit nor getting it back is an edit the user could undo.
    EXPECT_EQ(s.undoCount(s.historySlot()), steps);
    EXPECT_GT(snarePeak(host), 0.01f);
}

// Applies option files directly, with no kit loaded and no prepare(), and reads the result from
// the processor, the surface and the mixer.
TEST_F(DrumProcessorKits, KitOptionsReachTheProcessorTheSurfaceAndTheMixer)
{
    const auto write = [this](const char* name, const char* json)
    {
        const auto file = juce::File(juce::String(dir.path().string())).getChildFile(name);
        file.replaceWithText(json);
        return file.getFullPathName();
    };
    // Holds good and bad entries side by side. "ride" is dropped because its fallback is not a
    // list, "empty" because its list has no entries; the number 5 becomes the text "5". Colour
    // names are case-sensitive, so "Red" is dropped like the unknown "pink". "room" has no offsets
    // and shows up in neither map, and "hall" has no read offset, so just the mixer lists it.
    const auto full = write("full.json", R"({"format":"halvek-kit","startPreset":"Dry",
        "returns":[{"id":"plate","readOffsetDb":-3,"levelOffsetDb":2},{"id":"hall","levelOffsetDb":4},{"id":"room"}],
        "fallbacks":{"tom2":["tom1","tom3"],"ride":"crash","empty":[]},
        "fallbackTriggers":{"a":"b","n":5},
        "keyColours":{"kick":"red","snare":"Red","hat":"light_orange","tom":"pink"}})");
    const auto bare = write("bare.json", R"({"format":"halvek-kit","returns":[{"id":"hall","levelOffsetDb":0}]})");

    ClockedProcessor p;
    for (int round = 0; round < 2; ++round) // applying twice is applying once
    {
        p.applyKitOptions(full);
        const auto& o = p.kitOptions();
        EXPECT_EQ(o.startPreset, "Dry");
        EXPECT_EQ(o.fallbacks, (std::map<std::string, std::vector<std::string>>{{"tom2", {"tom1", "tom3"}}}));
        EXPECT_EQ(o.fallbackTriggers, (std::map<std::string, std::string>{{"a", "b"}, {"n", "5"}}));
        EXPECT_EQ(o.keyColours, (std::map<std::string, int>{{"hat", 3}, {"kick", 1}}));
        EXPECT_EQ(p.kitSurface().returnReadOffsets(), (std::map<std::string, float>{{"plate", -3.0f}}));
        EXPECT_EQ(p.mixerHost().returnOffsets(), (std::map<std::string, float>{{"hall", 4.0f}, {"plate", 2.0f}}));
    }

    // Returns the options do not name keep their level offsets; everything else is replaced.
    p.applyKitOptions(bare);
    EXPECT_EQ(p.kitOptions().startPreset, "");
    EXPECT_TRUE(p.kitOptions().keyColours.empty());
    EXPECT_TRUE(p.kitSurface().returnReadOffsets().empty());
    // "hall" is named with 0 and leaves the map, since a zero offset is not stored; "plate" is not
    // named and keeps its 2.
    EXPECT_EQ(p.mixerHost().returnOffsets(), (std::map<std::string, float>{{"plate", 2.0f}}));
}

// A cache survives if its kit is in the kit list or is the last kit used. The test creates none of
// the three kit files, so the paths alone decide.
TEST_F(DrumProcessorKits, RefreshingTheKitIndexDropsCachesOfKitsThatAreGone)
{
    const auto cache = dir.path() / "cache";
    ::setenv("HALVEK_DRUMS_CACHE", cache.c_str(), 1);
    // Built while the variable is set. It is cleared straight afterwards so that later processors
    // in this test process do not inherit it.
    ClockedProcessor p;
    ::unsetenv("HALVEK_DRUMS_CACHE");
    const juce::File folder(juce::String(p.kits().cacheFolder()));
    ASSERT_TRUE(folder.createDirectory().wasOk());

    const std::string listed = "/kits/Listed/Listed.json", last = "/kits/Last/Last.json", gone = "/kits/Gone/Gone.json";
    // The entry callback takes its own copy of the path and reports one kit; "Last" is
    // deliberately left out, so lastKit is what keeps its cache.
    p.kitSurface().kitEntries = [listed]
    {
        drums::KitEntry entry;
        entry.name = "Listed";
        entry.path = listed;
        return std::vector<drums::KitEntry>{entry};
    };
    p.pluginState().lastKit.set(juce::String(last));
    for (const auto& path : {listed, last, gone})
        ASSERT_TRUE(folder.getChildFile(drums::loadCacheFileName(path)).replaceWithText("cache"));
    // A file in the same folder that is not named like a cache, to show that the clean-up leaves
    // it alone.
    ASSERT_TRUE(folder.getChildFile("notes.txt").replaceWithText("mine"));

    // Before the kit list is there, no cache is known to be unwanted.
    const auto entries = std::exchange(p.kitSurface().kitEntries, {});
    p.refreshKitIndex();
    EXPECT_TRUE(folder.getChildFile(drums::loadCacheFileName(gone)).existsAsFile());

    p.kitSurface().kitEntries = entries;
    p.refreshKitIndex();
    EXPECT_TRUE(folder.getChildFile(drums::loadCacheFileName(listed)).existsAsFile());
    EXPECT_TRUE(folder.getChildFile(drums::loadCacheFileName(last)).existsAsFile());
    EXPECT_FALSE(folder.getChildFile(drums::loadCacheFileName(gone)).existsAsFile());
    EXPECT_TRUE(folder.getChildFile("notes.txt").existsAsFile());
}
} // namespace
} // namespace halvek::test
