#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

// The one way in for JSON text that comes from outside the program (kit descriptions and their edits, kit
// options, mixes, insert chains, tweaks, kit setups, drum maps, skins, store manifests). The text is read by
// nlohmann-json's parser, which keeps no stack of its own and gives every number a defined value, with the
// nesting and size checked as it goes: the framework's parser recurses once per level and overflows a signed
// integer on a 19-digit number, and deep values crash whoever walks them. Stateless; any thread.
namespace halvek::platform
{
// Deeper than any document the program reads or writes; deeper ones are refused so that no reader, merge or
// destructor can run out of stack.
constexpr int maxJsonDepth = 200;
// Larger than any document the program reads; callers with a tighter limit pass their own.
constexpr std::size_t maxJsonBytes = 64u << 20;
// More members than any object the program writes to its framework values holds (a drum map's notes of 512 pieces
// of several articulations each among them). The framework's object looks each member up among those before it:
// 80,000 members in one object took 2 s to read, and a document of this size could hold millions.
constexpr int maxJsonMembers = 16384;
// The members looked past over all of a document's objects (one object of 16384 walks 134 M): under a tenth of a
// second.
constexpr std::int64_t maxJsonMemberSteps = std::int64_t{1} << 28;

// The text as the framework's value form, the way juce::JSON::parse gives it: objects, arrays, strings, bools,
// null as void, integers as int when their size is below 2^31 and as int64 otherwise, and fractions, exponents
// and integers beyond 64 bits as double. The text must hold an object or an array (text of white space alone
// gives void); what follows that value is ignored. On failure the result is void and the message is one of
// "larger than <n> bytes", "nesting deeper than 200 levels", "empty property name", "more than 16384
// members in one object", "too many members over its objects to read" or the parser's
// "parse error at line <l>, column <c>: ...".
juce::Result readJson(std::string_view text, juce::var& result, std::size_t maxBytes = maxJsonBytes);
juce::Result readJson(const juce::String& text, juce::var& result, std::size_t maxBytes = maxJsonBytes);
// The same, void on any failure.
juce::var readJson(const juce::String& text);

// A number read from JSON as an integer, for fields that hold one: an integer as it is, a double rounded toward
// zero and held inside the 64-bit range (the framework's own conversion is undefined beyond it), a bool as 0 or
// 1; anything else, NaN and texts included, gives fallback.
std::int64_t jsonInteger(const juce::var& value, std::int64_t fallback = 0);
// The same held inside [lowest, highest].
int jsonInteger(const juce::var& value, int lowest, int highest, int fallback);

// Strict JSON (any value at the top, nothing after it, no comments) as an nlohmann document. Throws the
// parser's parse error, or std::runtime_error "larger than <n> bytes" or "nesting deeper than 200 levels".
nlohmann::json readJsonDocument(std::string_view text, std::size_t maxBytes = maxJsonBytes);
} // namespace halvek::platform
