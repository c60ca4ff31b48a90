#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

// The reader of skin descriptions and their includes: the framework's JSON reader, which kit makers' skins are
// written for (it takes a trailing comma, single-quoted strings and control characters such as tabs inside
// strings), behind a guard that keeps it to what it reads safely. Any thread; keeps no state.
namespace halvek::drums::skin
{
// The text as the framework's JSON reader gives it, after a leading byte order mark is dropped and up to a zero byte,
// where that reader's text ends. Refused before
// that reader runs: a text larger than platform::maxJsonBytes ("larger than <n> bytes"), nesting deeper than
// platform::maxJsonDepth ("nesting deeper than 200 levels"), text that is not UTF-8 ("not UTF-8 text"), and numbers the
// reader cannot take ("<line>:<column>: error: number out of range" for an integer part beyond 64 bits or an exponent
// of more than nine digits, and
// "... error: Syntax error in number" for a minus sign without digits): it recurses once per level, overflows its
// integers on such numbers and reads past the text's end after a lone minus sign.
// Otherwise its own result and messages ("<line>:<column>: error: <message>").
juce::Result readSkinJson(std::string_view bytes, juce::var& result);
juce::Result readSkinJson(const juce::String& text, juce::var& result);
} // namespace halvek::drums::skin
