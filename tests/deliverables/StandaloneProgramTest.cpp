// Runs the built standalone program as a user would start it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace
{
struct Run
{
    int exitCode = -1;
    std::string output; // standard output and standard error
};

Run run(const std::string& command)
{
    Run result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> chunk{};
    while (const auto n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        result.output.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Without a display the program says so and fails, rather than running on without a window.
TEST(StandaloneProgram, WithoutADisplayItSaysSoAndExitsNonZero)
{
    const auto result = run("env -u DISPLAY -u WAYLAND_DISPLAY HALVEK_FAKE_AUDIO=1 timeout 60 '" TAVU_STANDALONE_PROGRAM
                            "' --fresh-state");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("halvek: no display to open the Tavu Drums window on\n"), std::string::npos)
        << result.output;
}
} // namespace
