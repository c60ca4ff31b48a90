/*
 * Checks how application settings are written to an XML file and read back, and how several states
 * share one such file. Most tests attach one or two states to a path in a temporary folder and
 * change fields. Writes finish in the background, so a test waits for them, or closes the state,
 * before it looks at the file. Changes by another instance and late error reports arrive when a
 * test polls, or with the next change. The path tests near the end cover the default place, the
 * move of an earlier file and the environment variable.
 */
#include "state/AppConfigFile.h"

#include "state/Field.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <locale>
#include <memory>
#include <thread>

namespace halvek
{
namespace
{
// A state with a few application settings and one session value.
struct SettingsState : State
{
    SettingsState() : State("TAVU_DRUMS", 6, 2, 0) {}

    Field<juce::String> libraryFolder{*this, "libraryFolder", juce::String(), Traits::app()};
    Field<int> keysZoom{*this, "keysZoom", 0, Traits::app()};
    Field<bool> showValues{*this, "showValues", true, Traits::app()};
    // The only fractional setting, which the locale test needs because whole numbers and flags
    // have no decimal separator.
    Field<float> tempo{*this, "tempo", 120.0f, Traits::app()};
    // The slot trait, unlike app above, keeps this value out of the configuration file.
    Field<juce::String> kitName{*this, "kitName", juce::String(), Traits::slot()};
};

// One "instance": a state with its configuration file attached, polled by hand.
struct Instance
{
    explicit Instance(const juce::File& file)
    {
        // Both callbacks are set before the file is attached, so that anything reported while
        // attaching is recorded too. They hold this, so an Instance must stay where it was built.
        state.onError = [this](const juce::String& e) { errors.add(e); };
        state.onAppConfigReloaded = [this] { ++reloads; };
        setAppConfigFile(state, file, 4);
    }

    // The cast is unchecked and the link is null for a state without a file, so this works only
    // after a real file was attached.
    AppConfigFile& config() { return *static_cast<AppConfigFile*>(state.appConfigLink()); }
    void poll() { config().poll(); }

    SettingsState state;
    juce::StringArray errors;
    int reloads = 0;
};

void waitForWrites(const juce::File& file)
{
    // The writer is shared by the whole process and waits by full path, so this covers the writes
    // of every Instance on the same file.
    detail::FileWriter::instance().waitFor(file.getFullPathName());
}

juce::File fileIn(const test::TempDir& dir, const std::string& name)
{
    return juce::File(juce::String(dir.file(name)));
}
} // namespace

TEST(AppConfigFile, WritesTheApplicationTreeAsXmlWithCrLf)
{
    test::TempDir dir;
    const auto file = fileIn(dir, "not/yet/there/config.xml");
    {
        Instance a(file);
        a.state.libraryFolder.set("/home/me/Kits");
        a.state.keysZoom.set(3);
        a.state.showValues.set(false);
        a.state.kitName.set("Studio"); // a session value never reaches the file
    }                                  // closing waits for the last write

    const auto text = file.loadFileAsString();
    // Compares the raw text, because parsing it would say nothing about line ends or the blank
    // line after the declaration.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<APPCONFIG")) << text;
    // A root that closes itself shows that the settings are attributes, with no child elements.
    EXPECT_TRUE(text.endsWith("/>\r\n")) << text;
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("APPCONFIG"));
    EXPECT_EQ(xml->getStringAttribute("libraryFolder"), "/home/me/Kits");
    EXPECT_EQ(xml->getStringAttribute("keysZoom"), "3");
    EXPECT_EQ(xml->getStringAttribute("showValues"), "0");
    EXPECT_FALSE(xml->hasAttribute("kitName"));

    // A later instance reads it back.
    Instance b(file);
    // Attaching alone loads the file; no poll is needed for the first read.
    EXPECT_EQ(b.state.libraryFolder.get(), "/home/me/Kits");
    EXPECT_EQ(b.state.keysZoom.get(), 3);
    EXPECT_FALSE(b.state.showValues.get());
}

TEST(AppConfigFile, NumbersUseThePointWhateverTheHostLocale)
{
    struct Comma : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };
    test::TempDir dir;
    const auto file = fileIn(dir, "config.xml");
    // The locale owns the new facet and deletes it. The call returns the previous global locale,
    // which is kept to be put back.
    const auto old = std::locale::global(std::locale(std::locale::classic(), new Comma));
    {
        Instance a(file);
        a.state.tempo.set(97.25f);
    }
    // Put back only after the block has closed the instance, so the whole write ran while the
    // comma was in force.
    std::locale::global(old);
    // 97.25 is exact in binary, so the text needs no allowance for rounding digits.
    EXPECT_TRUE(file.loadFileAsString().contains("tempo=\"97.25\"")) << file.loadFileAsString();
    Instance b(file);
    EXPECT_FLOAT_EQ(b.state.tempo.get(), 97.25f);
}

TEST(AppConfigFile, UnknownAttributesAreKeptAndAnyRootIsRead)
{
    test::TempDir dir;
    const auto file = fileIn(dir, "config.xml");
    ASSERT_TRUE(file.replaceWithText("<SOMETHING_ELSE keysZoom=\"5\" futureSetting=\"abc\"/>"));
    {
        Instance a(file);
        EXPECT_EQ(a.state.keysZoom.get(), 5);
        // Changing a known value causes the rewrite checked below: the root becomes APPCONFIG, and
        // the attribute no field knows has to survive.
        a.state.keysZoom.set(6);
    }
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("APPCONFIG"));
    EXPECT_EQ(xml->getStringAttribute("futureSetting"), "abc");
    EXPECT_EQ(xml->getIntAttribute("keysZoom"), 6);
}

TEST(AppConfigFile, SecondInstanceTakesOverAChangeAtItsNextPoll)
{
    test::TempDir dir;
    const auto file = fileIn(dir, "config.xml");
    Instance a(file);
    // Both attach before the file exists, so this one starts with defaults and can learn of the
    // other's change only from the file.
    Instance b(file);
    juce::String seenByB;
    // Shows that a value taken from the file reaches a field's listener just as a local change
    // would.
    b.state.libraryFolder.onChange = [&](juce::String v) { seenByB = v; };

    a.state.libraryFolder.set("/data/Kits");
    waitForWrites(file);
    a.poll(); // its own write never makes it re-read
    EXPECT_EQ(a.reloads, 0);

    b.poll();
    EXPECT_EQ(b.reloads, 1);
    EXPECT_EQ(b.state.libraryFolder.get(), "/data/Kits");
    EXPECT_EQ(seenByB, "/data/Kits");
    // A second poll with nothing new in the file must not count as another reload.
    b.poll();
    EXPECT_EQ(b.reloads, 1);

    // A change in B first takes over what A wrote, then writes both.
    a.state.keysZoom.set(4);
    waitForWrites(file);
    // There was no poll since the other instance set keysZoom to 4. If this write used only its
    // own memory, the file would fall back to keysZoom 0.
    b.state.showValues.set(false);
    waitForWrites(file);
    EXPECT_EQ(b.state.keysZoom.get(), 4);
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getIntAttribute("keysZoom"), 4);
    EXPECT_EQ(xml->getStringAttribute("showValues"), "0");
    EXPECT_TRUE(a.errors.isEmpty() && b.errors.isEmpty());
}

TEST(AppConfigFile, ManyChangesInARowEndWithTheLastValues)
{
    test::TempDir dir;
    const auto file = fileIn(dir, "config.xml");
    Instance a(file);
    // No waiting between the changes, so later ones may arrive while an earlier write is pending;
    // just the final 10 is checked.
    for (int i = 1; i <= 10; ++i)
        a.state.keysZoom.set(i);
    waitForWrites(file);
    EXPECT_EQ(juce::parseXML(file)->getIntAttribute("keysZoom"), 10);
}

TEST(AppConfigFile, UnwritableFolderReportsEachFailedWriteAndKeepsTheValue)
{
    test::TempDir dir;
    // A plain file in the folder's place makes the write fail whatever rights the user has, which
    // removing permissions would not do for root.
    const auto blocker = fileIn(dir, "blocker");
    ASSERT_TRUE(blocker.replaceWithText("a file where a folder should be"));
    const auto file = blocker.getChildFile("config.xml");
    const auto expected = "Couldn't write " + file.getFullPathName() + " (Not a directory)";

    Instance a(file);
    a.state.libraryFolder.set("/kits");
    waitForWrites(file);
    // The write fails in the background and its error is delivered here, so the wait has to come
    // first. The poll after it must not repeat the message.
    a.poll();
    EXPECT_EQ(a.errors, juce::StringArray({expected}));
    a.poll();
    EXPECT_EQ(a.errors.size(), 1);
    EXPECT_EQ(a.state.libraryFolder.get(), "/kits");

    a.state.keysZoom.set(2); // the next change is attempted again
    waitForWrites(file);
    a.state.keysZoom.set(3); // and reports the failure of the previous one
    // One error came from the first change and one from setting 2. The failure of setting 3 isn't
    // reported yet, so the count is 2, not 3.
    EXPECT_EQ(a.errors.size(), 2);
    EXPECT_EQ(a.state.keysZoom.get(), 3);
}

TEST(AppConfigFile, MissingOrDamagedFileChangesNothing)
{
    test::TempDir dir;
    const auto file = fileIn(dir, "config.xml");
    Instance a(file);
    a.state.keysZoom.set(7);
    waitForWrites(file);

    // Deleted while running: polls do nothing, the next change writes it all again.
    ASSERT_TRUE(file.deleteFile());
    a.poll();
    EXPECT_EQ(a.state.keysZoom.get(), 7);
    a.state.showValues.set(false);
    waitForWrites(file);
    EXPECT_EQ(juce::parseXML(file)->getIntAttribute("keysZoom"), 7);

    // Damaged by someone else: the values stay, the file counts as read.
    ASSERT_TRUE(file.replaceWithText("keysZoom=8, not XML <<<"));
    // A fixed time gives the check below a known value. Months count from 0, so this is 1 February
    // 2020.
    ASSERT_TRUE(file.setLastModificationTime(juce::Time(2020, 1, 1, 0, 0)));
    detail::FileWriter::instance().waitFor(file.getFullPathName());
    a.config().reload();
    EXPECT_EQ(a.state.keysZoom.get(), 7);
    // The stored time is the file's modification time, not the moment of reading, and it advances
    // even though nothing could be parsed.
    EXPECT_EQ(a.config().getLastLoadedTime(), juce::Time(2020, 1, 1, 0, 0).toMilliseconds());
}

TEST(AppConfigFile, AFileTheXmlReaderRefusesIsReportedAndChangesNothing)
{
    test::TempDir dir;
    const auto file = fileIn(dir, "config.xml");
    std::string deep;
    // The elements are never closed, but the depth limit of 64 is the reason reported, not the
    // missing end tags.
    for (int i = 0; i < 5000; ++i)
        deep += "<APPCONFIG>";
    struct Case
    {
        const char* what;
        std::string text;
        juce::String reason;
    };
    const Case cases[] = {
        {"a declaration inside the element", "<APPCONFIG keysZoom=\"8\"><?xml version=\"1.0\"?>x</APPCONFIG>",
         "declaration or processing instruction inside the document"},
        {"a byte that is no UTF-8", std::string("<.\xFA", 3), "not valid UTF-8 text"},
        {"5,000 nested elements", deep, "elements nested deeper than 64 levels"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(file.replaceWithData(c.text.data(), c.text.size()));
        Instance a(file);
        a.state.keysZoom.set(7);
        waitForWrites(file);
        // Setting keysZoom replaced the bad text with a valid file, so it is put back once that
        // write has finished; otherwise reload would find nothing to refuse.
        ASSERT_TRUE(file.replaceWithData(c.text.data(), c.text.size()));
        // Drops what attaching and the change reported, so that the comparison below sees the one
        // message from reload.
        a.errors.clear();
        a.config().reload();
        EXPECT_EQ(a.state.keysZoom.get(), 7);
        EXPECT_EQ(a.errors, juce::StringArray(file.getFullPathName() + ": " + c.reason));
    }
}

TEST(AppConfigFile, StateWithoutAFileKeepsSettingsInMemory)
{
    SettingsState state;
    setAppConfigFile(state, juce::File(), 4);
    // An empty File attaches nothing, which is why this test uses a bare state: Instance::config()
    // would dereference null.
    EXPECT_EQ(state.appConfigLink(), nullptr);
    state.keysZoom.set(9);
    EXPECT_EQ(state.keysZoom.get(), 9);
}

TEST(AppConfigFile, DefaultPathMovesAnEarlierFile)
{
    struct Case
    {
        const char* what;
        bool currentExists;
        // Has no effect when currentExists is false.
        bool currentIsNewer;
        bool moved;
    };
    const Case cases[] = {
        {"no current file", false, false, true},
        {"current file older", true, false, true},
        {"current file newer", true, true, false},
    };
    // The slash matters: the earlier path has the two folders "Tavu" and "Drums Test", and the
    // current path must differ from it.
    const juce::String product = "Tavu/Drums Test";
    for (const auto& c : cases)
    {
        const auto current = drums::defaultAppConfigFile(product);
        // This test works below XDG_CONFIG_HOME instead of a temporary folder, so the variable
        // must name a place where files may be created and deleted.
        const auto base = juce::File(juce::String(std::getenv("XDG_CONFIG_HOME"))).getChildFile("Halvek");
        ASSERT_TRUE(current.isAChildOf(base)) << current.getFullPathName();
        const auto earlier = base.getChildFile("Tavu").getChildFile("Drums Test").getChildFile("config.xml");
        ASSERT_NE(current, earlier);

        current.deleteFile();
        ASSERT_TRUE(earlier.getParentDirectory().createDirectory());
        ASSERT_TRUE(earlier.replaceWithText("<APPCONFIG from=\"earlier\"/>"));
        // Fixed dates, January 2024 here against 2025 or 2023 for the current file, make the order
        // independent of the clock.
        const auto earlierTime = juce::Time(2024, 0, 1, 0, 0);
        ASSERT_TRUE(earlier.setLastModificationTime(earlierTime));
        if (c.currentExists)
        {
            ASSERT_TRUE(current.getParentDirectory().createDirectory());
            ASSERT_TRUE(current.replaceWithText("<APPCONFIG from=\"current\"/>"));
            ASSERT_TRUE(current.setLastModificationTime(c.currentIsNewer ? juce::Time(2025, 0, 1, 0, 0)
                                                                         : juce::Time(2023, 0, 1, 0, 0)));
        }

        // This call, made with the files in place, does the move. The returned path is the same
        // whether or not anything moved.
        EXPECT_EQ(drums::defaultAppConfigFile(product), current) << c.what;
        EXPECT_EQ(current.loadFileAsString().contains("earlier"), c.moved) << c.what;
        EXPECT_EQ(earlier.existsAsFile(), ! c.moved) << c.what;
        // Removes both files so that the next case starts without leftovers.
        earlier.deleteFile();
        current.deleteFile();
    }
}

TEST(AppConfigFile, EnvironmentNamesTheFile)
{
    test::TempDir dir;
    const auto chosen = fileIn(dir, "elsewhere/my-config.xml");
    ::setenv("HALVEK_DRUMS_APP_CONFIG", chosen.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ(drums::appConfigFile("Tavu Drums"), chosen);
    ::setenv("HALVEK_DRUMS_APP_CONFIG", "", 1);
    EXPECT_EQ(drums::appConfigFile("Tavu Drums"), drums::defaultAppConfigFile("Tavu Drums"));
    ::unsetenv("HALVEK_DRUMS_APP_CONFIG");
    EXPECT_TRUE(drums::appConfigFile("Tavu Drums").getFullPathName().endsWith("/Halvek/Tavu Drums/config.xml"));
}
} // namespace halvek

namespace halvek
{
// Two instances change settings from two threads while the message thread
// polls both; afterwards each sees the other's last change.
TEST(AppConfigFileConcurrency, InstancesOnSeveralThreadsShareTheFile)
{
    test::TempDir dir;
    const auto file = fileIn(dir, "config.xml");
    Instance a(file);
    Instance b(file);
    std::atomic<bool> running{true};
    std::thread ta(
        [&]
        {
            for (int i = 1; i <= 40; ++i)
                a.state.keysZoom.set(i);
        });
    std::thread tb(
        [&]
        {
            for (int i = 1; i <= 40; ++i)
                b.state.libraryFolder.set("/kits/" + juce::String(i));
        });
    std::thread poller(
        [&]
        {
            while (running.load())
            {
                a.poll();
                b.poll();
            }
        });
    // The writers are joined before the flag is cleared, so polling goes on for as long as they
    // change settings.
    ta.join();
    tb.join();
    running = false;
    poller.join();

    // Settled: one more change each, in turn, carries both values.
    a.state.keysZoom.set(100);
    // Puts the 100 in the file before the other instance writes. That instance takes it over with
    // its own change, so only the first one needs a poll below.
    waitForWrites(file);
    b.state.libraryFolder.set("/kits/final");
    waitForWrites(file);
    a.poll();
    EXPECT_EQ(a.state.libraryFolder.get(), "/kits/final");
    EXPECT_EQ(b.state.keysZoom.get(), 100);
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getIntAttribute("keysZoom"), 100);
    EXPECT_EQ(xml->getStringAttribute("libraryFolder"), "/kits/final");
    EXPECT_TRUE(a.errors.isEmpty() && b.errors.isEmpty());
}
} // namespace halvek
