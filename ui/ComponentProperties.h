#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Names of the component properties that widgets of the editor share. Constant after static
// initialisation; read on any thread.
namespace halvek::properties
{
// The value hint attached to a control.
inline const juce::Identifier valueHint{"halvek.valueHint"};
// Rectangles of a component whose pixels change on their own, each "x y w h"; set by the components that
// have them and removed when their list is empty.
inline const juce::Identifier parityVolatile{"halvek.parity.volatile"};
// Marks a control that no control surface may take as a parameter.
inline const juce::Identifier noControlSurface{"no-control-surface-parameter"};
} // namespace halvek::properties

namespace halvek
{
// Sets the component's "no-control-surface-parameter" property to true. Message thread.
void markNoControlSurface(juce::Component& component);

// Sets the component's "halvek.parity.volatile" list to the areas, each as "x y w h"; removes the property when
// there are none. Message thread.
void setVolatileAreas(juce::Component& component, const juce::Array<juce::Rectangle<int>>& areas);

// The tooltip of the kit page's row that downloads the rest of a kit.
inline constexpr const char* notDownloadedTooltip = "Not downloaded yet: click to download the rest of the kit";
} // namespace halvek
