/*
 * Opens asynchronous popup menus with the look and parent chosen for their target, and keeps the
 * click that dismissed a menu from opening it again. showMenu first asks menuJustClosedBy, which
 * reads and empties one process-wide record; when a menu ends without a choice, its callback has
 * setMenuTarget fill that record for the next call.
 */
#include "ui/PopupMenus.h"

#include "ui/MenuPresentation.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace halvek
{
void showMenu(juce::PopupMenu menu, juce::Component* target, std::function<void(int)> onResult)
{
    detail::showMenu(std::move(menu), target, false, std::move(onResult));
}

namespace detail
{
namespace
{
std::function<double()>& menuClock()
{
    static std::function<double()> clock;
    return clock;
}

// Where a menu of the target attaches under the presentation's rules; null: a window of its own.
juce::Component* presentedParent(juce::Component* target, MenuPresentation* presentation)
{
    if (presentation == nullptr)
        return menuParentFor(target);
    if (presentation->hostMode() != 1)
        return nullptr;
    auto* host = presentation->hostComponent();
    // A host counts only when it contains the target; isParentOf is false for the host itself, so
    // that case falls through to the next choices.
    if (host != nullptr && host->isParentOf(target))
        return host;
    if (auto* parent = presentation->menuParent())
        return parent;
    return menuParentFor(target);
}
} // namespace

double menuClockNow()
{
    const auto& clock = menuClock();
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

void setMenuClock(std::function<double()> clock)
{
    menuClock() = std::move(clock);
}

LastClosedMenu& lastClosedMenu()
{
    static LastClosedMenu record;
    return record;
}

juce::LookAndFeel* menuLookFor(juce::Component* target)
{
    if (target == nullptr)
        return nullptr;
    if (auto* presentation = presentationFor(target))
        if (auto* look = presentation->menuLookAndFeel())
            return look;
    return &target->getLookAndFeel();
}

void showMenu(juce::PopupMenu menu, juce::Component* target, bool atMouse, std::function<void(int)> onResult)
{
    if (! atMouse && menuJustClosedBy(target))
    {
        // A swallowed click still answers 0, so the caller gets a result as it would from a
        // dismissed menu.
        if (onResult)
            onResult(0);
        return;
    }

    if (auto* look = menuLookFor(target))
        menu.setLookAndFeel(look);

    auto options = juce::PopupMenu::Options().withTargetComponent(target).withMaximumNumColumns(1);
    if (atMouse)
        options = options.withMousePosition();
    if (target != nullptr)
        if (auto* parent = presentedParent(target, presentationFor(target)))
            options = options.withParentComponent(parent);

    // The target may be deleted while the menu is open; the safe pointer then yields null and
    // setMenuTarget records no owner.
    menu.showMenuAsync(options,
                       [owner = juce::Component::SafePointer<juce::Component>(target), atMouse,
                        onResult = std::move(onResult)](int result)
                       {
                           // A chosen item leaves the record alone, so the next click opens the
                           // menu at once.
                           if (result <= 0 && ! atMouse)
                               setMenuTarget(owner.getComponent());
                           if (onResult)
                               onResult(result);
                       });
}

juce::Component* menuParentFor(juce::Component* component)
{
    if (component == nullptr)
        return nullptr;
    juce::Component* transformed = nullptr;
    // The loop runs on to the top without stopping, so the last match, the outermost one, wins.
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (! c->getTransform().isIdentity())
            transformed = c;
    if (transformed != nullptr)
        return transformed;
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*>(c))
            return editor;
    return component->getTopLevelComponent();
}

bool menuJustClosedBy(juce::Component* component)
{
    auto& record = lastClosedMenu();
    auto* owner = record.owner.getComponent();
    const double when = record.when;
    // Cleared before the comparison, whoever asks, so one dismissal swallows at most one click.
    // After a dismissal at 1000 ms, a call at 1599 returns true and one at 1600 false.
    record.owner = nullptr;
    record.when = 0.0;
    return component != nullptr && component == owner && menuClockNow() - when < menuReopenGuardMs;
}

void setMenuTarget(juce::Component* component)
{
    juce::Component* owner = nullptr;
    if (component != nullptr && component->isShowing())
    {
        auto& desktop = juce::Desktop::getInstance();
        auto* under = desktop.findComponentAt(desktop.getMainMouseSource().getScreenPosition().roundToInt());
        bool clicksOwn = false, clicksChildren = false;
        component->getInterceptsMouseClicks(clicksOwn, clicksChildren);
        // A component that takes no clicks itself is not found under the mouse; its parent is
        // found in its place.
        if (under != nullptr && (under == component || component->isParentOf(under) ||
                                 (! clicksOwn && under == component->getParentComponent())))
            owner = component;
    }
    auto& record = lastClosedMenu();
    record.owner = owner;
    record.when = menuClockNow();
}

float menuRowHeight(juce::Component* component)
{
    auto* look = menuLookFor(component);
    if (look == nullptr)
        return 0.0f;

    juce::Component* parent = nullptr;
    // Outside host mode 1 the menu has no parent, so its row is measured from the component
    // itself.
    if (auto* presentation = presentationFor(component))
        parent = presentation->hostMode() != 1 ? component : presentedParent(component, presentation);
    else
        parent = menuParentFor(component);
    if (parent == nullptr)
        return 0.0f;

    int width = 0, height = 0;
    look->getIdealPopupMenuItemSize("Row", false, -1, width, height);
    auto* top = parent->getTopLevelComponent();
    // The conversion applies the transforms on the way up: a row 20 high in a child scaled by 1.5
    // gives 30.
    return top->getLocalArea(parent, juce::Rectangle<float>(0.0f, 0.0f, 1.0f, (float)height)).getHeight();
}
} // namespace detail
} // namespace halvek
