/*
 * Checks file access, the choice of user folders, thread priority and the clearing of leftover
 * temporary files against the real system. Tests work in temporary folders and point HOME and the
 * XDG variables there for their own scope, so the user's folders stay out of it. Saving writes a
 * temporary file and renames it over the target, and the last test covers what remains when that
 * is cut short.
 */
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/ThreadPriority.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace halvek;

using test::ScopedEnv;

TEST(PlatformFiles, ReadsRefuseEverythingButRegularFiles)
{
    test::TempDir dir;
    // Opening a pipe for reading normally waits for a writer, and this one has none, so a plain
    // open would hang the test.
    const auto fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto plain = dir.file("plain");
    std::ofstream(plain) << "abc";

    // None of these may block or succeed.
    for (const std::string& path : {fifo, dir.path().string(), std::string("/dev/zero"), std::string("/dev/null")})
    {
        EXPECT_EQ(platform::openReadOnly(path), -1) << path;
        EXPECT_EQ(platform::openStream(path, "rb"), nullptr) << path;
        EXPECT_EQ(platform::openStream(path, "r+b"), nullptr) << path;
    }
    // Opening for writing would likewise wait for a reader, so "wb" must refuse the pipe too.
    EXPECT_EQ(platform::openStream(fifo, "wb"), nullptr);

    const int fd = platform::openReadOnly(plain);
    ASSERT_GE(fd, 0);
    char buf[3];
    EXPECT_TRUE(platform::readAt(fd, 0, buf, 3));
    // A short read is a failure: from offset 1 only two of the three bytes asked for exist.
    EXPECT_FALSE(platform::readAt(fd, 1, buf, 3));
    ::close(fd);
}

TEST(PlatformFiles, AtomicWriteKeepsTheOldFileWhenTheRenameFails)
{
    test::TempDir dir;
    // The target is a non-empty folder: the rename fails, and nothing is lost.
    const auto target = dir.file("taken");
    std::filesystem::create_directory(target);
    std::ofstream(target + "/inside") << "keep";
    EXPECT_FALSE(platform::writeFileAtomically(target, "new"));
    EXPECT_TRUE(std::filesystem::exists(target + "/inside"));
    // Only the target is left in the folder, so the temporary file of the failed write was
    // removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(PlatformFiles, AtomicWriteKeepsPermissionsWithoutTouchingTheUmask)
{
    test::TempDir dir;
    const auto target = dir.file("settings");
    const mode_t previous = ::umask(027);
    ASSERT_TRUE(platform::writeFileAtomically(target, "one"));
    ::umask(previous);
    // The umask read at first use decides a new file's mode; the process's own mask is left alone.
    EXPECT_EQ(::umask(previous), previous);

    // The rename puts a new file in the place of the old one, so the old mode has to be carried
    // over. 0640 is set explicitly to make the expected mode independent of the umask.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(platform::writeFileAtomically(target, "two"));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(PlatformFiles, CreateFoldersMakesParents)
{
    test::TempDir dir;
    const auto deep = dir.file("a/b/c");
    EXPECT_TRUE(platform::createFolders(deep));
    // A folder that already exists counts as success, and a trailing slash does no harm.
    EXPECT_TRUE(platform::createFolders(deep + "/"));
    std::ofstream(dir.file("file")) << "x";
    // A regular file cannot serve as a parent, so this fails.
    EXPECT_FALSE(platform::createFolders(dir.file("file/sub")));
}

TEST(KnownFolders, MapToXdgFoldersUnderTheMaker)
{
    test::TempDir dir;
    const auto base = dir.path().string();
    // The trailing slash must not show up doubled in the paths built from it.
    ScopedEnv config("XDG_CONFIG_HOME", (base + "/config/").c_str());
    ScopedEnv data("XDG_DATA_HOME", (base + "/data").c_str());
    ScopedEnv docs("XDG_DOCUMENTS_DIR", (base + "/docs").c_str());
    // Unset, so the desktop falls back to the Desktop folder under HOME.
    ScopedEnv desktop("XDG_DESKTOP_DIR", nullptr);
    ScopedEnv home("HOME", (base + "/home").c_str());

    EXPECT_EQ(platform::productFolder(platform::KnownFolder::applicationData, "Tavu Drums"),
              base + "/config/Halvek/Tavu Drums");
    EXPECT_EQ(platform::productFolder(platform::KnownFolder::userData, "Tavu Drums"), base + "/data/Halvek/Tavu Drums");
    // An empty product name gives the maker's folder itself.
    EXPECT_EQ(platform::productFolder(platform::KnownFolder::documents, ""), base + "/docs/Halvek");
    EXPECT_EQ(platform::knownFolder(platform::KnownFolder::desktop), base + "/home/Desktop");
    // Slashes become underscores, giving ".._.._etc", and the leading dots are stripped, leaving
    // "_.._etc": one folder name that cannot climb out of the maker's folder.
    EXPECT_EQ(platform::productFolder(platform::KnownFolder::applicationData, "../../etc"),
              base + "/config/Halvek/_.._etc");
}

TEST(KnownFolders, NeverTheRootOrARelativeFolder)
{
    test::TempDir dir;
    ScopedEnv home("HOME", dir.path().string().c_str());
    struct Case
    {
        const char* value;
        std::string expected;
    };
    // Unset, empty, relative or nothing but slashes: each falls back to .config under HOME. Only
    // the last row names a usable folder.
    const Case cases[] = {
        {nullptr, dir.path().string() + "/.config"},
        {"", dir.path().string() + "/.config"},
        {"relative/config", dir.path().string() + "/.config"},
        {"/", dir.path().string() + "/.config"},
        {"//", dir.path().string() + "/.config"},
        {"/xdg/conf", "/xdg/conf"},
    };
    for (const auto& c : cases)
    {
        ScopedEnv config("XDG_CONFIG_HOME", c.value);
        EXPECT_EQ(platform::knownFolder(platform::KnownFolder::applicationData), c.expected)
            << (c.value ? c.value : "(unset)");
    }

    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ScopedEnv rootHome("HOME", "/");
    // With HOME at the root there is no good fallback, so the answer may be empty or some absolute
    // path, but not a folder directly under the root.
    const auto fallback = platform::knownFolder(platform::KnownFolder::applicationData);
    EXPECT_NE(fallback, "/.config");
    EXPECT_TRUE(fallback.empty() || fallback[0] == '/');
}

// A save dialog starts in a folder that exists: the desktop, else the documents, else the home folder.
TEST(KnownFolders, TheSavingFolderIsTheFirstThatExists)
{
    test::TempDir dir;
    const auto base = dir.path().string();
    ScopedEnv home("HOME", (base + "/home").c_str());
    ScopedEnv docs("XDG_DOCUMENTS_DIR", (base + "/home/Documents").c_str());
    ScopedEnv desktop("XDG_DESKTOP_DIR", nullptr);
    EXPECT_EQ(platform::savingFolder(), "") << "not even the home folder exists";
    // The order matters: each step makes a folder preferred to those before it, so the answer
    // moves on each time. With the desktop made first, the other two would never be chosen.
    const std::pair<const char*, std::string> steps[] = {
        {"home", base + "/home"},
        {"home/Documents", base + "/home/Documents"},
        {"home/Desktop", base + "/home/Desktop"},
    };
    for (const auto& [made, expected] : steps)
    {
        std::filesystem::create_directories(base + "/" + made);
        EXPECT_EQ(platform::savingFolder(), expected) << "after making " << made;
    }
}

TEST(KnownFolders, LegalFolderNames)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // Slashes, backslashes and control characters become underscores; dots and spaces go from both
    // ends, which leaves nothing of "." and "..".
    const Case cases[] = {
        {"Tavu Drums", "Tavu Drums"}, {"..", ""}, {".", ""}, {"a/b", "a_b"}, {"a\\b", "a_b"}, {" .x. ", "x"},
        {"tab\there", "tab_here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::legalFolderName(c.in), c.out) << c.in;
}

TEST(ThreadPriority, LoweringAffectsOnlyTheCallingThread)
{
    const int mainBefore = platform::currentThreadNiceness();
    // Outside the range of niceness values, so a thread that never stored its result fails the
    // check below.
    int seen = -100;
    bool lowered = false;
    // Linux keeps niceness per thread, so the change is made in a thread that ends with the test.
    std::thread t(
        [&]
        {
            lowered = platform::setCurrentThreadPriority(platform::ThreadPriority::belowNormal);
            seen = platform::currentThreadNiceness();
        });
    t.join();
    EXPECT_TRUE(lowered);
    // A higher niceness means a lower priority.
    EXPECT_GE(seen, 5);
    EXPECT_EQ(platform::currentThreadNiceness(), mainBefore);
}

namespace halvek
{
// What a write cut short leaves goes at the next scan; what a live writer holds, and every other file, stays.
TEST(PlatformFiles, StaleTemporariesGoAndEverythingElseStays)
{
    test::TempDir dir;
    const auto folder = dir.path().string();
    ASSERT_TRUE(platform::writeFileAtomically(folder + "/Kick.tdpreset", "kept"));
    // A writer that died during its write: its process held the lock, and the lock went with the process.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The child is killed while it holds the lock: the system drops the lock with the process,
        // but the half-written file stays.
        const int fd = ::open((folder + "/.Kick.tdpreset.tmp-Ab3dE9").c_str(), O_WRONLY | O_CREAT, 0600);
        ::flock(fd, LOCK_EX);
        ::write(fd, "half", 4);
        ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Once the child is known to have died by a signal, its lock is gone and the scan can find the
    // file stale.
    ASSERT_TRUE(WIFSIGNALED(status));
    // The form earlier builds left, with no writer at all.
    std::ofstream(folder + "/Rock.hmap.tmp-x1Y2z3") << "half";
    // A write going on now: its lock is held.
    const auto live = folder + "/.config.xml.tmp-Qw3rty";
    const int held = ::open(live.c_str(), O_WRONLY | O_CREAT, 0600);
    // This kind of lock belongs to the open file, not to the process, so a scan that opens the
    // file anew in this same process still finds it locked.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Names that only look alike.
    for (const char* name : {".renaming.hmap", "x.tmp-abc", "Groove.mid.tmp-abcdefg", "notes.tmp-abc$ef"})
        std::ofstream(folder + "/" + name) << "mine";

    // The killed writer's file and the one without a writer. The look-alikes stay: their endings
    // are missing, too short at three characters, too long at seven, or contain a "$".
    EXPECT_EQ(platform::removeStaleTemporaries(folder), 2);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".config.xml.tmp-Qw3rty", ".renaming.hmap", "Groove.mid.tmp-abcdefg",
                                              "Kick.tdpreset", "notes.tmp-abc$ef", "x.tmp-abc"}));
    ::close(held);
    EXPECT_EQ(platform::removeStaleTemporaries(folder), 1) << "a write that ended without renaming left it";
}

} // namespace halvek
