#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace juce
{
// The requests from outside the program to end it, turned into one quit on the message thread: the terminate and
// interrupt signals (a logout, `kill`, Ctrl+C in a terminal) and the main window's native window destroyed by
// another client of the window system. The signal handler only writes a byte to a pipe that the message loop
// watches, which is all a signal handler may safely do. One object at a time; message thread.
class QuitRequests
{
public:
    // quit hears whether a signal asked: a session manager that sends one waits for the program to end and
    // answers no question in its window.
    explicit QuitRequests(std::function<void(bool bySignal)> quit);
    ~QuitRequests();

    QuitRequests(const QuitRequests&) = delete;
    QuitRequests& operator=(const QuitRequests&) = delete;

    // Watches the component's native window: when it is destroyed while the component still uses it, the program
    // quits; a window the framework replaces by a new one is followed. Null stops watching. While limits are given,
    // the window's size hints for the window manager keep their smallest and largest sizes: the framework rewrites
    // the hints whenever it moves the window, without them.
    void watchWindow(Component* window, std::function<ComponentBoundsConstrainer*()> limits = {});
    // The limits changed: the hints follow now.
    void limitsChanged();
    // The program stayed open after a request (it had something to tell first): the next request quits again.
    void quitDeclined() { quitting = false; }

private:
    struct Signals;
    struct WindowWatch;
    std::function<void(bool bySignal)> quit;
    std::unique_ptr<Signals> signals;
    std::unique_ptr<WindowWatch> windowWatch;
    bool quitting = false;
};
} // namespace juce
