#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>

// What bench/compare.sh's measuring code (the render tool and the demo kit writer of the newer commit) needs of the
// file-name gate, for an older commit that has no gate yet: only a build of such a commit's tree for the comparison
// puts it there, never the product's own build. The same checks as the gate: strict UTF-8, a relative path taken
// from the working folder.
namespace halvek::platform
{
inline std::optional<juce::File> fileOfArgument(std::string_view utf8Path)
{
    if (utf8Path.empty() || ! juce::CharPointer_UTF8::isValidString(utf8Path.data(), (int)utf8Path.size()))
        return std::nullopt;
    const auto text = juce::String::fromUTF8(utf8Path.data(), (int)utf8Path.size());
    return juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

inline std::string hexOf(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes)
    {
        const auto b = (unsigned char)c;
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}
} // namespace halvek::platform
