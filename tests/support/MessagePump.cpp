#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

namespace juce
{
// The framework's own step of its message loop: handles one pending message or window-system event and
// returns false when there was none. Its plug-in wrappers call it the same way to run a loop of their own.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace halvek::test
{
void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return done();
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    }
    return true;
}
} // namespace halvek::test
