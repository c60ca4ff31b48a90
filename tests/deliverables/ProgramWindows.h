#pragma once

// The built program's windows as another client of the X server sees them. Include after every other header:
// Xlib's macros (None, True, False, ...) would break theirs.
#include <juce_graphics/juce_graphics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
// replaced before showing it may still carry the name.) Under a window manager the program's window lies inside the
// manager's frame: the windows under the top-level ones are looked through too, a few levels down. Its attributes as
// read while finding it go to `shown`, so a window the program replaces right afterwards still has its size read.
inline Window windowNamed(Display* display, const char* name, XWindowAttributes* shown = nullptr, Window under = 0,
                          int levels = 3)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, under != 0 ? under : DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return 0;
    Window found = 0;
    std::vector<Window> shownChildren;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        shownChildren.push_back(children[i]);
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
    for (std::size_t i = 0; found == 0 && levels > 1 && i < shownChildren.size(); ++i)
        found = windowNamed(display, name, shown, shownChildren[i], levels - 1);
    return found;
}

// The X server of DISPLAY as a client that outlives windows going away under it; none when it cannot be opened.
inline std::unique_ptr<Display, DisplayCloser> openDisplay(const char* name)
{
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
    if (display == nullptr)
        return display;
    XSetErrorHandler(ignoreXError);
    // Names a bare X server only knows once a client asks for them.
    XInternAtom(display.get(), "WM_PROTOCOLS", False);
    XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
    XInternAtom(display.get(), "WM_STATE", False);
    return display;
}

// The shown top-level window of that name and where its inside lies on the screen.
inline std::optional<std::pair<Window, juce::Rectangle<int>>> findWindow(Display* display, const char* name)
{
    XWindowAttributes attributes{};
    const auto window = windowNamed(display, name, &attributes);
    if (window == 0)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return std::pair{window, juce::Rectangle<int>(x, y, attributes.width, attributes.height)};
}

// Mapped windows of the framework's popup menus, where they lie on the screen: override-redirect top-level windows
// large enough to be a menu, not a tooltip.
inline std::vector<juce::Rectangle<int>> popupWindows(Display* display)
{
    std::vector<juce::Rectangle<int>> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable &&
            a.override_redirect != 0 && a.width > 40 && a.height > 80)
            found.emplace_back(a.x, a.y, a.width, a.height);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace halvek::test::program
