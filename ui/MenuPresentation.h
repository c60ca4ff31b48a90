#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek
{
// Implemented by a container (the editor, the kit page) to tell the popup menus and dialogs of the components
// below it where to appear and which look to wear. Message thread only.
class MenuPresentation
{
public:
    virtual ~MenuPresentation() = default;

    // 1: menus are parented to hostComponent() when it contains the menu's target; any other value: no such rule.
    virtual int hostMode() = 0;
    // Where menus are parented when the host component does not apply; may be null.
    virtual juce::Component* menuParent() = 0;
    // The component that hosts menus and dialogs; null when this container names none.
    virtual juce::Component* hostComponent() { return nullptr; }
    // The look of menus shown below this container; null: the target component's own look.
    virtual juce::LookAndFeel* menuLookAndFeel() { return nullptr; }
};

// The first MenuPresentation among the component and its ancestors; null when there is none.
MenuPresentation* presentationFor(juce::Component* component);

// The component on which dialogs and menus for the component are shown: the host component of the nearest
// presentation that names one, else the nearest plug-in editor, else the top-level component; null for null.
juce::Component* presentationHost(juce::Component* component);
} // namespace halvek
