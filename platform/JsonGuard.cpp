/*
 * Reads JSON text into either the framework's values or an nlohmann document, refusing text that
 * is too large or nested too deep. Both routes check the size first, then let the library's event
 * parser drive a builder made for that one call. VarBuilder assembles framework values on a stack
 * of open containers and stops the parse by returning false with a message kept;
 * DepthLimitedBuilder passes events on to the library's builder and stops by throwing. The integer
 * helpers then bring numbers from the finished values into a wanted range.
 */
#include "platform/JsonGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvek::platform
{
namespace
{
using json = nlohmann::json;

std::string tooLarge(std::size_t maxBytes)
{
    return "larger than " + std::to_string(maxBytes) + " bytes";
}

std::string tooDeep()
{
    return "nesting deeper than " + std::to_string(maxJsonDepth) + " levels";
}

// The framework's choice between int and int64, made on the magnitude.
juce::var integer(std::int64_t value)
{
    // Subtracting as unsigned gives the magnitude of INT64_MIN, 2^63, where negating the signed
    // value would overflow.
    const auto magnitude = value < 0 ? std::uint64_t{0} - (std::uint64_t)value : (std::uint64_t)value;
    // 2147483647 shifts to 0 and stays an int; 2147483648 shifts to 1 and becomes int64. So does
    // -2147483648, whose magnitude is 2^31 although an int could hold it.
    return (magnitude >> 31) != 0 ? juce::var((juce::int64)value) : juce::var((int)value);
}

juce::String textOf(const std::string& utf8)
{
    return juce::String::fromUTF8(utf8.data(), (int)utf8.size());
}

// Builds the framework's values from the parser's events; every container is finished before it joins its parent.
class VarBuilder
{
public:
    // Stays void until the outermost container closes, so a parse that stops early leaves nothing
    // half built here.
    juce::var root;
    std::string error;

    bool null() { return add(juce::var()); }
    bool boolean(bool value) { return add(juce::var(value)); }
    bool number_integer(json::number_integer_t value) { return add(integer(value)); }
    // The parser sends integers without a minus sign here, so plain small numbers take this path
    // too. 9223372036854775808 is one past INT64_MAX and becomes a double.
    bool number_unsigned(json::number_unsigned_t value)
    {
        return add(value <= (json::number_unsigned_t)INT64_MAX ? integer((std::int64_t)value)
                                                               : juce::var((double)value));
    }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(juce::var(value)); }
    bool string(json::string_t& value) { return add(juce::var(textOf(value))); }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(juce::var(new juce::DynamicObject())); }
    bool start_array(std::size_t) { return open(juce::var(juce::Array<juce::var>())); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name)
    {
        // The framework's objects cannot hold a property without a name.
        if (name.empty())
            return fail("empty property name");
        // The framework's object sets a member after looking it up among those before it.
        if (++frames.back().members > maxJsonMembers)
            return fail("more than " + std::to_string(maxJsonMembers) + " members in one object");
        // Each member adds its position in its object, so three members add 1 + 2 + 3 = 6. Names
        // that repeat count again. One full object of 16384 adds 134,225,920; a second one passes
        // the limit of 268,435,456 at its last member.
        if ((memberSteps += frames.back().members) > maxJsonMemberSteps)
            return fail("too many members over its objects to read");
        // The name waits in its object's frame until the value is complete; a nested container
        // works in a frame of its own and leaves it untouched.
        frames.back().key = juce::Identifier(textOf(name));
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        std::string message = e.what();
        // Cuts the library's tag, so "[json.exception.parse_error.101] parse error at ..." starts
        // at "parse error". The search for "] " comes first because erasing up to npos + 2 would
        // cut at the wrong place.
        if (message.starts_with("[json.exception.") && message.find("] ") != std::string::npos)
            message.erase(0, message.find("] ") + 2);
        return fail(message);
    }

private:
    // One open container. The key and the member count matter for objects only; arrays leave them
    // at their defaults.
    struct Frame
    {
        juce::var container;
        juce::Identifier key;
        int members = 0;
    };
    std::vector<Frame> frames;
    std::int64_t memberSteps = 0;

    // The false travels back through the event method to the parser, which then sends no more
    // events, so the message kept is that of the first failure.
    bool fail(std::string message)
    {
        error = std::move(message);
        return false;
    }

    bool open(juce::var container)
    {
        // Counts the containers already open: with 200 on the stack, the next one is refused
        // before it is pushed.
        if ((int)frames.size() >= maxJsonDepth)
            return fail(tooDeep());
        frames.push_back({std::move(container), {}, 0});
        return true;
    }

    bool close()
    {
        // The container must leave its frame before the pop destroys it, and the pop must come
        // before add, which puts the value into whatever frame is then on top.
        auto done = std::move(frames.back().container);
        frames.pop_back();
        return add(std::move(done));
    }

    // Puts a finished value where it belongs: root when nothing is open, the end of an open array,
    // or the open object under its waiting key. A repeated name replaces the earlier value.
    bool add(juce::var value)
    {
        if (frames.empty())
            root = std::move(value);
        else if (auto* array = frames.back().container.getArray())
            array->add(std::move(value));
        else
            frames.back().container.getDynamicObject()->setProperty(frames.back().key, std::move(value));
        return true;
    }
};

// The library's own document builder with the nesting counted as it goes. Its parser with a callback would do
// the same, but rescans the parent array after every value it finishes, which makes a long array quadratic.
class DepthLimitedBuilder
{
public:
    // The builder writes into the caller's document, which must outlive it. The true makes it
    // throw on a parse error.
    explicit DepthLimitedBuilder(json& document) : builder(document, true) {}

    bool null() { return builder.null(); }
    bool boolean(bool value) { return builder.boolean(value); }
    bool number_integer(json::number_integer_t value) { return builder.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return builder.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text)
    {
        return builder.number_float(value, text);
    }
    bool string(json::string_t& value) { return builder.string(value); }
    bool binary(json::binary_t& value) { return builder.binary(value); }
    bool key(json::string_t& name) { return builder.key(name); }

    bool start_object(std::size_t size)
    {
        enter();
        return builder.start_object(size);
    }
    bool start_array(std::size_t size)
    {
        enter();
        return builder.start_array(size);
    }
    bool end_object()
    {
        --depth;
        return builder.end_object();
    }
    bool end_array()
    {
        --depth;
        return builder.end_array();
    }

    // Throws the parser's own error, as the library's parse does.
    template <class Exception> bool parse_error(std::size_t position, const std::string& token, const Exception& e)
    {
        return builder.parse_error(position, token, e);
    }

private:
    nlohmann::detail::json_sax_dom_parser<json> builder;
    int depth = 0; // the containers open around the next value

    // Runs before the library's builder hears of the container, so one too deep is never created.
    // The end events undo the count, which makes the limit one of depth and not of total
    // containers.
    void enter()
    {
        if (depth >= maxJsonDepth)
            throw std::runtime_error(tooDeep());
        ++depth;
    }
};

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
} // namespace

juce::Result readJson(std::string_view text, juce::var& result, std::size_t maxBytes)
{
    // Cleared before the first check, so that each failing return below leaves void and not the
    // caller's old value.
    result = juce::var();
    if (text.size() > maxBytes)
        return juce::Result::fail(tooLarge(maxBytes));
    std::size_t first = 0;
    while (first < text.size() && isJsonSpace(text[first]))
        ++first;
    if (first == text.size())
        return juce::Result::ok();
    // A lone number or string is refused here, before the parser runs. The position counts from 1:
    // in two spaces and an "x", the x is byte 3.
    if (text[first] != '{' && text[first] != '[')
        return juce::Result::fail("parse error at byte " + juce::String((juce::int64)first + 1) +
                                  ": expected '{' or '['");

    VarBuilder builder;
    // Not strict: like the framework's reader, whatever follows the first value is left unread.
    if (! json::sax_parse(text.substr(first), &builder, json::input_format_t::json, false, false))
        return juce::Result::fail(builder.error.empty() ? "parse error" : textOf(builder.error));
    result = std::move(builder.root);
    return juce::Result::ok();
}

juce::Result readJson(const juce::String& text, juce::var& result, std::size_t maxBytes)
{
    // The view borrows the string's own UTF-8 bytes, without the terminator; text outlives the
    // call, so they stay valid.
    return readJson(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()), result, maxBytes);
}

// The message is dropped, so a caller cannot tell blank text from text that failed.
juce::var readJson(const juce::String& text)
{
    juce::var result;
    readJson(text, result);
    return result;
}

std::int64_t jsonInteger(const juce::var& value, std::int64_t fallback)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return (juce::int64)value;
    if (! value.isDouble())
        return fallback;
    const double d = value;
    // NaN compares false with both bounds below and would otherwise reach the cast, which has no
    // defined result for it.
    if (std::isnan(d))
        return fallback;
    // 2^63 is exact as a double; every double below it converts.
    if (d >= 9223372036854775808.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    // Only values strictly inside the 64-bit range get here; the cast drops the fraction, so -2.7
    // gives -2.
    return (std::int64_t)d;
}

int jsonInteger(const juce::var& value, int lowest, int highest, int fallback)
{
    // Clamping happens at 64 bits, before narrowing: 5000000000 with a highest of 100 gives 100,
    // not a wrapped int. The fallback is clamped as well, so 50 in a range of 0 to 10 comes back
    // as 10. lowest must not exceed highest.
    const auto wide = jsonInteger(value, (std::int64_t)fallback);
    return (int)std::clamp<std::int64_t>(wide, lowest, highest);
}

json readJsonDocument(std::string_view text, std::size_t maxBytes)
{
    if (text.size() > maxBytes)
        throw std::runtime_error(tooLarge(maxBytes));
    json document;
    DepthLimitedBuilder builder(document);
    // The result needs no check because parse errors and excess depth leave as exceptions. Unlike
    // readJson, blank text is an error here.
    json::sax_parse(text, &builder, json::input_format_t::json, true, false);
    return document;
}
} // namespace halvek::platform
