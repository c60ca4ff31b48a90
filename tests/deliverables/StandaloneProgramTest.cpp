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

// The program on the test's display with the fake audio driver: it opens its window "Tavu Drums", and closing the
// window as a window manager would quits it.
class StandaloneProgramOnADisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0')
        {
            if (std::getenv("TAVU_REQUIRE_DISPLAY") != nullptr)
                FAIL() << "no DISPLAY";
            GTEST_SKIP() << "no DISPLAY is set";
        }
        display.reset(XOpenDisplay(name));
        ASSERT_NE(display, nullptr);
        XSetErrorHandler(ignoreXError);
        // The program looks these up only if they exist; a bare X server has them once a client names them, and
        // keeps them while this connection stays open.
        protocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
        deleteWindow = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
        XInternAtom(display.get(), "WM_STATE", False);
    }

    // Starts the program and waits for its window; its standard error is kept when asked for.
    void start(bool readErrors = false)
    {
        ::setenv("HALVEK_FAKE_AUDIO", "1", 1);
        const bool started =
            program.start(juce::StringArray{TAVU_STANDALONE_PROGRAM}, readErrors ? juce::ChildProcess::wantStdErr : 0);
        ::unsetenv("HALVEK_FAKE_AUDIO");
        ASSERT_TRUE(started);
        Window window = 0;
        for (int i = 0; i < 600 && window == 0 && program.isRunning(); ++i)
        {
            juce::Thread::sleep(50);
            window = windowNamed(display.get(), "Tavu Drums", &attributes);
        }
        ASSERT_NE(window, 0u) << "no window \"Tavu Drums\" appeared";
    }

    // Closes the window as a window manager would, asked again while the program runs in case the window was
    // replaced by the time the first request arrived, and gives the program's exit code.
    void close()
    {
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
    }

    static juce::File settingsFile()
    {
        return juce::File(juce::String(std::getenv("XDG_CONFIG_HOME")) + "/Halvek/Tavu Drums/Tavu Drums.settings");
    }

    std::unique_ptr<Display, DisplayCloser> display;
    Atom protocols = 0, deleteWindow = 0;
    juce::ChildProcess program;
    XWindowAttributes attributes{};
};

TEST_F(StandaloneProgramOnADisplay, ItOpensItsWindowAndClosingItWritesTheSettings)
{
    const auto settings = settingsFile();
    settings.deleteFile();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_GT(attributes.width, 100);
    EXPECT_GT(attributes.height, 100);
    ASSERT_NO_FATAL_FAILURE(close());
    ASSERT_TRUE(settings.existsAsFile()) << settings.getFullPathName();
    const auto xml = juce::parseXML(settings);
    ASSERT_NE(xml, nullptr);
    const auto text = settings.loadFileAsString();
    EXPECT_TRUE(text.contains("name=\"filterState\"")) << text;
    EXPECT_TRUE(text.contains("name=\"audioSetup\"")) << text;
    EXPECT_TRUE(text.contains("deviceType=&quot;Fake&quot;") || text.contains("deviceType=\"Fake\"")) << text;
}

// A settings file the framework hangs on (a declaration inside the document): the program says which file it set
// aside, opens its window with the default settings, keeps the damaged file byte for byte beside the new one, and
// the next start reads the new one without a word.
TEST_F(StandaloneProgramOnADisplay, ADamagedSettingsFileIsSetAsideAndTheProgramStarts)
{
    const auto settings = settingsFile();
    const auto aside = settings.getSiblingFile("Tavu Drums.settings.damaged");
    aside.deleteFile();
    const std::string damaged =
        R"(<PROPERTIES><VALUE name="mainOutputs" val="2,3"/><?xml version="1.0"?>x</PROPERTIES>)";
    ASSERT_TRUE(settings.getParentDirectory().createDirectory());
    ASSERT_TRUE(settings.replaceWithData(damaged.data(), damaged.size()));

    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_NO_FATAL_FAILURE(close());
    const auto errors = program.readAllProcessOutput();
    EXPECT_TRUE(errors.contains("halvek: " + settings.getFullPathName() + ": ")) << errors;
    juce::MemoryBlock kept;
    ASSERT_TRUE(aside.loadFileAsData(kept));
    EXPECT_EQ(kept, juce::MemoryBlock(damaged.data(), damaged.size()));
    const auto xml = juce::parseXML(settings);
    ASSERT_NE(xml, nullptr) << settings.loadFileAsString();
    EXPECT_FALSE(settings.loadFileAsString().contains("<?xml version=\"1.0\"?>x"));

    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_NO_FATAL_FAILURE(close());
    EXPECT_FALSE(program.readAllProcessOutput().contains(settings.getFullPathName())) << "the new file is read";
    EXPECT_FALSE(settings.getSiblingFile("Tavu Drums.settings.damaged-2").exists());
}
} // namespace
