// Skins are read as the framework's JSON reader reads them, which kit makers write their skins for, behind the
// guard that keeps that reader from the texts it cannot take safely.
#include "SkinFixture.h"

#include "skin/SkinJson.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using drums::skin::readSkinJson;

juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), (int)text.size());
}

// Objects of that many members of names of their own, `times` of them in an array.
std::string membersOf(int members, int times)
{
    std::string object = "{";
    for (int i = 0; i < members; ++i)
        object += (i == 0 ? "\"m" : ", \"m") + std::to_string(i) + "\": 1";
    object += "}";
    std::string text = "[";
    for (int t = 0; t < times; ++t)
        text += (t == 0 ? "" : ", ") + object;
    return text + "]";
}

// The framework reader's own verdict on a text it reads safely.
std::pair<bool, std::string> framework(const std::string& text)
{
    juce::var parsed;
    const auto result = juce::JSON::parse(utf8(text), parsed);
    return {result.wasOk(),
            result.wasOk() ? juce::JSON::toString(parsed, true).toStdString() : result.getErrorMessage().toStdString()};
}

std::pair<bool, std::string> ours(const std::string& text)
{
    juce::var parsed;
    const auto result = readSkinJson(utf8(text), parsed);
    return {result.wasOk(),
            result.wasOk() ? juce::JSON::toString(parsed, true).toStdString() : result.getErrorMessage().toStdString()};
}

TEST(SkinJson, TakesWhatTheFrameworksReaderTakesAndGivesItsValuesAndMessages)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"a trailing comma in an object", R"({"a": 1, "b": [1, 2],})", true},
        {"a trailing comma in an array", R"({"a": [1, 2, 3,]})", true},
        {"single-quoted strings", R"({"a": 'it is', "b": ['x "quoted"']})", true},
        {"a literal tab and line feed in a string", "{\"a\": \"one\ttwo\nthree\"}", true},
        {"escapes, known and unknown", R"({"a": "\u00e9\t\q\/\a"})", true},
        {"numbers of each kind", R"([0, -7, - 3, 2147483648, 1.5, -2.5e3, 1E+2, 9223372036854775807])", true},
        {"a later key replaces an earlier one", R"({"a": 1, "b": 2, "a": 3})", true},
        {"what follows the value", R"({"a": 1} trailing words)", true},
        {"white space alone", " \n\t", true},
        {"a missing colon", R"({"a" 1})", false},
        {"a single-quoted key", R"({'a': 1})", false},
        {"an empty key", R"({"": 1})", false},
        {"two commas", R"([1,,2])", false},
        {"a cut string", "{\"a\": \"cut", false},
        {"a cut object", "{\"a\": [1, 2]", false},
        {"a bad unicode escape", R"({"a": "\u12g4"})", false},
        {"a bare word", "{\"a\": yes}", false},
        {"a number with letters", "{\"a\": 12ab}", false},
        {"a text that is no container", "\"skin\"", false},
        {"an error on a later line", "{\n  \"a\": 1,\n  \"b\": ]\n}", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto expected = framework(c.text);
        EXPECT_EQ(expected.first, c.ok) << expected.second;
        EXPECT_EQ(ours(c.text), expected);
    }
}

TEST(SkinJson, ALeadingByteOrderMarkIsDropped)
{
    const std::string text = R"({"format": "halvek-skin"})";
    EXPECT_EQ(ours("\xEF\xBB\xBF" + text), framework(text));
    EXPECT_FALSE(ours("\xEF\xBB\xBF\xEF\xBB\xBF" + text).first) << "only one mark, at the start";
}

// The framework's reader recurses once per level, gathers a number's integer part and its exponent in integers
// that overflow, and reads on past the end of the text after a minus sign without digits: such texts never reach it.
TEST(SkinJson, TheGuardRefusesWhatTheReaderCannotTakeSafely)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"100,000 levels", std::string(100000, '[') + std::string(100000, ']'), "nesting deeper than 200 levels"},
        {"201 levels", std::string(201, '[') + std::string(201, ']'), "nesting deeper than 200 levels"},
        {"201 levels of objects", R"({"a":)" + std::string(200, '[') + std::string(200, ']') + "}",
         "nesting deeper than 200 levels"},
        {"an integer beyond 64 bits", "[1, 9223372036854775808]", "1:5: error: number out of range"},
        {"a negative one", "{\"a\":\n -12345678901234567890}", "2:2: error: number out of range"},
        {"a long integer part of a fraction", "[12345678901234567890.5]", "1:2: error: number out of range"},
        {"a ten-digit exponent", "[1e1234567890]", "1:2: error: number out of range"},
        {"a minus sign at the end", "[-", "1:2: error: Syntax error in number"},
        {"a minus sign and white space at the end", "{\"a\": -  ", "1:7: error: Syntax error in number"},
        {"a minus sign before a letter", "[-x]", "1:2: error: Syntax error in number"},
        {"text that is not UTF-8", "\xEF\xBB\xBF{\"\x80ormat\": 'x'}", "not UTF-8 text"},
        // The framework's object looks each member up among those before it: a million would read for hours.
        {"16385 members in one object", membersOf(16385, 1), "more than 16384 members in one object"},
        {"a million members in one object", membersOf(1000000, 1), "more than 16384 members in one object"},
        {"objects of 4096 members, 40 of them", membersOf(4096, 40), "too many members over its objects to read"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::var parsed{42};
        const auto result = readSkinJson(std::string_view(c.text), parsed);
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(result.getErrorMessage().toStdString(), c.message);
        EXPECT_TRUE(parsed.isVoid());
    }

    // What the guard lets through of the same kinds.
    for (const std::string& text :
         {std::string(200, '[') + std::string(200, ']'), std::string("[9223372036854775807, -9223372036854775807]"),
          std::string("[1e000000000000300, 0.123456789012345678901234567890]"),
          std::string(R"(["[[[[", "-", '-]', "12345678901234567890"])"), std::string(R"({"a": "x"} -)"),
          membersOf(16384, 1), std::string(R"({"a:b": {"c": 1}, "d": [{"e": 2}, {"f": 3}]})")})
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(ours(text), framework(text));
        EXPECT_TRUE(ours(text).first);
    }
}

// A skin written as kit makers write for the framework's reader loads without problems.
TEST(SkinJson, AHandWrittenSkinInTheFrameworksDialectLoads)
{
    SkinFolder folder;
    folder.write("knob.png");
    const auto skin = folder.parse("\xEF\xBB\xBF{\n"
                                   "  \"format\": 'halvek-skin',\n"
                                   "  \"canvas\": [100, 50,],\n"
                                   "  \"images\": {\"knob\": {\"file\": 'knob.png', \"frames\": 2,},},\n"
                                   "  \"vars\": {\"ui.title\": \"Tab\there\"},\n"
                                   "  \"pages\": [{\"id\": 'main', \"elements\": [\n"
                                   "    {\"type\": 'image', \"image\": \"knob\", \"at\": [1, 2],},\n"
                                   "  ],},],\n"
                                   "}\n");
    EXPECT_TRUE(skin.errors.empty()) << skin.errors.front();
    EXPECT_EQ(skin.canvasWidth, 100);
    ASSERT_EQ(skin.images.count("knob"), 1u);
    EXPECT_EQ(skin.images.at("knob").frames, 2);
    EXPECT_EQ(skin.vars.at("ui.title"), "Tab\there");
    ASSERT_EQ(skin.pages.size(), 1u);
    ASSERT_EQ(skin.pages[0].elements.size(), 1u);
    EXPECT_EQ(skin.pages[0].elements[0].at, juce::Point<int>(1, 2));
}
} // namespace
} // namespace halvek::test
