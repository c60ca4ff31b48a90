#include "ui/ComponentProperties.h"

namespace halvek
{
void markNoControlSurface(juce::Component& component)
{
    component.getProperties().set(properties::noControlSurface, true);
}
} // namespace halvek
