// The plug-in's editor in a host's window on a private X server, driven with the pointer and keys as the server gets
// them from a person: the plug-in has a connection to the server of its own, read on the host's thread through the
// host's run loop once the editor is open.
#include "PluginHost.h"
#include "RandomWalk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// After the others: Xlib's macros (None, True, False, ...) would break their headers.
#include "ProgramWindows.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace halvek::test
{
namespace
{

using Rect = juce::Rectangle<int>;

// What a person does, as the server gets it through its test extension on the given connection: a button (X's
// number: 1 the left, 3 the right, 4 and 5 the wheel's turns) pressed and let go after holdMs, a key pressed.
void pressAndRelease(Display* display, unsigned int button, unsigned long holdMs = 60)
{
    XTestFakeButtonEvent(display, button, True, 0);
    XTestFakeButtonEvent(display, button, False, holdMs);
}

void pressAndReleaseKey(Display* display, KeySym symbol)
{
    const auto key = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 30);
}

void pressAndReleaseButton(Display* display)
{
    pressAndRelease(display, 1);
}

void pressAndReleaseEscape(Display* display)
{
    pressAndReleaseKey(display, XK_Escape);
}

// Sends the events while the server answers no other client, the host's thread meanwhile running the plug-in's ticks:
// the question the plug-in asks of the server in one of them (its menu dismisser asks where the pointer is thirty
// times a second) waits for its answer until the events came, and the plug-in's connection then reads them into
// Xlib's queue along with the answer, as on a busy machine whose server answers late. Returns once the server answers
// everyone again; false when no second connection to the server could be opened.
bool sendWhileTheAnswerWaits(const std::function<void(Display*)>& send)
{
    std::atomic<bool> held{false}, done{false}, sent{false};
    std::thread person(
        [&]
        {
            auto display = program::openDisplay(nullptr);
            if (display == nullptr)
            {
                held = done = true;
                return;
            }
            XGrabServer(display.get());
            XSync(display.get(), False);
            held = true;
            // Long enough for several of the dismisser's questions to come and wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            send(display.get());
            XSync(display.get(), False);
            XUngrabServer(display.get());
            XSync(display.get(), False);
            sent = true;
            done = true;
        });
    while (! held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (! done)
    {
        pumpHostMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    person.join();
    return sent;
}

struct EditorInHost : testing::Test
{
    PluginHost host;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<Display, program::DisplayCloser> display;

    void SetUp() override
    {
        ASSERT_EQ(host.found().size(), 1) << TAVU_VST3_BUNDLE;
        display = program::openDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X server at DISPLAY";
        ASSERT_NE(XTestQueryExtension(display.get(), &ignored, &ignored, &ignored, &ignored), 0);
        plugin = host.createWithDemoKit();
        ASSERT_NE(plugin, nullptr);
        editor = openEditor(*plugin);
        ASSERT_NE(editor, nullptr);
    }

    void TearDown() override
    {
        editor.reset();
        pumpHostMessages();
        plugin.reset();
        pumpHostMessages();
    }

    // A point of the editor (its own pixels) on the screen.
    juce::Point<int> onScreen(int x, int y) const
    {
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        return displays.logicalToPhysical(editor->localPointToGlobal(juce::Point<int>(x, y)));
    }

    void movePointer(juce::Point<int> to) const
    {
        XTestFakeMotionEvent(display.get(), -1, to.x, to.y, 0);
        XSync(display.get(), False);
    }

    std::vector<Rect> menus() const { return program::popupWindows(display.get()); }

    int ignored = 0;
};

// The settings menu opens with a click on its button and closes with Escape, each handled at once when the server
// sent it while the plug-in waited for one of its answers: the framework reads its connection when the connection's
// socket has data, and an event read into Xlib's queue with an answer leaves none there; on a still screen it waited
// for the next event to come, seconds later. First as the events come on an idle server, then so held, three times.
// Escape comes with the pointer beside the button: a click on the button just after its menu closed over it is taken
// as the click that closed it.
TEST_F(EditorInHost, AClickAndAKeyReadAlongWithAnAnswerOfTheWindowSystemAreHandledAtOnce)
{
    // The editor takes the kit page's size once the kit is shown: the menu's button is found on the editor as it is.
    const auto settingsButton = [&] { return onScreen(editor->getWidth() - 16 - 22, 30); };
    // Once the editor shows its page, a click on an idle server opens the menu.
    bool opened = false;
    for (int attempt = 0; attempt < 5 && ! opened; ++attempt)
    {
        waitFor([] { return false; }, 1.0);
        movePointer(settingsButton());
        waitFor([] { return false; }, 0.3);
        pressAndReleaseButton(display.get());
        XSync(display.get(), False);
        opened = waitFor([&] { return ! menus().empty(); }, 3.0);
    }
    ASSERT_TRUE(opened) << "the settings menu did not open";
    const auto button = settingsButton();
    const auto beside = onScreen(100, editor->getHeight() / 2);
    movePointer(beside);
    pressAndReleaseEscape(display.get());
    XSync(display.get(), False);
    ASSERT_TRUE(waitFor([&] { return menus().empty(); }, 5.0)) << "Escape did not close the settings menu";

    struct Step
    {
        const char* what;
        juce::Point<int> pointer;
        void (*send)(Display*);
        bool menuShown;
    };
    const Step steps[] = {{"a click on the settings button", button, pressAndReleaseButton, true},
                          {"Escape over the settings menu", beside, pressAndReleaseEscape, false}};
    for (int round = 0; round < 3; ++round)
        for (const auto& step : steps)
        {
            SCOPED_TRACE(std::string(step.what) + ", round " + std::to_string(round + 1));
            movePointer(step.pointer);
            // The screen is still.
            waitFor([] { return false; }, 0.3);
            ASSERT_TRUE(sendWhileTheAnswerWaits(step.send));
            const bool handled = waitFor([&] { return menus().empty() != step.menuShown; }, 1.5);
            EXPECT_TRUE(handled) << "the event waited in Xlib's queue";
            if (! handled)
            {
                // Any later event brings it out: the pointer moves a pixel and back.
                movePointer(step.pointer + juce::Point<int>(1, 0));
                movePointer(step.pointer);
                ASSERT_TRUE(waitFor([&] { return menus().empty() != step.menuShown; }, 10.0));
            }
        }
}

// Somebody who clicks, drags, turns the wheel and presses keys anywhere on the plug-in's editor in a host, without a
// plan, in an order a fixed seed gives, while the host's audio thread plays: now and then the host saves its project,
// closes the plug-in's window and opens it again, and once in a while takes the saved project back, with the window
// closed or open. Whatever page, menu, card or dialog that reaches, the plug-in keeps playing finite audio and gives
// the host its state; in the suite's pass under the sanitizers, a fault on the way ends it too.
TEST_F(EditorInHost, ClicksDragsWheelAndKeysAnywhereWhileTheHostPlaysSavesAndReopens)
{
    AudioThread audio(*plugin);
    juce::Random random(20261221);
    WalkLog done;
    const auto key = [&](KeySym symbol) { pressAndReleaseKey(display.get(), symbol); };
    const auto button = [&](unsigned int which, unsigned long holdMs)
    { pressAndRelease(display.get(), which, holdMs); };
    waitFor([] { return false; }, 1.0);
    juce::MemoryBlock project = saved(*plugin);
    constexpr int actions = 240, perWindow = 40;
    for (int i = 0; i < actions; ++i)
    {
        if (i > 0 && i % perWindow == 0)
        {
            key(XK_Escape);
            key(XK_Escape);
            XSync(display.get(), False);
            waitFor([] { return false; }, 0.2);
            project = saved(*plugin);
            ASSERT_TRUE(sessionOf(project).isValid())
                << "no session in the saved state after " << i << " actions; the last:" << done.last();
            done.add("saved, closed the window and opened it again");
            editor.reset();
            pumpHostMessages();
            if (i % (perWindow * 3) == 0)
            {
                done.add("took the saved project back");
                plugin->setStateInformation(project.getData(), (int)project.getSize());
            }
            editor = openEditor(*plugin);
            ASSERT_NE(editor, nullptr);
            if (i % (perWindow * 3) == perWindow * 2)
            {
                done.add("took the saved project back with the window open");
                plugin->setStateInformation(project.getData(), (int)project.getSize());
            }
            waitFor([] { return false; }, 0.5);
        }
        const auto step = WalkStep::next(random, {editor->getWidth(), editor->getHeight()});
        done.add(step.describe());
        const auto at = onScreen(step.at.x, step.at.y);
        movePointer(at);
        switch (step.kind)
        {
        case WalkStep::drag:
        {
            const auto to = onScreen(step.at.x + step.by.x, step.at.y + step.by.y);
            XTestFakeButtonEvent(display.get(), 1, True, 0);
            for (int k = 1; k <= 4; ++k)
                XTestFakeMotionEvent(display.get(), -1, at.x + (to.x - at.x) * k / 4, at.y + (to.y - at.y) * k / 4, 20);
            XTestFakeButtonEvent(display.get(), 1, False, 20);
            break;
        }
        case WalkStep::wheelUp:
            button(4, 0);
            break;
        case WalkStep::wheelDown:
            button(5, 0);
            break;
        case WalkStep::escape:
            key(XK_Escape);
            break;
        case WalkStep::rightClick:
            button(3, 60);
            break;
        case WalkStep::doubleClick:
            button(1, 20);
            button(1, 20);
            break;
        case WalkStep::clickThenThreeAndReturn:
            button(1, 60);
            key(XK_3);
            key(XK_Return);
            break;
        case WalkStep::click:
            button(1, 60);
            break;
        }
        XSync(display.get(), False);
        waitFor([] { return false; }, 0.12);
        ASSERT_TRUE(audio.allFinite()) << "the audio went bad after " << i + 1 << " actions; the last:" << done.last();
    }
    key(XK_Escape);
    key(XK_Escape);
    XSync(display.get(), False);
    waitFor([] { return false; }, 0.3);
    const int before = audio.blocks();
    waitFor([] { return false; }, 0.3);
    EXPECT_GT(audio.blocks(), before) << "the audio thread stopped; the last:" << done.last();
    audio.stop();
    EXPECT_TRUE(audio.allFinite());
    EXPECT_TRUE(sessionOf(saved(*plugin)).isValid());
    EXPECT_TRUE(playsKick(*plugin, 512)) << "the last:" << done.last();
}

} // namespace
} // namespace halvek::test
