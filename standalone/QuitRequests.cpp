/*
 * Two watchers feed one quit callback through file descriptors in the message loop. A signal
 * travels from the handler through a pipe to its reader; a destroyed window arrives as an event on
 * a separate X connection, whose property events also lead to a repair of the size hints. Both
 * share the quitting flag, so after one request further ones are dropped until quitDeclined clears
 * it. The loop's callbacks point into the watchers, so each watcher unregisters its descriptor
 * before closing it.
 */
#include "standalone/QuitRequests.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// After the framework's headers: Xlib's macros (None, True, False, ...) would break them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace juce
{
namespace
{
// The pipe's writing end, for the signal handler; -1 while no object listens.
std::atomic<int> signalPipe{-1};

// A handler of C linkage, as the system calls it; static, so that it stays this file's own.
extern "C"
{
    // Can interrupt a thread between any two instructions, so it keeps to an atomic load and a
    // write, and restores errno, which a failed write would change under the interrupted code.
    static void onQuitSignal(int)
    {
        const int saved = errno;
        if (const int fd = signalPipe.load(std::memory_order_relaxed); fd >= 0)
        {
            const char byte = 1;
            // The pipe does not block: when it is full this byte is dropped, but the bytes already
            // waiting still wake the reader.
            [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
        }
        errno = saved;
    }
}

// Signals::previous has two entries matched to these by index, so a further signal here needs a
// further entry there.
constexpr int quitSignals[] = {SIGTERM, SIGINT};
} // namespace

struct QuitRequests::Signals
{
    int fds[2] = {-1, -1};
    struct sigaction previous[2]{};
    bool installed = false;

    // The pipe is published and its reader registered before the handlers go in, so a caught
    // signal has somewhere to go. If the pipe can't be made, the signals keep their earlier
    // handling.
    explicit Signals(std::function<void()> onSignal)
    {
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        signalPipe.store(fds[1]);
        LinuxEventLoop::registerFdCallback(fds[0],
                                           [this, onSignal = std::move(onSignal)](int)
                                           {
                                               char bytes[64];
                                               bool any = false;
                                               // Empties the pipe, so that several signals waiting
                                               // together make one call.
                                               while (::read(fds[0], bytes, sizeof bytes) > 0)
                                                   any = true;
                                               if (any)
                                                   onSignal();
                                           });
        struct sigaction action
        {
        };
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(quitSignals); ++i)
            ::sigaction(quitSignals[i], &action, &previous[i]);
        installed = true;
    }

    ~Signals()
    {
        // The old handlers come back and the pipe is hidden from the handler before its ends are
        // closed, so that no late byte goes to a closed descriptor.
        if (installed)
            for (std::size_t i = 0; i < std::size(quitSignals); ++i)
                ::sigaction(quitSignals[i], &previous[i], nullptr);
        signalPipe.store(-1);
        if (fds[0] >= 0)
        {
            LinuxEventLoop::unregisterFdCallback(fds[0]);
            ::close(fds[0]);
            ::close(fds[1]);
        }
    }
};

// A connection of its own to the X server that listens to the structure of the watched window: the framework
// ignores a window destroyed by somebody else and would run on without one.
struct QuitRequests::WindowWatch
{
    Display* display = nullptr;
    ::Window watched = 0;
    Atom normalHints = 0;
    Component::SafePointer<Component> component;
    std::function<ComponentBoundsConstrainer*()> limits;

    WindowWatch(Component& window, std::function<void()> onGone, std::function<ComponentBoundsConstrainer*()> l)
        : component(&window), limits(std::move(l))
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        normalHints = XInternAtom(display, "WM_NORMAL_HINTS", False);
        follow();
        LinuxEventLoop::registerFdCallback(
            ConnectionNumber(display),
            [this, onGone = std::move(onGone)](int)
            {
                bool gone = false;
                // Runs until nothing is queued: events Xlib has already read would not make the
                // descriptor readable again.
                while (XPending(display) > 0)
                {
                    XEvent event;
                    XNextEvent(display, &event);
                    // A destroyed window counts as gone only if follow finds no different one; a
                    // replacement is watched instead.
                    if (event.type == DestroyNotify && event.xdestroywindow.window == watched)
                        gone = ! follow();
                    else if (event.type == PropertyNotify && event.xproperty.window == watched &&
                             event.xproperty.atom == normalHints)
                        keepLimits();
                }
                if (gone)
                    onGone();
            });
    }

    ~WindowWatch()
    {
        if (display == nullptr)
            return;
        LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display));
        XCloseDisplay(display);
    }

    // Watches the component's current native window; false when it has none other than the one watched.
    bool follow()
    {
        auto* peer = component != nullptr ? component->getPeer() : nullptr;
        const auto current = peer != nullptr ? (::Window)(pointer_sized_uint)peer->getNativeHandle() : 0;
        // The handle is 0 when the component was deleted or has no native window.
        if (current == 0 || current == watched)
            return false;
        watched = current;
        XSelectInput(display, watched, StructureNotifyMask | PropertyChangeMask);
        keepLimits();
        XFlush(display);
        return true;
    }

    // The hints as the framework left them, with the frame limits' smallest and largest sizes (physical pixels).
    void keepLimits()
    {
        auto* c = limits ? limits() : nullptr;
        auto* peer = component != nullptr ? component->getPeer() : nullptr;
        if (c == nullptr || peer == nullptr || watched == 0)
            return;
        const double factor = peer->getPlatformScaleFactor();
        const auto frame = peer->getFrameSizeIfPresent();
        const auto border = frame ? *frame : BorderSize<int>();
        XSizeHints wanted{};
        // The limits cover the whole frame in logical units, the hints only the content in
        // physical pixels: a minimum of 400 at factor 1.5 with borders of 2 in total gives 600 - 2
        // = 598.
        wanted.min_width = jmax(1, (int)(factor * c->getMinimumWidth()) - border.getLeftAndRight());
        wanted.min_height = jmax(1, (int)(factor * c->getMinimumHeight()) - border.getTopAndBottom());
        wanted.max_width = jmax(1, (int)(factor * c->getMaximumWidth()) - border.getLeftAndRight());
        wanted.max_height = jmax(1, (int)(factor * c->getMaximumHeight()) - border.getTopAndBottom());
        XSizeHints hints{};
        long supplied = 0;
        // Starts from the window's present hints, so that their other fields survive the write
        // below.
        if (XGetWMNormalHints(display, watched, &hints, &supplied) == 0)
            hints.flags = 0;
        const long both = PMinSize | PMaxSize;
        // Writing the hints raises a property event that leads back here; without this check each
        // write would cause the next.
        if ((hints.flags & both) == both && hints.min_width == wanted.min_width &&
            hints.min_height == wanted.min_height && hints.max_width == wanted.max_width &&
            hints.max_height == wanted.max_height)
            return;
        hints.flags |= both;
        hints.min_width = wanted.min_width;
        hints.min_height = wanted.min_height;
        hints.max_width = wanted.max_width;
        hints.max_height = wanted.max_height;
        XSetWMNormalHints(display, watched, &hints);
        XFlush(display);
    }
};

QuitRequests::QuitRequests(std::function<void(bool)> q) : quit(std::move(q))
{
    signals = std::make_unique<Signals>(
        [this]
        {
            if (! std::exchange(quitting, true) && quit)
                quit(true);
        });
}

QuitRequests::~QuitRequests()
{
    windowWatch.reset();
    signals.reset();
}

void QuitRequests::watchWindow(Component* window, std::function<ComponentBoundsConstrainer*()> limits)
{
    // The old watch and its connection go first, even when the same window is given again.
    windowWatch.reset();
    if (window != nullptr)
        windowWatch = std::make_unique<WindowWatch>(
            *window,
            [this]
            {
                if (! std::exchange(quitting, true) && quit)
                    quit(false);
            },
            std::move(limits));
}

void QuitRequests::limitsChanged()
{
    if (windowWatch != nullptr && windowWatch->display != nullptr)
        windowWatch->keepLimits();
}
} // namespace juce
