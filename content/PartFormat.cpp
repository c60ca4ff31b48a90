/*
 * Reads and writes the binary tables of parts and kit files. A whole part is checked from its end:
 * the trailer locates the index, whose records are then read front to back by a reader that throws
 * at the end of its block. Whole-part parsing turns exceptions into an error text, while the block
 * parsers let them through to the caller.
 */
#include "content/PartFormat.h"

#include "sampler/LittleEndian.h"

#include <stdexcept>

namespace halvek::drums::content
{
namespace le = sampler::le;

namespace
{
[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

// Reads fields of a block; a read past its end throws "damaged index".
class BlockReader
{
public:
    explicit BlockReader(std::string_view b) : block(b) {}

    const char* take(std::size_t n)
    {
        if (block.size() - position < n)
            fail("damaged index");
        const char* p = block.data() + position;
        position += n;
        return p;
    }
    template <typename T> T get() { return le::read<T>(take(sizeof(T))); }
    std::string text()
    {
        const auto length = get<std::uint16_t>();
        return std::string(take(length), length);
    }
    bool atEnd() const { return position >= block.size(); }
    std::size_t offset() const { return position; }
    void moveTo(std::size_t p) { position = p; }

private:
    std::string_view block;
    std::size_t position = 0;
};

bool insidePayload(std::uint64_t payload, std::uint64_t offset, std::uint64_t length)
{
    // The first test keeps the subtraction from wrapping. For a payload of 100, offset 90 passes
    // with length 10 and fails with 11; offset 100 passes only with length 0.
    return offset <= payload && payload - offset >= length;
}

void appendText(std::string& out, const std::string& text)
{
    le::append(out, static_cast<std::uint16_t>(text.size()));
    out += text;
}
} // namespace

std::optional<PartIndex> parsePart(std::string_view bytes, std::string& error)
{
    const auto size = static_cast<std::uint64_t>(bytes.size());
    if (size < partTrailerSize || bytes.substr(bytes.size() - partMagic.size()) != partMagic)
    {
        error = "not a part";
        return std::nullopt;
    }
    const auto* trailer = bytes.data() + bytes.size() - partTrailerSize;
    const auto indexOffset = le::read<std::uint64_t>(trailer);
    const auto indexLength = le::read<std::uint64_t>(trailer + 8);
    const auto limit = size - partTrailerSize;
    // The index must fill the space between payload and trailer exactly. In a part of 1000 bytes
    // the limit is 976, so an index at 900 must be 76 long. Testing the offset first keeps the
    // subtraction from wrapping.
    if (indexOffset > limit || limit - indexOffset != indexLength || indexLength > maxPartIndexLength)
    {
        error = "damaged part";
        return std::nullopt;
    }
    try
    {
        // The payload starts at byte 0 and ends where the index begins, so the index offset is
        // also the payload length.
        return parsePartIndex(
            bytes.substr(static_cast<std::size_t>(indexOffset), static_cast<std::size_t>(indexLength)), indexOffset);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return std::nullopt;
    }
}

PartIndex parsePartIndex(std::string_view block, std::uint64_t payloadLength)
{
    if (block.size() < 4)
        fail("damaged index");
    BlockReader in(block);
    const auto count = in.get<std::uint32_t>();
    // Each record takes at least its kind byte, so a larger count cannot be true and is refused
    // before the loop.
    if (count > block.size())
        fail("damaged part");

    PartIndex index;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        if (in.atEnd())
            fail("damaged index");
        const auto kind = in.get<std::uint8_t>();
        if (kind == 1)
        {
            NamedBlock named;
            named.name = in.text();
            named.offset = in.get<std::uint64_t>();
            named.length = in.get<std::uint64_t>();
            if (! insidePayload(payloadLength, named.offset, named.length))
                fail("damaged part");
            index.blocks.push_back(std::move(named));
        }
        else if (kind == 0)
        {
            // The entry parser has its own cursor over the same block; it starts at the reader's
            // offset, and the reader then jumps to where it stopped.
            sampler::SamplesFile::Cursor cursor{reinterpret_cast<const std::uint8_t*>(block.data()), block.size(),
                                                in.offset()};
            auto entry = sampler::SamplesFile::readEntry(cursor);
            in.moveTo(cursor.position);
            if (! insidePayload(payloadLength, entry.dataOffset, entry.dataSize))
                fail("damaged part");
            index.entries.push_back(std::move(entry));
        }
        else
        {
            fail("damaged part");
        }
    }
    return index;
}

std::vector<StoredPart> parsePartsTable(std::string_view block)
{
    if (block.size() < 4)
        fail("damaged index");
    BlockReader in(block);
    const auto count = in.get<std::uint32_t>();
    if (count > block.size())
        fail("damaged parts table");
    std::vector<StoredPart> parts;
    // Every record takes at least 19 bytes: no allocation beyond what was read.
    parts.reserve(std::min<std::size_t>(count, block.size() / 19));
    for (std::uint32_t i = 0; i < count; ++i)
    {
        StoredPart p;
        p.id = in.text();
        p.offset = in.get<std::uint64_t>();
        p.length = in.get<std::uint64_t>();
        p.inKit = in.get<std::uint8_t>() != 0;
        // Keeps offset + length within 64 bits. Whether the part lies inside the file is not
        // tested here, as the file size is unknown.
        if (p.length > static_cast<std::uint64_t>(maxPartBytes) || p.offset > UINT64_MAX - p.length)
            fail("damaged parts table");
        parts.push_back(std::move(p));
    }
    return parts;
}

// Field order and widths must stay those parsePartsTable reads: counted id, two u64 and one byte,
// so a 64-digit id makes a record of 83 bytes.
std::string writePartsTable(const std::vector<StoredPart>& parts)
{
    std::string out;
    le::append(out, static_cast<std::uint32_t>(parts.size()));
    for (const auto& p : parts)
    {
        appendText(out, p.id);
        le::append(out, p.offset);
        le::append(out, p.length);
        le::append(out, static_cast<std::uint8_t>(p.inKit ? 1 : 0));
    }
    return out;
}

std::string writeNameTable(const std::vector<NamedBlock>& blocks)
{
    std::string out;
    le::append(out, static_cast<std::uint32_t>(blocks.size()));
    for (const auto& b : blocks)
    {
        // Offsets are written as given, so the caller must have made them absolute; unlike in a
        // part's index, no kind byte comes first.
        appendText(out, b.name);
        le::append(out, b.offset);
        le::append(out, b.length);
    }
    return out;
}
} // namespace halvek::drums::content
