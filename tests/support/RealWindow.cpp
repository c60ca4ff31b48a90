/*
 * Shows a component in a real X11 window, feeds it input and reads the result back as pixels or
 * window properties. The X helpers open a connection of their own from DISPLAY, separate from the
 * framework's, and those that send requests sync before it closes. What they cause reaches a
 * component only once the message loop runs, so callers pump messages after sending input.
 * RealWindow borrows its content through Frame, while ForeignWindow holds its connection open for
 * its whole life.
 */
#include "support/RealWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdint>
#include <cstdlib>

namespace halvek::test
{
namespace
{
// Closes the connection on each way out of a function. unique_ptr skips the deleter for a null
// pointer, which XCloseDisplay must not be given.
struct DisplayCloser
{
    void operator()(::Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<::Display, DisplayCloser>;

DisplayPtr openDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return nullptr;
    return DisplayPtr(XOpenDisplay(name));
}

// A program of its own installs an X error handler that lets the framework's requests fail quietly (the
// framework does so itself only in a standalone application; a plug-in's host does it there). Without a
// window manager some of its window properties name atoms that do not exist, and Xlib's default handler
// would end the process.
int ignoreXError(::Display*, XErrorEvent*)
{
    // Xlib ignores this value; returning at all is what keeps the process running.
    return 0;
}

// The colour channels of an X pixel, found through the visual's masks.
juce::uint8 channel(unsigned long pixel, unsigned long mask)
{
    // A zero mask has no set bit at which the loop below could stop.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    // Scales the channel's own range to 0..255. With mask 0xF800 the shift is 11 and max is 31, so
    // pixel 0x8000 gives 16 * 255 / 31 = 131.
    const unsigned long max = mask >> shift;
    return (juce::uint8)(((pixel & mask) >> shift) * 255u / max);
}
} // namespace

// An empty answer means the real-window checks can run; otherwise the text is the reason they
// cannot. The connection opened for the test closes again at once.
std::string windowSystemUnavailable()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return "no DISPLAY is set (run under scripts/with-xvfb.sh for the real-window checks)";
    if (openDisplay() == nullptr)
        return std::string("the X server at DISPLAY=") + name + " does not answer";
    return {};
}

// The top-level component: holds the content and notes when a paint pass has drawn it.
class RealWindow::Frame : public juce::Component
{
public:
    // The content is borrowed and must outlive the frame. It needs its size beforehand, because
    // the window takes its own from it here and does not follow later changes.
    explicit Frame(juce::Component& c) : content(c)
    {
        setOpaque(true);
        addAndMakeVisible(content);
        setSize(content.getWidth(), content.getHeight());
    }
    ~Frame() override
    {
        // The native window goes first, then the content is detached without being deleted, since
        // it belongs to the caller.
        removeFromDesktop();
        removeChildComponent(&content);
    }

    void paint(juce::Graphics&) override {}
    // Runs after the children have painted, so the flag means the content's own drawing is done,
    // not merely begun.
    void paintOverChildren(juce::Graphics&) override { drawn = true; }

    juce::Component& content;
    bool drawn = false;
    XErrorHandler previousErrorHandler = nullptr;
};

// Must run on the message thread, as must the other calls that touch the frame.
RealWindow::RealWindow(juce::Component& content, juce::Point<int> position)
{
    juce::MessageManager::getInstance();
    frame = std::make_unique<Frame>(content);
    // Installed before addToDesktop, which creates the native window and sends the first requests
    // that may fail. The handler is process-wide, so overlapping RealWindows have to be destroyed
    // in reverse order of creation; otherwise the older one restores its predecessor while the
    // newer is still open.
    frame->previousErrorHandler = XSetErrorHandler(ignoreXError);
    frame->setTopLeftPosition(position);
    frame->addToDesktop(0);
    frame->setVisible(true);
}

RealWindow::~RealWindow()
{
    // Read before the reset, because the frame holds it. The pump then handles events left over
    // from closing the window while errors are still ignored, and only after that does the earlier
    // handler return.
    const auto previous = frame->previousErrorHandler;
    frame.reset();
    pumpMessages(50);
    XSetErrorHandler(previous);
}

double RealWindow::displayScale() const
{
    if (auto* peer = frame->getPeer())
        return peer->getPlatformScaleFactor();
    return 1.0;
}

// A finished paint pass does not prove that the pixels have reached the screen, so this also waits
// for two successive equal screenshots, at least 50 ms apart. Content that keeps animating may
// never match and then runs into the timeout. The deadline is checked between rounds, so the call
// can overrun it by one round.
bool RealWindow::waitUntilDrawn(int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    juce::Image previous;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        pumpMessages(50);
        if (! frame->drawn)
        {
            // Asks again in each round until a paint pass has come through.
            frame->repaint();
            continue;
        }
        auto shot = screenshot();
        if (! shot.isValid())
            continue;
        // The first valid shot has nothing to be compared with, and a window that changed size
        // counts as not yet settled.
        if (previous.isValid() && previous.getBounds() == shot.getBounds())
        {
            bool same = true;
            for (int y = 0; y < shot.getHeight() && same; ++y)
                for (int x = 0; x < shot.getWidth() && same; ++x)
                    same = shot.getPixelAt(x, y) == previous.getPixelAt(x, y);
            if (same)
                return true;
        }
        previous = shot;
    }
    return false;
}

bool RealWindow::focus(int timeoutMs)
{
    auto* peer = frame->getPeer();
    if (peer == nullptr)
        return false;
    // This is only a request; the answer arrives as a window-system event, hence the pumping. The
    // window must stay open meanwhile, because the lambda keeps the raw peer pointer.
    peer->grabFocus();
    return pumpUntil([peer] { return peer->isFocused(); }, timeoutMs);
}

// Reads the window's area from the screen, not from the window itself, so anything lying on top
// appears in the picture and parts beyond the screen edge are missing. Sizes are in X pixels,
// which differ from component units when the display scale is not 1.
juce::Image RealWindow::screenshot()
{
    auto* peer = frame->getPeer();
    if (peer == nullptr)
        return {};
    const auto display = openDisplay();
    if (display == nullptr)
        return {};

    // Window ids are valid across the whole server, so this second connection can use the
    // framework's handle.
    const auto window = (::Window)(juce::pointer_sized_uint)peer->getNativeHandle();
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display.get(), window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};
    const auto root = DefaultRootWindow(display.get());
    int x = 0, y = 0;
    ::Window child = 0;
    // The position in the attributes is relative to the parent, which a window manager may have
    // replaced with its own frame; translating the window's origin gives true screen coordinates.
    if (XTranslateCoordinates(display.get(), window, root, 0, 0, &x, &y, &child) == 0)
        return {};
    return screenshotOfScreen({x, y, attributes.width, attributes.height});
}

namespace
{
// A connection with the test extension, or none.
DisplayPtr testDisplay()
{
    auto display = openDisplay();
    int event = 0, error = 0, major = 0, minor = 0;
    if (display == nullptr || ! XTestQueryExtension(display.get(), &event, &error, &major, &minor))
        return nullptr;
    return display;
}
} // namespace

// Takes X screen pixels, not component units. True means the server has processed the motion, not
// that a component has seen it.
bool movePointer(juce::Point<int> screenPosition)
{
    const auto display = testDisplay();
    if (display == nullptr)
        return false;
    XTestFakeMotionEvent(display.get(), DefaultScreen(display.get()), screenPosition.x, screenPosition.y, CurrentTime);
    XSync(display.get(), False);
    return true;
}

// X numbers the buttons 1 left, 2 middle, 3 right. The event happens wherever the pointer is, so
// call movePointer first; a click takes two calls, down and then up.
bool pressButton(bool down, int button)
{
    const auto display = testDisplay();
    if (display == nullptr)
        return false;
    XTestFakeButtonEvent(display.get(), static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XSync(display.get(), False);
    return true;
}

// Gives a result only when both a minimum and a maximum size are set; the flags tell which fields
// of the hints were filled in.
std::optional<SizeHints> windowSizeHints(void* nativeHandle)
{
    const auto display = openDisplay();
    if (display == nullptr || nativeHandle == nullptr)
        return std::nullopt;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display.get(), (::Window)(std::uintptr_t)nativeHandle, &hints, &supplied) == 0 ||
        (hints.flags & PMinSize) == 0 || (hints.flags & PMaxSize) == 0)
        return std::nullopt;
    return SizeHints{hints.min_width, hints.min_height, hints.max_width, hints.max_height};
}

void* inputFocusWindow()
{
    const auto display = openDisplay();
    if (display == nullptr)
        return nullptr;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display.get(), &focus, &revert);
    // X may also report no focus (0), which reads as null just like a missing display, or the
    // special value 1, meaning that focus follows the pointer's root window. Neither is a real
    // window.
    return (void*)(std::uintptr_t)focus;
}

bool destroyWindowFromOutside(void* nativeHandle)
{
    const auto display = openDisplay();
    if (display == nullptr || nativeHandle == nullptr)
        return false;
    // The framework is not asked, so its later requests for this id fail and end up in the X error
    // handler.
    XDestroyWindow(display.get(), (::Window)(std::uintptr_t)nativeHandle);
    XSync(display.get(), False);
    return true;
}

// Takes an X key name such as "Return" or "a" and fails if the keyboard has no such key. "A" and
// "a" lie on the same key, so a capital needs withShift.
bool pressKey(const char* keyName, bool withControl, bool withShift)
{
    const auto display = testDisplay();
    if (display == nullptr)
        return false;
    const auto symbol = XStringToKeysym(keyName);
    const KeyCode code = symbol != NoSymbol ? XKeysymToKeycode(display.get(), symbol) : KeyCode{0};
    if (code == 0)
        return false;
    const auto control = XKeysymToKeycode(display.get(), XK_Control_L);
    const auto shift = XKeysymToKeycode(display.get(), XK_Shift_L);
    if (withControl)
        XTestFakeKeyEvent(display.get(), control, True, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(display.get(), shift, True, CurrentTime);
    // Modifiers go down before the key and come up after it in reverse order, so none stays
    // pressed for the next call.
    XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(display.get(), shift, False, CurrentTime);
    if (withControl)
        XTestFakeKeyEvent(display.get(), control, False, CurrentTime);
    XSync(display.get(), False);
    return true;
}

struct ForeignWindow::State
{
    // The server destroys a client's windows when its connection closes, so this must stay open as
    // long as the window is wanted.
    DisplayPtr display;
    ::Window window = 0;
};

ForeignWindow::ForeignWindow(juce::Rectangle<int> area) : state(std::make_unique<State>())
{
    state->display = openDisplay();
    auto* d = state->display.get();
    if (d == nullptr)
        return;
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from placing or decorating the window, so it appears exactly at the
    // given area.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(d, screen);
    state->window = XCreateWindow(d, RootWindow(d, screen), area.getX(), area.getY(), (unsigned)area.getWidth(),
                                  (unsigned)area.getHeight(), 0, CopyFromParent, InputOutput, nullptr,
                                  CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, state->window);
    XSync(d, False);
}

ForeignWindow::~ForeignWindow()
{
    if (state->display != nullptr && state->window != 0)
    {
        XDestroyWindow(state->display.get(), state->window);
        XSync(state->display.get(), False);
    }
}

// Asks the server repeatedly while pumping, so the framework's own windows can react to being
// covered in the meantime.
bool ForeignWindow::waitUntilShown(int timeoutMs)
{
    if (state->display == nullptr || state->window == 0)
        return false;
    return pumpUntil(
        [this]
        {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(state->display.get(), state->window, &attributes) != 0 &&
                   attributes.map_state == IsViewable;
        },
        timeoutMs);
}

// Recognises the framework's popup menus by the name it gives their windows. The pointers are
// borrowed and become invalid once a menu closes.
std::vector<juce::Component*> shownMenuWindows()
{
    std::vector<juce::Component*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c->getName() == "menu" && c->isVisible())
            found.push_back(c);
    return found;
}

// Hands the click straight to the framework, bypassing the X server: the real pointer does not
// move, and the position is relative to the window.
bool clickThroughPeer(juce::Component& windowContent, juce::Point<float> at, int settleMs)
{
    auto* peer = windowContent.getPeer();
    if (peer == nullptr)
        return false;
    const auto time = juce::Time::currentTimeMillis();
    using Source = juce::MouseInputSource;
    peer->handleMouseEvent(Source::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
                           Source::defaultPressure, Source::defaultOrientation, time);
    // Empty modifiers mean the button is up again. The release is stamped 60 ms after the press,
    // but nothing waits for that time to pass.
    peer->handleMouseEvent(Source::InputSourceType::mouse, at, {}, Source::defaultPressure, Source::defaultOrientation,
                           time + 60);
    pumpMessages(settleMs);
    return true;
}

juce::Rectangle<int> screenBounds()
{
    const auto display = openDisplay();
    if (display == nullptr)
        return {};
    return {0, 0, DisplayWidth(display.get(), DefaultScreen(display.get())),
            DisplayHeight(display.get(), DefaultScreen(display.get()))};
}

// Does nothing unless the environment names a folder to keep pictures in.
void keepScreenshot(const juce::Image& shot, const juce::String& fileName)
{
    const char* folder = std::getenv("TAVU_SCREENSHOTS");
    if (folder == nullptr)
        return;
    const auto file = juce::File(folder).getChildFile(fileName);
    // An output stream on an existing file continues at its end, so the old picture has to go
    // first.
    file.deleteFile();
    if (auto out = file.createOutputStream())
        juce::PNGImageFormat().writeImageToStream(shot, *out);
}

juce::Image screenshotOfScreen(juce::Rectangle<int> wanted)
{
    const auto display = openDisplay();
    if (display == nullptr)
        return {};
    const auto root = DefaultRootWindow(display.get());

    // Only the part of the area that lies on the screen can be read back.
    const juce::Rectangle<int> screen(0, 0, DisplayWidth(display.get(), DefaultScreen(display.get())),
                                      DisplayHeight(display.get(), DefaultScreen(display.get())));
    // XGetImage fails with an error when asked for pixels outside the root window. The result can
    // therefore be smaller than wanted: on a 1280 by 800 screen, x 1200 with width 200 yields 80
    // columns, and the image's origin is the corner of the clipped area.
    const auto area = screen.getIntersection(wanted);
    if (area.isEmpty())
        return {};

    XImage* grabbed = XGetImage(display.get(), root, area.getX(), area.getY(), (unsigned)area.getWidth(),
                                (unsigned)area.getHeight(), AllPlanes, ZPixmap);
    if (grabbed == nullptr)
        return {};

    // Left uncleared because the loops write each pixel.
    juce::Image shot(juce::Image::RGB, area.getWidth(), area.getHeight(), false, juce::SoftwareImageType());
    for (int py = 0; py < area.getHeight(); ++py)
        for (int px = 0; px < area.getWidth(); ++px)
        {
            // XGetPixel hides the depth and byte order of the grabbed data; the masks then say
            // where each colour lies.
            const auto pixel = XGetPixel(grabbed, px, py);
            shot.setPixelAt(px, py,
                            juce::Colour(channel(pixel, grabbed->red_mask), channel(pixel, grabbed->green_mask),
                                         channel(pixel, grabbed->blue_mask)));
        }
    XDestroyImage(grabbed);
    return shot;
}
} // namespace halvek::test
