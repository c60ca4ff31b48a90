/*
 * Watches the mouse by polling and calls dismiss when a press begins away from the watched bounds
 * and the menus, or at once when the watched component moves or changes size.
 */
#include "ui/MenuAutoDismiss.h"

namespace halvek
{
MenuAutoDismiss::MenuAutoDismiss(juce::Component& component) : watched(component) {}

MenuAutoDismiss::~MenuAutoDismiss()
{
    stopTimer();
    // This reaches into the watched component, so that component must outlive the dismisser.
    watched.removeComponentListener(this);
}

void MenuAutoDismiss::timerCallback()
{
    const bool down = anyButtonDown && anyButtonDown();
    // Acts on the change from up to down alone: polls reading up, down, down, up can dismiss at
    // the second and not the third.
    if (! down || wasDown)
    {
        wasDown = down;
        return;
    }
    wasDown = true;
    const auto p = mousePosition ? mousePosition() : juce::Point<int>();
    // An unset callback gives an empty rectangle, which contains no point.
    const auto b = watchedBounds ? watchedBounds() : juce::Rectangle<int>();
    if (b.contains(p))
        return;
    if (isOverMenu && isOverMenu(p))
        return;
    if (dismiss)
        dismiss();
}

void MenuAutoDismiss::componentMovedOrResized(juce::Component&, bool, bool)
{
    if (dismiss)
        dismiss();
}

bool MenuAutoDismiss::anyMouseButtonDownNow()
{
    // The framework's real-time state knows the left, right and middle buttons; it reports no back or forward
    // button, so those are not seen here.
    return juce::ComponentPeer::getCurrentModifiersRealtime().isAnyMouseButtonDown();
}

bool MenuAutoDismiss::overFrameworkMenu(juce::Point<int> screenPosition)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent(i); c != nullptr && c->isVisible() && c->getName() == "menu")
            if (c->getScreenBounds().contains(screenPosition))
                return true;
    return false;
}
} // namespace halvek
