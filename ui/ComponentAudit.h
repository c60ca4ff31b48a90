#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek::testing
{
// What the menu-size audit found: one line per control whose menus would open with rows of another height than
// the controls around it, and how many controls it looked at.
struct MenuSizeReport
{
    juce::StringArray problems;
    int total = 0;
};

// One line naming a component: its name (else its type), its test id in brackets and its accessibility title in
// quotes, each when it has one.
juce::String describeComponent(juce::Component& component);

// Looks at every visible control below root that takes clicks and compares the row height of the menus it would
// open with the usual height among the controls of the same menu presenter. Message thread only.
MenuSizeReport auditMenuSizes(juce::Component& root);
} // namespace halvek::testing

namespace halvek::detail
{
// Whether a child of parent later in z-order than component covers it: any child other than the component, the
// excepted one, the dialog layer, a splash, an always-on-top child or a dialog overlay. Visibility is not asked.
bool hasCoveringChild(juce::Component& parent, juce::Component& component, juce::Component* except,
                      juce::Component* dialogLayer, juce::Component* splash);
} // namespace halvek::detail
