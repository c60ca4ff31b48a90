#pragma once

// The built program run as a process of its own, as a user starts it.
#include <juce_core/juce_core.h>

#include <csignal>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

extern char** environ;

namespace halvek::test
{
// A program of its own, started with the given environment added to this one's.
class Program
{
public:
    Program(const std::vector<std::string>& arguments, const std::vector<std::pair<std::string, std::string>>& env)
    {
        std::vector<std::string> variables;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry(*e);
            const auto name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& [key, value] : env)
                replaced = replaced || key == name;
            if (! replaced)
                variables.push_back(entry);
        }
        for (const auto& [key, value] : env)
            if (! value.empty())
                variables.push_back(key + "=" + value);
        std::vector<char*> argv, envp;
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& v : variables)
            envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
    }

    ~Program()
    {
        if (running())
        {
            ::kill(pid, SIGKILL);
            wait(5000);
        }
    }

    bool started() const { return pid > 0; }
    bool running() { return pid > 0 && ! status && ! reap(); }
    void signal(int number) const { ::kill(pid, number); }

    // The exit code once the program has ended within the time; none when it still runs or was killed.
    std::optional<int> wait(int timeoutMs)
    {
        for (int waited = 0; ! status && waited < timeoutMs; waited += 20)
            if (! reap())
                juce::Thread::sleep(20);
        if (! status || ! WIFEXITED(*status))
            return std::nullopt;
        return WEXITSTATUS(*status);
    }

private:
    bool reap()
    {
        int s = 0;
        if (::waitpid(pid, &s, WNOHANG) != pid)
            return false;
        status = s;
        return true;
    }

    pid_t pid = -1;
    std::optional<int> status;
};

// The environment of a program with a fresh home of its own: its XDG folders under home, and none of the program's
// own overrides (kit folder, cache, configuration, content store); values given for a name take its place.
inline std::vector<std::pair<std::string, std::string>>
freshHome(const juce::File& home, const std::vector<std::pair<std::string, std::string>>& values = {})
{
    const auto at = [&](const char* sub) { return home.getChildFile(sub).getFullPathName().toStdString(); };
    std::vector<std::pair<std::string, std::string>> env{{"HOME", home.getFullPathName().toStdString()},
                                                         {"XDG_CONFIG_HOME", at(".config")},
                                                         {"XDG_DATA_HOME", at(".local/share")},
                                                         {"XDG_CACHE_HOME", at(".cache")},
                                                         {"XDG_DOCUMENTS_DIR", ""},
                                                         {"XDG_DESKTOP_DIR", ""},
                                                         {"TAVU_DRUMS_KITS", ""},
                                                         {"HALVEK_DRUMS_CACHE", ""},
                                                         {"HALVEK_DRUMS_APP_CONFIG", ""},
                                                         {"TAVU_CONTENT_MANIFEST", ""}};
    for (const auto& [name, value] : values)
    {
        bool replaced = false;
        for (auto& entry : env)
            if (entry.first == name)
            {
                entry.second = value;
                replaced = true;
            }
        if (! replaced)
            env.emplace_back(name, value);
    }
    return env;
}

// Checks the condition every 50 ms until it holds or the time is up; whether it held.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 50)
    {
        if (condition())
            return true;
        juce::Thread::sleep(50);
    }
    return condition();
}
} // namespace halvek::test
