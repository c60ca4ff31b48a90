#pragma once

#include <functional>

namespace halvek::test
{
// Runs the message loop of the calling (message) thread for the given time: posted calls, timers, the modal
// manager's deletions and, with a display, window-system events. Works without a display.
void pumpMessages(int milliseconds);

// Runs the message loop until done() answers true or timeoutMs have passed; returns done()'s last answer.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
} // namespace halvek::test
