/*
 * Builds part files in memory: a payload of data, an index that says where each piece lies, then
 * the index's offset and length and the magic. buildPart grows payload and index together, so the
 * payload's size at each step is the offset of what is added next. simplePart feeds it one encoded
 * entry and one text block.
 */
#include "tools/PartWriter.h"

#include "tools/WavWriter.h"

#include <juce_cryptography/juce_cryptography.h>

namespace halvek::fixtures
{
namespace
{
template <typename T> void put(std::string& out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
}
} // namespace

std::string sha256Hex(const std::string& bytes)
{
    return juce::SHA256(bytes.data(), bytes.size()).toHexString().toStdString();
}

BuiltPart buildPart(const PartImage& image)
{
    BuiltPart built;
    std::string payload = image.leading;
    std::string index;
    put(index, image.recordCount.value_or(static_cast<std::uint32_t>(image.entries.size() + image.blocks.size())));
    for (const auto& e : image.entries)
    {
        built.entryOffsets.push_back(payload.size());
        // Each record opens with a kind byte, 0 for an entry and 1 for a block.
        index += '\0';
        index += entryBytes(e, payload.size());
        payload += e.data;
    }
    for (const auto& b : image.blocks)
    {
        built.blockOffsets.push_back(payload.size());
        index += '\1';
        put(index, static_cast<std::uint16_t>(b.name.size()));
        index += b.name;
        // Offsets count from the start of the payload, leading bytes included, which is also the
        // start of the file.
        put(index, b.offset.value_or(payload.size()));
        put(index, b.length.value_or(b.bytes.size()));
        payload += b.bytes;
    }
    index += image.indexTail;

    built.payloadLength = payload.size();
    built.bytes = payload + index;
    put(built.bytes, image.indexOffset.value_or(payload.size()));
    put(built.bytes, image.indexLength.value_or(index.size()));
    built.bytes += image.magic;
    // Hashed last, so the id covers overridden fields and the magic too.
    built.id = sha256Hex(built.bytes);
    return built;
}

BuiltPart simplePart(const std::string& name, int frames, int seed)
{
    EntrySpec spec;
    spec.name = name + ".wav";
    spec.blockFrames = 64;
    // Seed 1 passes 0.51 and 1, seed 8 passes 0.58 and 1, so seeds 7 apart still ask for different
    // tones.
    spec.samples = testTone(1, frames, 16, 0.5 + 0.01 * seed, seed % 7);
    PartImage image;
    image.leading = "part " + name;
    image.entries.push_back(encodeEntry(spec));
    image.blocks.push_back({name + ".txt", "block of " + name + " #" + std::to_string(seed), {}, {}});
    return buildPart(image);
}
} // namespace halvek::fixtures
