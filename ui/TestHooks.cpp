/*
 * Tags components for a test driver and hands out references to two function-local statics, which
 * callers read and change in place.
 */
#include "ui/TestHooks.h"

namespace halvek::e2e
{
void tagComponent(juce::Component& component, const juce::String& id)
{
    component.getProperties().set(testIdProperty, id);
    if (component.getComponentID().isEmpty())
        component.setComponentID(id);
}

std::vector<MenuEntry>& shownMenuEntries()
{
    static std::vector<MenuEntry> entries;
    return entries;
}

juce::String& highlightedMenuRow()
{
    static juce::String row;
    return row;
}
} // namespace halvek::e2e
