#pragma once

#include "ui/MenuPresentation.h"
#include "ui/MenuRows.h"
#include "ui/PopupMenus.h"
#include "ui/TestHooks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace halvek
{
// How a popup menu is shown: as a child of a parent component, or as a window of its own on the desktop (any
// value other than parented).
enum MenuStyle : int
{
    ownWindow = 0,
    parented = 1,
};

// The description of a popup menu whose value rows carry a T. Built with chained calls, shown once: show numbers
// the rows afresh, publishes them for test automation and shows the menu; a chosen row runs its own action or
// hands its value to the choice function. The description may go as soon as show returns. Message thread only.
template <typename T> class Menu
{
public:
    enum Kind
    {
        valueKind = 0,
        actionKind = 1,
        separatorKind = 2,
        headingKind = 3,
        subMenuKind = 4,
    };

    // One row; it owns its submenu, so rows are moved, never copied.
    struct Item
    {
        int kind = valueKind;
        juce::String label;  // for a submenu, its title
        T value{};           // handed to the choice function (value rows)
        bool ticked = false; // a submenu row shows its tick too
        bool enabled = true; // ignored for submenus
        juce::String testId; // tag of an action row
        bool linkGlyph = false;
        bool headed = false; // a submenu drawn as a headed folder row
        std::shared_ptr<juce::Drawable> icon;
        // Makes the row's custom component each time the menu is built.
        std::function<juce::PopupMenu::CustomComponent*()> customRow;
        std::function<void()> action;
        std::unique_ptr<Menu> subMenu;
        juce::String keyText; // shown at the right of a standard row
        juce::Colour colour;  // the row's text colour; transparent: the look's
    };

    // Made afresh for every showing and kept by the open menu: the ids it handed out and what they stand for.
    struct Registry
    {
        int nextId = 1;
        std::map<int, T> values;
        std::map<int, std::function<void()>> actions;
    };

    Menu() = default;
    Menu(Menu&&) noexcept = default;
    Menu& operator=(Menu&&) noexcept = default;
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    Menu& addValue(juce::String label, T value, bool ticked = false, bool enabled = true)
    {
        auto& item = append(valueKind, std::move(label));
        item.value = std::move(value);
        item.ticked = ticked;
        item.enabled = enabled;
        return *this;
    }

    Menu& addItem(juce::String label, std::function<void()> action, bool enabled = true, bool ticked = false,
                  juce::String testId = {})
    {
        auto& item = append(actionKind, std::move(label));
        item.action = std::move(action);
        item.enabled = enabled;
        item.ticked = ticked;
        item.testId = std::move(testId);
        return *this;
    }

    Menu& addHeading(juce::String label)
    {
        append(headingKind, std::move(label));
        return *this;
    }

    Menu& addSeparator()
    {
        append(separatorKind, {});
        return *this;
    }

    // Appends a submenu row and returns its empty submenu, which takes this menu's separateSubMenus and
    // tickFolders as they are now.
    Menu& addSubMenu(juce::String label)
    {
        auto& item = append(subMenuKind, std::move(label));
        item.subMenu = std::make_unique<Menu>();
        item.subMenu->separateSubMenus = separateSubMenus;
        item.subMenu->tickFolders = tickFolders;
        return *item.subMenu;
    }

    // The icon of the last row; nothing on an empty menu.
    Menu& setIcon(std::shared_ptr<juce::Drawable> icon)
    {
        if (! items.empty())
            items.back().icon = std::move(icon);
        return *this;
    }

    // The key text and text colour of the last row; nothing on an empty menu.
    Menu& setKeyText(juce::String text, juce::Colour colour = {})
    {
        if (! items.empty())
        {
            items.back().keyText = std::move(text);
            items.back().colour = colour;
        }
        return *this;
    }

    // The custom-row maker of the last row; nothing on an empty menu.
    Menu& setCustomRow(std::function<juce::PopupMenu::CustomComponent*()> maker)
    {
        if (! items.empty())
            items.back().customRow = std::move(maker);
        return *this;
    }

    // True when a value row here or in a submenu at any depth is ticked.
    bool containsTicked() const
    {
        for (const auto& item : items)
            if ((item.kind == valueKind && item.ticked) ||
                (item.kind == subMenuKind && item.subMenu != nullptr && item.subMenu->containsTicked()))
                return true;
        return false;
    }

    // Shows the menu for target with the style and parent its presentation asks for, unless given.
    void show(juce::Component* target, std::function<void(const T&)> onChoose,
              std::optional<MenuStyle> style = std::nullopt, juce::Component* parent = nullptr)
    {
        auto* presentation = presentationFor(target);
        const auto resolvedStyle = style                     ? *style
                                   : presentation != nullptr ? (MenuStyle)presentation->hostMode()
                                                             : MenuStyle::parented;
        if (parent == nullptr && presentation != nullptr)
        {
            parent = presentation->hostComponent();
            if (parent == nullptr || target == nullptr || ! parent->isParentOf(target))
                parent = presentation->menuParent();
        }
        showResolved(target, std::move(onChoose), resolvedStyle, parent);
    }

    // Shows the menu with a resolved style and parent (null: the target's menu parent when parented). Nothing
    // shows, and nothing is called, when this target's menu was dismissed less than 600 ms ago (not atMouse).
    void showResolved(juce::Component* target, std::function<void(const T&)> onChoose, MenuStyle style,
                      juce::Component* parent)
    {
        if (! atMouse && detail::menuJustClosedBy(target))
            return;

        auto registry = std::make_shared<Registry>();
        e2e::highlightedMenuRow().clear();
        e2e::shownMenuEntries() = entriesFor(onChoose, {});

        auto options = juce::PopupMenu::Options().withTargetComponent(target).withMaximumNumColumns(1);
        juce::Component* menuParent = nullptr;
        if (style == MenuStyle::parented)
        {
            menuParent = parent != nullptr ? parent : detail::menuParentFor(target);
            if (menuParent != nullptr)
                options = options.withParentComponent(menuParent);
        }
        if (atMouse)
            options = options.withMousePosition();
        if (matchTargetWidth && target != nullptr)
            options = options.withMinimumWidth(
                menuParent != nullptr ? menuParent->getLocalArea(target, target->getLocalBounds()).getWidth()
                                      : target->getScreenBounds().getWidth());

        // The rows measure and draw with the options the menu is shown with.
        auto popup = build(*registry, options);
        if (target != nullptr)
            if (auto* look = detail::menuLookFor(target))
                popup.setLookAndFeel(look);
        popup.showMenuAsync(options,
                            [registry, onChoose = std::move(onChoose),
                             owner = juce::Component::SafePointer<juce::Component>(target)](int chosen)
                            {
                                e2e::shownMenuEntries().clear();
                                e2e::highlightedMenuRow().clear();
                                if (chosen < 1)
                                {
                                    detail::setMenuTarget(owner.getComponent());
                                    return;
                                }
                                if (const auto a = registry->actions.find(chosen); a != registry->actions.end())
                                {
                                    if (a->second)
                                        a->second();
                                    return;
                                }
                                if (const auto v = registry->values.find(chosen);
                                    v != registry->values.end() && onChoose)
                                    onChoose(v->second);
                            });
    }

    std::vector<Item> items;
    // The open menu is at least as wide as its target.
    bool matchTargetWidth = false;
    // Opens at the mouse position; the just-closed rule does not apply.
    bool atMouse = false;
    // A separator between a value row and a neighbouring submenu row.
    bool separateSubMenus = false;
    // A submenu row shows a tick when something inside it is ticked.
    bool tickFolders = false;

private:
    friend struct MenuInspector; // tests read the built popup menu

    Item& append(int kind, juce::String label)
    {
        auto& item = items.emplace_back();
        item.kind = kind;
        item.label = std::move(label);
        return item;
    }

    std::vector<e2e::MenuEntry> entriesFor(const std::function<void(const T&)>& onChoose,
                                           const juce::String& prefix) const
    {
        std::vector<e2e::MenuEntry> entries;
        for (const auto& item : items)
        {
            if (item.kind == valueKind)
            {
                std::function<void()> choose;
                if (onChoose)
                    choose = [onChoose, value = item.value] { onChoose(value); };
                entries.push_back({prefix + item.label, std::move(choose), item.enabled});
            }
            else if (item.kind == actionKind)
                entries.push_back({prefix + item.label, item.action, item.enabled});
            else if (item.kind == subMenuKind && item.subMenu != nullptr)
                for (auto& entry : item.subMenu->entriesFor(onChoose, prefix + item.label + "/"))
                    entries.push_back(std::move(entry));
        }
        return entries;
    }

    // Value rows and plain action rows are drawn by the look's flagged item drawing, a ticked value row (the value in
    // force) marked as the current item; headings are sized and drawn as the look's section headers.
    juce::PopupMenu build(Registry& registry, const juce::PopupMenu::Options& options = {}) const
    {
        juce::PopupMenu popup;
        int previous = separatorKind;
        for (const auto& item : items)
        {
            if (separateSubMenus && ((previous == valueKind && item.kind == subMenuKind) ||
                                     (previous == subMenuKind && item.kind == valueKind)))
                popup.addSeparator();
            previous = item.kind;

            switch (item.kind)
            {
            case valueKind:
            {
                const int id = registry.nextId++;
                registry.values.emplace(id, item.value);
                popup.addItem(flaggedRow(item, id, item.ticked, options));
                break;
            }
            case actionKind:
            {
                const int id = registry.nextId++;
                registry.actions.emplace(id, item.action);
                if (item.customRow)
                    popup.addItem(standardRow(item, id));
                else if (item.testId.isNotEmpty() || item.linkGlyph)
                {
                    auto row =
                        std::make_unique<detail::TipMenuItem>(item.label, item.ticked, item.enabled, item.linkGlyph);
                    if (item.testId.isNotEmpty())
                        e2e::tagComponent(*row, item.testId);
                    popup.addCustomItem(id, std::move(row), nullptr, {});
                }
                else
                    popup.addItem(flaggedRow(item, id, false, options));
                break;
            }
            case separatorKind:
                popup.addSeparator();
                break;
            case headingKind:
            {
                // Never chosen (it is disabled); the framework wants an id for a row that is no section header.
                juce::PopupMenu::Item heading(item.label);
                heading.itemID = -1;
                heading.isEnabled = false;
                heading.customComponent = new detail::MenuHeadingRow(item.label, options);
                popup.addItem(std::move(heading));
                break;
            }
            case subMenuKind:
            {
                if (item.subMenu == nullptr)
                    break;
                auto child = item.subMenu->build(registry);
                const bool tick = item.ticked || (tickFolders && item.subMenu->containsTicked());
                if (item.headed)
                {
                    juce::PopupMenu::Item folder(item.label);
                    folder.itemID = 0;
                    folder.subMenu = std::make_unique<juce::PopupMenu>(std::move(child));
                    folder.customComponent = new detail::HeadedFolderItem(item.label, tick, item.icon);
                    folder.isEnabled = true;
                    popup.addItem(std::move(folder));
                }
                else
                    popup.addSubMenu(item.label, std::move(child), true,
                                     item.icon != nullptr ? item.icon->createCopy() : nullptr, tick, 0);
                break;
            }
            default:
                break;
            }
        }
        return popup;
    }

    // A standard row drawn through the look's flagged item drawing (unless the caller makes the row's component).
    static juce::PopupMenu::Item flaggedRow(const Item& item, int id, bool current,
                                            const juce::PopupMenu::Options& options)
    {
        auto row = standardRow(item, id);
        if (row.customComponent == nullptr)
            row.customComponent = new detail::FlaggedMenuRow(row, current, options);
        return row;
    }

    static juce::PopupMenu::Item standardRow(const Item& item, int id)
    {
        juce::PopupMenu::Item row(item.label);
        row.itemID = id;
        row.isEnabled = item.enabled;
        row.isTicked = item.ticked;
        if (item.icon != nullptr)
            row.image = item.icon->createCopy();
        if (item.customRow)
            row.customComponent = item.customRow();
        row.shortcutKeyDescription = item.keyText;
        if (! item.colour.isTransparent())
            row.colour = item.colour;
        return row;
    }
};
} // namespace halvek
