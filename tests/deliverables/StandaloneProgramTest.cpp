// Runs the built standalone program as a user would start it.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

// After the others: Xlib's macros (None, True, False, ...) would break their headers.
#include "ProgramWindows.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>

namespace
{
using namespace halvek::test::program;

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

// Without a display the program says so and fails at once, rather than running on without a window, which would
// look hung (a program that ran on would be ended by the time-out, with its code 124).
TEST(StandaloneProgram, WithoutADisplayItSaysSoAndExitsNonZero)
{
    const auto result = run("env -u DISPLAY -u WAYLAND_DISPLAY HALVEK_FAKE_AUDIO=1 timeout 60 '" TAVU_STANDALONE_PROGRAM
                            "' --fresh-state");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("halvek: no display to open the Tavu Drums window on\n"), std::string::npos)
        << result.output;
}

// On a display, with the fake audio driver: the program opens its window "Tavu Drums", and closing the window
// as a window manager would quits it and writes the settings file.
TEST(StandaloneProgram, ItOpensItsWindowAndClosingItWritesTheSettings)
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
    {
        if (std::getenv("TAVU_REQUIRE_DISPLAY") != nullptr)
            FAIL() << "no DISPLAY";
        GTEST_SKIP() << "no DISPLAY is set";
    }
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(ignoreXError);
    // The program looks these up only if they exist; a bare X server has them once a client names them, and
    // keeps them while this connection stays open.
    const Atom protocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
    XInternAtom(display.get(), "WM_STATE", False);

    const juce::File settings(juce::String(std::getenv("XDG_CONFIG_HOME")) + "/Halvek/Tavu Drums/Tavu Drums.settings");
    settings.deleteFile();
    ::setenv("HALVEK_FAKE_AUDIO", "1", 1);
    juce::ChildProcess program;
    ASSERT_TRUE(program.start(juce::StringArray{TAVU_STANDALONE_PROGRAM}, 0));
    ::unsetenv("HALVEK_FAKE_AUDIO");

    Window window = 0;
    XWindowAttributes attributes{};
    for (int i = 0; i < 600 && window == 0 && program.isRunning(); ++i)
    {
        juce::Thread::sleep(50);
        window = windowNamed(display.get(), "Tavu Drums", &attributes);
    }
    ASSERT_NE(window, 0u) << "no window \"Tavu Drums\" appeared";
    EXPECT_GT(attributes.width, 100);
    EXPECT_GT(attributes.height, 100);

    // Closes the window as a window manager would; asked again while the program runs, in case the window was
    // replaced by the time the first request arrived.
    bool quit = false;
    for (int i = 0; i < 60 && ! quit; ++i)
    {
        if (const auto shown = windowNamed(display.get(), "Tavu Drums"))
        {
            XEvent close{};
            close.xclient.type = ClientMessage;
            close.xclient.window = shown;
            close.xclient.message_type = protocols;
            close.xclient.format = 32;
            close.xclient.data.l[0] = (long)deleteWindow;
            close.xclient.data.l[1] = CurrentTime;
            XSendEvent(display.get(), shown, False, NoEventMask, &close);
            XFlush(display.get());
        }
        quit = program.waitForProcessToFinish(500);
    }
    if (! quit)
    {
        program.kill();
        FAIL() << "the program did not quit";
    }
    EXPECT_EQ(program.getExitCode(), 0u);
    ASSERT_TRUE(settings.existsAsFile()) << settings.getFullPathName();
    const auto xml = juce::parseXML(settings);
    ASSERT_NE(xml, nullptr);
    const auto text = settings.loadFileAsString();
    EXPECT_TRUE(text.contains("name=\"filterState\"")) << text;
    EXPECT_TRUE(text.contains("name=\"audioSetup\"")) << text;
    EXPECT_TRUE(text.contains("deviceType=&quot;Fake&quot;") || text.contains("deviceType=\"Fake\"")) << text;
}
} // namespace
