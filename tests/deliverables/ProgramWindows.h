#pragma once

// The built program's windows as another client of the X server sees them. Include after every other header:
// Xlib's macros (None, True, False, ...) would break theirs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace halvek::test::program
{
struct DisplayCloser
{
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Requests about windows that went away in the meantime fail quietly instead of ending the test.
inline int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// The shown top-level window whose name is the given text; 0 when there is none. (A window the program made and
// replaced before showing it may still carry the name.) Its attributes as read while finding it go to `shown`, so
// a window the program replaces right afterwards still has its size read.
inline Window windowNamed(Display* display, const char* name, XWindowAttributes* shown = nullptr)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        XTextProperty text{};
        if (XGetWMName(display, children[i], &text) != 0 && text.value != nullptr)
        {
            if (std::string(reinterpret_cast<const char*>(text.value), text.nitems) == name)
            {
                found = children[i];
                if (shown != nullptr)
                    *shown = attributes;
            }
            XFree(text.value);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace halvek::test::program
