/*
 * Evaluates conditions by cutting the text into ever smaller views, first at "||", then at "&&",
 * until single comparisons are left, whose names are resolved through the caller's lookup. The
 * views point into the caller's text, which must outlive the call; parsed assignments own their
 * strings instead. Checking the form of a condition is a separate pass that evaluation does not
 * run.
 */
#include "skin/Conditions.h"

#include "skin/Element.h"

#include <vector>

namespace halvek::drums::skin
{
namespace
{
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A leading quotation mark goes, and a closing one with it when present.
std::string_view unquoted(std::string_view text)
{
    const auto isQuote = [](char c) { return c == '"' || c == '\''; };
    if (text.empty() || ! isQuote(text.front()))
        return text;
    const std::size_t end = text.size() - (isQuote(text.back()) ? 1 : 0);
    // The two quotes need not match. 'x y' has size 5, so end is 4 and three characters remain; a
    // lone quote or an empty pair gives an empty text.
    return end <= 1 ? std::string_view() : text.substr(1, end - 1);
}

// The parts between the separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start))
    {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// A blank comparison holds, so an empty condition shows its element, while text without an
// operator fails. When both operators occur, the cut is made at the first "!=".
bool compare(std::string_view comparison, const ConditionLookup& lookup)
{
    const auto text = trimmed(comparison);
    if (text.empty())
        return true;
    const bool notEqual = text.find("!=") != std::string_view::npos;
    const auto at = text.find(notEqual ? "!=" : "==");
    if (at == std::string_view::npos)
        return false;
    const auto name = trimmed(text.substr(0, at));
    const auto expected = unquoted(trimmed(text.substr(at + 2)));
    const bool equal = lookup(std::string(name)) == expected;
    return notEqual ? ! equal : equal;
}
} // namespace

bool evaluateCondition(std::string_view condition, const ConditionLookup& lookup)
{
    // Cutting at "||" first makes "&&" bind tighter: "a==1 || b==2 && c==3" becomes "a==1" and
    // "b==2 && c==3". The parts hold no "||", so the recursion ends. Quotes do not shield a
    // separator.
    if (condition.size() >= 2 && condition.find("||") != std::string_view::npos)
    {
        for (const auto part : split(condition, "||"))
            if (evaluateCondition(part, lookup))
                return true;
        return false;
    }
    if (condition.find("&&") != std::string_view::npos)
    {
        for (const auto part : split(condition, "&&"))
            if (! evaluateCondition(part, lookup))
                return false;
        return true;
    }
    return compare(condition, lookup);
}

bool visible(std::string_view condition, const std::map<std::string, std::string>& values)
{
    return evaluateCondition(condition,
                             [&values](const std::string& name)
                             {
                                 const auto found = values.find(name);
                                 return found == values.end() ? std::string() : found->second;
                             });
}

bool conditionWellFormed(std::string_view condition)
{
    if (trimmed(condition).empty())
        return true;
    std::size_t start = 0;
    // The index runs one past the last character so that the final part is checked too. Unlike
    // evaluation, this refuses an empty part: "a==1 ||" leaves one after the separator and returns
    // false.
    for (std::size_t i = 0; i <= condition.size(); ++i)
    {
        const bool separator = i + 1 < condition.size() && ((condition[i] == '|' && condition[i + 1] == '|') ||
                                                            (condition[i] == '&' && condition[i + 1] == '&'));
        if (! separator && i < condition.size())
            continue;
        const auto part = condition.substr(start, i - start);
        if (part.find("==") == std::string_view::npos && part.find("!=") == std::string_view::npos)
            return false;
        start = i + 2;
        ++i;
    }
    return true;
}

std::optional<Assignment> parseSet(std::string_view text)
{
    // The first "=" divides the text, so the value may contain more of them. The prefix is tested
    // before trimming, so leading blanks are refused.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || text.substr(0, 3) != "ui.")
        return std::nullopt;
    Assignment assignment{std::string(trimmed(text.substr(0, equals))),
                          std::string(unquoted(trimmed(text.substr(equals + 1))))};
    // Three characters are the bare "ui." prefix, with no name after it.
    if (assignment.name.size() <= 3)
        return std::nullopt;
    return assignment;
}

bool dependsOnState(const Element& element)
{
    // One "piece:" anywhere in the text decides for the whole condition.
    return ! element.visibleWhen.empty() && element.visibleWhen.find("piece:") == std::string::npos;
}
} // namespace halvek::drums::skin
