#include "platform/Utf8.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace halvek::platform
{
namespace
{
// The framework's own check lets the overlong forms and the surrogates below through. What the program wrote itself
// (a session, a reference in its XML) may hold a surrogate in its three bytes, as the framework's strings write it,
// and nothing else that strict UTF-8 refuses.
TEST(Utf8, OnlyShortestFormsOfRealCharactersPass)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool strict;
        bool written;
    };
    const Case cases[] = {
        {"nothing", "", true, true},
        {"ASCII", "Tavu Drums 1.1", true, true},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA5\x81", true, true},
        {"the last code point", "\xF4\x8F\xBF\xBF", true, true},
        {"the code point below the surrogates", "\xED\x9F\xBF", true, true},
        {"the code point after them", "\xEE\x80\x80", true, true},
        {"'/' in four bytes", "\xF0\x80\x80\xAF", false, false},
        {"'/' in two bytes", "\xC0\xAF", false, false},
        {"U+07FF in three bytes", "\xE0\x9F\xBF", false, false},
        {"U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", false, false},
        {"a high surrogate", "\xED\xA0\x80", false, true},
        {"a low surrogate", "\xED\xBF\xBF", false, true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, false},
        {"a lead byte of five", "\xFB\x80\x80\x80\x80", false, false},
        {"a bare continuation byte", "a\x80", false, false},
        {"a sequence cut at the end", "ab\xE2\x82", false, false},
        {"a lead byte alone at the end", "\xFB", false, false},
        {"a zero byte", std::string("a\0b", 3), false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(isStrictUtf8(c.bytes), c.strict) << c.what;
        EXPECT_EQ(utf8Text(c.bytes).has_value(), c.strict) << c.what;
        EXPECT_EQ(isWrittenUtf8(c.bytes), c.written) << c.what;
    }
    EXPECT_EQ(utf8Text("\xC3\xA9t\xC3\xA9"), juce::String(juce::CharPointer_UTF8("\xC3\xA9t\xC3\xA9")));
}

// A text file is read as the framework reads one (UTF-16 after its mark, Windows-1252 for bytes that are no
// UTF-8), except that overlong forms and surrogates are no UTF-8.
TEST(Utf8, TextFilesAreReadAsTheFrameworkReadsThemWithTheStrictCheck)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        juce::String text;
    };
    const Case cases[] = {
        {"UTF-8", "kick=36\n", "kick=36\n"},
        {"UTF-8 after its mark", "\xEF\xBB\xBFsnare \xC3\xA9", juce::CharPointer_UTF8("snare \xC3\xA9")},
        {"UTF-16 little-endian", std::string("\xFF\xFEk\0i\0t\0", 8), "kit"},
        {"UTF-16 big-endian", std::string("\xFE\xFF\0k\0i\0t", 8), "kit"},
        {"Windows-1252", "caf\xE9 \x80", juce::CharPointer_UTF8("caf\xC3\xA9 \xE2\x82\xAC")},
        {"an overlong form, read as Windows-1252", "a\xC0\xAF", juce::CharPointer_UTF8("a\xC3\x80\xC2\xAF")},
        {"cut at a zero byte", std::string("ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeText(c.bytes), c.text) << c.what;

    test::TempDir dir;
    const auto path = dir.file("map.nka");
    std::ofstream(path, std::ios::binary) << "%notes\n36\n";
    EXPECT_EQ(readTextFile(juce::File(juce::String(path)), 64), "%notes\n36\n");
    EXPECT_EQ(readTextFile(juce::File(juce::String(path)), 5), std::nullopt) << "larger than the limit";
    EXPECT_EQ(readTextFile(juce::File(juce::String(dir.file("missing"))), 64), std::nullopt);
    EXPECT_EQ(readTextFile(juce::File(juce::String(dir.path().string())), 64), std::nullopt) << "a folder";
}
} // namespace
} // namespace halvek::platform
