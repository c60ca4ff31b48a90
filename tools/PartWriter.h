#pragma once

#include "tools/StoreWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Kit parts as the content store serves them, for tests and tools: a payload
// of sample data and named blocks, the part's index and the "HKITPART"
// trailer. Every field can be set to a wrong value on purpose.
namespace halvek::fixtures
{
struct NamedBlockImage
{
    std::string name;
    std::string bytes;
    std::optional<std::uint64_t> offset; // default: where its bytes land
    std::optional<std::uint64_t> length; // default: bytes.size()
};

struct PartImage
{
    std::string leading; // payload bytes before the entries' data
    std::vector<StoreEntryImage> entries;
    std::vector<NamedBlockImage> blocks; // their bytes follow the entries' data
    std::optional<std::uint32_t> recordCount;
    std::string indexTail;
    // Trailer overrides.
    std::optional<std::uint64_t> indexOffset;
    std::optional<std::uint64_t> indexLength;
    std::string magic = "HKITPART";
};

struct BuiltPart
{
    std::string bytes;
    std::string id; // SHA-256 of the bytes, lower-case hexadecimal
    std::uint64_t payloadLength = 0;
    std::vector<std::uint64_t> entryOffsets; // data offset of each entry in the payload
    std::vector<std::uint64_t> blockOffsets; // offset of each named block in the payload
};

BuiltPart buildPart(const PartImage& image);

std::string sha256Hex(const std::string& bytes);

// A small valid part: one 16-bit mono entry "<name>.wav" of the given frames
// (a tone that differs with seed) and one named block "<name>.txt".
BuiltPart simplePart(const std::string& name, int frames, int seed);
} // namespace halvek::fixtures
