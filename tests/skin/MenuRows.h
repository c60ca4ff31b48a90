#pragma once

#include "ui/Menu.h"

#include <string>
#include <vector>

namespace halvek::test
{
// One line per row of a kit page popup: "# heading", "---", a row's label with " *" when ticked and " (off)" when
// disabled, a submenu's label with its rows indented under it.
inline void describe(const Menu<std::string>& menu, std::vector<std::string>& lines, const std::string& indent = {})
{
    using StringMenu = Menu<std::string>;
    for (const auto& item : menu.items)
    {
        auto line = indent;
        if (item.kind == StringMenu::headingKind)
            line += "# " + item.label.toStdString();
        else if (item.kind == StringMenu::separatorKind)
            line += "---";
        else
            line += item.label.toStdString() + (item.ticked ? " *" : "") + (item.enabled ? "" : " (off)");
        lines.push_back(line);
        if (item.kind == StringMenu::subMenuKind && item.subMenu != nullptr)
            describe(*item.subMenu, lines, indent + "  ");
    }
}

inline std::vector<std::string> describe(const Menu<std::string>& menu)
{
    std::vector<std::string> lines;
    describe(menu, lines);
    return lines;
}

// The submenu with that label, or none.
inline const Menu<std::string>* subMenu(const Menu<std::string>& menu, const std::string& label)
{
    for (const auto& item : menu.items)
        if (item.kind == Menu<std::string>::subMenuKind && item.label == juce::String(label))
            return item.subMenu.get();
    return nullptr;
}
} // namespace halvek::test
