#pragma once

#include "tools/StoreWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// ".hkit" kit files in both forms: a sample store whose header names a member
// directory, or any bytes followed by members, a directory and the trailer
// "HKITFILE". Every directory field can be overridden to damage it.
namespace halvek::fixtures
{
struct KitMember
{
    std::string name;
    std::string bytes;
    std::optional<std::uint16_t> nameLength{}; // default: name.size()
    std::optional<std::uint64_t> offset{};     // default: where the bytes land
    std::optional<std::uint64_t> size{};       // default: bytes.size()
};

struct KitDirectoryImage
{
    std::vector<KitMember> members;
    std::optional<std::uint32_t> count; // default: members.size()
    std::string tail;                   // bytes after the last record
};

struct TrailerKitImage
{
    std::string prefix; // e.g. a whole sample store
    KitDirectoryImage directory;
    std::optional<std::uint64_t> directoryOffset, directorySize;
    std::string magic = "HKITFILE";
};

// prefix, member bytes in order, directory, 24-byte trailer.
std::string buildTrailerKit(const TrailerKitImage& image);

struct StoreKitImage
{
    StoreImage store; // its afterData and kitDirectory are set by the builder
    KitDirectoryImage directory;
    // Also end the file with a valid trailer naming this other directory.
    std::optional<KitDirectoryImage> trailerDirectory;
};

// A sample store (version 2 unless the image says otherwise) with the member
// bytes after its data section and the directory after them.
std::string buildStoreKit(const StoreKitImage& image);

// The directory bytes, with member offsets counted from firstMemberOffset
// unless a member gives its own.
std::string buildDirectory(const KitDirectoryImage& directory, std::uint64_t firstMemberOffset);
} // namespace halvek::fixtures
