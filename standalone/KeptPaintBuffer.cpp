/*
 * Repaints one pixel of a showing window on each timer tick, from construction until destruction;
 * hidden windows are skipped.
 */
#include "standalone/KeptPaintBuffer.h"

namespace juce
{
KeptPaintBuffer::KeptPaintBuffer(Component& w, int intervalMs) : window(w)
{
    startTimer(intervalMs);
}

KeptPaintBuffer::~KeptPaintBuffer()
{
    stopTimer();
}

void KeptPaintBuffer::timerCallback()
{
    if (window.isShowing())
        window.repaint(0, 0, 1, 1);
}
} // namespace juce
