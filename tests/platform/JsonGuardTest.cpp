/*
 * Checks the two JSON readers and the integer conversion that goes with them. readJson() fills a
 * juce::var and reports failure through its result, while readJsonDocument() returns a document of
 * the parser library and throws. Both refuse nesting beyond 200 levels and text beyond a byte
 * limit, but they differ at the edges: the first ignores text after the value and wants a
 * container, the second accepts a bare number and nothing after it. Small generators build the
 * deep, wide and long inputs, so that each limit can be tried on both sides.
 */
#include "platform/JsonGuard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace halvek::platform
{
namespace
{
// nested(2) gives "[[]]", so the argument is exactly the depth.
std::string nested(int levels, char open = '[', char close = ']')
{
    return std::string((std::size_t)levels, open) + std::string((std::size_t)levels, close);
}

// nestedObjects(2) gives {"a":{"a":1}}; the innermost value is a number and adds no level.
std::string nestedObjects(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "{\"a\":";
    text += "1";
    text += std::string((std::size_t)levels, '}');
    return text;
}

// An object of that many members of names of their own; `times` of them in an array.
std::string withMembers(int members, int times = 1)
{
    // withMembers(2, 2) gives [{"m0":1,"m1":1},{"m0":1,"m1":1}]. Names differ within an object and
    // repeat across objects, so a limit per object and one over all objects can be tried apart.
    std::string object = "{";
    for (int i = 0; i < members; ++i)
        object += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":1";
    object += "}";
    std::string text = "[";
    for (int t = 0; t < times; ++t)
        text += (t == 0 ? "" : ",") + object;
    return text + "]";
}
} // namespace

TEST(JsonGuard, GivesTheValuesTheFrameworksReaderGives)
{
    // Besides ordinary values these hold the cases where readers tend to differ: a repeated name,
    // text after the value, empty and blank input, and 9007199254740993, which a double cannot
    // hold exactly.
    const char* const texts[] = {
        R"({"b": 1, "a": [true, false, null, "x"], "c": {"d": -2.5e3, "e": "line\nbreak \u00e9 \"q\""}})",
        R"([2147483647, -2147483647, 2147483648, -2147483648, 9007199254740993, 0.1, -0, 1E2])",
        R"({"dup": 1, "other": 2, "dup": 3})",
        R"({"master": [{"type": "tape", "params": {"drive": 0.25}}], "bus:kick": []})",
        "  [1, 2]  and whatever follows",
        "",
        "   \n",
        "[]",
        "{}",
    };
    for (const char* text : texts)
    {
        juce::var ours, theirs;
        ASSERT_TRUE(readJson(std::string_view(text), ours).wasOk()) << text;
        ASSERT_TRUE(juce::JSON::parse(juce::String::fromUTF8(text), theirs).wasOk()) << text;
        // Both results are written out and compared as text, which covers order, names and values
        // in one step but not the kind of number; that is checked separately below.
        EXPECT_EQ(juce::JSON::toString(ours, true, 15), juce::JSON::toString(theirs, true, 15)) << text;
    }

    // The same kinds of number as well: int below 2^31 in size, int64 above, double for fractions.
    const auto numbers = readJson("[2147483647, -2147483647, 2147483648, -2147483648, 1.0]");
    ASSERT_EQ(numbers.size(), 5);
    EXPECT_TRUE(numbers[0].isInt());
    EXPECT_TRUE(numbers[1].isInt());
    EXPECT_TRUE(numbers[2].isInt64());
    // -2147483648 would fit a 32-bit int and is still expected as int64.
    EXPECT_TRUE(numbers[3].isInt64());
    EXPECT_TRUE(numbers[4].isDouble());

    // What the framework writes reads back the same, characters beyond 16 bits included.
    auto* object = new juce::DynamicObject();
    juce::var written(object);
    object->setProperty("name", juce::String::fromUTF8("Kit \xf0\x9f\xa5\x81 \"one\" \\ /"));
    object->setProperty("list", juce::Array<juce::var>{1, 2.5, "three", juce::var()});
    const auto text = juce::JSON::toString(written, true, 15);
    EXPECT_EQ(juce::JSON::toString(readJson(text), true, 15), text);
    EXPECT_EQ(readJson(text)["name"].toString(), object->getProperty("name").toString());
}

TEST(JsonGuard, NumbersOfAnySizeHaveADefinedValue)
{
    struct Case
    {
        const char* text;
        double value;
    };
    // Integers too large for 64 bits are read as doubles, and a number too small for a double
    // becomes 0 without an error.
    const Case cases[] = {
        // The framework's reader overflows a signed integer on each of these.
        {"[9223372036854775807]", 9223372036854775807.0},
        {"[9223372036854775808]", 9223372036854775808.0},
        {"[-9223372036854775808]", -9223372036854775808.0},
        {"[18446744073709551615]", 18446744073709551615.0},
        {"[99999999999999999999]", 99999999999999999999.0},
        {"[123456789012345678901234567890.5]", 123456789012345678901234567890.5},
        {"[1e-400]", 0.0},
    };
    for (const auto& c : cases)
    {
        juce::var parsed;
        ASSERT_TRUE(readJson(std::string_view(c.text), parsed).wasOk()) << c.text;
        EXPECT_EQ((double)parsed[0], c.value) << c.text;
    }
    // A number beyond any double is refused.
    juce::var parsed;
    EXPECT_TRUE(readJson(std::string_view("[1e400]"), parsed).getErrorMessage().contains("number overflow"));
    // The comparison as doubles above can't tell 9223372036854775807 from 9223372036854775808,
    // since both round to the same value. These two lines check that the limits of int64 are kept
    // exactly.
    EXPECT_EQ((juce::int64)readJson("[9223372036854775807]")[0], std::numeric_limits<juce::int64>::max());
    EXPECT_EQ((juce::int64)readJson("[-9223372036854775808]")[0], std::numeric_limits<juce::int64>::min());
}

TEST(JsonGuard, IntegersFromAnyNumberStayInRange)
{
    struct Case
    {
        juce::var value;
        std::int64_t expected;
    };
    // Fractions are cut towards zero, so -2.9 gives -2. Values out of range, infinity included,
    // stop at the nearest limit. NaN, strings and void have no integer and give the fallback, here
    // -1.
    const Case cases[] = {
        {juce::var(42), 42},
        {juce::var((juce::int64)-5000000000), -5000000000},
        {juce::var(2.9), 2},
        {juce::var(-2.9), -2},
        {juce::var(1e20), INT64_MAX},
        {juce::var(-1e20), INT64_MIN},
        {juce::var(std::numeric_limits<double>::infinity()), INT64_MAX},
        {juce::var(std::numeric_limits<double>::quiet_NaN()), -1},
        {juce::var(true), 1},
        {juce::var("12"), -1},
        {juce::var(), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonInteger(c.value, -1), c.expected) << juce::JSON::toString(c.value);
    // The arguments after the value are the lowest result, the highest and the fallback: 1e20
    // stops at 100, -3 at 0, and a string gives 7.
    EXPECT_EQ(jsonInteger(juce::var(1e20), 0, 100, 7), 100);
    EXPECT_EQ(jsonInteger(juce::var(-3), 0, 100, 7), 0);
    EXPECT_EQ(jsonInteger(juce::var("x"), 0, 100, 7), 7);
}

TEST(JsonGuard, RefusesWhatNoReaderShouldWalkWithItsReason)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string reason; // the start of the message
    };
    // The cut-off document is 11 characters long, so its error is at column 12, just past the end.
    const Case cases[] = {
        {"100,000 nested arrays", nested(100000), "nesting deeper than 200 levels"},
        {"201 nested arrays", nested(201), "nesting deeper than 200 levels"},
        {"201 nested objects", nestedObjects(201), "nesting deeper than 200 levels"},
        {"a property without a name", R"({"": 1})", "empty property name"},
        {"a value that is no container", "42", "parse error at byte 1: expected '{' or '['"},
        {"a string with a byte that is no UTF-8", "[\"\xFA\"]", "parse error at line 1"},
        {"a cut-off document", R"({"a": [1, 2)", "parse error at line 1, column 12"},
        {"a comment", "[1 /* one */]", "parse error at line 1"},
        // The framework's object looks each member up among those before it: a million took hours.
        {"16385 members in one object", withMembers(16385), "more than 16384 members in one object"},
        {"a million members in one object", withMembers(1000000), "more than 16384 members in one object"},
        {"objects of 4096 members, 40 of them", withMembers(4096, 40), "too many members over its objects to read"},
    };
    for (const auto& c : cases)
    {
        // Starts as 7, so that a void afterwards shows that a failed read clears the caller's
        // variable and leaves no half-read value.
        juce::var parsed = 7;
        const auto result = readJson(std::string_view(c.text), parsed);
        EXPECT_TRUE(result.getErrorMessage().startsWith(c.reason)) << c.what << ": " << result.getErrorMessage();
        EXPECT_TRUE(parsed.isVoid()) << c.what;
    }
    juce::var parsed;
    // Exactly 200 levels are accepted, which with the 201 above fixes the limit from both sides.
    EXPECT_TRUE(readJson(std::string_view(nested(200)), parsed).wasOk());
    EXPECT_TRUE(readJson(std::string_view(nestedObjects(200)), parsed).wasOk());
    ASSERT_TRUE(readJson(std::string_view(withMembers(maxJsonMembers)), parsed).wasOk());
    EXPECT_EQ(parsed[0].getDynamicObject()->getProperties().size(), maxJsonMembers);
    // The limit over all objects is no plain total: 800,000 members in objects of 8 pass, while
    // 163,840 in objects of 4096 are refused. Looking each member up among those before it costs
    // about the square of an object's size, so large objects weigh far more.
    ASSERT_TRUE(readJson(std::string_view(withMembers(8, 100000)), parsed).wasOk());
    EXPECT_EQ(parsed.size(), 100000);
    // The text is 9 bytes long: a limit of 8 refuses it and a limit of 9 lets it through.
    EXPECT_EQ(readJson(std::string_view("[1, 2, 3]"), parsed, 8).getErrorMessage(), "larger than 8 bytes");
    EXPECT_TRUE(readJson(std::string_view("[1, 2, 3]"), parsed, 9).wasOk());
}

TEST(JsonGuard, DocumentsAreStrictAndBounded)
{
    EXPECT_EQ(readJsonDocument(R"({"a": [1, 2.5, "x"]})")["a"][2], "x");
    EXPECT_EQ(readJsonDocument("42"), 42);
    EXPECT_EQ(readJsonDocument("[99999999999999999999]")[0].get<double>(), 99999999999999999999.0);
    // The size is 1 because the outermost array holds just the next one.
    EXPECT_EQ(readJsonDocument(nested(200)).size(), 1u);

    struct Case
    {
        const char* what;
        std::string text;
        std::size_t maxBytes;
        std::string message; // the start of it
    };
    const Case cases[] = {
        {"too deep", nested(100000), maxJsonBytes, "nesting deeper than 200 levels"},
        {"201 levels", nested(201), maxJsonBytes, "nesting deeper than 200 levels"},
        {"too large", "[1, 2, 3]", 8, "larger than 8 bytes"},
        {"text after the value", "[1] 2", maxJsonBytes, "[json.exception.parse_error"},
        {"a comment", "[1] // one", maxJsonBytes, "[json.exception.parse_error"},
    };
    for (const auto& c : cases)
    {
        try
        {
            readJsonDocument(c.text, c.maxBytes);
            // Reached only if nothing was thrown. ADD_FAILURE records the failure and goes on, so
            // the remaining cases still run.
            ADD_FAILURE() << c.what << " was read";
        }
        catch (const std::exception& e)
        {
            // Both the guard's own errors and those of the parser library arrive here as
            // std::exception; only the start is compared, because the library adds position and
            // detail.
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << c.what << ": " << e.what();
        }
    }
}

// The parser with a callback rescanned the array after every value it finished: a million empty objects (a kit
// description of a million pieces) were still being read after minutes. Siblings each nested up to the limit show
// that the count of open containers falls again as they close.
TEST(JsonGuard, DocumentsOfManyValuesAreReadInOnePass)
{
    std::string many = "[";
    for (int i = 0; i < 1000000; ++i)
        many += i == 0 ? "{}" : ",{}";
    many += "]";
    const auto document = readJsonDocument(many);
    ASSERT_TRUE(document.is_array());
    EXPECT_EQ(document.size(), 1000000u);
    EXPECT_TRUE(document.back().is_object());

    std::string siblings = "{\"a\": [";
    // The object and its array are two levels, and with 198 more each sibling reaches exactly 200.
    // A count that didn't fall again would pass the limit at the second sibling.
    for (int i = 0; i < 1000; ++i)
        siblings += (i == 0 ? "" : ",") + nested(198);
    siblings += "]}";
    EXPECT_EQ(readJsonDocument(siblings)["a"].size(), 1000u);
    // Two characters before the end is just in front of "]}", so the new element joins the array;
    // 2 + 199 makes 201 levels.
    siblings.insert(siblings.size() - 2, "," + nested(199));
    try
    {
        readJsonDocument(siblings);
        ADD_FAILURE() << "201 levels after many siblings were read";
    }
    catch (const std::runtime_error& e)
    {
        // The whole message is compared here. A parse error of the library is no
        // std::runtime_error, so it would escape the handler and fail the test.
        EXPECT_STREQ(e.what(), "nesting deeper than 200 levels");
    }
}
} // namespace halvek::platform
