/*
 * Converts text between UTF-8 and UTF-16 and hands file work to the platform layer. A path goes
 * through osPath before it reaches a platform call: it is decoded and encoded again, so malformed
 * bytes arrive as U+FFFD. The names that listFolder gets back take the same round trip, so a
 * listed name can be used as a path again. File functions tell of failure by null, false or an
 * empty optional.
 */
#include "platform/FileHelpers.h"

#include "platform/Files.h"

#include <algorithm>
#include <stdexcept>

namespace halvek::detail
{
namespace
{
constexpr char16_t replacement = 0xFFFD;

// The path the operating system gets: what the UTF-16 form spells, so that
// malformed bytes reach no system call in their raw form.
std::string osPath(const std::string& path)
{
    return wideToUtf8(widePath(path));
}

// Expects a code point up to 0x10FFFF that is no surrogate, which wideToUtf8 sees to. 0x20AC, for
// example, takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80)
        out += static_cast<char>(cp);
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
} // namespace

std::FILE* openFile(const std::string& path, const char* mode)
{
    if (mode == nullptr)
        return nullptr;
    return platform::openStream(osPath(path), mode);
}

std::u16string widePath(const std::string& path)
{
    return utf8ToWide(path);
}

std::u16string utf8ToWide(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n)
    {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        if (lead < 0x80)
        {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }

        std::size_t length = 0;
        std::uint32_t value = 0;
        std::uint32_t minimum = 0;
        // The lead's high bits choose the length, and minimum is the smallest value that needs
        // that many bytes. A stray continuation byte (0x80 to 0xBF) or a lead from 0xF8 up matches
        // no branch and leaves length at 0, which fails below.
        if ((lead & 0xE0) == 0xC0)
        {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        }

        // i is below n here, so n - i cannot wrap, and the length test keeps utf8[i + k] inside
        // the input.
        bool ok = length != 0 && n - i >= length;
        for (std::size_t k = 1; ok && k < length; ++k)
        {
            const auto b = static_cast<std::uint8_t>(utf8[i + k]);
            ok = (b & 0xC0) == 0x80;
            value = (value << 6) | (b & 0x3F);
        }
        // C0 AF decodes to 0x2F, a slash, but that is below the two-byte minimum of 0x80 and is
        // refused. Surrogates and values above 0x10FFFF are refused too.
        ok = ok && value >= minimum && (value < 0xD800 || (value >= 0xE000 && value <= 0x10FFFF));

        // E2 82 41 gives U+FFFD for E2, another for 82, and then a plain "A": a broken sequence
        // never swallows the valid byte after it.
        if (! ok)
        {
            // Resume right after the lead: the bytes behind it are read again.
            out += replacement;
            ++i;
            continue;
        }
        // 0x1F600 becomes D83D DE00: 0xF600 >> 10 is 0x3D, and the low ten bits are 0x200.
        // Subtracting 0x10000 does not change those low bits, so the second half is taken from
        // value directly.
        if (value > 0xFFFF)
        {
            out += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        }
        else
            out += static_cast<char16_t>(value);
        i += length;
    }
    return out;
}

std::string wideToUtf8(std::u16string_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i)
    {
        const std::uint32_t u = wide[i];
        // The next unit is looked at only when there is one. A matched pair is joined into one
        // code point and its second half stepped over; a surrogate without its partner becomes
        // U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
        {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (static_cast<std::uint32_t>(wide[i + 1]) - 0xDC00));
            ++i;
        }
        else if (u >= 0xD800 && u <= 0xDFFF)
            appendUtf8(out, replacement);
        else
            appendUtf8(out, u);
    }
    return out;
}

std::optional<FileStamp> fileStamp(const std::string& path)
{
    const auto s = platform::status(osPath(path));
    if (! s)
        return std::nullopt;
    return FileStamp{s->size, s->modified};
}

std::optional<std::string> readBytesAt(std::FILE* stream, std::uint64_t offset, std::uint64_t count)
{
    const auto size = platform::regularFileSize(stream);
    // The offset is tested first so that the subtraction cannot wrap. With a size of 100 and an
    // offset of 90, a count of 20 exceeds the 10 bytes left and is refused.
    if (! size || offset > *size || count > *size - offset)
        return std::nullopt;
    // Positioned reads leave the stream's own position and buffer alone.
    std::fflush(stream);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    if (! platform::readAt(::fileno(stream), offset, bytes.data(), count))
        return std::nullopt;
    return bytes;
}

bool removeFile(const std::string& path)
{
    return platform::removeFile(osPath(path));
}

bool replaceFile(const std::string& sourcePath, const std::string& targetPath)
{
    return platform::replaceFile(osPath(sourcePath), osPath(targetPath));
}

bool writeFileAtomically(const std::string& path, std::string_view bytes)
{
    return static_cast<bool>(platform::writeFileAtomically(osPath(path), bytes));
}

std::string toHex(const std::array<std::uint8_t, 16>& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (auto b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// Names are appended without clearing the lists, and the sorts run over the whole vectors, so
// entries the caller already had are sorted in among the new ones.
void listFolder(const std::string& folder, std::vector<std::string>& folders, std::vector<std::string>& files)
{
    auto listing = platform::listFolder(osPath(folder));
    if (! listing)
        return;
    for (auto* names : {&listing->folders, &listing->files})
    {
        auto& into = names == &listing->folders ? folders : files;
        for (auto& name : *names)
        {
            // Names come back through the same conversion as paths going out.
            auto utf8 = wideToUtf8(utf8ToWide(name));
            if (! utf8.empty() && utf8[0] != '.')
                into.push_back(std::move(utf8));
        }
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
}
} // namespace halvek::detail

namespace halvek::sampler
{
void throwFileError(const std::string& path, const std::string& message)
{
    throw std::runtime_error(path + ": " + message);
}
} // namespace halvek::sampler
