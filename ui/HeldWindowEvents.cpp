// The framework's window-system classes come with the X headers only when asked for.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ui/HeldWindowEvents.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace juce
{
HeldWindowEvents::HeldWindowEvents(int intervalMs)
{
    startTimer(intervalMs);
}

HeldWindowEvents::~HeldWindowEvents()
{
    stopTimer();
}

void HeldWindowEvents::timerCallback()
{
    auto* system = XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    const auto& x11 = *X11Symbols::getInstance();
    {
        XWindowSystemUtilities::ScopedXLock lock;
        // QueuedAlready: only what Xlib holds; it neither flushes nor reads the socket.
        if (x11.xEventsQueued(display, QueuedAlready) == 0)
            return;
    }
    // The framework's own callback for the connection's data: it handles every event Xlib holds or reads.
    LinuxEventLoopInternal::invokeEventLoopCallbackForFd(x11.xConnectionNumber(display));
}
} // namespace juce
