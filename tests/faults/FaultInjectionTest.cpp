// The program's writers under faults of the machine: each save runs in a child process of its own (the product
// processor, or the standalone program's settings file, as the deliverables build them) under the fault shim,
// which fails its writes as a full disk or a folder without write access does, or kills it during the write.
// The old file must survive byte for byte, the user must be told why, and what a kill leaves behind must never
// be listed and must go at the next scan.
#include "platform/Files.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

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
    ChildRun run;
    ::waitpid(pid, &run.status, 0);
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
        // the kit list is pruned before a load, the note labels' folder at the next export.
        if (std::string(writer.what) == "config" || std::string(writer.what) == "settings" ||
            std::string(writer.what) == "cache" || std::string(writer.what) == "labels")
            runChild(writer.what, writer.name, writer.oldNumber);
        EXPECT_TRUE(temporariesIn(folder).empty()) << temporariesIn(folder).front();
        // Back to the old file for the next round.
        save(false);
    }
    EXPECT_TRUE(gotThrough) << "no run got through twelve calls";
}

INSTANTIATE_TEST_SUITE_P(Writers, FaultInjection,
                         ::testing::Values(Writer{"config", "-", "-", 11, 12}, Writer{"preset", "Kick", "Kick", 2, 7},
                                           Writer{"map", "Rock", "Rock", 4, 9},
                                           Writer{"settings", "all", "chosen", 0, 0},
                                           Writer{"cache", "Dorv", "Dorv", 100, 200, false},
                                           Writer{"labels", "Dorv", "Dorv", 36, 38}),
                         writerName);
} // namespace
} // namespace halvek::test
