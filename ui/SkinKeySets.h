#pragma once

#include <set>
#include <string>

// The names a skin description may use where it picks from a fixed list. Built once on first use and only
// read afterwards, so any thread may ask.
namespace halvek::drums
{
// "image", "filmstrip", "button", ...: the element types a skin may declare.
const std::set<std::string>& skinElementTypes();
// "buses", "pieces", "triggers": the lists a repeater can repeat over.
const std::set<std::string>& skinRepeaterLists();
// The fixed sources of a text element; a source beginning with "asset:" is allowed besides these.
const std::set<std::string>& skinTextSources();
} // namespace halvek::drums
