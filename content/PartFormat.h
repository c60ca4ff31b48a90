#pragma once

#include "sampler/SamplesFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Kit parts as the content store serves them, and the blocks a kit file
// assembled from parts adds to a sample store. All integers little-endian;
// a counted text is a u16 byte count and that many UTF-8 bytes. Stateless.
namespace halvek::drums::content
{
// The trailer closing every part: u64 index offset, u64 index length, magic.
inline constexpr std::size_t partTrailerSize = 24;
inline constexpr std::string_view partMagic = "HKITPART";
inline constexpr std::uint64_t maxPartIndexLength = 64ull * 1024 * 1024;
// The largest part the store may offer or a kit file may record, in bytes.
inline constexpr std::int64_t maxPartBytes = 256ll * 1024 * 1024;

// A named block of a part (kit description, skin, pictures ...); the offset
// is relative to the part's payload, or absolute in a kit file's name table.
struct NamedBlock
{
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct PartIndex
{
    std::vector<sampler::SamplesFile::Entry> entries; // data offsets relative to the payload
    std::vector<NamedBlock> blocks;
};

// One part recorded in a kit file's parts table.
struct StoredPart
{
    std::string id;           // the part's SHA-256, 64 lower-case hexadecimal digits
    std::uint64_t offset = 0; // where the part's bytes begin in the kit file
    std::uint64_t length = 0;
    bool inKit = false; // belongs to the kit version the last finishing write completed

    bool operator==(const StoredPart&) const = default;
};

// The part's index, or nothing with the reason in error: "not a part",
// "damaged part", "damaged index" or "damaged index entry <name>".
std::optional<PartIndex> parsePart(std::string_view bytes, std::string& error);

// Throws std::runtime_error "damaged index", "damaged part" or
// "damaged index entry <name>"; everything it returns lies in the payload.
PartIndex parsePartIndex(std::string_view block, std::uint64_t payloadLength);

// Throws std::runtime_error "damaged index" or "damaged parts table"; a record
// above maxPartBytes or reaching past 2^64 is a damaged parts table.
std::vector<StoredPart> parsePartsTable(std::string_view block);

std::string writePartsTable(const std::vector<StoredPart>& parts);
std::string writeNameTable(const std::vector<NamedBlock>& blocks);
} // namespace halvek::drums::content
