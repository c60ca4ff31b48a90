#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace halvek
{
// Closes open popup menus when a mouse button goes down outside the watched component's window and outside
// every menu, and when the watched component moves or is resized. Inside a host a press on another window does
// not close the framework's menus by itself. The owner fills the callbacks, adds the dismisser as the watched
// component's listener and starts its timer. Message thread only.
class MenuAutoDismiss : public juce::ComponentListener, public juce::Timer
{
public:
    explicit MenuAutoDismiss(juce::Component& watched);
    ~MenuAutoDismiss() override;

    MenuAutoDismiss(const MenuAutoDismiss&) = delete;
    MenuAutoDismiss& operator=(const MenuAutoDismiss&) = delete;

    // Closes the menus; may be unset.
    std::function<void()> dismiss;
    // The mouse position on the desktop.
    std::function<juce::Point<int>()> mousePosition;
    // Where a press does not count: the watched window on screen; empty when it is not showing.
    std::function<juce::Rectangle<int>()> watchedBounds;
    // Whether any mouse button is down now.
    std::function<bool()> anyButtonDown;
    // Whether a point of the desktop lies on a menu; may be unset.
    std::function<bool(juce::Point<int>)> isOverMenu;

    // One poll: only the moment a button goes down counts.
    void timerCallback() override;
    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;

    // Whether the left, right or middle mouse button is down, asked of the window system.
    static bool anyMouseButtonDownNow();
    // Whether the point lies on a visible popup menu window of the framework (windows named "menu").
    static bool overFrameworkMenu(juce::Point<int> screenPosition);

private:
    juce::Component& watched;
    bool wasDown = false;
};
} // namespace halvek
