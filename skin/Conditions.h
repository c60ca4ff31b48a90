#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Visibility conditions of skin elements and the "set" assignments of their buttons. A condition such as
// "ui.page==mixer || ui.a!=1 && ui.b=='x y'" is split purely by text: "&&" binds tighter than "||", there
// are no parentheses, and an unknown name reads as an empty text. Pure functions, safe on any thread.
namespace halvek::drums::skin
{
struct Element;

using ConditionLookup = std::function<std::string(const std::string& name)>;

bool evaluateCondition(std::string_view condition, const ConditionLookup& lookup);

// The condition against the view's state values.
bool visible(std::string_view condition, const std::map<std::string, std::string>& values);

// True when every comparison has an operator; an empty condition is well formed.
bool conditionWellFormed(std::string_view condition);

struct Assignment
{
    std::string name; // begins with "ui."
    std::string value;
};

// "ui.<name>=<value>"; nothing when the text is not of that form.
std::optional<Assignment> parseSet(std::string_view text);

// True when the element's visibility follows the view's state; conditions on "piece:" names are about the
// loaded kit and do not count.
bool dependsOnState(const Element& element);
} // namespace halvek::drums::skin
