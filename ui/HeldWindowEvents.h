#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
// Hands the framework the window system's events that wait unseen on the program's connection to the X server.
// The framework reads that connection only when its socket has data, and so does a host's run loop, which reads a
// plug-in's connection for it once the plug-in's editor is open; but every request that waits for an answer (a
// pointer or keyboard-focus query, from the framework or from the program, at any time) reads the events that came
// before the answer into Xlib's own queue, where the socket no longer shows them. A key or click that arrived just
// then would wait for the next event to come, on a still screen seconds later; on a busy machine, where such answers
// come slowly, that happens often. While it lives, a timer looks into that queue (without asking the server) and has
// the framework handle what it holds at once, as it would have on the socket's data. Message thread (in a plug-in the
// one that reads its connection: its own, or the host's while the host drives it); no-op without a display.
class HeldWindowEvents : private Timer
{
public:
    // Looks every intervalMs milliseconds.
    explicit HeldWindowEvents(int intervalMs = 10);
    ~HeldWindowEvents() override;

    HeldWindowEvents(const HeldWindowEvents&) = delete;
    HeldWindowEvents& operator=(const HeldWindowEvents&) = delete;

private:
    // Has the framework handle the events its connection holds read, when there are any.
    void timerCallback() override;
};
} // namespace juce
