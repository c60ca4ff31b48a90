#pragma once

#include "ui/LookAndFeel.h"

namespace halvek::HeaderMenuLook
{
// The look of the header's menus: rows are wider by the part of the mark column that the padding does not
// already cover. Its owner sets the mark column, header factors and ticked-row colour. Message thread only.
class Look : public LookAndFeel
{
public:
    using LookAndFeel::LookAndFeel;

    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
};
} // namespace halvek::HeaderMenuLook
