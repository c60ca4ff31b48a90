#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
// Keeps the framework's paint buffer of a window with the system's title bar. The framework frees a window's buffer
// after three seconds without a paint and, when it paints into a new one, sets the window's bounds once more; the
// window manager answers with a configure event, and the framework takes every configure event of a titled window
// for a drag of its title bar and closes the open popup menus. So a menu opened on a window that had been still for
// three seconds, or left open that long, closed by itself at the window's next paint. A paint of one pixel every
// two seconds keeps the buffer. Message thread.
class KeptPaintBuffer : private Timer
{
public:
    explicit KeptPaintBuffer(Component& window, int intervalMs = 2000);
    ~KeptPaintBuffer() override;

    KeptPaintBuffer(const KeptPaintBuffer&) = delete;
    KeptPaintBuffer& operator=(const KeptPaintBuffer&) = delete;

private:
    void timerCallback() override;

    Component& window;
};
} // namespace juce
