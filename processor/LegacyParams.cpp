/*
 * Moves old mixer parameters out of a parameter tree and into JSON text. extractLegacyParams picks
 * the children whose id matches the pattern, removes them from the caller's tree, and then writes
 * their values by type, leaving doubles to jsonNumber.
 */
#include "processor/LegacyParams.h"

#include "platform/TreeIO.h"

#include <charconv>
#include <cmath>
#include <regex>
#include <vector>

namespace halvek
{
namespace
{
const juce::Identifier idKey{"id"};
const juce::Identifier valueKey{"value"};

// A number with at most 15 decimals, written the same way in every locale.
juce::String jsonNumber(double value)
{
    // JSON has no notation for infinity or NaN.
    if (! std::isfinite(value))
        return "0";
    auto text = platform::numberText(value);
    const int point = text.indexOfChar('.');
    if (point >= 0 && ! text.containsChar('e') && text.length() - point - 1 > 15)
    {
        // Large enough for any finite double: at most 309 digits before the point, 15 after it,
        // the point and a sign.
        char buffer[400];
        const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 15);
        text = juce::String(buffer, (size_t)(r.ptr - buffer));
        text = text.trimCharactersAtEnd("0");
    }
    // Trimming zeros can leave a bare point, which JSON does not allow: "0." becomes "0.0".
    if (text.endsWith("."))
        text << "0";
    return text;
}
} // namespace

bool isLegacyParameterId(const juce::String& id)
{
    // Compiled once, on first use. Bus and piece numbers may have several digits, return and send
    // numbers just one: bus12Vol matches, return12Vol does not.
    static const std::regex pattern(
        "^(master|(bus|piece)\\d+(Vol|Pan|Width|Mute|Solo|Out|Attack|Hold|Decay|Env|Pitch|Phase|Send\\d(Pre)?)"
        "|return\\d(Vol|Out|Mute))$",
        std::regex::ECMAScript);
    return std::regex_match(id.toStdString(), pattern);
}

juce::String extractLegacyParams(juce::ValueTree& params)
{
    std::vector<std::pair<juce::String, juce::var>> found;
    // Runs from the back so that removing a child does not shift those still to be visited; the
    // object therefore lists the last child first.
    for (int i = params.getNumChildren(); --i >= 0;)
    {
        const auto child = params.getChild(i);
        const auto id = child.getProperty(idKey).toString();
        if (! isLegacyParameterId(id))
            continue;
        // A repeated id keeps its first place in the object and takes the value met last (nearest the front).
        bool seen = false;
        for (auto& [key, value] : found)
            if (key == id)
            {
                value = child.getProperty(valueKey);
                seen = true;
            }
        if (! seen)
            found.emplace_back(id, child.getProperty(valueKey));
        params.removeChild(i, nullptr);
    }
    if (found.empty())
        return {};
    juce::String json("{");
    for (size_t i = 0; i < found.size(); ++i)
    {
        const auto& [id, value] = found[i];
        if (i > 0)
            json << ",";
        json << juce::JSON::toString(id) << ":";
        // The stored type decides the form, so text stays quoted; a missing value or any other
        // type becomes null.
        if (value.isString())
            json << juce::JSON::toString(value);
        else if (value.isBool())
            json << ((bool)value ? "true" : "false");
        else if (value.isInt() || value.isInt64())
            json << juce::String((juce::int64)value);
        else if (value.isDouble())
            json << jsonNumber((double)value);
        else
            json << "null";
    }
    return json << "}";
}

} // namespace halvek
