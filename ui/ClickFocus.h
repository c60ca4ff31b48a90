#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek
{
// Stops clicks anywhere in the component's tree from taking the keyboard focus, except on text fields, which
// keep their own setting (their children are still visited). Message thread.
void keepClicksFromFocus(juce::Component& component);
} // namespace halvek
