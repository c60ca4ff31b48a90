#include "platform/Shell.h"
#include "platform/KnownFolders.h"

#include "support/RecordingShell.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(platform::Shell::current().openAddress(juce::URL(c.address)), c.target.isNotEmpty()) << c.address;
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

    // Without an opener on PATH nothing starts.
    const ScopedEnv none("PATH", dir.file("nowhere").c_str());
    EXPECT_FALSE(shell.openFile(juce::File(odd)));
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
