// The program's writers under faults of the machine: each save runs in a child process of its own (the product
// processor, or the standalone program's settings file, as the deliverables build them) under the fault shim,
// which fails its writes as a full disk or a folder without write access does, or kills it during the write.
// The old file must survive byte for byte, the user must be told why, and what a kill leaves behind must never
// be listed and must go at the next scan.
#include "platform/Files.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace halvek::test
{
namespace
{
namespace fs = std::filesystem;

struct ChildRun
{
    int status = -1;
    std::string file;
    std::string result;
    bool resultSeen = false;
    std::vector<std::string> notices;
    std::vector<std::string> presets, maps;
    std::string effect;

    bool killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
    bool finished() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    // Every text the user was shown: the save's own message and each notice.
    std::string told() const
    {
        std::string all = result;
        for (const auto& n : notices)
            all += "\n" + n;
        return all;
    }
};

ChildRun parseRun(const std::string& text, int status);

// Runs the child with the environment plus the given variables; the shim is loaded when a fault is given.
ChildRun runChild(const std::string& what, const std::string& name, int n,
                  const std::map<std::string, std::string>& fault = {})
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        if (! fault.empty())
        {
            ::setenv("LD_PRELOAD", TAVU_FAULT_SHIM, 1);
            // Under the address sanitizer the shim comes before its runtime; that is fine for these calls.
            std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
            ::setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
            for (const auto& [variable, v] : fault)
                ::setenv(variable.c_str(), v.c_str(), 1);
        }
        const auto number = std::to_string(n);
        ::execl(TAVU_FAULT_CHILD, TAVU_FAULT_CHILD, what.c_str(), name.c_str(), number.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    std::array<char, 4096> buffer{};
    for (ssize_t got; (got = ::read(out[0], buffer.data(), buffer.size())) > 0;)
        text.append(buffer.data(), static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = -1;
    ::waitpid(pid, &status, 0);
    return parseRun(text, status);
}

// Reads a child's lines into a run.
ChildRun parseRun(const std::string& text, int status)
{
    ChildRun run;
    run.status = status;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        const auto starts = [&](const char* p) { return line.rfind(p, 0) == 0; };
        if (starts("FILE "))
            run.file = line.substr(5);
        else if (starts("RESULT"))
        {
            run.resultSeen = true;
            run.result = line.size() > 7 ? line.substr(7) : "";
        }
        else if (starts("NOTICE "))
            run.notices.push_back(line.substr(7));
        else if (starts("PRESET "))
            run.presets.push_back(line.substr(7));
        else if (starts("MAP "))
            run.maps.push_back(line.substr(4));
        else if (starts("EFFECT "))
            run.effect = line.substr(7);
        else if (starts("CHURN "))
            run.effect = line.substr(6);
    }
    return run;
}

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> temporariesIn(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (platform::isWriteTemporary(e.path().filename().string()))
            found.push_back(e.path().filename().string());
    return found;
}

struct Writer
{
    const char* what;
    // The preset and map saves write the file of this name, the settings save stores it; the config, preset and
    // map saves store the numbers (the old file's, the new one's) in it.
    const char* name;
    const char* otherName;
    int oldNumber, newNumber;
    // Whether a failed save tells the user: a cache that cannot be written is only made again at the next load.
    bool tells = true;
};

std::string writerName(const ::testing::TestParamInfo<Writer>& info)
{
    return info.param.what;
}

// The writer's name in the test's name and in its messages.
void PrintTo(const Writer& writer, std::ostream* out)
{
    *out << writer.what;
}

// Each test's children share a home of its own: the user presets, maps, config and settings of one test never
// reach another.
class FaultHome
{
protected:
    FaultHome()
        : home("HOME", at("home")), data("XDG_DATA_HOME", at("home/.local/share")),
          config("XDG_CONFIG_HOME", at("home/.config")), documents("XDG_DOCUMENTS_DIR", at("home/Documents")),
          appConfig("HALVEK_DRUMS_APP_CONFIG", at("config/config.xml", false)), kits("TAVU_DRUMS_KITS", at("Kits")),
          cache("HALVEK_DRUMS_CACHE", at("cache"))
    {
    }

    // A folder of the test's own (made unless it names a file).
    const char* at(const char* relative, bool folder = true)
    {
        auto& path = paths.emplace_back((dir.path() / relative).string());
        if (folder)
            fs::create_directories(path);
        return path.c_str();
    }

    TempDir dir;
    std::list<std::string> paths;
    ScopedEnv home, data, config, documents, appConfig, kits, cache;
};

class FaultInjection : public FaultHome, public ::testing::TestWithParam<Writer>
{
protected:
    // The file as a clean save writes it: the old one, or the new one.
    ChildRun save(bool newer)
    {
        const auto& w = GetParam();
        auto run = runChild(w.what, newer ? w.otherName : w.name, newer ? w.newNumber : w.oldNumber);
        EXPECT_TRUE(run.finished()) << run.told();
        EXPECT_TRUE(run.resultSeen && run.result.empty()) << run.told();
        return run;
    }
};

class FaultKill : public FaultHome, public ::testing::Test
{
};

// A process killed as its map save returns: the next session's map in effect is the map the file holds, with its
// hi-hat controller, not the one chosen before.
TEST_F(FaultKill, RightAfterAMapSaveTheNextSessionHasTheSavedMap)
{
    const auto saved = runChild("map-kill", "Rock", 9);
    ASSERT_TRUE(saved.killed()) << saved.told();
    ASSERT_TRUE(fs::exists(saved.file));
    const auto next = runChild("effect", "-", 0);
    ASSERT_TRUE(next.finished()) << next.told();
    EXPECT_EQ(next.effect, "Rock\tuser\t9");
}

// The saves of the preset and map write the file of a name; the config and settings one file with a value.
TEST_P(FaultInjection, AFullDiskOrAFolderWithoutWriteAccessKeepsTheOldFileAndSaysWhy)
{
    const auto& writer = GetParam();
    const auto first = save(false);
    ASSERT_FALSE(first.file.empty());
    const auto old = bytesOf(first.file);
    ASSERT_FALSE(old.empty());
    const auto folder = fs::path(first.file).parent_path();

    struct Case
    {
        const char* fault;
        const char* says;
        const char* neverSays;
    };
    for (const Case c :
         {Case{"enospc", "the disk is full", "no write access"}, Case{"eacces", "no write access", "the disk is full"}})
    {
        SCOPED_TRACE(c.fault);
        const auto run = runChild(writer.what, writer.otherName, writer.newNumber,
                                  {{"TAVU_FAULT", c.fault}, {"TAVU_FAULT_FOLDER", folder.string()}});
        ASSERT_TRUE(run.finished()) << run.told();
        EXPECT_EQ(run.file, first.file);
        EXPECT_EQ(bytesOf(first.file), old) << "the old file was not kept byte for byte";
        EXPECT_TRUE(temporariesIn(folder).empty());
        if (! writer.tells)
        {
            EXPECT_EQ(run.result, "not saved");
            continue;
        }
        // The user hears of it in a notice or the save's own message, with the reason.
        const auto told = run.told();
        EXPECT_FALSE(run.notices.empty() && run.result.empty()) << "the failure was silent";
        EXPECT_NE(told.find(c.says), std::string::npos) << told;
        EXPECT_EQ(told.find(c.neverSays), std::string::npos) << told;
    }
}

TEST_P(FaultInjection, AKillDuringTheWriteLeavesTheOldOrTheNewFileAndNoListedLeftover)
{
    const auto& writer = GetParam();
    const auto newer = save(true);
    const auto newBytes = bytesOf(newer.file);
    const auto first = save(false);
    const auto old = bytesOf(first.file);
    ASSERT_NE(old, newBytes);
    const auto folder = fs::path(first.file).parent_path();
    const auto shown = fs::path(first.file).stem().string();

    // Killed at every call of the write in turn: creating the temporary file, writing, flushing, closing, the
    // rename, until a run gets through.
    bool gotThrough = false;
    for (int at = 1; at <= 12 && ! gotThrough; ++at)
    {
        SCOPED_TRACE("killed at call " + std::to_string(at));
        const auto run =
            runChild(writer.what, writer.otherName, writer.newNumber,
                     {{"TAVU_FAULT", "kill:" + std::to_string(at)}, {"TAVU_FAULT_FOLDER", folder.string()}});
        gotThrough = ! run.killed();
        const auto now = bytesOf(first.file);
        EXPECT_TRUE(now == old || now == newBytes) << "a torn file of " << now.size() << " bytes";

        // The program's listings never show a leftover, and their scan removes it.
        const auto listed = runChild("list", "-", 0);
        ASSERT_TRUE(listed.finished());
        for (const auto& name : listed.presets)
            EXPECT_EQ(name, shown);
        for (const auto& name : listed.maps)
            EXPECT_EQ(name, shown);
        // The config and the settings file are scanned when they are opened (at the next start), the kit caches when
        // the kit list is pruned before a load, the note labels' and machine info's folders at the next export
        // there; the preset, map and routing folders at the start of the listing run.
        if (std::string(writer.what) == "config" || std::string(writer.what) == "settings" ||
            std::string(writer.what) == "cache" || std::string(writer.what) == "labels" ||
            std::string(writer.what) == "info")
            runChild(writer.what, writer.name, writer.oldNumber);
        EXPECT_TRUE(temporariesIn(folder).empty()) << temporariesIn(folder).front();
        // Back to the old file for the next round.
        save(false);
    }
    EXPECT_TRUE(gotThrough) << "no run got through twelve calls";
}

// The maps a run lists, and whether the session of a new run names one of them as a user map.
struct MapsAfter
{
    std::vector<std::string> listed;
    std::string effect;
    bool sessionOnAListedMap() const
    {
        const auto tab = effect.find('\t');
        const auto name = effect.substr(0, tab);
        return tab != std::string::npos && effect.compare(tab, 6, "\tuser\t") == 0 &&
               std::find(listed.begin(), listed.end(), name) != listed.end();
    }
    bool lists(const std::string& name) const { return std::find(listed.begin(), listed.end(), name) != listed.end(); }
};

MapsAfter mapsNow()
{
    MapsAfter after;
    const auto listed = runChild("list", "-", 0);
    EXPECT_TRUE(listed.finished()) << listed.told();
    after.listed = listed.maps;
    const auto effect = runChild("effect", "-", 0);
    EXPECT_TRUE(effect.finished()) << effect.told();
    after.effect = effect.effect;
    return after;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string all;
    for (const auto& n : names)
        all += (all.empty() ? "" : ", ") + n;
    return all;
}

// A map rename or save-as killed at each of its file calls in turn (its own and those of the config it writes):
// after the restart, the map that existed is listed under its old or its new name, and the session names a map
// that exists.
TEST_F(FaultKill, EveryCrashPointOfAMapRenameOrSaveAsKeepsTheMapAndTheSessionOnIt)
{
    struct Case
    {
        const char* what;
        const char* from;
        const char* to;
    };
    const TempDir switches;
    const auto armed = (switches.path() / "armed").string();
    for (const Case c : {Case{"map-rename", "Rock", "Jazz"}, Case{"map-rename", "rock", "Rock"},
                         Case{"map", "Rock", "Jazz"}, Case{"map", "rock", "Rock"}})
    {
        bool gotThrough = false;
        int points = 0;
        for (int at = 1; at <= 40 && ! gotThrough; ++at)
        {
            SCOPED_TRACE(std::string(c.what) + " " + c.from + " to " + c.to + ", killed at call " + std::to_string(at));
            // The old map alone, and the session on it.
            const auto first = runChild("map", c.from, 4);
            ASSERT_TRUE(first.finished()) << first.told();
            const auto folder = fs::path(first.file).parent_path();
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename() != fs::path(first.file).filename())
                    fs::remove(e.path());
            fs::remove(armed);

            const auto run = runChild(c.what, c.to, 7,
                                      {{"TAVU_FAULT", "kill:" + std::to_string(at)},
                                       {"TAVU_FAULT_FOLDER", dir.path().string()},
                                       {"TAVU_FAULT_SWITCH", armed}});
            gotThrough = ! run.killed();
            points += run.killed() ? 1 : 0;
            if (gotThrough)
            {
                EXPECT_TRUE(run.finished() && run.result.empty()) << run.told();
            }
            fs::remove(armed);

            const auto after = mapsNow();
            EXPECT_TRUE(after.lists(c.from) || after.lists(c.to)) << joined(after.listed);
            EXPECT_TRUE(after.sessionOnAListedMap()) << after.effect << " among " << joined(after.listed);
            if (gotThrough)
            {
                EXPECT_TRUE(after.lists(c.to) && after.effect.rfind(std::string(c.to) + "\t", 0) == 0)
                    << after.effect << " among " << joined(after.listed);
            }
        }
        EXPECT_TRUE(gotThrough) << c.what << ": no run got through forty calls";
        EXPECT_GT(points, 1) << c.what << ": the kills never reached the step";
    }
}

// A map that an older version's rename left in its own file, killed between its two moves, is listed again at the
// next start under the name it was saved with, and the session that names it has it.
TEST_F(FaultKill, AMapAnOlderRenameLeftInItsOwnFileComesBackAtTheNextStart)
{
    const auto first = runChild("map", "Funk", 0);
    ASSERT_TRUE(first.finished()) << first.told();
    const auto orphan = fs::path(first.file).parent_path() / ".renaming.hmap";
    const auto bytes = bytesOf(first.file);
    fs::rename(first.file, orphan);

    const auto effect = runChild("effect", "-", 0);
    ASSERT_TRUE(effect.finished()) << effect.told();
    EXPECT_EQ(effect.effect.rfind("Funk\tuser\t", 0), 0u) << effect.effect;
    EXPECT_EQ(bytesOf(first.file), bytes);
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_EQ(mapsNow().listed, std::vector<std::string>{"Funk"});
}

// Deleting a map when the trash cannot take its record (a full disk), or renaming one in a folder without write
// access, tells the user why; the map stays, listed, and the session keeps it.
TEST_F(FaultKill, AMapDeleteOnAFullDiskOrARenameWithoutWriteAccessSaysWhyAndKeepsTheMap)
{
    struct Case
    {
        const char* what;
        const char* fault;
        const char* folder; // below the test's folder
        const char* result;
        const char* says;
    };
    for (const Case c : {Case{"map-delete", "enospc", "home/.local/share", "not deleted", "the disk is full"},
                         Case{"map-delete", "eacces", "home/.local/share", "not deleted", "no write access"},
                         Case{"map-rename", "eacces", "home/Documents", "not renamed", "no write access"}})
    {
        SCOPED_TRACE(std::string(c.what) + " " + c.fault);
        const auto first = runChild("map", "Rock", 4);
        ASSERT_TRUE(first.finished()) << first.told();
        const auto bytes = bytesOf(first.file);
        const auto run = runChild(c.what, "Jazz", 0,
                                  {{"TAVU_FAULT", c.fault}, {"TAVU_FAULT_FOLDER", (dir.path() / c.folder).string()}});
        ASSERT_TRUE(run.finished()) << run.told();
        EXPECT_EQ(run.result, c.result);
        ASSERT_EQ(run.notices.size(), 1u) << run.told();
        EXPECT_NE(run.notices[0].find(c.says), std::string::npos) << run.notices[0];
        EXPECT_EQ(bytesOf(first.file), bytes);
        const auto after = mapsNow();
        EXPECT_EQ(after.listed, std::vector<std::string>{"Rock"});
        EXPECT_EQ(after.effect, "Rock\tuser\t4");
    }
}

// A stale-temporary scan run at each file call of a save in turn, from another process, while the save waits there:
// the save still succeeds with the new file, never "No such file or directory".
TEST_F(FaultKill, AScanOfAnotherProcessDuringAWriteTakesNothingFromIt)
{
    const auto first = runChild("preset", "Kick", 2);
    ASSERT_TRUE(first.finished()) << first.told();
    const auto folder = fs::path(first.file).parent_path();
    const TempDir switches;
    const auto held = (switches.path() / "held").string();
    bool gotThrough = false;
    int scans = 0;
    for (int at = 1; at <= 12 && ! gotThrough; ++at)
    {
        SCOPED_TRACE("held at call " + std::to_string(at));
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("LD_PRELOAD", TAVU_FAULT_SHIM, 1);
            std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
            ::setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
            ::setenv("TAVU_FAULT", ("hold:" + std::to_string(at)).c_str(), 1);
            ::setenv("TAVU_FAULT_FOLDER", folder.c_str(), 1);
            ::setenv("TAVU_FAULT_HELD", held.c_str(), 1);
            ::execl(TAVU_FAULT_CHILD, TAVU_FAULT_CHILD, "preset", "Kick", "7", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Waits for the child to pause at the call or to end; the pipe is read at the end (its few lines fit).
        int status = -1;
        bool ended = false;
        for (;;)
        {
            if (::waitpid(pid, &status, WNOHANG) == pid)
            {
                ended = true;
                break;
            }
            if (fs::exists(held))
                break;
            ::usleep(2000);
        }
        if (! ended)
        {
            ++scans;
            // Another process's scan, while the write waits at its call.
            const pid_t scanner = ::fork();
            if (scanner == 0)
                ::_exit(platform::removeStaleTemporaries(folder.string()) >= 0 ? 0 : 1);
            int scanned = 0;
            ::waitpid(scanner, &scanned, 0);
            fs::remove(held);
            ::waitpid(pid, &status, 0);
        }
        std::string text;
        std::array<char, 4096> buffer{};
        for (ssize_t got; (got = ::read(out[0], buffer.data(), buffer.size())) > 0;)
            text.append(buffer.data(), static_cast<std::size_t>(got));
        ::close(out[0]);
        const auto run = parseRun(text, status);
        gotThrough = ended;
        EXPECT_TRUE(run.finished() && run.resultSeen && run.result.empty()) << run.told();
        EXPECT_TRUE(temporariesIn(folder).empty());
        // Back to the old file for the next round.
        ASSERT_TRUE(runChild("preset", "Kick", 2).finished());
    }
    EXPECT_TRUE(gotThrough);
    EXPECT_GT(scans, 3);
}

// Several processes add instances and save presets in one folder and one config at once: no save fails for
// another's sake. TAVU_CHURN_PROCESSES and TAVU_CHURN_SECONDS make the run larger than CI's.
TEST_F(FaultKill, ProcessesSavingPresetsAndAddingInstancesTogetherNeverFail)
{
    const auto setting = [](const char* name, int fallback)
    {
        const char* v = std::getenv(name);
        return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
    };
    const int processes = setting("TAVU_CHURN_PROCESSES", 4);
    const int seconds = setting("TAVU_CHURN_SECONDS", 5);
    ASSERT_TRUE(runChild("preset", "Kick", 2).finished());
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < processes; ++i)
    {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const auto number = std::to_string(seconds);
            ::execl(TAVU_FAULT_CHILD, TAVU_FAULT_CHILD, "churn", "-", number.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        children.emplace_back(pid, out[0]);
    }
    long saves = 0, failures = 0;
    for (const auto& [pid, fd] : children)
    {
        std::string text;
        std::array<char, 4096> buffer{};
        for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
            text.append(buffer.data(), static_cast<std::size_t>(got));
        ::close(fd);
        int status = -1;
        ::waitpid(pid, &status, 0);
        const auto run = parseRun(text, status);
        EXPECT_TRUE(run.finished()) << text;
        long s = 0, f = 0;
        std::istringstream(run.effect) >> s >> f;
        saves += s;
        failures += f;
        EXPECT_EQ(f, 0) << text;
    }
    std::printf("[ churn ] %d processes, %d s: %ld saves, %ld failures\n", processes, seconds, saves, failures);
    EXPECT_GT(saves, processes);
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, FaultInjection,
    ::testing::Values(Writer{"config", "-", "-", 11, 12}, Writer{"preset", "Kick", "Kick", 2, 7},
                      Writer{"map", "Rock", "Rock", 4, 9}, Writer{"settings", "all", "chosen", 0, 0},
                      Writer{"cache", "Dorv", "Dorv", 100, 200, false}, Writer{"labels", "Dorv", "Dorv", 36, 38},
                      Writer{"routing", "Mix", "Mix", 2, 5}, Writer{"info", "machine", "machine", 1, 2}),
    writerName);
} // namespace
} // namespace halvek::test
