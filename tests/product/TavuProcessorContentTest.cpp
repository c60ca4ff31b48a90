// What the product processor knows of installed factory kits: their files, their content releases (read,
// cached and remembered), the notices about them and the report of them.
#include "product/TavuProcessor.h"

#include "content/InstalledKits.h"
#include "tools/DemoKitWriter.h"
#include "tools/KitFileWriter.h"
#include "ui/DevCommands.h"

#include "product/ProductFixture.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace halvek::test
{
namespace
{
class TavuContent : public ProductFixture
{
protected:
    // A packed kit file in the kit folder holding "content.json" with this text (none when empty).
    juce::File writeKit(const juce::String& kit, const std::string& description, const std::string& padding = {})
    {
        std::vector<fixtures::KitMember> members{member("kit", "{}" + padding)};
        if (! description.empty())
            members.push_back(member("content.json", description));
        const auto file = kits().getChildFile(kit + ".hkit");
        std::ofstream(file.getFullPathName().toStdString(), std::ios::binary) << kitFileBytes(members);
        return file;
    }
};

TEST_F(TavuContent, ANewInstanceOpensTheKeysAndPointsAtTheProductsKits)
{
    const auto oldCache = drums::tavuProduct().paths.dataFolder.getChildFile("promotions.json");
    ASSERT_TRUE(oldCache.create().wasOk());
    juce::MemoryBlock session;
    {
        TavuProcessor processor;
        auto& state = processor.pluginState();
        EXPECT_TRUE(state.keysOpen.get());
        // No library folder chosen: the library is the product's kit folder.
        EXPECT_EQ(state.libraryFolder.get(), "");
        EXPECT_EQ(processor.installedKits().folders().front(), kits());
        // "lastKit" names no file: it becomes the kit file of "DorvGroove".
        EXPECT_EQ(state.lastKit.get(), kits().getChildFile("DorvGroove.hkit").getFullPathName());
        EXPECT_FALSE(oldCache.exists());
        EXPECT_TRUE(processor.newsFeed()->config().feed.isEmpty()); // no feed of its own: nothing is contacted
        EXPECT_EQ(processor.newsFeed()->config().cache, juce::File((dir.path() / "cache" / "news.dat").string()));
        EXPECT_EQ(processor.kitDownloads().downloadFolder(), kits());
        EXPECT_EQ(processor.kitDownloads().kitFileResolvers.count(&processor), 1u);

        // A session restored afterwards brings its own value.
        state.keysOpen.set(false);
        processor.getStateInformation(session);
    }
    TavuProcessor restored;
    restored.setStateInformation(session.getData(), (int)session.getSize());
    EXPECT_FALSE(restored.pluginState().keysOpen.get());
}

TEST_F(TavuContent, TheLibraryFolderTheUserChoseSurvivesTheNextStart)
{
    const auto chosen = juce::File(juce::String((dir.path() / "My Library").string()));
    ASSERT_TRUE(chosen.createDirectory().wasOk());
    {
        TavuProcessor first;
        first.pluginState().libraryFolder.set(chosen.getFullPathName());
        EXPECT_EQ(first.installedKits().folders().front(), chosen);
    }
    TavuProcessor next;
    EXPECT_EQ(next.pluginState().libraryFolder.get(), chosen.getFullPathName());
    EXPECT_EQ(next.installedKits().folders().front(), chosen);
}

TEST_F(TavuContent, ALastKitThatIsGoneBecomesTheKitFileOfDorvGroove)
{
    const auto kept = writeKit("Mine", R"({"version": 24})");
    {
        TavuProcessor processor;
        processor.pluginState().lastKit.set(kept.getFullPathName());
    }
    {
        TavuProcessor processor;
        EXPECT_EQ(processor.pluginState().lastKit.get(), kept.getFullPathName());
    }
    ASSERT_TRUE(kept.deleteFile());
    const auto groove = writeKit("DorvGroove", R"({"version": 24})");
    TavuProcessor processor;
    EXPECT_EQ(processor.pluginState().lastKit.get(), groove.getFullPathName());
}

TEST_F(TavuContent, ContentVersionsComeFromTheKitFile)
{
    TavuProcessor processor;
    struct Case
    {
        std::string description; // empty: no "content.json"
        int version;
        const char* text;
        const char* label;
    };
    const Case cases[] = {
        {R"({"version": 25, "label": "2.0"})", 25, "v2.0", "2.0"},
        {R"({"version": 25, "label": ""})", 25, "v25", ""},
        {"", -1, "", ""},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // Another size each time, so the cache sees a new file.
        writeKit("DorvGrande", c.description, std::string((size_t)++n, ' '));
        const auto info = processor.contentInfo("DorvGrande");
        EXPECT_EQ(info.version, c.version) << c.description;
        EXPECT_EQ(info.versionText, c.text) << c.description;
        EXPECT_EQ(info.label, c.label) << c.description;
        EXPECT_EQ(processor.contentVersion("DorvGrande"), c.version) << c.description;
        EXPECT_EQ(processor.factoryKitReady("DorvGrande"), c.version >= 0) << c.description;
    }

    // A kit found as its source description counts as this build's content.
    fixtures::writeDemoKit(kits().getFullPathName().toStdString(), {"DorvGroove", 48000.0, 1, 1, 0, 0, 0.1, true});
    const auto source = processor.contentInfo("DorvGroove");
    EXPECT_EQ(source.version, 24);
    EXPECT_EQ(source.versionText, "source");
    EXPECT_EQ(source.path, kits().getChildFile("DorvGroove/DorvGroove.json").getFullPathName());

    // No kit at all.
    EXPECT_EQ(processor.contentInfo("Nowhere").version, -1);
    EXPECT_EQ(processor.contentInfo("../DorvGrande").path, "");
}

TEST_F(TavuContent, ReadContentIsRememberedAndUsedWhileTheFileStaysTheSame)
{
    TavuProcessor processor;
    const auto file = writeKit("DorvGrande", R"({"version": 24, "label": "1.2"})");
    ASSERT_EQ(processor.contentInfo("DorvGrande").label, "1.2");
    const auto line = tavu::parseContentCache(processor.pluginState().kitContent.get()).at("DorvGrande");
    EXPECT_EQ(line[1], file.getFullPathName());
    EXPECT_EQ(line[2], juce::String(file.getSize()));
    EXPECT_EQ(line[4], "24");
    EXPECT_EQ(line[6], "1.2");

    // Another instance takes the remembered line while it still describes the file: it does not read the file.
    auto changed = line;
    changed.set(6, "remembered");
    processor.pluginState().kitContent.set(tavu::contentCacheText({{"DorvGrande", changed}}));
    {
        TavuProcessor other;
        EXPECT_EQ(other.contentLabel("DorvGrande"), "remembered");
    }

    // A newer file of another size is read again, remembered line or not.
    writeKit("DorvGrande", R"({"version": 25, "label": "2.0"})", "padding");
    EXPECT_EQ(processor.contentLabel("DorvGrande"), "2.0");
    EXPECT_EQ(tavu::parseContentCache(processor.pluginState().kitContent.get()).at("DorvGrande")[6], "2.0");
}

TEST_F(TavuContent, InsideAMemoScopeAKitIsCheckedOnce)
{
    TavuProcessor processor;
    writeKit("DorvGrande", R"({"version": 24, "label": "1.0"})");
    {
        const TavuProcessor::MemoScope scope(processor);
        EXPECT_EQ(processor.contentLabel("DorvGrande"), "1.0");
        writeKit("DorvGrande", R"({"version": 24, "label": "1.1"})", "longer");
        EXPECT_EQ(processor.contentLabel("DorvGrande"), "1.0");
        {
            const TavuProcessor::MemoScope inner(processor);
        }
        EXPECT_EQ(processor.contentLabel("DorvGrande"), "1.0"); // the outer scope still holds
    }
    EXPECT_EQ(processor.contentLabel("DorvGrande"), "1.1");
}

TEST_F(TavuContent, KitFilesAreRememberedFoundInTheChosenFolderOrTheDefault)
{
    TavuProcessor processor;
    auto& state = processor.pluginState();
    const auto chosen = juce::File((dir.path() / "Chosen").string());
    ASSERT_TRUE(chosen.createDirectory().wasOk());

    // Nothing anywhere: the packed file the chosen folder would hold.
    EXPECT_EQ(processor.kitFile("DorvGrande"), kits().getChildFile("DorvGrande.hkit"));
    // A relative download folder is no folder to choose.
    state.downloadFolder.set("relative/Kits");
    EXPECT_EQ(processor.chosenKitFolder(), kits());
    state.downloadFolder.set(chosen.getFullPathName());
    EXPECT_EQ(processor.chosenKitFolder(), chosen);
    EXPECT_EQ(processor.kitFile("DorvGrande"), chosen.getChildFile("DorvGrande.hkit"));

    const auto inDefault = writeKit("DorvGrande", R"({"version": 24})");
    EXPECT_EQ(processor.kitFile("DorvGrande"), inDefault);
    const auto inChosen = chosen.getChildFile("DorvGrande.hkit");
    ASSERT_TRUE(inDefault.copyFileTo(inChosen));
    EXPECT_EQ(processor.kitFile("DorvGrande"), inChosen);

    // A remembered file wins while it is there; a missing one only when nothing else is found.
    const auto elsewhere = juce::File((dir.path() / "elsewhere.hkit").string());
    ASSERT_TRUE(inDefault.copyFileTo(elsewhere));
    processor.installedFactoryKits().rememberKitFile("DorvGrande", elsewhere.getFullPathName());
    EXPECT_EQ(state.kitFiles.get(), "DorvGrande=" + elsewhere.getFullPathName());
    EXPECT_EQ(processor.kitFile("DorvGrande"), elsewhere);
    ASSERT_TRUE(elsewhere.deleteFile());
    EXPECT_EQ(processor.kitFile("DorvGrande"), inChosen);
    ASSERT_TRUE(inChosen.deleteFile() && inDefault.deleteFile());
    EXPECT_EQ(processor.kitFile("DorvGrande"), elsewhere);
    processor.installedFactoryKits().rememberKitFile("DorvGrande", {});
    EXPECT_EQ(state.kitFiles.get(), "");

    // Names that could name another file resolve to nothing.
    for (const char* name : {"../DorvGrande", "a/b", ".hidden", ""})
        EXPECT_EQ(processor.kitFile(name), juce::File()) << name;
}

TEST_F(TavuContent, FactoryKitsInTheSettingsKitFoldersAreRememberedAtStart)
{
    const auto folder = juce::File((dir.path() / "Library").string());
    ASSERT_TRUE(folder.createDirectory().wasOk());
    ASSERT_TRUE(folder.getChildFile("DorvGrande.hkit").replaceWithText("kit"));
    {
        // The settings as an older version left them: its kit folders, and no mark of the scan.
        TavuProcessor processor;
        processor.pluginState().kitFolders.set("relative\n" + folder.getFullPathName());
        processor.pluginState().kitFoldersScanned.set(false);
    }
    const auto mine = juce::File((dir.path() / "My Kits").string());
    {
        TavuProcessor processor;
        EXPECT_EQ(tavu::parseKitFiles(processor.pluginState().kitFiles.get()),
                  (std::map<juce::String, juce::String>{
                      {"DorvGrande", folder.getChildFile("DorvGrande.hkit").getFullPathName()}}));
        // The folders are read once: the scan empties them.
        EXPECT_EQ(processor.pluginState().kitFolders.get(), "");
        // A kit folder the user adds afterwards (as the settings menu does) is the user's.
        processor.pluginState().kitFoldersScanned.set(true);
        processor.pluginState().kitFolders.set(mine.getFullPathName());
    }
    TavuProcessor processor;
    EXPECT_EQ(processor.pluginState().kitFolders.get(), mine.getFullPathName());
}

TEST_F(TavuContent, ContentNoticesComeOncePerKitChange)
{
    TavuProcessor processor;
    juce::StringArray reported;
    processor.messageCenter().listener = [&](const Notice& notice) { reported.add(notice.id + "|" + notice.title); };
    writeKit("DorvGrande", R"({"version": 23})");
    writeKit("DorvGroove", R"({"version": 26})");
    writeKit("Mine", R"({"version": 24})");
    for (const char* kit : {"DorvGrande", "DorvGrande", "DorvGroove", "Mine", "", "DorvGrande"})
        processor.installedFactoryKits().noticeContentState(kit);
    EXPECT_EQ(reported, juce::StringArray({"content-outdated-DorvGrande|DorvGrande has an update",
                                           "content-newer-DorvGroove|DorvGroove needs a newer Tavu Drums",
                                           "content-outdated-DorvGrande|DorvGrande has an update"}));
}

// The kit part of the report: everything before the log section.
juce::String kitPart(TavuProcessor& processor)
{
    return processor.machineInfo().upToFirstOccurrenceOf("\n[Log]\n", true, false);
}

TEST_F(TavuContent, TheKitReportListsBothFactoryKits)
{
    TavuProcessor processor;
    EXPECT_EQ(kitPart(processor), "[Kits]\nContent this build expects: V24\n"
                                  "DorvGrande: not on this computer\nDorvGroove: not on this computer\n\n[Log]\n");
    const auto grande = writeKit("DorvGrande", R"({"version": 25, "label": "2.0"})");
    fixtures::writeDemoKit(kits().getFullPathName().toStdString(), {"DorvGroove", 48000.0, 1, 1, 0, 0, 0.1, true});
    EXPECT_EQ(kitPart(processor), "[Kits]\nContent this build expects: V24\n"
                                  "DorvGrande: v2.0 (V25), full, " +
                                      grande.getFullPathName() + "\n" + "DorvGroove: source (V24), source, " +
                                      kits().getChildFile("DorvGroove/DorvGroove.json").getFullPathName() +
                                      "\n\n[Log]\n");
}

TEST_F(TavuContent, TheReportEndsWithTheNewestFourHundredLinesOfTheLog)
{
    TavuProcessor processor;
    auto& log = processor.diagnostics();
    log.drain();
    const auto before = (int)log.getHistory().size();

    // A short log: its head, an empty line and every line, oldest first; nothing was dropped.
    drums::diagPrint(log, "first %d", 1);
    auto report = processor.machineInfo();
    auto section = report.fromFirstOccurrenceOf("\n[Log]\n", false, false);
    EXPECT_TRUE(section.startsWithChar('\n')) << section;
    EXPECT_TRUE(section.trimEnd().endsWith("first 1")) << section;
    EXPECT_TRUE(section.contains("instance created")) << section;
    EXPECT_FALSE(report.contains("earlier entries dropped"));
    EXPECT_EQ(juce::StringArray::fromLines(section.trim()).size(), before + 1);

    // A long one keeps the head and the newest 400 lines; the empty line is among those cut.
    for (int i = 0; i < 1000; ++i)
    {
        drums::diagPrint(log, "line %d", i);
        if (i % 500 == 499)
            log.drain();
    }
    report = processor.machineInfo();
    EXPECT_TRUE(report.endsWith("line 999\n"));
    const auto lines = juce::StringArray::fromLines(report.fromFirstOccurrenceOf("\n[Log]\n", true, false).trim());
    ASSERT_EQ(lines.size(), 401);
    EXPECT_EQ(lines[0], "[Log]");
    EXPECT_TRUE(lines[1].endsWith("  line 600")) << lines[1];
    EXPECT_TRUE(lines[400].endsWith("  line 999")) << lines[400];
    EXPECT_FALSE(report.contains("earlier entries dropped"));
}

TEST_F(TavuContent, TheKitCommandAnswersTheKitStatusWhileTheProcessorLives)
{
    auto& commands = e2e::DevCommands::instance();
    {
        TavuProcessor processor;
        const auto reply = commands.call("kit");
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.message, "empty");
    }
    EXPECT_FALSE(commands.contains("kit"));
}
using TavuContentConcurrency = TavuContent;

// A host may save its session on a thread of its own, which asks for the kit's content version while the message
// thread ticks and the kit file changes: the cache is shared under its lock, and only the message thread
// memoises or remembers.
TEST_F(TavuContentConcurrency, ContentIsAskedForFromAHostThreadWhileTheMessageThreadTicks)
{
    TavuProcessor processor;
    writeKit("DorvGrande", R"({"version": 24, "label": "1.0"})");
    std::atomic<bool> done{false};
    std::atomic<int> strange{0};
    std::thread host(
        [&]
        {
            while (! done.load())
            {
                const int version = processor.contentVersion("DorvGrande");
                // A kit file being rewritten may read as unknown for a moment, never as anything else.
                if (version != -1 && version != 24 && version != 25)
                    ++strange;
                juce::MemoryBlock session;
                processor.getStateInformation(session);
            }
        });
    for (int i = 0; i < 60; ++i)
    {
        processor.tick();
        const TavuProcessor::MemoScope scope(processor);
        processor.contentInfo("DorvGrande");
        if (i % 10 == 5)
            writeKit("DorvGrande", i % 20 == 5 ? R"({"version": 25})" : R"({"version": 24})",
                     std::string((size_t)i, ' '));
        juce::Thread::sleep(1);
    }
    done = true;
    host.join();
    EXPECT_EQ(strange.load(), 0);
    EXPECT_EQ(processor.contentVersion("DorvGrande"), 24);
}

} // namespace
} // namespace halvek::test
