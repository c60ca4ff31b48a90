#include "platform/Shell.h"
#include "platform/KnownFolders.h"

#include "support/MessagePump.h"
#include "support/RecordingShell.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace halvek::test
{
namespace
{
TEST(Shell, HandsOnHttpsAddressesAndExistingFilesOnly)
{
    TempDir dir;
    const auto existing = dir.file("manual.pdf");
    std::ofstream(existing) << "%PDF";
    struct Case
    {
        juce::String address;
        juce::String target; // empty: refused
    };
    const Case cases[] = {
        {"https://example.com/news?product=tavu", "https://example.com/news?product=tavu"},
        {"http://example.com/", ""},
        {"javascript:alert(1)", ""},
        {"ftp://example.com/file", ""},
        {"https://", ""},
        {"https:///etc/passwd", ""}, // no host
        {"https://:443/news", ""},
        {"https://user@/news", ""},
        {"https://www.halvek.com:8443/x", "https://www.halvek.com:8443/x"},
        {"https://example.com/\nrm -rf", ""},
        {juce::URL(juce::File(existing)).toString(false), juce::String(existing)},
        {juce::URL(juce::File(dir.file("missing.pdf"))).toString(false), ""},
        {juce::URL(juce::File(dir.path().string())).toString(false), ""}, // a folder
        {"", ""},
    };
    RecordingShell shell;
    for (const auto& c : cases)
    {
        EXPECT_EQ(platform::Shell::targetFor(juce::URL(c.address)), c.target) << c.address;
        shell.opened.clear();
        EXPECT_EQ(static_cast<bool>(platform::Shell::current().openAddress(juce::URL(c.address))),
                  c.target.isNotEmpty())
            << c.address;
        EXPECT_EQ(shell.opened, c.target.isEmpty() ? juce::StringArray() : juce::StringArray(c.target)) << c.address;
    }

    shell.opened.clear();
    EXPECT_TRUE(platform::Shell::current().openFile(juce::File(existing)));
    EXPECT_FALSE(platform::Shell::current().openFile(juce::File()));
    EXPECT_EQ(shell.opened, juce::StringArray(juce::String(existing)));
    shell.result = false;
    EXPECT_FALSE(platform::Shell::current().openFile(juce::File(existing)));
}

TEST(Shell, AReplacementHoldsForItsScopeOnly)
{
    auto& system = platform::Shell::current();
    {
        RecordingShell outer;
        EXPECT_EQ(&platform::Shell::current(), &outer);
        {
            RecordingShell inner;
            EXPECT_EQ(&platform::Shell::current(), &inner);
        }
        EXPECT_EQ(&platform::Shell::current(), &outer);
    }
    EXPECT_EQ(&platform::Shell::current(), &system);
}

// The desktop's own shell runs the first "xdg-open" on PATH with the target as its one argument, no shell in
// between; here a script that writes what it got.
TEST(Shell, TheSystemShellRunsXdgOpenWithTheTargetAsItsOnlyArgument)
{
    TempDir dir;
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto log = dir.file("opened.txt");
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log << "'\n";
    }
    ::chmod((bin / "xdg-open").c_str(), 0755);
    const auto odd = dir.file("a manual $(touch pwned) 'x'.pdf");
    std::ofstream(odd) << "%PDF";

    const ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    platform::SystemShell shell;
    ASSERT_TRUE(shell.openFile(juce::File(odd)));
    ASSERT_TRUE(shell.openAddress(juce::URL("https://example.com/a?b=c")));

    // The opener is detached: wait (bounded) for its lines.
    juce::StringArray lines;
    for (int i = 0; i < 500 && lines.size() < 2; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = juce::StringArray::fromLines(juce::File(log).loadFileAsString().trim());
    }
    lines.sort(false);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.contains("1|" + juce::String(odd)));
    EXPECT_TRUE(lines.contains("1|https://example.com/a?b=c"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    // Without an opener on PATH nothing starts, and the answer says so.
    const ScopedEnv none("PATH", dir.file("nowhere").c_str());
    const auto opening = shell.openFile(juce::File(odd));
    EXPECT_FALSE(opening);
    EXPECT_EQ(opening.outcome, platform::Opened::noProgram);
    EXPECT_EQ(opening.target, juce::String(odd));
}

// Without xdg-open the next opener of the desktop takes the target, after its own arguments; the order is the
// desktop's usual one.
TEST(Shell, WithoutXdgOpenTheNextOpenerOnPathTakesTheTarget)
{
    const std::vector<std::vector<std::string>> expected{{"xdg-open"}, {"gio", "open"}, {"kde-open"}, {"exo-open"}};
    EXPECT_EQ(platform::SystemShell::openers(), expected);

    TempDir dir;
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto log = dir.file("opened.txt");
    for (const char* name : {"kde-open", "gio"})
    {
        std::ofstream script(bin / name);
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$*\" >> '" << log << "'\n";
        script.close();
        ::chmod((bin / name).c_str(), 0755);
    }
    const ScopedEnv path("PATH", bin.c_str());
    platform::SystemShell shell;
    const auto opening = shell.openFolder(juce::File(dir.path().string()));
    EXPECT_EQ(opening.outcome, platform::Opened::yes);
    juce::String line;
    for (int i = 0; i < 500 && line.isEmpty(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        line = juce::File(log).loadFileAsString().trim();
    }
    EXPECT_EQ(line, juce::String((bin / "gio").string()) + "|open " + juce::String(dir.path().string()));

    // An opener that ends with an error at once (nothing handles the target) is reported, not taken as opened;
    // a long grace costs nothing here, as the opener ends at once.
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\necho 'no application is registered for this file' >&2\nexit 4\n";
    }
    ::chmod((bin / "xdg-open").c_str(), 0755);
    juce::MessageManager::getInstance(); // where the failure is told
    platform::SystemShell patient(60000);
    std::vector<platform::Opening> told;
    const auto failing =
        patient.openFolder(juce::File(dir.path().string()), [&](const platform::Opening& o) { told.push_back(o); });
    EXPECT_EQ(failing.outcome, platform::Opened::yes) << "started: what it ends with comes later";
    ASSERT_TRUE(pumpUntil([&] { return ! told.empty(); }, 20000));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].outcome, platform::Opened::failed);
    EXPECT_EQ(told[0].kind, platform::Opening::Kind::folder);
    EXPECT_EQ(told[0].target, juce::String(dir.path().string()));
}

// The click that opens something never waits for the opener: an opener that is still deciding (here one that
// waits for the test to let it go, then fails) leaves the call at once, its failure is told on the message thread
// once it comes, and an opener still running when the shell goes keeps nobody waiting.
TEST(Shell, TheSystemShellWatchesTheOpenerWithoutHoldingTheCallerAndTellsAFailureLater)
{
    TempDir dir;
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto gate = dir.file("gate");
    const auto started = dir.file("started");
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\ntouch '" << started << "'\nwhile [ -e '" << gate << "' ]; do sleep 0.01; done\nexit 3\n";
    }
    ::chmod((bin / "xdg-open").c_str(), 0755);
    const ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    const juce::File folder(dir.path().string());
    juce::MessageManager::getInstance();

    struct Case
    {
        const char* name;
        bool released; // the gate opened before the shell goes; else the shell goes while the opener waits
    };
    for (const Case c : {Case{"released", true}, Case{"still running at the end", false}})
    {
        SCOPED_TRACE(c.name);
        std::ofstream(gate) << "";
        std::filesystem::remove(started);
        std::vector<platform::Opening> told;
        {
            // A grace longer than any test: a shell that waited for the opener would not return before the gate
            // opens, and the gate opens only after the call returned.
            platform::SystemShell shell(600000);
            const auto opening = shell.openFolder(folder, [&](const platform::Opening& o) { told.push_back(o); });
            EXPECT_EQ(opening.outcome, platform::Opened::yes);
            ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(started); }, 20000));
            pumpMessages(20);
            EXPECT_TRUE(told.empty()) << "told before the opener ended";
            EXPECT_EQ(shell.watching(), 1);
            if (c.released)
            {
                std::filesystem::remove(gate);
                ASSERT_TRUE(pumpUntil([&] { return ! told.empty(); }, 20000));
                ASSERT_EQ(told.size(), 1u);
                EXPECT_EQ(told[0].outcome, platform::Opened::failed);
                EXPECT_EQ(told[0].target, folder.getFullPathName());
                EXPECT_TRUE(pumpUntil([&] { return shell.watching() == 0; }, 20000));
            }
        } // the shell goes: its watch ends at once and its thread is joined
        pumpMessages(20);
        EXPECT_EQ(told.size(), c.released ? 1u : 0u) << "a watch ended by the shell going tells nothing";
        std::filesystem::remove(gate);
    }
}

// What the user is told when nothing opened: why, and where the thing is.
TEST(Shell, AnOpeningThatFailedSaysWhyAndNamesItsTarget)
{
    using Kind = platform::Opening::Kind;
    struct Case
    {
        platform::Opened outcome;
        Kind kind;
        juce::String title;
        juce::String text;
    };
    const Case cases[] = {
        {platform::Opened::noProgram, Kind::folder, "No program to open it",
         "No program to open it was found on this computer (xdg-open, gio, kde-open or exo-open). The folder is "
         "/x/y."},
        {platform::Opened::noProgram, Kind::address, "No program to open it",
         "No program to open it was found on this computer (xdg-open, gio, kde-open or exo-open). The address is "
         "/x/y."},
        {platform::Opened::notStarted, Kind::file, "Couldn't open the file",
         "The program that opens it could not be started. The file is /x/y."},
        {platform::Opened::failed, Kind::file, "No program to open it",
         "The desktop has no program set up to open it. The file is /x/y."},
        {platform::Opened::refused, Kind::folder, "Couldn't show the folder", "The folder is not there: /x/y."},
        {platform::Opened::refused, Kind::address, "Couldn't open the web page",
         "Only secure web addresses (https) are opened. The address is /x/y."},
        {platform::Opened::yes, Kind::file, "", ""},
    };
    for (const auto& c : cases)
    {
        const platform::Opening opening{c.outcome, c.kind, "/x/y"};
        EXPECT_EQ(platform::notOpenedTitle(opening), c.title) << c.text;
        EXPECT_EQ(platform::notOpenedText(opening), c.text);
    }
}

TEST(PrivateTemporaryFolder, IsTheUsersOwnFolderAndNeverALink)
{
    TempDir dir;
    const ScopedEnv tmp("TMPDIR", dir.path().c_str());
    const auto expected = dir.path().string() + "/halvek-" + std::to_string(::getuid());

    EXPECT_EQ(platform::privateTemporaryFolder(), expected);
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(platform::privateTemporaryFolder(), expected); // used again

    // A folder others may enter is made private again.
    ::chmod(expected.c_str(), 0777);
    EXPECT_EQ(platform::privateTemporaryFolder(), expected);
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link planted under the name is refused, and what it points to is left alone.
    std::filesystem::remove_all(expected);
    const auto elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::permissions(elsewhere, std::filesystem::perms::all);
    std::filesystem::create_directory_symlink(elsewhere, expected);
    EXPECT_EQ(platform::privateTemporaryFolder(), "");
    ASSERT_EQ(::stat(elsewhere.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777u);

    // A plain file in its place is no folder.
    std::filesystem::remove(expected);
    std::ofstream(expected) << "x";
    EXPECT_EQ(platform::privateTemporaryFolder(), "");
}
} // namespace
} // namespace halvek::test
