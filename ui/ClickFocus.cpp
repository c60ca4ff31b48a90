/*
 * Walks a component tree from the top down; children added after the call keep their own setting.
 */
#include "ui/ClickFocus.h"

namespace halvek
{
void keepClicksFromFocus(juce::Component& component)
{
    if (dynamic_cast<juce::TextEditor*>(&component) == nullptr)
        component.setMouseClickGrabsKeyboardFocus(false);
    for (auto* child : component.getChildren())
        keepClicksFromFocus(*child);
}
} // namespace halvek
