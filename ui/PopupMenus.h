#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace halvek
{
// Shows a popup menu for target with the look and parent its presentation asks for; onResult gets the chosen
// item id, or 0 when the menu was dismissed or not shown. Message thread only.
void showMenu(juce::PopupMenu menu, juce::Component* target, std::function<void(int)> onResult);

namespace detail
{
// How long after its menu was dismissed a click on the menu's own component does not open it again.
inline constexpr double menuReopenGuardMs = 600.0;

// The clock of menu dismissals, in milliseconds: the high-resolution millisecond counter unless a test set
// another. Setting an empty function restores the counter. Message thread only.
double menuClockNow();
void setMenuClock(std::function<double()> clock);

// The last dismissed menu: the component it belonged to (null when the mouse was not over it) and when.
// Process-wide; message thread only.
struct LastClosedMenu
{
    juce::Component::SafePointer<juce::Component> owner;
    double when = 0.0;
};
LastClosedMenu& lastClosedMenu();

// showMenu with the placement rule: atMouse opens the menu at the mouse position and skips the just-closed rule.
void showMenu(juce::PopupMenu menu, juce::Component* target, bool atMouse, std::function<void(int)> onResult);

// Where a parented menu of the component attaches: the outermost transformed ancestor (the scaled editor
// content), else the nearest plug-in editor, else the top-level component; null for null.
juce::Component* menuParentFor(juce::Component* component);

// True when the component's own menu was dismissed less than 600 ms ago. Consumes the record.
bool menuJustClosedBy(juce::Component* component);

// Records that a menu of the component was dismissed now; the component is kept only when the mouse is over it
// (over it, a child, or its parent when it takes no clicks itself).
void setMenuTarget(juce::Component* component);

// The height of a standard popup row of the menus the component would open, in its top-level component's
// coordinates; 0 for null or when no look applies.
float menuRowHeight(juce::Component* component);

// The look for menus of the target: its presentation's menu look, else the target's own; null for null.
juce::LookAndFeel* menuLookFor(juce::Component* target);
} // namespace detail
} // namespace halvek
