#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The framework's own step of its message loop: handles one pending message or window-system event and
// returns false when there was none.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace halvek::test
{
// Runs the calling (message) thread's message loop until done() holds or timeoutMs pass; whether it held.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (done())
            return true;
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    }
    return done();
}
} // namespace halvek::test
