// The framework's window-system classes come with the X headers only when asked for.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "standalone/HeldWindowEvents.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace juce
{
namespace
{
::Display* frameworkDisplay()
{
    auto* system = XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}
} // namespace

HeldWindowEvents::HeldWindowEvents(int intervalMs)
{
    startTimer(intervalMs);
}

HeldWindowEvents::~HeldWindowEvents()
{
    stopTimer();
}

int HeldWindowEvents::held()
{
    auto* display = frameworkDisplay();
    if (display == nullptr)
        return 0;
    XWindowSystemUtilities::ScopedXLock lock;
    // QueuedAlready: only what Xlib holds; it neither flushes nor reads the socket.
    return X11Symbols::getInstance()->xEventsQueued(display, QueuedAlready);
}

bool HeldWindowEvents::handOver()
{
    auto* display = frameworkDisplay();
    if (display == nullptr || held() == 0)
        return false;
    // The framework's own callback for the connection's data: it handles every event Xlib holds or reads.
    LinuxEventLoopInternal::invokeEventLoopCallbackForFd(X11Symbols::getInstance()->xConnectionNumber(display));
    return true;
}

void HeldWindowEvents::timerCallback()
{
    handOver();
}
} // namespace juce
