/*
 * Finds and reads named members inside kit files, and plain files through the same calls. A kit
 * file is recognised either by its leading store header or by a trailer at its end; both give the
 * place of a directory, which is checked against the file size and parsed into members. Reading by
 * path first settles what the path means: a kit file itself, a plain file, or a member below a kit
 * file. Damage is thrown as an exception by the directory parser and turned into an error text or
 * an empty list by the calls around it.
 */
#include "sampler/KitFile.h"

#include "platform/FileHelpers.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Utf8.h"
#include "sampler/LittleEndian.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <stdexcept>

namespace halvek::sampler
{
namespace
{
struct DirectoryPlace
{
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// A sample store of version 2 or later whose header names a kit directory.
std::optional<DirectoryPlace> storeFormDirectory(std::FILE* f)
{
    const auto head = detail::readBytesAt(f, 0, 128);
    if (! head || std::memcmp(head->data(), "HSMP", 4) != 0 || le::read<std::uint32_t>(head->data() + 4) < 2)
        return std::nullopt;
    const auto size = le::read<std::uint64_t>(head->data() + 80);
    // A store without a kit directory has size zero here and is then tested for a trailer like any
    // other file.
    if (size == 0)
        return std::nullopt;
    return DirectoryPlace{le::read<std::uint64_t>(head->data() + 72), size};
}

// The last 24 bytes hold the directory's offset, its size and an eight-byte mark. The file size
// must be at least trailerSize, or the unsigned subtraction would wrap; both callers check this
// first.
std::optional<DirectoryPlace> trailerDirectory(std::FILE* f, std::uint64_t fileSize)
{
    const auto trailer = detail::readBytesAt(f, fileSize - KitFile::trailerSize, KitFile::trailerSize);
    if (! trailer || std::memcmp(trailer->data() + 16, "HKITFILE", 8) != 0)
        return std::nullopt;
    return DirectoryPlace{le::read<std::uint64_t>(trailer->data()), le::read<std::uint64_t>(trailer->data() + 8)};
}

[[noreturn]] void damaged()
{
    throw std::runtime_error("damaged kit file");
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::string tooLarge(std::uint64_t maxBytes)
{
    return "larger than " + std::to_string(maxBytes) + " bytes";
}

// Reads a regular file by its stated size: a file that keeps growing, or a
// device that never ends, cannot make the read run on.
std::optional<std::string> readWhole(std::FILE* f)
{
    const auto size = platform::regularFileSize(f);
    if (! size)
        return std::nullopt;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(*size));
    std::size_t got = 0;
    while (got < bytes.size())
    {
        // A short read is not yet the end: the loop goes on until the stated size is reached or a
        // call gives nothing. Only ferror then tells a failed read from a file that has become
        // shorter.
        const std::size_t n = std::fread(bytes.data() + got, 1, std::min<std::size_t>(65536, bytes.size() - got), f);
        if (n == 0)
            break;
        got += n;
    }
    if (std::ferror(f))
        return std::nullopt;
    bytes.resize(got); // a file cut short meanwhile gives what it still holds
    return bytes;
}
} // namespace

std::optional<std::vector<KitFile::Member>> KitFile::readDirectory(std::FILE* stream, std::string_view where)
{
    const auto fileSize = platform::regularFileSize(stream);
    if (! fileSize || *fileSize < trailerSize)
        return std::nullopt;

    std::uint64_t limit = *fileSize;
    auto place = storeFormDirectory(stream);
    if (! place)
    {
        place = trailerDirectory(stream, *fileSize);
        if (! place)
            return std::nullopt;
        // With a trailer the directory must end before it; in the store form it may run up to the
        // end of the file.
        limit = *fileSize - trailerSize;
    }
    // Compares by subtraction, since offset plus size from a damaged file could overflow. With a
    // limit of 1000 and an offset of 900, a size of 100 passes and 101 is damaged. The size cap
    // comes before the read, so a false size cannot ask for a huge buffer.
    if (limit < place->offset || limit - place->offset < place->size || place->size > maxDirectorySize)
        damaged();
    const auto bytes = detail::readBytesAt(stream, place->offset, place->size);
    if (! bytes || bytes->size() < 4)
        damaged();

    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes->data());
    const std::size_t n = bytes->size();
    const auto count = le::read<std::uint32_t>(b);
    std::vector<Member> members;
    // The smallest record is 18 bytes: no allocation beyond what was read.
    members.reserve(std::min<std::size_t>(count, n / 18));
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // The cursor never passes n, because each advance follows a check of the bytes left; so n
        // - at cannot wrap.
        if (n - at < 2)
            damaged();
        const auto nameLength = le::read<std::uint16_t>(b + at);
        at += 2;
        // The 16 bytes after the name are the member's offset and size, eight bytes each.
        if (n - at < std::size_t{nameLength} + 16)
            damaged();
        Member m;
        m.name.assign(reinterpret_cast<const char*>(b + at), nameLength);
        at += nameLength;
        m.offset = le::read<std::uint64_t>(b + at);
        m.size = le::read<std::uint64_t>(b + at + 8);
        at += 16;
        // Members must lie wholly before the directory. With the directory at 1000, a member at
        // 900 may hold 100 bytes but not 101.
        if (place->offset < m.offset || place->offset - m.offset < m.size)
            damaged();
        // The name is judged only after the whole record has been consumed, so a skipped member
        // leaves the cursor right for the next one.
        if (platform::isStrictUtf8(m.name))
            members.push_back(std::move(m));
        else
            platform::reportSkippedName(where, m.name);
    }
    return members;
}

// The result points into the given vector and is valid only as long as that vector is unchanged.
// With "Kick.wav" stored before "kick.wav", asking for "kick.wav" gives the second, while
// "KICK.WAV" gives the first.
const KitFile::Member* KitFile::findMember(const std::vector<Member>& directory, std::string_view name)
{
    for (const auto& m : directory)
        if (m.name == name)
            return &m;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& m : directory)
    {
        if (m.name.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; same && i < name.size(); ++i)
            same = lower(m.name[i]) == lower(name[i]);
        if (same)
            return &m;
    }
    return nullptr;
}

// Looks only for the header or trailer and does not check the directory, so a damaged kit file
// still counts as one and its damage is reported when a member is read.
bool isKitFile(const std::string& path)
{
    detail::FileHandle f(detail::openFile(path, "rb"));
    if (! f)
        return false;
    const auto size = platform::regularFileSize(f.get());
    if (! size || *size < KitFile::trailerSize)
        return false;
    return storeFormDirectory(f.get()) || trailerDirectory(f.get(), *size);
}

std::optional<std::string> readKitMember(const std::string& kitFilePath, std::string_view memberName,
                                         std::string* error, std::uint64_t maxBytes)
{
    const auto failWith = [&](const char* text) -> std::optional<std::string>
    {
        if (error != nullptr)
            *error = text;
        return std::nullopt;
    };
    detail::FileHandle f(detail::openFile(kitFilePath, "rb"));
    if (! f)
        return failWith("cannot open");

    std::optional<std::vector<KitFile::Member>> directory;
    try
    {
        directory = KitFile::readDirectory(f.get(), kitFilePath);
    }
    catch (const std::runtime_error& e)
    {
        if (error != nullptr)
            *error = e.what();
        return std::nullopt;
    }
    // A file that is no kit file gives no directory and so ends in the same error as a missing
    // member.
    const KitFile::Member* member = directory ? KitFile::findMember(*directory, memberName) : nullptr;
    if (member == nullptr)
        return failWith("not in the kit file");
    if (member->size > maxBytes)
        return failWith(tooLarge(maxBytes).c_str());
    auto bytes = detail::readBytesAt(f.get(), member->offset, member->size);
    if (! bytes)
        return failWith("damaged kit file");
    return bytes;
}

std::optional<std::string> readFile(const std::string& path, std::string* error)
{
    // Must come before the plain read, which would otherwise succeed on a kit file and return the
    // whole container.
    if (isKitFile(path))
        return readKitMember(path, "kit", error);

    // Once the path opens as a file, its outcome is final: a failed read is reported, and the path
    // is not tried as a member.
    if (detail::FileHandle f{detail::openFile(path, "rb")})
    {
        if (auto bytes = readWhole(f.get()))
            return bytes;
        if (error != nullptr)
            *error = "cannot read";
        return std::nullopt;
    }

    std::string kitFile, member;
    if (splitKitPath(path, kitFile, member))
        return readKitMember(kitFile, member, error);

    if (error != nullptr)
        *error = "cannot open";
    return std::nullopt;
}

std::optional<std::string> readFileUpTo(const std::string& path, std::uint64_t maxBytes, std::string* error)
{
    if (detail::FileHandle f{detail::openFile(path, "rb")})
    {
        // When no size can be told, the limit test is passed over and readWhole, which needs a
        // size too, refuses the file.
        const auto size = platform::regularFileSize(f.get());
        if (size && *size > maxBytes)
        {
            if (error != nullptr)
                *error = tooLarge(maxBytes);
            return std::nullopt;
        }
        // readWhole asks for the size again, so the limit is checked once more in case the file
        // grew in between.
        if (auto bytes = readWhole(f.get()); bytes && bytes->size() <= maxBytes)
            return bytes;
        if (error != nullptr)
            *error = "cannot read";
        return std::nullopt;
    }
    std::string kitFile, member;
    if (splitKitPath(path, kitFile, member))
        return readKitMember(kitFile, member, error, maxBytes);
    if (error != nullptr)
        *error = "cannot open";
    return std::nullopt;
}

juce::MemoryBlock readFileBlock(const juce::String& path)
{
    const auto bytes = readFile(path.toStdString());
    if (! bytes)
        return {};
    return juce::MemoryBlock(bytes->data(), bytes->size());
}

juce::String readFileText(const juce::String& path)
{
    const auto bytes = readFile(path.toStdString());
    if (! bytes)
        return {};
    return platform::utf8Text(std::string_view(bytes->data(), bytes->size())).value_or(juce::String());
}

std::vector<KitFile::Member> readKitFileIndex(const std::string& path)
{
    detail::FileHandle f(detail::openFile(path, "rb"));
    if (! f)
        return {};
    try
    {
        if (auto directory = KitFile::readDirectory(f.get(), path))
            return std::move(*directory);
    }
    catch (const std::runtime_error&)
    {
    }
    return {};
}

bool splitKitPath(const std::string& path, std::string& kitFilePath, std::string& memberName)
{
    // Tries separators from the right, so the longest prefix wins: "/a/b.hkit/c/d.wav" tests
    // "/a/b.hkit/c", then "/a/b.hkit". Index 0 is left out, which keeps the prefix from being
    // empty. Each test may open a file on disk.
    for (std::size_t i = path.size(); i-- > 1;)
    {
        // A separator at the very end would leave an empty member name.
        if (! isSeparator(path[i]) || i + 1 >= path.size())
            continue;
        const std::string prefix = path.substr(0, i);
        if (! isKitFile(prefix))
            continue;
        // The outputs are written only on success; a false return leaves them as they were.
        kitFilePath = prefix;
        memberName = path.substr(i + 1);
        for (auto& c : memberName)
            if (c == '\\')
                c = '/';
        return true;
    }
    return false;
}

bool splitContainerPath(const std::string& path, std::string& containerPath, std::string& entryName)
{
    // Works on the text alone, without touching the disk. The first marker is sought in the whole
    // path before the second, so "a.hkit/b.hsamples/c" splits after ".hsamples".
    for (const std::string_view marker : {std::string_view(".hsamples/"), std::string_view(".hkit/")})
    {
        const auto at = path.find(marker);
        if (at == std::string::npos || at + marker.size() >= path.size())
            continue;
        // Drops the marker's slash: in "Drums.hsamples/Kick/1.wav" the marker starts at 5, the
        // container is the first 14 characters, and the entry starts at 15.
        containerPath = path.substr(0, at + marker.size() - 1);
        entryName = path.substr(at + marker.size());
        return true;
    }
    return false;
}
} // namespace halvek::sampler
