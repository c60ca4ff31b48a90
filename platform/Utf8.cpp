#include "platform/Utf8.h"

#include "platform/Files.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <unistd.h>

namespace halvek::platform
{
namespace
{
bool isUtf8(std::string_view bytes, bool surrogates)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end)
    {
        const std::uint8_t lead = *p;
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            ++p;
            continue;
        }
        int extra = 0;
        std::uint32_t code = 0, lowest = 0;
        if ((lead & 0xE0) == 0xC0)
            extra = 1, code = lead & 0x1Fu, lowest = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2, code = lead & 0x0Fu, lowest = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            extra = 3, code = lead & 0x07u, lowest = 0x10000;
        else
            return false;
        if (end - p <= extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[k] & 0x3Fu);
        }
        if (code < lowest || code > 0x10FFFF || (! surrogates && code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}
} // namespace

bool isStrictUtf8(std::string_view bytes)
{
    return isUtf8(bytes, false);
}

bool isWrittenUtf8(std::string_view bytes)
{
    return isUtf8(bytes, true);
}

std::optional<juce::String> utf8Text(std::string_view bytes)
{
    if (bytes.size() > (std::size_t)INT_MAX || ! isStrictUtf8(bytes))
        return std::nullopt;
    return juce::String::fromUTF8(bytes.data(), (int)bytes.size());
}

juce::String decodeText(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto size = std::min(bytes.size(), (std::size_t)INT_MAX);
    // The framework's UTF-16 reading makes one character of each 16-bit unit, so its text is always whole.
    if (size >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE)))
        return juce::String::createStringFromData(data, (int)size);
    auto text = bytes.substr(0, size);
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    if (isStrictUtf8(text))
        return juce::String::fromUTF8(text.data(), (int)text.size());
    // Windows-1252: Latin-1 but for the 32 codes after 0x7F (the five it leaves unassigned stay as they are).
    static constexpr char32_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                          0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    std::u32string wide;
    wide.reserve(text.size());
    for (const char byte : text)
    {
        const auto c = (unsigned char)byte;
        wide += c >= 0x80 && c < 0xA0 ? high[c - 0x80] : (char32_t)c;
    }
    return juce::String(
        juce::CharPointer_UTF32(reinterpret_cast<const juce::CharPointer_UTF32::CharType*>(wide.c_str())));
}

std::optional<juce::String> readTextFile(const juce::File& file, std::size_t maxBytes)
{
    const auto path = file.getFullPathName().toStdString();
    const int fd = path.empty() ? -1 : openReadOnly(path);
    if (fd < 0)
        return std::nullopt;
    std::optional<juce::String> text;
    if (const auto opened = status(fd); opened && opened->size <= maxBytes)
    {
        std::string bytes((std::size_t)opened->size, '\0');
        if (bytes.empty() || readAt(fd, 0, bytes.data(), bytes.size()))
            text = decodeText(bytes);
    }
    ::close(fd);
    return text;
}
} // namespace halvek::platform
