// Damaged and hostile files reach the processor the way a user's do: a refused preset, session, configuration
// or kit description says why, and the kit and the settings in use stay as they were.
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "state/AppConfigFile.h"
#include "tools/DemoKitWriter.h"

#include "ClockedProcessor.h"
#include "ProcessorLog.h"
#include "support/HostHarness.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;
using drums::KitHost;

// Opens the given number of elements and closes none, so 3 gives <e><e><e>. The text is also badly
// formed at its end, and a test that expects the depth as the reason therefore proves that the
// reader stopped at its limit before it got that far.
std::string deepXml(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<e>";
    return text;
}

// Gives balanced brackets, so 2 becomes [[]]. Unlike the XML above, this is well-formed at any
// depth, which leaves the depth itself as the one reason to refuse it.
juce::String deepJson(int levels)
{
    return juce::String::repeatedString("[", levels) + juce::String::repeatedString("]", levels);
}

// A kit description of the given number of pieces, each heard by the given number of microphones that each have a
// take of their own; the pieces hold what a reader needs of them and nothing else.
std::string kitOfPieces(int pieces, int microphones)
{
    // The ids, file names and microphones are built from counters, so piece 3 with microphone 1
    // names p3/m1.wav. No such WAV file is written by this helper; the counts in the description
    // alone have to decide the outcome.
    std::string text = R"({"format": "halvek-kit", "version": 1, "name": "Many", "samples": "Many.hsamples",)"
                       R"( "buses": [{"id": "close", "name": "Close", "stereo": false}], "pieces": [)";
    for (int p = 0; p < pieces; ++p)
    {
        const auto id = std::to_string(p);
        std::string stems, files;
        // The stems and the files are built in the same pass because they are joined by the
        // microphone id: a stem m1 needs an m1 entry among the files of the robin.
        for (int m = 0; m < microphones; ++m)
        {
            const auto mic = "m" + std::to_string(m);
            stems += (m == 0 ? "" : ", ") + std::string(R"({"id": ")") + mic +
                     R"(", "name": "Mic", "bus": "close", "stereo": false, "fadeGroup": "close", "volumeDb": 0})";
            files += (m == 0 ? "" : ", ") + std::string("\"") + mic + R"(": "p)" + id + "/" + mic + ".wav\"";
        }
        text +=
            (p == 0 ? "" : ", ") + std::string(R"({"id": "p)") + id + R"(", "name": "P", "type": "tom",)" +
            R"( "velocityCurve": "p", "stems": [)" + stems + R"(], "defaultVariant": "v", "variants": [{"id": "v",)" +
            R"( "name": "v", "articulations": [{"id": "hit", "name": "Hit", "alterations": [{"id": "a", "layers":)" +
            R"( [{"velocity": [1, 127], "pitch": 0, "robins": [{"trimDb": 0, "files": {)" + files + "}}]}]}]}]}]}";
    }
    return text + R"(], "triggers": [], "mappings": [], "rules": {}})";
}

// A million pieces of the smallest form: over 30 MB.
std::string millionTinyPieces()
{
    std::string text = R"({"format": "halvek-kit", "version": 1, "name": "Tiny", "samples": "", "pieces": [)";
    for (int p = 0; p < 1000000; ++p)
        text += (p == 0 ? "" : ",") + std::string(R"({"id":"piece)") + std::to_string(p) + R"(","stems":[]})";
    return text + R"(], "triggers": [], "mappings": [], "rules": {}})";
}

struct DamagedFiles : testing::Test
{
    // The first call makes the calling thread JUCE's message thread, so it comes before a test
    // builds its processor.
    DamagedFiles() { juce::MessageManager::getInstance(); }

    // Each processor in these tests gets the temporary folder as its product root, which keeps the
    // tests apart from a real installation's folders.
    drums::DrumProduct product() const
    {
        auto made = drums::tavuProduct();
        made.spec.rootOverride = juce::String(dir.path().string());
        return made;
    }

    juce::File file(const juce::String& relative) const
    {
        return juce::File(juce::String(dir.path().string())).getChildFile(relative);
    }

    // Creates the parent folder first, since the targets may lie in folders that do not exist yet,
    // and writes raw bytes so that invalid UTF-8 reaches the disk unchanged. A failed ASSERT
    // returns from this helper but not from the test that called it.
    static void write(const juce::File& target, const std::string& bytes)
    {
        ASSERT_TRUE(target.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(target.replaceWithData(bytes.data(), bytes.size()));
    }

    // A processor playing a small demo kit, with a few settings of its own.
    void start(ClockedProcessor& p, HostHarness& host)
    {
        // The path is kept in the fixture because expectKitPlays compares against it later. The
        // lane and the mix are set last, once the kit is ready, to values that differ from those
        // in the damaged files, so a partly applied file would show.
        auto small = fixtures::smallKitOptions("Steady", 0.1);
        kitPath = fixtures::writeDemoKit(dir.path().string(), small).description;
        host.prepare(48000.0, 256);
        p.kitSession().loadKit(juce::String(kitPath));
        ASSERT_TRUE(p.kits().waitUntilLoaded());
        ASSERT_TRUE(p.waitUntilReady(60.0));
        p.pluginState().lane.set("before");
        p.pluginState().mix.set(R"({"Mixed": {"mics": {"kick.in": -3}}})");
    }

    // The whole state as the host would save it. Comparing two of these blocks byte by byte also
    // catches a change in a field that a test does not name.
    static juce::MemoryBlock session(DrumProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation(block);
        return block;
    }

    // The kit that was loaded still plays a loud snare.
    void expectKitPlays(DrumProcessor& p, HostHarness& host)
    {
        // The path alone would not show that the engine still sounds, so a note is played as well:
        // 0x99 is a note-on on channel 10, and 4800 samples at 48 kHz give the snare 0.1 s to rise
        // above the threshold.
        ASSERT_NE(p.kits().loadedKit(), nullptr);
        EXPECT_EQ(p.kits().loadedKit()->path, kitPath);
        EXPECT_GT(HostHarness::peak(host.render(4800, {256}, {{0, 0x99, 38, 127}})), 0.01f);
    }

    // Members are initialised in the order they are declared, so dir has to stand before config,
    // whose initialiser asks it for a path. The variable must be set before a test constructs its
    // processor, which reads the configuration while it is being built.
    TempDir dir;
    ScopedEnv config{"HALVEK_DRUMS_APP_CONFIG", (dir.path() / "config.xml").c_str()};
    std::string kitPath;
};

TEST_F(DamagedFiles, ARefusedPresetSaysWhyAndChangesNothing)
{
    ClockedProcessor p(product());
    HostHarness host(p);
    start(p, host);

    // A complete preset written by the processor itself, with two fields replaced. The new lane is
    // acceptable on its own and only the mix is too deep, so a loader that applied fields one by
    // one before checking them all would leave the lane at "after".
    auto body = p.pluginState().writePreset();
    body.getChildWithName("FIELDS").setProperty("lane", "after", nullptr);
    body.getChildWithName("FIELDS").setProperty("mix", deepJson(100000), nullptr);
    juce::ValueTree root("HALVEK_PRESET");
    root.setProperty("product", "TAVU_DRUMS", nullptr);
    root.appendChild(body, nullptr);

    struct Case
    {
        const char* name;
        std::string bytes;
        juce::String reason;
    };
    // The first three texts fail as XML, while the last is sound XML whose mix field fails later,
    // at its own limit. The length of 3 is given with the bytes <.\xFA, and 0xFA can never occur
    // in UTF-8.
    const Case cases[] = {
        {"Declaration", "<HALVEK_PRESET product=\"TAVU_DRUMS\"><?xml version=\"1.0\"?>x</HALVEK_PRESET>",
         "declaration or processing instruction inside the document"},
        {"Encoding", std::string("<.\xFA", 3), "not valid UTF-8 text"},
        {"Nesting", "<HALVEK_PRESET>" + deepXml(5000), "elements nested deeper than 64 levels"},
        {"Mix", root.toXmlString().toStdString(), "mix: nesting deeper than 200 levels"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto preset = p.presetManager().presetSpec().userPresetFile(c.name);
        write(preset, c.bytes);
        // Taken afresh for each case, directly before the load, so that the comparison covers
        // nothing but the attempt itself.
        const auto before = session(p);
        EXPECT_EQ(p.presetManager().load(PresetId::parse(juce::String("user:") + c.name)), 3);
        EXPECT_EQ(p.presetManager().lastLoadError(), preset.getFullPathName() + ": " + c.reason);
        EXPECT_EQ(p.pluginState().lane.get(), "before");
        EXPECT_EQ(session(p), before);
        expectKitPlays(p, host);
    }
}

TEST_F(DamagedFiles, ARefusedSessionIsLoggedAndChangesNothing)
{
    ClockedProcessor p(product());
    HostHarness host(p);
    start(p, host);
    const auto good = session(p);

    // The good session is read back, altered and written again, so the crafted block is a whole
    // value tree with one bad field. The cut block tests the step before that, where the bytes do
    // not form a tree at all.
    auto tree = juce::ValueTree::readFromData(good.getData(), good.getSize());
    ASSERT_TRUE(tree.isValid());
    tree.getChildWithName("SLOT_FIELDS").setProperty("mix", deepJson(100000), nullptr);
    tree.getChildWithName("SLOT_FIELDS").setProperty("lane", "after", nullptr);
    juce::MemoryOutputStream crafted;
    tree.writeToStream(crafted);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::String logged;
    };
    const Case cases[] = {
        {"a mix nested 100,000 deep", crafted.getMemoryBlock(), "mix: nesting deeper than 200 levels"},
        {"cut short", juce::MemoryBlock(good.getData(), good.getSize() / 2),
         "the " + juce::String((int)good.getSize() / 2) + " bytes are no whole value tree"},
    };
    // Both cases run on one processor, so the second also shows that the first refusal left it
    // usable. Their reasons differ, which keeps each count at one even with the earlier refusal
    // still in the log.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        p.setStateInformation(c.bytes.getData(), (int)c.bytes.getSize());
        EXPECT_EQ(countContaining(logLines(p), "session refused, the current one kept: " + c.logged), 1);
        EXPECT_EQ(p.pluginState().lane.get(), "before");
        EXPECT_EQ(session(p), good);
        expectKitPlays(p, host);
    }
}

TEST_F(DamagedFiles, ARefusedConfigurationIsLoggedAndChangesNoSetting)
{
    const auto configFile = file("config.xml");
    // The first text carries keysZoom 9 ahead of the misplaced declaration. A reader that took
    // over attributes before it refused the document would end with 9 instead of the 3 set by the
    // valid file.
    const std::string hostile[] = {
        "<APPCONFIG keysZoom=\"9\"><?xml version=\"1.0\"?>x</APPCONFIG>",
        std::string("<.\xFA", 3),
        "<APPCONFIG>" + deepXml(5000),
    };
    // Paired with the texts above by index, so both arrays must keep the same order and length.
    const juce::String reasons[] = {"declaration or processing instruction inside the document", "not valid UTF-8 text",
                                    "elements nested deeper than 64 levels"};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        // A valid file has to be in place before the processor is built, because construction
        // reads it. That gives the later reload a value other than the default to preserve; with
        // the default 0, keeping and resetting would look alike.
        write(configFile, "<?xml version=\"1.0\"?>\n<APPCONFIG keysZoom=\"3\"/>\n");
        ClockedProcessor p(product());
        EXPECT_EQ(p.pluginState().keysZoom.get(), 3);

        write(configFile, hostile[i]);
        static_cast<AppConfigFile*>(p.pluginState().appConfigLink())->reload();
        EXPECT_EQ(p.pluginState().keysZoom.get(), 3);
        EXPECT_EQ(countContaining(logLines(p), configFile.getFullPathName() + ": " + reasons[i]), 1);
    }

    // Damaged before the processor starts: the defaults hold.
    write(configFile, hostile[0]);
    ClockedProcessor p(product());
    EXPECT_EQ(p.pluginState().keysZoom.get(), 0);
    EXPECT_EQ(countContaining(logLines(p), configFile.getFullPathName() + ": " + reasons[0]), 1);
}

TEST_F(DamagedFiles, ARefusedKitDescriptionLeavesThePreviousKitPlaying)
{
    ClockedProcessor p(product());
    HostHarness host(p);
    start(p, host);

    struct Case
    {
        const char* name;
        juce::String text;
        juce::String reason;
    };
    // Each count is chosen to pass the other limits. The last kit has 400 pieces, under 512, but
    // 400 times 24 makes 9600 microphones, over 8192; the one with 10000 pieces has a single
    // microphone in each and so fails on its pieces.
    const Case cases[] = {
        {"Deep", "{\"format\": \"halvek-kit\", \"pieces\": " + deepJson(100000) + "}",
         "nesting deeper than 200 levels"},
        {"Cut", "{\"format\": \"halvek-kit\", \"version\": 1, ", "parse error at line 1"},
        // Read in one pass, then refused before any piece is: the parse alone took minutes, and ten thousand
        // prepared pieces took gigabytes.
        {"Million", millionTinyPieces(), "the kit lists 1000000 pieces; a kit holds at most 512"},
        {"TenThousand", kitOfPieces(10000, 1), "the kit lists 10000 pieces; a kit holds at most 512"},
        {"Microphones", kitOfPieces(400, 24),
         "the kit's pieces list 9600 microphones in all; a kit holds at most 8192"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto description = file(juce::String(c.name) + "/" + c.name + ".json");
        write(description, c.text.toStdString());
        // Read before each attempt, so the check at the end of the loop compares the mix with what
        // this attempt found.
        const auto mix = p.pluginState().mix.get();
        p.kitSession().loadKit(description.getFullPathName());
        // Becoming ready here does not mean that the new kit loaded: the wait must succeed with
        // the previous kit, and the status tells that the attempt failed.
        ASSERT_TRUE(p.waitUntilReady(60.0));
        EXPECT_EQ(p.kits().status(), KitHost::failed);
        const auto lines = logLines(p);
        EXPECT_EQ(countContaining(lines, "kit not loaded: " + description.getFullPathName()), 1);
        EXPECT_EQ(countContaining(lines, c.reason), 1);
        expectKitPlays(p, host);
        EXPECT_EQ(p.pluginState().lane.get(), "before");
        // The kit's own fields; the attempt remembers the kit's mix among the other kits' mixes, as any load does.
        EXPECT_EQ(p.pluginState().kitPath.get(), juce::String(kitPath));
        EXPECT_EQ(p.pluginState().kitName.get(), "Steady");
        EXPECT_EQ(p.pluginState().mix.get(), mix);
    }
}
} // namespace
} // namespace halvek::test
