#include "skin/SkinJson.h"

#include "platform/JsonGuard.h"
#include "platform/Utf8.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace halvek::drums::skin
{
namespace
{
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A message placed the way the framework's reader places its own: line and column of the character, counted in
// characters from 1, a line feed starting the next line at column 1.
juce::String placed(std::string_view text, std::size_t at, const char* message)
{
    int line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i)
    {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80)
            continue; // a continuation byte of the character already counted
        ++column;
        if (text[i] == '\n')
        {
            column = 1;
            ++line;
        }
    }
    return juce::String(line) + ":" + juce::String(column) + ": error: " + message;
}

// Walks the text as the framework's reader tokenises it: strings in either quotation mark with their escapes,
// containers, and numbers, whose leading digits that reader gathers in a 64-bit integer without a check. Whatever
// follows the reader's first syntax error is never read by it, so what the walk makes of such text does not matter.
std::optional<juce::String> guardProblem(std::string_view text)
{
    int depth = 0;
    // The members of each open object so far (arrays as -1): the framework's object looks each member up among
    // those before it, so that a million of them would be read for hours.
    std::vector<int> members;
    std::int64_t memberSteps = 0;
    char last = '['; // the last character outside strings and white space: a value may follow '[', ':' and ','
    for (std::size_t i = 0; i < text.size();)
    {
        const char c = text[i];
        if (isSpace(c))
        {
            ++i;
            continue;
        }
        const bool valueMayStart = last == '[' || last == ':' || last == ',';
        last = c;
        if (c == '"' || c == '\'')
        {
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\')
                    ++i;
            ++i;
            continue;
        }
        if (c == '{' || c == '[')
        {
            if (++depth > platform::maxJsonDepth)
                return juce::String("nesting deeper than ") + juce::String(platform::maxJsonDepth) + " levels";
            members.push_back(c == '{' ? 0 : -1);
            ++i;
            continue;
        }
        if (c == '}' || c == ']')
        {
            depth = depth > 0 ? depth - 1 : 0;
            if (! members.empty())
                members.pop_back();
            ++i;
            continue;
        }
        if (c == ':' && ! members.empty() && members.back() >= 0)
        {
            if (++members.back() > platform::maxJsonMembers)
                return "more than " + juce::String(platform::maxJsonMembers) + " members in one object";
            if ((memberSteps += members.back()) > platform::maxJsonMemberSteps)
                return juce::String("too many members over its objects to read");
            ++i;
            continue;
        }
        if ((c != '-' && ! isDigit(c)) || ! valueMayStart)
        {
            ++i;
            continue;
        }
        // A number: an optional minus sign, white space, then the digits the reader gathers as an integer.
        const auto start = i;
        if (c == '-')
        {
            for (++i; i < text.size() && isSpace(text[i]);)
                ++i;
            if (i == text.size() || ! isDigit(text[i]))
                return placed(text, start, "Syntax error in number");
        }
        std::int64_t value = 0;
        for (; i < text.size() && isDigit(text[i]); ++i)
        {
            const int digit = text[i] - '0';
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
                return placed(text, start, "number out of range");
            value = value * 10 + digit;
        }
        // A fraction and an exponent are read again as a double, whose exponent the reader gathers in an int.
        if (i < text.size() && text[i] == '.')
            for (++i; i < text.size() && isDigit(text[i]);)
                ++i;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
        {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                ++i;
            for (; i < text.size() && text[i] == '0';)
                ++i;
            int significant = 0;
            for (; i < text.size() && isDigit(text[i]); ++i)
                if (++significant > 9)
                    return placed(text, start, "number out of range");
        }
        last = '0';
    }
    return std::nullopt;
}
} // namespace

juce::Result readSkinJson(std::string_view bytes, juce::var& result)
{
    result = juce::var();
    if (bytes.size() > platform::maxJsonBytes)
        return juce::Result::fail("larger than " + juce::String((juce::uint64)platform::maxJsonBytes) + " bytes");
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    // The framework's text ends at a zero byte; what it holds must be UTF-8, or its own string operations read and
    // write past their buffers.
    bytes = bytes.substr(0, bytes.find('\0'));
    if (! platform::isStrictUtf8(bytes))
        return juce::Result::fail("not UTF-8 text");
    if (const auto problem = guardProblem(bytes))
        return juce::Result::fail(*problem);
    return juce::JSON::parse(juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size())), result);
}

juce::Result readSkinJson(const juce::String& text, juce::var& result)
{
    return readSkinJson(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()), result);
}
} // namespace halvek::drums::skin
