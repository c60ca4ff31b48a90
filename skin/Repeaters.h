#pragma once

#include "skin/Element.h"

#include <string>
#include <vector>

// Turning a repeater element into one copy of its template per item of a list (the kit's buses, pieces or
// triggers), each moved into place and with "${id}", "${name}" and "${index}" filled in. Pure functions, safe
// on any thread; the kit page calls them on the message thread.
namespace halvek::drums::skin
{
// One item of a repeater's list, as the kit page supplies it.
struct RepeaterItem
{
    std::string id;
    std::string name;
};

std::vector<Element> expandRepeater(const Element& repeater, const std::vector<RepeaterItem>& items);

// Replaces "${id}", then "${name}", then "${index}"; a pass never rescans what it has just inserted.
std::string fillTemplate(const std::string& text, const RepeaterItem& item, int index);
} // namespace halvek::drums::skin
