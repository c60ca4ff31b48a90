// Several processes share one configuration file and change it at once: every change of every process reaches the
// file. The processes are this test program again, started with the child's test alone.
#include "state/AppConfigFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace halvek
{
namespace
{
constexpr int processes = 4;
constexpr int changesEach = 150;

struct BareState : State
{
    BareState() : State("TAVU_DRUMS", 6, 2, 0) {}
};

// Process k sets "p<k>" to 1, 2, ... and adds "p<k>_<i>" with each change, as a program's settings change.
void changeSettings(const juce::File& file, int k)
{
    BareState state;
    setAppConfigFile(state, file, 0);
    for (int i = 1; i <= changesEach; ++i)
    {
        state.writeProperty("p" + juce::String(k), Traits::app(), i);
        state.writeProperty("p" + juce::String(k) + "_" + juce::String(i), Traits::app(), 1);
    }
    setAppConfigFile(state, {}, 0); // waits for the last write
}
} // namespace

// The body of each child process; skipped when the test program runs as usual.
TEST(AppConfigProcessesChild, ChangesItsOwnSettings)
{
    const char* job = std::getenv("TAVU_CONFIG_CHILD");
    if (job == nullptr)
        GTEST_SKIP() << "runs as a child of AppConfigProcesses only";
    const std::string text(job);
    const auto colon = text.find(':');
    changeSettings(juce::File(juce::String::fromUTF8(text.substr(colon + 1).c_str())),
                   std::stoi(text.substr(0, colon)));
}

TEST(AppConfigProcesses, FourProcessesChangingDifferentSettingsLoseNoChange)
{
    test::TempDir dir;
    const juce::File file(juce::String(dir.file("config.xml")));
    ASSERT_TRUE(file.replaceWithText("<APPCONFIG kept=\"yes\"/>"));

    std::vector<pid_t> children;
    for (int k = 0; k < processes; ++k)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            const auto job = std::to_string(k) + ":" + file.getFullPathName().toStdString();
            ::setenv("TAVU_CONFIG_CHILD", job.c_str(), 1);
            ::execl("/proc/self/exe", "child", "--gtest_filter=AppConfigProcessesChild.*", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children.push_back(pid);
    }
    for (const auto pid : children)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    int lost = 0;
    for (int k = 0; k < processes; ++k)
    {
        const auto key = "p" + juce::String(k);
        EXPECT_EQ(xml->getIntAttribute(key), changesEach) << key << " ended without its last value";
        for (int i = 1; i <= changesEach; ++i)
            lost += xml->hasAttribute(key + "_" + juce::String(i)) ? 0 : 1;
    }
    EXPECT_EQ(lost, 0) << "changes written over by another process";
    EXPECT_EQ(xml->getStringAttribute("kept"), "yes");
}
} // namespace halvek
