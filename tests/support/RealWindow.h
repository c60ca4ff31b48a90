#pragma once

#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvek::test
{
// Why no real window can be opened (no DISPLAY, or its X server does not answer); empty when one can.
// Tests that need a window skip with this reason, unless TAVU_REQUIRE_DISPLAY is set (as it is where the
// suite runs on a private X server, scripts/with-xvfb.sh): then a missing display is a failure, never a silent skip.
std::string windowSystemUnavailable();

// The screen's bounds in physical pixels; empty without a display.
juce::Rectangle<int> screenBounds();

// What the screen shows in an area (physical screen pixels), as an RGB image: every window on it, menus
// included. Only the part on the screen is read; invalid when none is or there is no display.
juce::Image screenshotOfScreen(juce::Rectangle<int> area);

// The pointer and its left button as the X server gets them from a person, through its test extension: what the
// server reports of the pointer (its position, its buttons) cannot be told from a real mouse. Positions are
// physical screen pixels. Each returns false when there is no display or the server lacks the extension; the
// event has reached the server when it returns.
bool movePointer(juce::Point<int> screenPosition);
// A mouse button goes down (or up) where the pointer is: X's numbers, 1 the left, 3 the right, 4 and 5 the wheel's
// turns up and down (a turn is a press and a release).
bool pressButton(bool down, int button = 1);

// A key pressed and released as the X server gets it from a keyboard, to the window that has the keyboard; the key
// is named as X names it ("Escape", "q", "space"); withControl and withShift hold those keys down around it.
bool pressKey(const char* keyName, bool withControl = false, bool withShift = false);

// The smallest and largest size a native window asks its window manager for (its X window id, as a peer's native
// handle gives it); none when it gives no such limits or there is no display.
struct SizeHints
{
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};
std::optional<SizeHints> windowSizeHints(void* nativeHandle);

// The window that has the keyboard as the X server sees it (an X window id, PointerRoot or none).
void* inputFocusWindow();

// Destroys a native window (its X window id, as a peer's native handle gives it) as another client of the X server
// may; false without a display.
bool destroyWindowFromOutside(void* nativeHandle);

// For a person to look at: when TAVU_SCREENSHOTS names a folder, the image goes there as a PNG file of that name.
void keepScreenshot(const juce::Image& shot, const juce::String& fileName);

// The framework's popup menu windows on the desktop that are visible, first opened first.
std::vector<juce::Component*> shownMenuWindows();

// A left click as the window system hands it to a window: the button goes down and, 60 ms later, up at a point of
// the window's component (its own coordinates); the message loop then runs for settleMs. False without a window.
bool clickThroughPeer(juce::Component& windowContent, juce::Point<float> at, int settleMs = 50);

// A plain window of another client of the X server, as a host's own window is to a plug-in: the framework knows
// nothing of it and gets none of its events. Mapped, at the area (physical screen pixels), while it lives.
class ForeignWindow
{
public:
    explicit ForeignWindow(juce::Rectangle<int> area);
    ~ForeignWindow();

    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    // Whether the server shows the window, after waiting up to timeoutMs for it.
    bool waitUntilShown(int timeoutMs = 5000);

private:
    struct State;
    std::unique_ptr<State> state;
};

// Shows a component in a real top-level window of the X server and reads back what the screen shows
// there: the server's own pixels of the root window, as a person would see them, not a repaint of the
// component. Message thread only; needs windowSystemUnavailable() to be empty.
class RealWindow
{
public:
    // The window has no decorations; its top-left corner is at position (logical screen pixels) and it is
    // as large as the content, which stays owned by the caller and must outlive the window.
    explicit RealWindow(juce::Component& content, juce::Point<int> position = {40, 40});
    ~RealWindow();

    RealWindow(const RealWindow&) = delete;
    RealWindow& operator=(const RealWindow&) = delete;

    // Runs the message loop until the window is mapped, has been drawn at least once and two reads of the
    // screen in a row agree. False when that takes longer than timeoutMs.
    bool waitUntilDrawn(int timeoutMs = 10000);

    // Makes the window the one with the keyboard, as a person's click on it would (popup menus close at once
    // while no window of the program has it), and runs the message loop until the window system agrees. False
    // when that takes longer than timeoutMs.
    bool focus(int timeoutMs = 2000);

    // What the screen shows over the window, one pixel per physical screen pixel, as an RGB image; invalid
    // when the window is not on screen.
    juce::Image screenshot();

    // Physical pixels per logical pixel of the display the window is on.
    double displayScale() const;

private:
    class Frame;
    std::unique_ptr<Frame> frame;
};
} // namespace halvek::test

// Ends the calling test when no real window can be opened: a skip with the reason, or a failure where
// TAVU_REQUIRE_DISPLAY says that a display must be there.
#define TAVU_NEED_WINDOW_SYSTEM()                                                                                      \
    do                                                                                                                 \
    {                                                                                                                  \
        const auto tavuWindowSystemMissing = ::halvek::test::windowSystemUnavailable();                                \
        if (! tavuWindowSystemMissing.empty())                                                                         \
        {                                                                                                              \
            if (std::getenv("TAVU_REQUIRE_DISPLAY") != nullptr)                                                        \
                FAIL() << tavuWindowSystemMissing;                                                                     \
            GTEST_SKIP() << tavuWindowSystemMissing;                                                                   \
        }                                                                                                              \
    } while (false)
