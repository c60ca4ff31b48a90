/*
 * Drives kit loading from the pick to the sound and checks what each step leaves in the plugin
 * state, the undo history, the log and the notices. Most tests use a full processor with a clock
 * they move by hand; the last three put a session alone in its place and supply the product's
 * answers as callbacks. A load runs apart from the test and counts as done once the kit host is
 * waited on or polled, so a test can look at the loading state before it waits. Undo and log
 * counts build up over a test, so they are compared with a count taken earlier or with a running
 * total.
 */
#include "processor/KitSession.h"
#include "platform/FileFacts.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "sampler/LoadCache.h"
#include "tools/DemoKitWriter.h"

#include "ClockedProcessor.h"
#include "LoneSession.h"
#include "PrivateSettings.h"
#include "ProcessorLog.h"
#include "support/HostHarness.h"
#include "support/ScopedEnv.h"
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

// The members are built before a test body runs and destroyed after it, so the settings and the
// folder outlive each processor a test makes. Kits go into the temporary folder under names of
// their own, which keeps several kits of one test apart.
struct KitSessionTest : testing::Test
{
    // JUCE takes the thread that first asks for the message manager as the message thread.
    // Creating it here makes the test thread that thread, which the offline tests rely on to tell
    // the two kinds of caller apart.
    KitSessionTest() { juce::MessageManager::getInstance(); }

    fixtures::DemoKit writeKit(const std::string& name)
    {
        auto small = fixtures::smallKitOptions(name, 0.1);
        return fixtures::writeDemoKit(dir.path().string(), small);
    }

    // Gives the index of the first match, or -1 when no line has the text. The index lets a test
    // compare the order of two log lines, but it must be checked against -1 before it is used as a
    // subscript.
    static int firstContaining(const juce::StringArray& lines, const juce::String& text)
    {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(text))
                return i;
        return -1;
    }

    // Returns a copy of the first pending notice with this id, so the result stays valid when the
    // message centre changes later. An empty result means no such notice is pending.
    static std::optional<Notice> noticeOf(DrumProcessor& p, const juce::String& id)
    {
        for (const auto& n : p.messageCenter().pendingNotices())
            if (n.id == id)
                return n;
        return std::nullopt;
    }

    // A loud snare on channel 10 and what follows it.
    static float snarePeak(HostHarness& host)
    {
        // 0x99 is a note-on for channel 10, here with note 38 at full velocity 127 on the first
        // sample. The 4800 samples are 100 ms at 48 kHz but only 50 ms at 96 kHz, so callers test
        // against a low threshold such as 0.01 and not an exact level.
        return HostHarness::peak(host.render(4800, {256}, {{0, 0x99, 38, 127}}));
    }

    // The small demo kit "Tavu Demo" in a folder of its own.
    static fixtures::DemoKit writeKitIn(const std::string& parent)
    {
        auto small = fixtures::smallKitOptions();
        return fixtures::writeDemoKit(parent, small);
    }

    // Setting a value to what it already is would be no change and might queue nothing. 0 gives 1
    // and anything else gives 0, so the result differs from the current value whatever the default
    // is.
    static int voiceLimitOtherThan(int current) { return current == 0 ? 1 : 0; }

    PrivateSettings settings;
    TempDir dir;
};

// A loaded kit belongs to one sample rate, so a new rate needs a reload while a new block size
// does not. The test goes from 48000 to 96000 Hz with the same kit, then to 44100 Hz with the kit
// gone.
TEST_F(KitSessionTest, PreparingAtANewRateReloadsTheKitThere)
{
    const auto kit = writeKit("Rates");
    const juce::String path(kit.description);
    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);
    p.kitSession().loadKit(path);
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    ASSERT_TRUE(p.kitSession().isKitReady());
    EXPECT_EQ(p.kits().loadedKit()->sampleRate, 48000.0);
    auto& s = p.pluginState();
    // Taken after the first load, so the step made by choosing the kit is already counted and only
    // the reload could raise it.
    const int steps = s.undoCount(s.historySlot());

    host.prepare(48000.0, 512); // the same rate: the kit stays
    EXPECT_EQ(countContaining(logLines(p), "reloading kit at"), 0);
    EXPECT_EQ(p.kits().status(), KitHost::ready);

    host.prepare(96000.0, 256);
    EXPECT_EQ(countContaining(logLines(p), "reloading kit at 96000 Hz"), 1);
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    ASSERT_TRUE(p.kitSession().isKitReady());
    EXPECT_EQ(p.kits().loadedKit()->sampleRate, 96000.0);
    EXPECT_EQ(s.kitPath.get(), path);
    EXPECT_EQ(s.undoCount(s.historySlot()), steps); // the same kit again is no new step
    // The peak comes first because it renders: the allocation and lock counts below then cover
    // audio made with the reloaded kit.
    EXPECT_GT(snarePeak(host), 0.01f);
    EXPECT_EQ(host.allocations(), 0u);
    EXPECT_EQ(host.locks(), 0u);

    // A kit whose file is gone is not reloaded at the next rate.
    p.kitSession().kitFileRemoved(path);
    EXPECT_TRUE(p.kitSession().isKitMissing());
    EXPECT_EQ(p.kits().loadedKit(), nullptr);
    // The file is still on disk; the session was only told that it went. The rate change must
    // respect that state, so the reload count stays at the 1 from the 96000 Hz step and the kit
    // host stays empty.
    host.prepare(44100.0, 256);
    EXPECT_EQ(countContaining(logLines(p), "reloading kit at"), 1);
    EXPECT_EQ(p.kits().status(), KitHost::noKit);
}

// The switch to offline is made from another thread while the loader is held, so the wait can only
// end by its own time limit. Sleeping is replaced by moving the clock, which makes the 2000 ms
// pass at once and lets the test count the polls.
TEST_F(KitSessionTest, OfflineSwitchOffTheMessageThreadPollsEvery2MsForAtMost2000Ms)
{
    const auto kit = writeKit("Slow");
    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);
    p.tick(); // the last tick ran at 1000 ms

    std::vector<int> sleeps;
    p.kits().setTiming({[&p] { return p.clock; },
                        [&](int ms)
                        {
                            sleeps.push_back(ms);
                            p.clock += ms;
                        }});
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // The loader stops here until the gate opens. The shared future is captured by value, so the
    // hook keeps the state it waits on even after the local promise is gone.
    p.kits().loadHook = [opened](const std::string&) { opened.wait(); };
    // Opens the gate on every way out of the test. A failed ASSERT returns early, and without the
    // destructor the loader would stay blocked while the processor is torn down. This object is
    // declared after the processor, so it is destroyed first.
    struct Opener
    {
        std::promise<void>& gate;
        bool done = false;
        void open()
        {
            // A promise may be fulfilled only once and throws on the second try. The exchange
            // makes the explicit call and the later one from the destructor set it a single time.
            if (! std::exchange(done, true))
                gate.set_value();
        }
        ~Opener() { open(); }
    } opener{gate};

    p.kitSession().loadKit(juce::String(kit.description));
    ASSERT_TRUE(p.kitSession().isKitLoading());
    host.onRenderThread([&p] { p.setNonRealtime(true); });

    // Without ticks the kit cannot arrive: the wait ends 2000 ms after the last tick.
    ASSERT_EQ(sleeps.size(), 1001u);
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](int ms) { return ms == 2; }));
    EXPECT_EQ(p.clock, 3002.0);
    EXPECT_EQ(countContaining(logLines(p), "offline: gave up waiting for the kit"), 1);

    opener.open();
    // The rest of the load takes real time on its own thread. With the replaced sleep a wait would
    // run through its time limit without giving the loader any, so the real clock and the real
    // sleep come back first.
    p.kits().setTiming(
        {[] { return juce::Time::getMillisecondCounterHiRes(); }, [](int ms) { juce::Thread::sleep(ms); }});
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_TRUE(p.kitSession().isKitReady());
}

// On the message thread the wait can bring the kit in by itself, so setNonRealtime returns with
// the kit ready and no tick is needed. This is the counterpart of the switch made on the render
// thread, which has to give up.
TEST_F(KitSessionTest, OfflineSwitchOnTheMessageThreadWaitsForTheWholeKit)
{
    const auto kit = writeKit("Offline");
    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);

    p.setNonRealtime(true); // nothing loads: returns at once
    // Going back to realtime makes the later call a real switch to offline again and not a repeat
    // of the same mode.
    p.setNonRealtime(false);
    EXPECT_EQ(countContaining(logLines(p), "offline: waiting for the kit to load"), 0);

    p.kitSession().loadKit(juce::String(kit.description));
    ASSERT_TRUE(p.kitSession().isKitLoading());
    p.setNonRealtime(true);
    EXPECT_EQ(countContaining(logLines(p), "offline: waiting for the kit to load"), 1);
    EXPECT_TRUE(p.kitSession().isKitReady());
    EXPECT_FALSE(p.kits().isLoading()); // every sample is in
    EXPECT_GT(snarePeak(host), 0.01f);
}

// A failed load must not take away what plays. The kit host reports the failure in its status but
// keeps the earlier kit as the loaded one, so status and loaded kit have to be read separately.
TEST_F(KitSessionTest, AFailedLoadLeavesThePreviousKitPlayingAndNamed)
{
    const auto kit = writeKit("Steady");
    const juce::String path(kit.description);
    const auto broken = juce::File(juce::String(dir.path().string())).getChildFile("Broken/Broken.json");
    ASSERT_TRUE(broken.getParentDirectory().createDirectory().wasOk());
    // The text stops inside the object, so the file exists but does not parse. That leads to a
    // failed load and not to a missing kit.
    ASSERT_TRUE(broken.replaceWithText("{ \"format\": \"halvek-kit\", "));

    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);
    p.kitSession().loadKit(path);
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    auto& s = p.pluginState();
    const int steps = s.undoCount(s.historySlot());

    p.kitSession().loadKit(broken.getFullPathName());
    // Waiting for the processor, and not just for the kit host, lets the failure also reach the
    // log and the notices that are checked next.
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_EQ(p.kits().status(), KitHost::failed);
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
        // The quiet scope stands for a session being restored: both values change without an undo
        // step. It ends before the wait, so the repair that follows has to avoid a step by itself.
        const State::ScopedQuiet quiet(s);
        s.kitName.set("Broken");
        s.kitPath.set(broken.getFullPathName());
    }
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_EQ(s.kitPath.get(), path);
    EXPECT_EQ(s.kitName.get(), "Steady");
    EXPECT_EQ(s.undoCount(s.historySlot()), steps);
}

// Two kinds of damage with different outcomes: with one sample file missing the kit still loads
// and plays with a notice, while with the whole store missing the load fails and the kit before it
// stays.
TEST_F(KitSessionTest, LoadResultTextsReachTheLogAndTheNotices)
{
    // A kit one of whose sample files its store lacks.
    const auto gaps = writeKit("Gaps");
    {
        auto doc = nlohmann::json::parse(juce::File(gaps.description).loadFileAsString().toStdString());
        // Points the first file of the very first hit at a name the store does not hold. The path
        // through piece, variant, articulation, alteration, layer and robin is the one the log
        // line has to spell out below.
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
    p.kitSession().loadKit(juce::String(gaps.description));
    ASSERT_TRUE(p.waitUntilReady(60.0));
    ASSERT_TRUE(p.kitSession().isKitReady());
    auto lines = logLines(p);
    const int missing = firstContaining(lines, "missing samples:");
    const int loaded = firstContaining(lines, "kit loaded: " + juce::String(gaps.description));
    // Stops the test when the line is absent, since the index is used as a subscript below. If the
    // load line were absent its index would be -1, and the order check after this would fail too.
    ASSERT_GE(missing, 0);
    EXPECT_GT(loaded, missing);
    EXPECT_TRUE(lines[missing].contains("Kick / Studio / Hit / a / vel 1-127 / RR 1 / "));
    EXPECT_TRUE(lines[missing].contains(": kick/gone.wav"));
    auto notice = noticeOf(p, "kit-missing-samples");
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "Some sounds are missing");
    EXPECT_EQ(notice->text, "Download Gaps again in Manage Kits to fix it.");

    p.kitSession().loadKit(juce::String(lost.description));
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_EQ(p.kits().status(), KitHost::failed);
    notice = noticeOf(p, "kit-samples");
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "Samples not found");
    EXPECT_TRUE(notice->text.startsWith("The samples for "));
    // Only the start and the end of the text are compared, so the words between them, which depend
    // on the kit, are left open.
    EXPECT_TRUE(
        notice->text.endsWith(" are not in any sample folder. Use Settings > Sample folders > Locate samples."));
    // A lost store has its own notice and does not count as a general load failure, so the log
    // line of the broken kit must not appear.
    EXPECT_EQ(countContaining(logLines(p), "kit not loaded:"), 0);
    EXPECT_EQ(p.kits().loadedKit()->path, gaps.description);
}

// Opening the last kit adds no step, while both kinds of pick add exactly one and differ in its
// name. Each pick also becomes the last kit.
TEST_F(KitSessionTest, UndoStepsOfTheWaysAKitIsChosen)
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
    // Beta comes first because Alpha is already loaded, and choosing the loaded kit again would be
    // no new step. Alpha was also logged once when it opened as the last kit, so its second load
    // makes the count 2 while Beta has 1.
    for (const auto& c : {Case{true, &b, "Edit kit"}, Case{false, &a, "Load kit"}})
    {
        steps = s.undoCount(s.historySlot());
        const juce::String path(c.kit->description);
        if (c.byUser)
            p.kitSession().loadKitByUser(path);
        else
            p.kitSession().loadKit(path);
        ASSERT_TRUE(p.waitUntilReady(60.0));
        ASSERT_EQ(s.undoCount(s.historySlot()), steps + 1) << c.step;
        EXPECT_EQ(s.undoNames(s.historySlot()).strings.getLast(), c.step);
        EXPECT_EQ(s.kitPath.get(), path);
        EXPECT_EQ(s.lastKit.get(), path);
        EXPECT_EQ(countContaining(logLines(p), "kit loaded: " + path), c.byUser ? 1 : 2);
    }
    // The newest step is Alpha's, so one undo leads back to Beta.
    s.undo();
    EXPECT_EQ(s.kitPath.get(), juce::String(b.description));
}

// A second pick replaces a first one that is still loading. Only the second may reach the state,
// the log and the undo history, so two picks leave one step.
TEST_F(KitSessionTest, TheLatestPickIsTheKitTheSettingsName)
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
    std::atomic<int> held{0};
    p.kits().loadHook = [opened, &held](const std::string&)
    {
        // Only the first load to get here waits; later ones pass. The counter is atomic because
        // the hook runs on the loading side while the test goes on.
        if (held++ == 0)
            opened.wait();
    };
    p.kitSession().loadKit(juce::String(a.description));
    p.kitSession().loadKit(juce::String(b.description));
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

// The file is moved away and back, and the tick is what notices both. While it is gone the kit is
// unloaded and silent but the session keeps its path, which is how the same kit returns without an
// undo step.
TEST_F(KitSessionTest, AKitFileThatGoesAwayFallsSilentAndComesBack)
{
    const auto kit = writeKit("Roaming");
    const juce::File file(kit.description);
    const juce::File away(kit.description + ".away");
    ClockedProcessor p;
    HostHarness host(p);
    host.prepare(48000.0, 256);
    p.kitSession().loadKit(file.getFullPathName());
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    auto& s = p.pluginState();
    const int steps = s.undoCount(s.historySlot());

    p.kitSession().kitFileRemoved("/some/other/kit.json"); // not the live kit: nothing happens
    EXPECT_FALSE(p.kitSession().isKitMissing());
    ASSERT_NE(p.kits().loadedKit(), nullptr);

    ASSERT_TRUE(file.moveFileTo(away));
    drums::FileFacts::instance().read(file.getFullPathName());
    p.clock += 2000.0;
    p.tick();
    EXPECT_TRUE(p.kitSession().isKitMissing());
    EXPECT_EQ(p.kits().loadedKit(), nullptr);
    EXPECT_LT(snarePeak(host), 1e-6f);

    p.clock += 1000.0;
    p.tick(); // still gone
    EXPECT_TRUE(p.kitSession().isKitMissing());
    EXPECT_EQ(p.kits().status(), KitHost::noKit);

    ASSERT_TRUE(away.moveFileTo(file));
    p.clock += 1000.0;
    p.tick();
    EXPECT_FALSE(p.kitSession().isKitMissing());
    ASSERT_TRUE(p.waitUntilReady(60.0));
    ASSERT_TRUE(p.kits().waitUntilLoaded());
    ASSERT_TRUE(p.kitSession().isKitReady());
    EXPECT_EQ(s.kitPath.get(), file.getFullPathName());
    EXPECT_EQ(s.undoCount(s.historySlot()), steps);
    EXPECT_GT(snarePeak(host), 0.01f);
}

// One options file feeds three places: the session keeps the parsed values, the surface gets the
// read offsets and the mixer the level offsets. The maps are compared whole, so an entry that
// should have been dropped fails the test.
TEST_F(KitSessionTest, KitOptionsReachTheProcessorTheSurfaceAndTheMixer)
{
    const auto write = [this](const char* name, const char* json)
    {
        const auto file = juce::File(juce::String(dir.path().string())).getChildFile(name);
        file.replaceWithText(json);
        return file.getFullPathName();
    };
    // The file mixes valid entries with ones to drop. A fallback must be a list that is not empty,
    // so ride and empty go. A trigger may be a number and 5 becomes the text 5. Colour names match
    // by exact spelling, so Red and pink go while red gives 1 and light_orange gives 3. The room
    // return has no offsets and leaves no entry.
    const auto full = write("full.json", R"({"format":"halvek-kit","startPreset":"Dry",
        "returns":[{"id":"plate","readOffsetDb":-3,"levelOffsetDb":2},{"id":"hall","levelOffsetDb":4},{"id":"room"}],
        "fallbacks":{"tom2":["tom1","tom3"],"ride":"crash","empty":[]},
        "fallbackTriggers":{"a":"b","n":5},
        "keyColours":{"kick":"red","snare":"Red","hat":"light_orange","tom":"pink"}})");
    const auto bare = write("bare.json", R"({"format":"halvek-kit","returns":[{"id":"hall","levelOffsetDb":0}]})");

    ClockedProcessor p;
    for (int round = 0; round < 2; ++round) // applying twice is applying once
    {
        p.kitSession().applyKitOptions(full);
        const auto& o = p.kitSession().kitOptions();
        EXPECT_EQ(o.startPreset, "Dry");
        EXPECT_EQ(o.fallbacks, (std::map<std::string, std::vector<std::string>>{{"tom2", {"tom1", "tom3"}}}));
        EXPECT_EQ(o.fallbackTriggers, (std::map<std::string, std::string>{{"a", "b"}, {"n", "5"}}));
        EXPECT_EQ(o.keyColours, (std::map<std::string, int>{{"hat", 3}, {"kick", 1}}));
        EXPECT_EQ(p.kitSurface().returnReadOffsets(), (std::map<std::string, float>{{"plate", -3.0f}}));
        EXPECT_EQ(p.mixerHost().returnOffsets(), (std::map<std::string, float>{{"hall", 4.0f}, {"plate", 2.0f}}));
    }

    // Returns the options do not name keep their level offsets; everything else is replaced.
    p.kitSession().applyKitOptions(bare);
    EXPECT_EQ(p.kitSession().kitOptions().startPreset, "");
    EXPECT_TRUE(p.kitSession().kitOptions().keyColours.empty());
    EXPECT_TRUE(p.kitSurface().returnReadOffsets().empty());
    // Hall is named with an offset of 0, which removes its 4 from the map. Plate is not named and
    // keeps its 2.
    EXPECT_EQ(p.mixerHost().returnOffsets(), (std::map<std::string, float>{{"plate", 2.0f}}));
}

// A cache stays while its kit is in the list or is the last kit. Only the paths count here: the
// cache names are derived from them and no kit is written at those places.
TEST_F(KitSessionTest, RefreshingTheKitIndexDropsCachesOfKitsThatAreGone)
{
    const auto cache = dir.path() / "cache";
    ::setenv("HALVEK_DRUMS_CACHE", cache.c_str(), 1);
    // Built while the variable is set, so the cache folder it reports lies in the temporary
    // folder. The variable is cleared right after, which keeps it away from processors made later.
    ClockedProcessor p;
    ::unsetenv("HALVEK_DRUMS_CACHE");
    const juce::File folder(juce::String(p.kits().cacheFolder()));
    ASSERT_TRUE(folder.createDirectory().wasOk());

    const std::string listed = "/kits/Listed/Listed.json", last = "/kits/Last/Last.json", gone = "/kits/Gone/Gone.json";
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
    ASSERT_TRUE(folder.getChildFile("notes.txt").replaceWithText("mine"));

    // Before the kit list is there, no cache is known to be unwanted.
    const auto entries = std::exchange(p.kitSurface().kitEntries, {});
    p.kitSession().refreshKitIndex();
    EXPECT_TRUE(folder.getChildFile(drums::loadCacheFileName(gone)).existsAsFile());

    p.kitSurface().kitEntries = entries;
    p.kitSession().refreshKitIndex();
    EXPECT_TRUE(folder.getChildFile(drums::loadCacheFileName(listed)).existsAsFile());
    EXPECT_TRUE(folder.getChildFile(drums::loadCacheFileName(last)).existsAsFile());
    EXPECT_FALSE(folder.getChildFile(drums::loadCacheFileName(gone)).existsAsFile());
    EXPECT_TRUE(folder.getChildFile("notes.txt").existsAsFile());
}
TEST_F(KitSessionTest, RefreshingTheKitIndexKeepsTheCacheOfTheKitBeingRequested)
{
    const auto cache = dir.path() / "cache";
    // The optional lets the processor be built inside the scope of the variable and still live on
    // after that scope has ended.
    std::optional<ClockedProcessor> made;
    {
        const ScopedEnv env("HALVEK_DRUMS_CACHE", cache.c_str());
        made.emplace();
    }
    auto& p = *made;
    const juce::File folder(juce::String(p.kits().cacheFolder()));
    ASSERT_TRUE(folder.createDirectory().wasOk());
    // A kit outside the kit list, neither the last nor the loaded one: only the request wants its cache.
    const auto kit = writeKit("Unlisted");
    p.kitSurface().kitEntries = [] { return std::vector<drums::KitEntry>{}; };
    p.pluginState().lastKit.set(juce::String("/kits/Last/Last.json"));
    const auto file = folder.getChildFile(drums::loadCacheFileName(kit.description));
    ASSERT_TRUE(file.replaceWithText("cache"));

    p.kitSession().loadKit(juce::String(kit.description));
    // This is checked before any wait, while the kit is only requested. A refresh that looked just
    // at the list, the last kit and the loaded kit would have deleted the file by now.
    EXPECT_TRUE(file.existsAsFile());
    ASSERT_TRUE(p.waitUntilReady(60.0));
    settle(p);
    // Once it plays, a refresh keeps it as the loaded kit.
    p.kitSession().refreshKitIndex();
    EXPECT_TRUE(file.existsAsFile());
}

// Stored settings can hold any number, so they are mapped to values the kit host can use, and what
// lies outside the range is brought to its ends.
TEST_F(KitSessionTest, KitLoadSettingsPickTheNearestPreloadAndTheVoiceCount)
{
    ClockedProcessor p;
    auto& s = p.pluginState();
    struct Case
    {
        int frames, voiceLimit;
        std::uint32_t preload, voices;
    };
    // Zero and negative frames give 0, but 4096 gives 16384 although 0 is nearer, so a positive
    // wish never turns preloading off here. 23170 is 6786 from 16384 and 9598 from 32768, so it
    // goes down. Voice limits 0, 1 and 2 give 64, 128 and 256; -1 counts as 0 and 9 as 2.
    for (const auto& c : {Case{32768, 2, 32768, 256}, Case{0, 0, 0, 64}, Case{-4, 1, 0, 128}, Case{4096, 9, 16384, 256},
                          Case{23170, 2, 16384, 256}, Case{1000000, -1, 65536, 64}, Case{20000, 1, 16384, 128}})
    {
        s.defaultPreloadFrames.set(c.frames);
        s.voiceLimit.set(c.voiceLimit);
        EXPECT_EQ(p.kitSession().kitLoadSettings().preloadFrames, c.preload) << c.frames;
        EXPECT_EQ(p.kitSession().kitLoadSettings().voices, c.voices) << c.voiceLimit;
    }
}

// Path, name and the cleared mix change together, so a single undo brings the old mix back with
// the old path. The kit does not exist, which shows that the step belongs to the choice and not to
// a finished load.
TEST_F(KitSessionTest, ChoosingAKitIsOneUndoStep)
{
    ClockedProcessor p;
    auto& s = p.pluginState();
    s.mix.set("{\"kick\":1}");
    // Counted after the mix is set, so a step from that is already included. The number is also
    // the index of the next step's name.
    const int before = s.undoCount(s.historySlot());
    p.kitSession().loadKit("/nowhere/Vintage Kit.hkit");
    EXPECT_EQ(s.kitPath.get(), "/nowhere/Vintage Kit.hkit");
    EXPECT_EQ(s.kitName.get(), "Vintage Kit");
    EXPECT_EQ(s.mix.get(), ""); // values of the previous kit go
    ASSERT_EQ(s.undoCount(s.historySlot()), before + 1);
    EXPECT_EQ(s.undoNames(s.historySlot())[before], "Load kit");
    s.undo();
    EXPECT_EQ(s.kitPath.get(), "");
    EXPECT_EQ(s.mix.get(), "{\"kick\":1}");

    // A missing kit is reported once it is the session's kit.
    bool reported = false;
    for (const auto& n : p.messageCenter().pendingNotices())
        reported = reported || n.id == "kit-missing";
    EXPECT_TRUE(reported);
}

// The reload queue is shared by all instances in the process. It waits until 600 ms have passed
// since the latest request from any of them, then lets one reload run at a time.
TEST_F(KitSessionTest, TwoInstancesReloadOneAfterTheOther600MsAfterTheLastRequest)
{
    const auto kit = writeKitIn(dir.path().string());
    ClockedProcessor a, b;
    a.prepareToPlay(48000.0, 256);
    b.prepareToPlay(48000.0, 256);
    loadAndSettle(a, kit.description);
    loadAndSettle(b, kit.description);
    const auto loads = [](ClockedProcessor& p) { return countContaining(logLines(p), "kit loaded: "); };
    const int loadsOfA = loads(a), loadsOfB = loads(b);
    auto& queue = drums::KitReloadQueue::process();
    // Being shared, the queue could still hold entries from elsewhere, and the sizes checked below
    // would then be wrong.
    ASSERT_EQ(queue.size(), 0);

    // Each instance reads its own clock, and the tick of either one can step the shared queue.
    // Moving both together keeps the request times comparable.
    const auto at = [&](double ms)
    {
        a.clock = ms;
        b.clock = ms;
    };
    // Both change their voices: each kit must come back with the new settings.
    at(10000.0);
    a.pluginState().voiceLimit.set(voiceLimitOtherThan(a.pluginState().voiceLimit.get()));
    at(10300.0);
    b.pluginState().voiceLimit.set(voiceLimitOtherThan(b.pluginState().voiceLimit.get()));
    EXPECT_EQ(queue.size(), 2);
    EXPECT_EQ(a.kitSession().loadingKitPath(), juce::String(kit.description)); // queued counts as loading

    at(10700.0); // 700 ms after the first request, but 400 after the last
    b.tick();
    EXPECT_EQ(queue.size(), 2);
    EXPECT_EQ(a.kits().status(), KitHost::ready);

    // The second instance's tick starts the first instance's reload; nothing polls the first's kit host, so it
    // stays busy, and the second must wait however often the queue is stepped.
    at(10900.0);
    b.tick();
    EXPECT_EQ(queue.size(), 1);
    EXPECT_EQ(a.kits().status(), KitHost::loading);
    at(12000.0);
    b.tick();
    b.tick();
    EXPECT_EQ(queue.size(), 1) << "the second reload started while the first still loads";
    EXPECT_NE(b.kits().status(), KitHost::loading);

    // Once the first has loaded and prepared its kit, the second goes.
    settle(a);
    EXPECT_EQ(loads(a), loadsOfA + 1);
    b.tick();
    EXPECT_EQ(queue.size(), 0);
    settle(b);
    EXPECT_EQ(loads(b), loadsOfB + 1);
}

// With no kit loaded there is nothing to queue, so a change goes straight to the kit host. The
// three cases differ in both values, so at least two of them are real changes whatever the
// defaults are.
TEST_F(KitSessionTest, LoadSettingsChangedWithoutAKitReachTheNextLoad)
{
    ClockedProcessor p;
    auto& s = p.pluginState();
    struct Case
    {
        int frames, voiceLimit;
    };
    for (const auto& c : {Case{0, 0}, Case{65536, 1}, Case{16384, 2}})
    {
        s.defaultPreloadFrames.set(c.frames);
        s.voiceLimit.set(c.voiceLimit);
        const auto wanted = p.kitSession().kitLoadSettings();
        EXPECT_EQ(p.kits().loadSettings().preloadFrames, wanted.preloadFrames) << c.frames;
        EXPECT_EQ(p.kits().loadSettings().voices, wanted.voices) << c.voiceLimit;
    }
    EXPECT_EQ(drums::KitReloadQueue::process().size(), 0); // nothing to reload
}

// The name is the second way to find a kit when its path leads nowhere. The search needs a name,
// an existing path takes precedence over it, and the found path replaces the old one in the state.
TEST_F(KitSessionTest, AMissingKitIsFoundAgainByItsNameAmongTheInstalledKits)
{
    TempDir library;
    ClockedProcessor p;
    p.prepareToPlay(48000.0, 256);
    auto& s = p.pluginState();
    s.libraryFolder.set(juce::String(library.path().string()));
    const auto gone = juce::String(dir.path().string()) + "/elsewhere/Tavu Demo.json";

    p.kitSession().loadKit(gone);
    EXPECT_TRUE(p.kitSession().isKitMissing());
    EXPECT_EQ(p.resolveKitPath("Tavu Demo", gone), "");

    // The kit turns up in the library folder under another path.
    const auto kit = writeKitIn(library.path().string());
    const juce::String installed(kit.description);
    EXPECT_EQ(p.resolveKitPath("Tavu Demo", gone), installed);
    EXPECT_EQ(p.resolveKitPath("", gone), "");
    // The missing kit is looked for again once a second, so the clock has to move that far before
    // the tick can find it.
    p.clock += 1000.0;
    p.tick();
    EXPECT_FALSE(p.kitSession().isKitMissing());
    ASSERT_TRUE(p.waitUntilReady(60.0));
    EXPECT_TRUE(p.kitSession().isKitReady());
    EXPECT_EQ(s.kitPath.get(), installed);

    // A path that exists wins over the list's entry of that name.
    const auto copy = writeKitIn(dir.path().string());
    EXPECT_EQ(p.resolveKitPath("Tavu Demo", juce::String(copy.description)), juce::String(copy.description));
}

// Holds no processor and no private settings: the tests below build a lone session and decide
// through its product callbacks what the product knows. The kits share one name and differ only by
// folder, as a moved kit would.
struct KitSessionAlone : testing::Test
{
    KitSessionAlone() { juce::MessageManager::getInstance(); }

    fixtures::DemoKit writeKit(const std::string& folder)
    {
        auto small = fixtures::smallKitOptions("Tavu Demo", 0.05);
        return fixtures::writeDemoKit(dir.file(folder), small);
    }

    TempDir dir;
};

TEST_F(KitSessionAlone, FollowingTheSessionsKitAsksTheProductWhereTheKitIs)
{
    const auto factory = writeKit("factory");
    const juce::String factoryPath(factory.description);
    const auto gone = juce::String(dir.file("gone/Tavu Demo.json"));
    struct Case
    {
        const char* what;
        bool hasFactoryCopy, hasFactoryContent;
        bool missing, missingNotice;
    };
    // The factory copy is tried first and makes the kit not missing at all. Without it the kit is
    // missing in both other cases, but the notice is held back where factory content can be
    // offered.
    for (const auto& c : {Case{"a factory copy of the kit", true, true, false, false},
                          Case{"nowhere, with factory content to offer", false, true, true, false},
                          Case{"nowhere", false, false, true, true}})
    {
        SCOPED_TRACE(c.what);
        // The callbacks capture the case and the paths by reference. That holds because the
        // session made from them ends with the same round of the loop.
        drums::KitSession::Product product;
        product.factoryKitPath = [&](const juce::String& kitName)
        { return c.hasFactoryCopy && kitName == "Tavu Demo" ? factoryPath : juce::String(); };
        product.hasFactoryContent = [&] { return c.hasFactoryContent; };
        LoneSession lone(std::move(product));
        const int steps = lone.steps();

        lone.setSessionKit("Tavu Demo", gone);
        EXPECT_EQ(lone.session->isKitMissing(), c.missing);
        EXPECT_EQ(lone.renderer.kitMissing.load(), c.missing);
        EXPECT_EQ(lone.noticed("kit-missing"), c.missingNotice);
        EXPECT_EQ(lone.state.kitPath.get(), c.missing ? gone : factoryPath);
        if (! c.missing)
        {
            // The factory copy loads in place of the path the session named, without a step of its own.
            EXPECT_EQ(lone.session->loadingKitPath(), factoryPath);
            ASSERT_TRUE(lone.kitHost.waitUntilLoaded());
            ASSERT_TRUE(lone.session->isKitReady());
            EXPECT_EQ(lone.kitHost.loadedKit()->path, factory.description);
            EXPECT_EQ(lone.state.kitPath.get(), factoryPath);
        }
        // Following the session's kit adds no step in any case, found or missing, since the user
        // did not choose anything.
        EXPECT_EQ(lone.steps(), steps);
    }
}

// The search is limited by time and not by calls, because watchKitFile may be called far more
// often than once a second. The recorded questions show when the product was really asked.
TEST_F(KitSessionAlone, AMissingKitIsLookedForEverySecondWhereTheProductSays)
{
    const auto kit = writeKit("moved");
    const juce::String found(kit.description);
    const auto gone = juce::String(dir.file("gone/Tavu Demo.json"));
    std::vector<juce::String> asked;
    bool arrived = false;
    drums::KitSession::Product product;
    product.resolveKitPath = [&](const juce::String& kitName, const juce::String& path)
    {
        asked.push_back(kitName + " " + path);
        return arrived ? found : juce::String();
    };
    LoneSession lone(std::move(product));
    lone.setSessionKit("Tavu Demo", gone);
    ASSERT_TRUE(lone.session->isKitMissing());

    // 999 ms after the kit went missing is too early and asks nothing; one more millisecond makes
    // the full second and asks once.
    lone.clock += 999.0;
    lone.session->watchKitFile();
    EXPECT_TRUE(asked.empty());
    lone.clock += 1.0;
    lone.session->watchKitFile();
    EXPECT_EQ(asked, std::vector<juce::String>{"Tavu Demo " + gone});
    EXPECT_TRUE(lone.session->isKitMissing());

    arrived = true;
    // The kit can be found by now, but the clock has not moved since the last question, so it
    // stays missing until another 1000 ms have passed.
    lone.session->watchKitFile(); // asked at most once a second
    EXPECT_TRUE(lone.session->isKitMissing());
    lone.clock += 1000.0;
    const int steps = lone.steps();
    lone.session->watchKitFile();
    EXPECT_FALSE(lone.session->isKitMissing());
    EXPECT_EQ(lone.state.kitPath.get(), found);
    ASSERT_TRUE(lone.kitHost.waitUntilLoaded());
    EXPECT_TRUE(lone.session->isKitReady());
    EXPECT_FALSE(lone.renderer.kitMissing.load());
    EXPECT_EQ(lone.steps(), steps);
}

// The grace holds back dropout reports around a load. It starts at 1000 ms here and ends at 2000,
// where the end itself no longer counts as inside.
TEST_F(KitSessionAlone, TheLoadingGraceLastsWhileTheKitLoadsAndASecondAfter)
{
    const auto kit = writeKit("graced");
    LoneSession lone;
    auto& suppressed = lone.renderer.dropouts.suppressed;
    lone.session->startLoadingGrace();
    EXPECT_TRUE(suppressed.load());
    lone.session->keepLoadingGrace(1999.0);
    EXPECT_TRUE(suppressed.load());
    lone.session->keepLoadingGrace(2000.0);
    EXPECT_FALSE(suppressed.load());

    // A load keeps the grace going however long it takes; nothing polls the kit host here, so it stays loading.
    lone.session->loadKit(juce::String(kit.description));
    ASSERT_TRUE(lone.session->isKitLoading());
    lone.session->startLoadingGrace();
    // Called while loading, this moves the end to one second after the given time, from 9000 to
    // 10000. That is why 9999 below is still inside the grace and 10000 is not, although the load
    // itself is over by then.
    lone.session->keepLoadingGrace(9000.0);
    EXPECT_TRUE(suppressed.load());
    ASSERT_TRUE(lone.kitHost.waitUntilLoaded());
    ASSERT_FALSE(lone.session->isKitLoading());
    lone.session->keepLoadingGrace(9999.0);
    EXPECT_TRUE(suppressed.load());
    lone.session->keepLoadingGrace(10000.0);
    EXPECT_FALSE(suppressed.load());
}
} // namespace
} // namespace halvek::test
