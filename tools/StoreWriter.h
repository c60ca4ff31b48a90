#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// ".hsamples" sample stores for tests and tools. Audio is encoded into raw PCM
// blocks or one FLAC frame per block (libFLAC's encoder); every field of the
// header and index is written as the image says, so tests can damage any of
// them. This writer shares no code with the program's reader on purpose.
namespace halvek::fixtures
{
// The audio of one entry before encoding.
struct EntrySpec
{
    std::string name;
    int codec = 0; // 0 raw PCM, 1 FLAC
    int bitsPerSample = 16;
    bool isFloat = false;
    double sampleRate = 48000;
    int blockFrames = 4096;
    // Integer samples at the entry's width (for integer entries) ...
    std::vector<std::vector<std::int32_t>> samples;
    // ... or float samples (for float entries); one vector per channel.
    std::vector<std::vector<float>> floats;
    std::uint64_t stampA = 0x1111, reserved = 0, stampB = 0x2222;
};

// One index entry exactly as it will be written, with its encoded data.
struct StoreEntryImage
{
    std::string name;
    std::optional<std::uint16_t> nameLength; // default: name.size()
    std::uint8_t codec = 0;
    std::uint8_t channels = 1;
    std::uint8_t bitsPerSample = 16;
    std::uint8_t isFloat = 0;
    double sampleRate = 48000;
    std::int32_t frames = 0;
    std::int32_t blockFrames = 4096;
    std::optional<std::uint32_t> blockCount; // default: blockOffsets.size()
    std::optional<std::uint64_t> dataOffset; // default: where its data lands
    std::vector<std::uint32_t> blockOffsets;
    std::optional<std::uint64_t> dataSize; // default: data.size()
    std::vector<float> blockPeaks;
    std::uint64_t stampA = 0, reserved = 0, stampB = 0;
    std::string data; // the entry's blocks back to back
};

struct StoreHeaderFields
{
    std::string magic = "HSMP";
    std::uint32_t version = 2;
    std::uint32_t flags = 0;
    std::array<std::uint8_t, 16> id{};
    std::uint64_t nameBlockOffset = 0;
    std::uint32_t nameBlockSize = 0;
    std::uint64_t indexOffset = 0;
    std::uint64_t indexSize = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t kitDirectoryOffset = 0;
    std::uint64_t kitDirectorySize = 0;
    std::uint64_t partsTableOffset = 0;
    std::uint64_t partsTableSize = 0;
    std::array<std::uint8_t, 24> reservedBytes{};
};

struct StoreImage
{
    StoreHeaderFields header;
    std::string nameBlock = "names";
    std::optional<std::uint32_t> entryCount; // default: entries.size()
    std::vector<StoreEntryImage> entries;
    std::string indexTail;    // bytes after the last entry, inside the index
    std::string afterData;    // bytes after the data section (kit members)
    std::string kitDirectory; // placed after afterData; sets the header's fields
    // Runs after the layout filled in the header, before it is written.
    std::function<void(StoreHeaderFields&)> adjustHeader;
};

struct BuiltStore
{
    std::string bytes;
    StoreHeaderFields header;                  // as written
    std::vector<std::uint64_t> entryPositions; // file offset of each index entry
    std::uint64_t afterDataOffset = 0;         // file offset of afterData
};

// One index entry's bytes, with its data offset unless the image sets one.
std::string entryBytes(const StoreEntryImage& entry, std::uint64_t dataOffset);

// Layout: header, name block, index, data, afterData, kit directory.
BuiltStore buildStore(const StoreImage& image);

// Encodes the entry's audio into blocks and fills every field consistently.
// Throws std::runtime_error when the encoder refuses the input.
StoreEntryImage encodeEntry(const EntrySpec& spec);

// The FLAC frames of the audio, one per block of blockFrames, without the
// stream header: exactly what a packed entry's blocks hold.
std::vector<std::string> encodeFlacFrames(const std::vector<std::vector<std::int32_t>>& samples, int bitsPerSample,
                                          std::uint32_t sampleRate, int blockFrames);

// A packed mono 16-bit entry of that many blocks of 65535 frames of one value, every block the same FLAC frame of a
// few bytes: as many frames per byte as the format holds. Throws std::runtime_error when the encoder refuses.
StoreEntryImage constantEntry(const std::string& name, std::uint32_t blocks, std::int32_t value);

// Little-endian patch of the bytes at an offset, e.g. to damage a field.
template <typename T> void patch(std::string& bytes, std::uint64_t offset, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[static_cast<std::size_t>(offset) + i] =
            static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
}

// Offsets of the fields inside one written index entry whose name has the
// given length (relative to the entry's position).
struct EntryFieldOffsets
{
    std::uint64_t codec, channels, bits, isFloat, sampleRate, frames, blockFrames, blockCount, dataOffset, blockOffsets;
};
EntryFieldOffsets entryFieldOffsets(std::size_t nameLength);

bool writeFile(const std::string& path, const std::string& bytes);
} // namespace halvek::fixtures
