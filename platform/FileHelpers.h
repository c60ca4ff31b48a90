#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one road from the program's own readers and writers to the file system.
// Paths are UTF-8 byte strings everywhere and are checked as UTF-16 only here,
// so a path behaves the same in every subsystem. Stateless; any thread.
namespace halvek::detail
{
struct FileStamp
{
    std::uint64_t size = 0;
    std::int64_t modified = 0; // seconds since 1970-01-01 UTC

    bool operator==(const FileStamp&) const = default;
};

struct FileCloser
{
    void operator()(std::FILE* f) const
    {
        if (f != nullptr)
            std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file (never a FIFO, device or folder) with an fopen mode.
std::FILE* openFile(const std::string& path, const char* mode);

std::u16string widePath(const std::string& path);

// Malformed input becomes U+FFFD, one per offending byte; overlong forms are
// refused too, so no sequence can smuggle in a "/" or a "." in disguise.
std::u16string utf8ToWide(std::string_view utf8);
std::string wideToUtf8(std::u16string_view wide);

// Empty when the file cannot be queried.
std::optional<FileStamp> fileStamp(const std::string& path);

// Exactly count bytes at the absolute offset; empty when they are not all
// there. The count is checked against the file's size before any allocation.
std::optional<std::string> readBytesAt(std::FILE* stream, std::uint64_t offset, std::uint64_t count);

bool removeFile(const std::string& path);

// Moves source over target in one atomic rename; target is never removed first.
bool replaceFile(const std::string& sourcePath, const std::string& targetPath);

// Writes through a temporary file in the target's folder that then replaces it.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

// Lower-case hexadecimal, high nibble first.
std::string toHex(const std::array<std::uint8_t, 16>& bytes);

// One folder level, without dot-names, each list sorted byte-wise. Both lists
// stay untouched when the folder cannot be read.
void listFolder(const std::string& folder, std::vector<std::string>& folders, std::vector<std::string>& files);

inline constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t fnvPrime = 0x100000001b3ull;

// 64-bit FNV-1a: each byte is xored in, then the hash multiplied by the prime.
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t basis = fnvOffsetBasis)
{
    std::uint64_t h = basis;
    for (char c : bytes)
    {
        h ^= static_cast<std::uint8_t>(c);
        h *= fnvPrime;
    }
    return h;
}
} // namespace halvek::detail

namespace halvek::sampler
{
// Throws std::runtime_error with the text path + ": " + message.
[[noreturn]] void throwFileError(const std::string& path, const std::string& message);
} // namespace halvek::sampler
