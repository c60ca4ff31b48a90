/*
 * Parses, checks and writes the binary layout of a sample store, and reads its blocks from disk.
 * Opening takes the header first, bounds its sections by the file size, then runs one cursor
 * through the index, entry by entry, filling a list and a name lookup. Positions are nested: a
 * block's start is relative to its entry, the entry's to the data section, and that section's to
 * the file. Block reads add the three together and rely on the checks made while opening.
 */
#include "sampler/SamplesFile.h"

#include "platform/Files.h"
#include "sampler/LittleEndian.h"

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unistd.h>

namespace halvek::sampler
{
namespace
{
// The smallest index entry: an empty name and no blocks.
constexpr std::size_t minimumEntrySize = 2 + 4 + 8 + 4 + 4 + 4 + 8 + 8 + 8 + 8 + 8;

// True when [offset, offset + size) lies inside a file of fileSize bytes,
// checked so that no sum can overflow.
bool inside(std::uint64_t fileSize, std::uint64_t offset, std::uint64_t size)
{
    // With 100 bytes and offset 90, 10 are left, so size 10 passes and 11 fails. The first
    // comparison keeps the subtraction from wrapping; size 0 at offset 100 passes.
    return fileSize >= offset && fileSize - offset >= size;
}

// Works on the caller's cursor by reference, so that one readEntry call starts where the last one
// ended. A read past the end throws before the position moves.
class EntryParser
{
public:
    explicit EntryParser(SamplesFile::Cursor& c) : cursor(c) {}

    // The pointer leads into the cursor's own bytes and lives no longer than they do, which is why
    // readEntry copies what it takes.
    const std::uint8_t* take(std::size_t n)
    {
        if (cursor.size < cursor.position || cursor.size - cursor.position < n)
            throw std::runtime_error("damaged index");
        const auto* p = cursor.bytes + cursor.position;
        cursor.position += n;
        return p;
    }

    template <typename T> T get() { return le::read<T>(take(sizeof(T))); }

private:
    SamplesFile::Cursor& cursor;
};
} // namespace

// 10000 frames in blocks of 4096 give 4096, 4096 and 10000 - 8192 = 1808. The result holds only
// while the block count matches the frames, which readEntry enforces.
int SamplesFile::Entry::framesInBlock(int blockIndex) const
{
    if (blockIndex < 0 || blockIndex >= blockCount())
        return 0;
    const std::int64_t left = static_cast<std::int64_t>(frames) - static_cast<std::int64_t>(blockIndex) * blockFrames;
    return static_cast<int>(std::min<std::int64_t>(left, blockFrames));
}

std::uint64_t SamplesFile::Entry::blockStart(int blockIndex) const
{
    if (blockIndex < 0 || blockIndex >= blockCount())
        return 0;
    return blockOffsets[static_cast<std::size_t>(blockIndex)];
}

// Only starts are stored, so a block ends where the next begins, and the last ends at dataSize.
// Starts 0, 500 and 900 with dataSize 1200 give lengths 500, 400 and 300. A descending pair gives
// 0 instead of wrapping.
std::uint64_t SamplesFile::Entry::blockLength(int blockIndex) const
{
    if (blockIndex < 0 || blockIndex >= blockCount())
        return 0;
    const auto i = static_cast<std::size_t>(blockIndex);
    const std::uint64_t end = i + 1 < blockOffsets.size() ? blockOffsets[i + 1] : dataSize;
    return end >= blockOffsets[i] ? end - blockOffsets[i] : 0;
}

// Reads fields at fixed offsets without judging them, since the file size is not known here;
// openAndValidate bounds the name, index and data sections afterwards.
std::optional<SamplesFile::Header> SamplesFile::readHeader(std::string_view bytes)
{
    if (bytes.size() < headerSize || std::memcmp(bytes.data(), "HSMP", 4) != 0)
        return std::nullopt;
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    Header h;
    h.version = le::read<std::uint32_t>(b + 4);
    if (h.version != 1 && h.version != 2)
        return std::nullopt;
    h.flags = le::read<std::uint32_t>(b + 8);
    std::memcpy(h.id.data(), b + 12, 16);
    h.nameBlockOffset = le::read<std::uint64_t>(b + 28);
    h.nameBlockSize = le::read<std::uint32_t>(b + 36);
    h.indexOffset = le::read<std::uint64_t>(b + 40);
    h.indexSize = le::read<std::uint64_t>(b + 48);
    h.dataOffset = le::read<std::uint64_t>(b + 56);
    h.dataSize = le::read<std::uint64_t>(b + 64);
    if (h.version >= 2)
    {
        h.kitDirectoryOffset = le::read<std::uint64_t>(b + 72);
        h.kitDirectorySize = le::read<std::uint64_t>(b + 80);
        h.partsTableOffset = le::read<std::uint64_t>(b + 88);
        h.partsTableSize = le::read<std::uint64_t>(b + 96);
    }
    return h;
}

// The order and width of the fields must stay in step with the offsets in readHeader: the id ends
// at byte 28, the name block fields at 40, and the last table size at 104.
std::string SamplesFile::writeHeader(const Header& h)
{
    std::string out = "HSMP";
    le::append(out, h.version);
    le::append(out, h.flags);
    out.append(reinterpret_cast<const char*>(h.id.data()), h.id.size());
    le::append(out, h.nameBlockOffset);
    le::append(out, h.nameBlockSize);
    le::append(out, h.indexOffset);
    le::append(out, h.indexSize);
    le::append(out, h.dataOffset);
    le::append(out, h.dataSize);
    le::append(out, h.kitDirectoryOffset);
    le::append(out, h.kitDirectorySize);
    le::append(out, h.partsTableOffset);
    le::append(out, h.partsTableSize);
    // Zeros fill the 24 bytes from 104 up to the fixed header size.
    out.resize(headerSize, '\0');
    return out;
}

// Takes the whole entry before judging its values, so the cursor already stands at the next entry
// and the error can name this one. Running out of bytes throws earlier, from take.
SamplesFile::Entry SamplesFile::readEntry(Cursor& cursor)
{
    EntryParser in(cursor);
    Entry e;
    const auto nameLength = in.get<std::uint16_t>();
    const auto* name = in.take(nameLength);
    e.name.assign(reinterpret_cast<const char*>(name), nameLength);
    e.codec = in.get<std::uint8_t>();
    e.channels = in.get<std::uint8_t>();
    e.bitsPerSample = in.get<std::uint8_t>();
    e.isFloat = in.get<std::uint8_t>() != 0;
    e.sampleRate = le::readDouble(in.take(8));
    e.frames = in.get<std::int32_t>();
    e.blockFrames = in.get<std::int32_t>();
    const auto blockCount = in.get<std::uint32_t>();
    // Bounds what the block lists may allocate by the index actually read.
    if (blockCount > cursor.size)
        throw std::runtime_error("damaged index");
    e.dataOffset = in.get<std::uint64_t>();
    // Taking the bytes before resizing proves that the index really holds the list, so a false
    // count fails before the vector grows. The peaks below follow the same order.
    const auto* offsets = in.take(std::size_t{blockCount} * 4);
    e.blockOffsets.resize(blockCount);
    for (std::uint32_t i = 0; i < blockCount; ++i)
        e.blockOffsets[i] = le::read<std::uint32_t>(offsets + 4 * i);
    e.dataSize = in.get<std::uint64_t>();
    const auto* peaks = in.take(std::size_t{blockCount} * 4);
    e.blockPeaks.resize(blockCount);
    for (std::uint32_t i = 0; i < blockCount; ++i)
        e.blockPeaks[i] = le::readFloat(peaks + 4 * i);
    e.stampA = in.get<std::uint64_t>();
    e.reserved = in.get<std::uint64_t>();
    e.stampB = in.get<std::uint64_t>();

    const auto damaged = [&] { throw std::runtime_error("damaged index entry " + e.name); };
    if (e.codec > 1)
        damaged();
    if (e.channels != 1 && e.channels != 2)
        damaged();
    if (e.bitsPerSample != 16 && e.bitsPerSample != 24 && e.bitsPerSample != 32)
        damaged();
    if (e.isFloat && e.bitsPerSample != 32)
        damaged();
    // 65535 is the largest block a FLAC frame can describe. The lower bound also keeps the
    // division by blockFrames below defined.
    if (e.blockFrames < 1 || e.blockFrames > 65535)
        damaged();
    if (e.frames < 0 || e.frames > maxEntryFrames)
        damaged();
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (! (e.sampleRate >= 1000.0 && e.sampleRate <= 768000.0))
        damaged();
    // Division rounded up: 10000 frames in blocks of 4096 give 14095 / 4096 = 3 blocks, and 0
    // frames give none.
    const std::int64_t expectedBlocks = (std::int64_t{e.frames} + e.blockFrames - 1) / e.blockFrames;
    if (expectedBlocks != std::int64_t{blockCount})
        damaged();
    // Every block must be able to hold its frames, so that a small entry cannot claim billions of frames in blocks
    // that hold nothing: a raw block holds exactly its frames' bytes, a packed one at least the smallest FLAC frame
    // of its frames.
    for (std::uint32_t i = 0; i < blockCount; ++i)
    {
        const std::uint64_t end = i + 1 < blockCount ? e.blockOffsets[i + 1] : e.dataSize;
        // Starts that never descend, with dataSize as the last end, keep each block inside the
        // entry's data and the subtraction below from wrapping.
        if (end < e.blockOffsets[i])
            damaged();
        const std::uint64_t length = end - e.blockOffsets[i];
        const std::uint64_t least = leastBlockBytes(e, (int)i);
        if (e.codec == 0 ? length != least : length < least)
            damaged();
    }
    return e;
}

// Needs channels, bits and block count already checked, as readEntry does before calling it. For
// 4096 stereo frames of 16 bits, raw takes 4096 * 2 * 2 = 16384 bytes, while packed needs at least
// 6 + 0 + 2 * (1 + 2) + 2 = 14.
std::uint64_t SamplesFile::leastBlockBytes(const Entry& e, int blockIndex)
{
    const auto frames = static_cast<std::uint64_t>(e.framesInBlock(blockIndex));
    const std::uint64_t sampleBytes = std::uint64_t(e.bitsPerSample / 8);
    if (frames == 0)
        return 0;
    if (e.codec == 0)
        return frames * std::uint64_t(e.channels) * sampleBytes;
    // A FLAC frame is at least its header (sync and coding 4 bytes, a frame number of 1 and a check byte), the
    // block size written out when it is none of the sizes the header codes (8 bits up to 256 frames, else 16), one
    // constant subframe per channel (a header byte and one sample) and the 2-byte check sum: the most frames per
    // byte the format can hold.
    const bool coded = frames == 192 || frames == 576 || frames == 1152 || frames == 2304 || frames == 4608 ||
                       (frames >= 256 && frames <= 32768 && (frames & (frames - 1)) == 0);
    // 4096 frames need no extra byte, 200 need one, and a last block of 1808 needs two.
    const std::uint64_t sizeBytes = coded ? 0 : frames <= 256 ? 1 : 2;
    return 6 + sizeBytes + std::uint64_t(e.channels) * (1 + sampleBytes) + 2;
}

std::string SamplesFile::writeEntry(const Entry& e)
{
    std::string out;
    le::append(out, static_cast<std::uint16_t>(e.name.size()));
    out += e.name;
    le::append(out, e.codec);
    le::append(out, static_cast<std::uint8_t>(e.channels));
    le::append(out, static_cast<std::uint8_t>(e.bitsPerSample));
    le::append(out, static_cast<std::uint8_t>(e.isFloat ? 1 : 0));
    le::appendDouble(out, e.sampleRate);
    le::append(out, e.frames);
    le::append(out, e.blockFrames);
    le::append(out, static_cast<std::uint32_t>(e.blockOffsets.size()));
    le::append(out, e.dataOffset);
    for (const auto o : e.blockOffsets)
        le::append(out, o);
    le::append(out, e.dataSize);
    // Runs over the offsets, not the peaks, because the reader expects both lists to have the one
    // stored count; missing peaks become 0.
    for (std::size_t i = 0; i < e.blockOffsets.size(); ++i)
        le::appendFloat(out, i < e.blockPeaks.size() ? e.blockPeaks[i] : 0.0f);
    le::append(out, e.stampA);
    le::append(out, e.reserved);
    le::append(out, e.stampB);
    return out;
}

std::shared_ptr<const SamplesFile> SamplesFile::open(const std::string& path)
{
    // The constructor is private, so make_shared cannot reach it. Owning the object from the start
    // also closes the descriptor when validation throws.
    std::shared_ptr<SamplesFile> store(new SamplesFile());
    store->filePath = path;
    // bad_alloc is itself a std::exception, so its handler must stay first or it would be reported
    // as a file error.
    try
    {
        store->openAndValidate();
    }
    catch (const std::bad_alloc&)
    {
        throw; // no fault of the file
    }
    catch (const std::exception& e)
    {
        throwFileError(path, e.what());
    }
    return store;
}

void SamplesFile::openAndValidate()
{
    const auto fail = [](const char* message) { throw std::runtime_error(message); };

    if (! detail::fileStamp(filePath))
        fail("cannot open");
    descriptor = platform::openReadOnly(detail::wideToUtf8(detail::widePath(filePath)));
    if (descriptor < 0)
        fail("cannot open");
    // The stamp of what was opened, not of whatever the path names later.
    const auto st = platform::status(descriptor);
    if (! st)
        fail("cannot open");
    fileStampAtOpen = {st->size, st->modified};
    const std::uint64_t size = st->size;

    std::string head(headerSize, '\0');
    // Testing size and magic here leaves an unknown version as the one reason for readHeader to
    // return nothing, which keeps the two messages apart.
    if (size < headerSize || ! readAt(0, head.data(), headerSize) || std::memcmp(head.data(), "HSMP", 4) != 0)
        fail("not a .hsamples file");
    const auto parsed = readHeader(head);
    if (! parsed)
        fail("unsupported .hsamples version");
    header = *parsed;

    // Must come before the buffers are sized from these fields, so that no allocation exceeds the
    // file.
    if (! inside(size, header.nameBlockOffset, header.nameBlockSize) ||
        ! inside(size, header.indexOffset, header.indexSize) || ! inside(size, header.dataOffset, header.dataSize))
        fail("truncated");

    names.resize(header.nameBlockSize);
    std::vector<std::uint8_t> index(static_cast<std::size_t>(header.indexSize));
    if (! readAt(header.nameBlockOffset, names.data(), names.size()) ||
        ! readAt(header.indexOffset, index.data(), index.size()))
        fail("cannot read");

    if (index.size() < 4)
        fail("damaged index");
    const auto count = le::read<std::uint32_t>(index.data());
    if (count > index.size())
        fail("damaged index");
    // An entry takes at least 66 bytes, so a 6600-byte index reserves room for at most 100,
    // whatever count it claims.
    entryList.reserve(std::min<std::size_t>(count, index.size() / minimumEntrySize));
    byName.reserve(std::min<std::size_t>(count, index.size() / minimumEntrySize));

    Cursor cursor{index.data(), index.size(), 4};
    // What the entries' blocks hold at the least, over all entries: entries that share their bytes could otherwise
    // claim as many frames each as the data section holds.
    std::uint64_t leastData = 0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        Entry e = readEntry(cursor);
        if (! inside(header.dataSize, e.dataOffset, e.dataSize))
            throw std::runtime_error("damaged index entry " + e.name);
        for (int b = 0; b < e.blockCount(); ++b)
            leastData += leastBlockBytes(e, b);
        // Two raw entries sharing the same 600 bytes need 1200 together and fail against a
        // 1000-byte section. Checking after each entry stops the sum long before it could
        // overflow.
        if (leastData > header.dataSize)
            throw std::runtime_error("the entries up to " + e.name + " claim more frames than the " +
                                     std::to_string(header.dataSize) + " bytes of sample data can hold");
        // The list's size is the slot this entry is about to get, and the name must be copied
        // before the move. A repeated name redirects the lookup, while the earlier entry stays in
        // the list.
        byName[e.name] = entryList.size();
        entryList.push_back(std::move(e));
    }
}

SamplesFile::~SamplesFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

// The pointer leads into the store's own list, so it is valid only while the caller keeps the
// store alive.
const SamplesFile::Entry* SamplesFile::find(std::string_view name) const
{
    const auto it = byName.find(std::string(name));
    return it == byName.end() ? nullptr : &entryList[it->second];
}

bool SamplesFile::readAt(std::uint64_t offset, void* destination, std::uint64_t count) const
{
    // An empty read succeeds without touching the file, which lets openAndValidate accept an empty
    // name block.
    if (count == 0)
        return descriptor >= 0 && offset <= static_cast<std::uint64_t>(INT64_MAX);
    return platform::readAt(descriptor, offset, destination, count);
}

// The entry must belong to this store, because its offsets are added to this store's data section.
// After a failed read the buffer may already be resized, so its contents must not be used.
bool SamplesFile::readBlock(const Entry& entry, int blockIndex, std::vector<std::uint8_t>& buffer) const
{
    if (blockIndex < 0 || blockIndex >= entry.blockCount())
        return false;
    const auto length = entry.blockLength(blockIndex);
    // Entries are checked to lie inside the data section, which lies inside
    // the file, so the length is bounded by the file's size.
    if (length > fileStampAtOpen.size)
        return false;
    buffer.resize(static_cast<std::size_t>(length));
    // A data section at 4096, an entry at 1000 and a block at 500 give file offset 5596.
    return readAt(header.dataOffset + entry.dataOffset + entry.blockStart(blockIndex), buffer.data(), length);
}
} // namespace halvek::sampler
