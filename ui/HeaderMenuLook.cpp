/*
 * Sizes popup menu rows so that they leave room for a mark column.
 */
#include "ui/HeaderMenuLook.h"

#include <algorithm>

namespace halvek::HeaderMenuLook
{
void Look::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                     int& idealWidth, int& idealHeight)
{
    LookAndFeel::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
    // A column of 20 with padding of 8 at scale 1.5 adds 18; one narrower than the padding adds
    // nothing.
    if (! isSeparator)
        idealWidth += juce::roundToInt(std::max(markColumnWidth - rowPadding, 0.0f) * scale);
}
} // namespace halvek::HeaderMenuLook
