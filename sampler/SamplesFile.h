#pragma once

#include "platform/FileHelpers.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvek::sampler
{
// An open ".hsamples" sample store: the checked header and the whole index in
// memory, and positioned reads of entry blocks. Immutable after open; shared
// read-only by any number of threads, which may read blocks at the same time.
class SamplesFile
{
public:
    static constexpr std::size_t headerSize = 128;
    // The longest entry a store may hold, raw or packed: 2^24 frames, over five minutes at 48 kHz and 87 seconds
    // at 192 kHz, longer than any drum sample rings. A FLAC frame of one constant value holds 65535 frames in a
    // dozen bytes, so without it a store of well under a megabyte may claim billions of frames for one entry,
    // which the sample pool's preparation and analysis decode whole.
    static constexpr std::int32_t maxEntryFrames = 1 << 24;

    struct Header
    {
        std::uint32_t version = 0;
        std::uint32_t flags = 0;
        std::array<std::uint8_t, 16> id{};
        std::uint64_t nameBlockOffset = 0;
        std::uint32_t nameBlockSize = 0;
        std::uint64_t indexOffset = 0;
        std::uint64_t indexSize = 0;
        std::uint64_t dataOffset = 0;
        std::uint64_t dataSize = 0;
        // Kit files only; 0 in version 1 headers.
        std::uint64_t kitDirectoryOffset = 0;
        std::uint64_t kitDirectorySize = 0;
        std::uint64_t partsTableOffset = 0;
        std::uint64_t partsTableSize = 0;
    };

    struct Entry
    {
        std::string name;       // path of the sample inside the store, case-sensitive
        std::uint8_t codec = 0; // 0 raw PCM blocks, 1 one FLAC frame per block
        std::int32_t channels = 0;
        std::int32_t bitsPerSample = 0;
        bool isFloat = false;
        double sampleRate = 0;
        std::int32_t frames = 0;
        std::int32_t blockFrames = 4096;
        std::uint64_t dataOffset = 0;            // relative to the data section
        std::vector<std::uint32_t> blockOffsets; // relative to the entry's data
        std::uint64_t dataSize = 0;
        std::vector<float> blockPeaks; // per block, 1.0 is full scale
        std::uint64_t stampA = 0;
        std::uint64_t reserved = 0;
        std::uint64_t stampB = 0;

        int blockCount() const { return static_cast<int>(blockOffsets.size()); }
        // Frames held by the block: blockFrames, or the remainder for the last.
        int framesInBlock(int blockIndex) const;
        // Byte range of the block relative to the entry's data; 0 length when
        // the index is out of range.
        std::uint64_t blockStart(int blockIndex) const;
        std::uint64_t blockLength(int blockIndex) const;
    };

    // A read position inside an index held in memory.
    struct Cursor
    {
        const std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
        std::size_t position = 0;
    };

    // Opens and validates; throws std::runtime_error "<path>: <message>".
    static std::shared_ptr<const SamplesFile> open(const std::string& path);

    // Empty when fewer than 128 bytes, another magic, or a version not 1 or 2.
    static std::optional<Header> readHeader(std::string_view bytes);
    // The 128 header bytes; the version-2 fields are written for every version.
    static std::string writeHeader(const Header& header);

    // Parses one index entry and advances the cursor. Throws std::runtime_error
    // "damaged index" or "damaged index entry <name>" (without the path), the latter also for an entry longer than
    // maxEntryFrames.
    static Entry readEntry(Cursor& cursor);
    // The entry's bytes in the layout readEntry parses.
    static std::string writeEntry(const Entry& entry);
    // The fewest bytes that can hold the frames of the entry's block: exactly its samples' bytes when raw, the
    // smallest FLAC frame of that many frames when packed (0 for a block the entry does not have).
    static std::uint64_t leastBlockBytes(const Entry& entry, int blockIndex);

    ~SamplesFile();
    SamplesFile(const SamplesFile&) = delete;
    SamplesFile& operator=(const SamplesFile&) = delete;

    // Exact, case-sensitive; the later of two entries with one name wins.
    const Entry* find(std::string_view name) const;

    // Reads count bytes at an absolute file offset; false unless all arrive.
    bool readAt(std::uint64_t offset, void* destination, std::uint64_t count) const;
    // Resizes the buffer to the block's length and fills it.
    bool readBlock(const Entry& entry, int blockIndex, std::vector<std::uint8_t>& buffer) const;

    const std::string& path() const { return filePath; }
    const std::array<std::uint8_t, 16>& id() const { return header.id; }
    std::string idHex() const { return detail::toHex(header.id); }
    const detail::FileStamp& stamp() const { return fileStampAtOpen; }
    const std::vector<Entry>& entries() const { return entryList; }
    const std::string& nameBlock() const { return names; }
    std::uint32_t version() const { return header.version; }
    std::uint32_t flags() const { return header.flags; }
    std::uint64_t dataOffset() const { return header.dataOffset; }
    const Header& fileHeader() const { return header; }

private:
    SamplesFile() = default;
    void openAndValidate();

    std::string filePath;
    Header header;
    std::string names;
    detail::FileStamp fileStampAtOpen;
    int descriptor = -1;
    std::vector<Entry> entryList;
    std::unordered_map<std::string, std::size_t> byName;
};
} // namespace halvek::sampler
