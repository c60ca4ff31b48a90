#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace juce
{
class MemoryBlock;
class String;
} // namespace juce

// ".hkit" kit files: one file holding a kit's description, samples and further
// named members. These calls read a member inside a kit file and a plain file
// on disk the same way. No shared state: each call opens and closes its own
// handle, so any thread may call them.
namespace halvek::sampler
{
struct KitFile
{
    struct Member
    {
        std::string name;         // relative path with "/" separators
        std::uint64_t offset = 0; // absolute in the file
        std::uint64_t size = 0;
    };

    static constexpr std::uint64_t maxDirectorySize = 64ull * 1024 * 1024;
    static constexpr std::size_t trailerSize = 24;

    // The member directory; empty when the file is no kit file. Throws
    // std::runtime_error "damaged kit file" when it is one but the directory
    // cannot be used. A member whose name is not strict UTF-8 is left out and
    // told once to the skipped-name listeners, as a member of where.
    static std::optional<std::vector<Member>> readDirectory(std::FILE* stream, std::string_view where = {});

    // Exact name first; then, only when nothing matched, names equal with the
    // ASCII letters folded to lower case. The first match in directory order.
    static const Member* findMember(const std::vector<Member>& directory, std::string_view name);
};

bool isKitFile(const std::string& path);

// Errors: "cannot open", "not in the kit file", "damaged kit file", and "larger than <maxBytes> bytes" for a
// member over the limit, which is then not read.
std::optional<std::string> readKitMember(const std::string& kitFilePath, std::string_view memberName,
                                         std::string* error = nullptr,
                                         std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max());

// The one reading call for kit descriptions and other members: a kit file
// gives its "kit" member, a plain file its bytes, a path into a kit file that
// member. Error "cannot open" when none of these reads.
std::optional<std::string> readFile(const std::string& path, std::string* error = nullptr);

// A regular file, or a member inside a kit file, of at most maxBytes; a larger one is refused by its stated size
// before anything is read ("larger than <maxBytes> bytes"). Unlike readFile, a kit file's path is not taken for its
// "kit" member. Errors as readFile and readKitMember.
std::optional<std::string> readFileUpTo(const std::string& path, std::uint64_t maxBytes, std::string* error = nullptr);

// readFile without an error text; an empty block on any failure.
juce::MemoryBlock readFileBlock(const juce::String& path);

// readFile as strict UTF-8 text; empty text on any failure.
juce::String readFileText(const juce::String& path);

// The directory, or an empty list when the file is no kit file, cannot be
// opened or its directory is damaged.
std::vector<KitFile::Member> readKitFileIndex(const std::string& path);

// ".../Rock.hkit/grooves/a.mid" gives the kit file (the longest prefix that is
// one) and the member name with "\" turned into "/".
bool splitKitPath(const std::string& path, std::string& kitFilePath, std::string& memberName);

// ".../Drums.hsamples/Kick/1.wav" (or ".hkit/") gives the container and the
// entry name inside it, unchanged.
bool splitContainerPath(const std::string& path, std::string& containerPath, std::string& entryName);
} // namespace halvek::sampler
