#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string_view>

// The one check that outside bytes pass before they become the framework's text. The framework's own check
// accepts overlong forms, surrogates and truncated sequences at the end, and its strings then size their buffer
// by decoded characters while copying bytes, or read past the bytes given. Stateless; any thread.
namespace halvek::platform
{
// Strict UTF-8: every sequence in its shortest form, no surrogates (U+D800 ... U+DFFF), nothing above U+10FFFF,
// no sequence cut off at the end, and no zero byte (the framework's strings end there).
bool isStrictUtf8(std::string_view bytes);

// Text as the framework's strings write it, for the readers of what the program wrote itself (sessions, the
// references of its XML): strict UTF-8, but a surrogate's three bytes stand for it. The framework's strings hold
// lone surrogates as a host's UTF-16 text, a device's name or the clipboard gave them, write them so and read them
// back whole; overlong forms, stray and cut-off bytes stay refused. A path of such text is still no name.
bool isWrittenUtf8(std::string_view bytes);

// The bytes as the framework's text; nothing when they are not strict UTF-8 or longer than the framework's
// strings can be (2^31 - 1 bytes).
std::optional<juce::String> utf8Text(std::string_view bytes);

// Text bytes read the way the framework reads a text file, but with the strict check: UTF-16 after its byte order
// mark, strict UTF-8 (after a UTF-8 byte order mark, if any), and anything else as Windows-1252, each cut at a
// zero character.
juce::String decodeText(std::string_view bytes);

// The text of a file of at most maxBytes, as decodeText reads it; nothing when the file is missing, larger or
// unreadable.
std::optional<juce::String> readTextFile(const juce::File& file, std::size_t maxBytes);
} // namespace halvek::platform
