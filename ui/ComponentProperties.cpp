/*
 * Stores flags and lists in a component's own property set; a rectangle at 1, 2 sized 30 by 40
 * becomes the text "1 2 30 40".
 */
#include "ui/ComponentProperties.h"

namespace halvek
{
void markNoControlSurface(juce::Component& component)
{
    component.getProperties().set(properties::noControlSurface, true);
}

void setVolatileAreas(juce::Component& component, const juce::Array<juce::Rectangle<int>>& areas)
{
    juce::Array<juce::var> list;
    for (const auto& a : areas)
        list.add(juce::String(a.getX()) + " " + juce::String(a.getY()) + " " + juce::String(a.getWidth()) + " " +
                 juce::String(a.getHeight()));
    // With the property gone, a reader finds a void value instead of an empty list.
    if (list.isEmpty())
        component.getProperties().remove(properties::parityVolatile);
    else
        component.getProperties().set(properties::parityVolatile, list);
}
} // namespace halvek
