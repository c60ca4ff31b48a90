/*
 * Builds content store files in memory, byte by byte, for fixtures. Sample data becomes an entry
 * through encodeEntry, which cuts it into blocks and stores them as FLAC frames or interleaved
 * samples; buildStore then lays the entries out behind a header and an index. Offsets and sizes
 * are worked out from the real bytes, but an override set in an image wins, so a store can
 * disagree with itself on purpose. The order of the put calls is the file format: moving one, or
 * changing a field's type, shifts everything after it.
 */
#include "tools/StoreWriter.h"

#include "tools/WavWriter.h"

#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace halvek::fixtures
{
namespace
{
// Writes the lowest byte first whatever the machine's own order, and as many bytes as T has: a
// 32-bit 258 gives 02 01 00 00. Negative values come out in two's complement.
template <typename T> void put(std::string& out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
}

void putDouble(std::string& out, double d)
{
    // The bit pattern is copied, not converted, so put can write it in the same byte order as the
    // integers.
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    put(out, bits);
}

void putFloat(std::string& out, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put(out, bits);
}

} // namespace

// Writes one index record. dataOffset is where the entry's data starts within the data section and
// is used unless the entry has an override. entryFieldOffsets describes the same layout and must
// change along with this.
std::string entryBytes(const StoreEntryImage& e, std::uint64_t dataOffset)
{
    std::string out;
    put(out, e.nameLength.value_or(static_cast<std::uint16_t>(e.name.size())));
    out += e.name;
    put(out, e.codec);
    put(out, e.channels);
    put(out, e.bitsPerSample);
    put(out, e.isFloat);
    putDouble(out, e.sampleRate);
    put(out, e.frames);
    put(out, e.blockFrames);
    put(out, e.blockCount.value_or(static_cast<std::uint32_t>(e.blockOffsets.size())));
    put(out, e.dataOffset.value_or(dataOffset));
    // Offsets and peaks are written as many times as the lists are long, even when blockCount is
    // overridden to say otherwise.
    for (auto o : e.blockOffsets)
        put(out, o);
    put(out, e.dataSize.value_or(e.data.size()));
    for (auto p : e.blockPeaks)
        putFloat(out, p);
    put(out, e.stampA);
    put(out, e.reserved);
    put(out, e.stampB);
    return out;
}

namespace
{
std::string writeHeader(const StoreHeaderFields& h)
{
    std::string out = h.magic;
    // A shorter magic is filled with zeros and a longer one is cut, so the fields behind it keep
    // their places.
    out.resize(4, '\0');
    put(out, h.version);
    put(out, h.flags);
    out.append(reinterpret_cast<const char*>(h.id.data()), h.id.size());
    put(out, h.nameBlockOffset);
    put(out, h.nameBlockSize);
    put(out, h.indexOffset);
    put(out, h.indexSize);
    put(out, h.dataOffset);
    put(out, h.dataSize);
    put(out, h.kitDirectoryOffset);
    put(out, h.kitDirectorySize);
    put(out, h.partsTableOffset);
    put(out, h.partsTableSize);
    // buildStore puts the name block at 128, so everything written here has to add up to 128
    // bytes.
    out.append(reinterpret_cast<const char*>(h.reservedBytes.data()), h.reservedBytes.size());
    return out;
}

// Handed to the encoder as its client pointer; holds one string for each FLAC frame, in stream
// order.
struct FlacCollector
{
    std::vector<std::string> frames;
};

FLAC__StreamEncoderWriteStatus collectFrame(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                            uint32_t samples, uint32_t, void* client)
{
    // Metadata arrives with a sample count of 0; every frame in one call.
    if (samples > 0)
        static_cast<FlacCollector*>(client)->frames.emplace_back(reinterpret_cast<const char*>(buffer), bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}
} // namespace

// Positions, from the record's start, of the fields between the name and the block offsets, in the
// order entryBytes writes them. The 2 is the name's length field: with a 5-byte name the codec is
// at 7, the sample rate at 11 and the first block offset at 39.
EntryFieldOffsets entryFieldOffsets(std::size_t nameLength)
{
    const std::uint64_t n = 2 + nameLength;
    return {n, n + 1, n + 2, n + 3, n + 4, n + 12, n + 16, n + 20, n + 24, n + 32};
}

// Returns bare FLAC frames without the stream's header. Every channel must hold as many samples as
// the first, whose length is used for all. No samples give an empty list; an encoder failure
// throws.
std::vector<std::string> encodeFlacFrames(const std::vector<std::vector<std::int32_t>>& samples, int bitsPerSample,
                                          std::uint32_t sampleRate, int blockFrames)
{
    const auto channels = static_cast<unsigned>(samples.size());
    const std::size_t frames = samples.empty() ? 0 : samples[0].size();
    FlacCollector collector;
    if (frames == 0)
        return {};

    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    if (enc == nullptr)
        throw std::runtime_error("FLAC encoder unavailable");
    FLAC__stream_encoder_set_channels(enc, channels);
    FLAC__stream_encoder_set_bits_per_sample(enc, static_cast<unsigned>(bitsPerSample));
    FLAC__stream_encoder_set_sample_rate(enc, sampleRate);
    FLAC__stream_encoder_set_blocksize(enc, static_cast<unsigned>(blockFrames));
    // The streamable subset limits the block size to less than the 65535 frames constantEntry asks
    // for.
    FLAC__stream_encoder_set_streamable_subset(enc, false);
    FLAC__stream_encoder_set_compression_level(enc, 5);
    if (FLAC__stream_encoder_init_stream(enc, collectFrame, nullptr, nullptr, nullptr, &collector) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    {
        // The encoder is a plain C handle, so it has to be deleted by hand before each throw.
        FLAC__stream_encoder_delete(enc);
        throw std::runtime_error("FLAC encoder refused the format");
    }
    std::vector<const FLAC__int32*> pointers;
    for (const auto& ch : samples)
        pointers.push_back(ch.data());
    const bool ok = FLAC__stream_encoder_process(enc, pointers.data(), static_cast<unsigned>(frames)) != 0;
    // Finishing flushes the last, shorter block to collectFrame; without it the tail of the
    // samples would be missing.
    const bool finished = FLAC__stream_encoder_finish(enc) != 0;
    FLAC__stream_encoder_delete(enc);
    if (! ok || ! finished)
        throw std::runtime_error("FLAC encoding failed");
    return collector.frames;
}

StoreEntryImage encodeEntry(const EntrySpec& spec)
{
    StoreEntryImage e;
    e.name = spec.name;
    e.codec = static_cast<std::uint8_t>(spec.codec);
    e.bitsPerSample = static_cast<std::uint8_t>(spec.bitsPerSample);
    e.isFloat = spec.isFloat ? 1 : 0;
    e.sampleRate = spec.sampleRate;
    e.blockFrames = spec.blockFrames;
    e.stampA = spec.stampA;
    e.reserved = spec.reserved;
    e.stampB = spec.stampB;

    const std::size_t channels = spec.isFloat ? spec.floats.size() : spec.samples.size();
    const std::size_t frames = channels == 0 ? 0 : (spec.isFloat ? spec.floats[0].size() : spec.samples[0].size());
    e.channels = static_cast<std::uint8_t>(channels);
    e.frames = static_cast<std::int32_t>(frames);
    const std::size_t bf = static_cast<std::size_t>(spec.blockFrames);
    // Rounded up, so a remainder gets its own block: 10 frames in blocks of 4 make 3 blocks, of 4,
    // 4 and 2 frames. blockFrames must be above 0.
    const std::size_t blocks = (frames + bf - 1) / bf;
    // For 16 bits this is 32768, so a sample of -32768 has a peak of exactly 1.0 and 16384 one of
    // 0.5.
    const double fullScale = std::ldexp(1.0, spec.bitsPerSample - 1);

    std::vector<std::string> flacFrames;
    if (spec.codec == 1)
    {
        if (spec.isFloat)
            throw std::runtime_error("FLAC cannot carry float samples");
        flacFrames = encodeFlacFrames(spec.samples, spec.bitsPerSample, static_cast<std::uint32_t>(spec.sampleRate),
                                      spec.blockFrames);
        // The loop below takes flacFrames[b] as block b, which holds only if the encoder made one
        // frame for each block.
        if (flacFrames.size() != blocks)
            throw std::runtime_error("FLAC encoder gave an unexpected frame count");
    }

    for (std::size_t b = 0; b < blocks; ++b)
    {
        const std::size_t first = b * bf;
        const std::size_t count = std::min(bf, frames - first);
        // One peak covers all channels of the block. Float samples count as they are, so their
        // peak may exceed 1.
        float peak = 0;
        std::vector<std::vector<std::int32_t>> ints(spec.isFloat ? 0 : channels);
        std::vector<std::vector<float>> floats(spec.isFloat ? channels : 0);
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = first; i < first + count; ++i)
            {
                if (spec.isFloat)
                {
                    floats[c].push_back(spec.floats[c][i]);
                    peak = std::max(peak, std::fabs(spec.floats[c][i]));
                }
                else
                {
                    ints[c].push_back(spec.samples[c][i]);
                    peak = std::max(peak, static_cast<float>(std::fabs(spec.samples[c][i] / fullScale)));
                }
            }
        // Taken before the block is appended, so it is the block's first byte counted from the
        // start of this entry's data; the first is 0.
        e.blockOffsets.push_back(static_cast<std::uint32_t>(e.data.size()));
        e.blockPeaks.push_back(peak);
        if (spec.codec == 1)
            e.data += flacFrames[b];
        else if (spec.isFloat)
            e.data += interleaveFloats(floats);
        else
            e.data += interleaveInts(ints, spec.bitsPerSample);
    }
    return e;
}

// The file is header, name block, index, data, afterData and kit directory, without gaps. With a
// 10-byte name block the index starts at 138; if it is 60 bytes long, the data starts at 198.
BuiltStore buildStore(const StoreImage& image)
{
    BuiltStore built;
    StoreHeaderFields h = image.header;

    std::string index;
    put(index, image.entryCount.value_or(static_cast<std::uint32_t>(image.entries.size())));
    std::string data;
    const std::uint64_t indexOffset = 128 + image.nameBlock.size();
    for (const auto& e : image.entries)
    {
        built.entryPositions.push_back(indexOffset + index.size());
        // data.size() before the append is this entry's offset within the data section, not within
        // the file.
        index += entryBytes(e, data.size());
        data += e.data;
    }
    index += image.indexTail;

    h.nameBlockOffset = 128;
    h.nameBlockSize = static_cast<std::uint32_t>(image.nameBlock.size());
    h.indexOffset = indexOffset;
    h.indexSize = index.size();
    h.dataOffset = indexOffset + index.size();
    h.dataSize = data.size();
    built.afterDataOffset = h.dataOffset + h.dataSize;
    // Without a kit directory its two header fields keep what the image's header holds, as the
    // parts table's fields do in every case.
    if (! image.kitDirectory.empty())
    {
        h.kitDirectoryOffset = built.afterDataOffset + image.afterData.size();
        h.kitDirectorySize = image.kitDirectory.size();
    }
    // Runs after all computed fields, so its changes stay. They alter only what the header claims,
    // not where the bytes lie.
    if (image.adjustHeader)
        image.adjustHeader(h);

    built.bytes = writeHeader(h) + image.nameBlock + index + data + image.afterData + image.kitDirectory;
    built.header = h;
    return built;
}

// Replaces an existing file. If the path cannot be opened, the write does nothing and the result
// is false.
bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
// Makes a very long entry cheaply: one block is encoded once and its bytes are repeated, so each
// copy carries the same FLAC frame number. Fields not set here keep the defaults of
// StoreEntryImage, which have to match 16-bit mono at 48000 Hz.
StoreEntryImage constantEntry(const std::string& name, std::uint32_t blocks, std::int32_t value)
{
    constexpr std::int32_t blockFrames = 65535;
    const auto frames = encodeFlacFrames({std::vector<std::int32_t>(blockFrames, value)}, 16, 48000, blockFrames);
    if (frames.size() != 1)
        throw std::runtime_error("FLAC encoder gave an unexpected frame count");
    StoreEntryImage e;
    e.name = name;
    e.codec = 1;
    e.blockFrames = blockFrames;
    // Multiplied in 64 bits; the 32-bit frame count has room for up to 32768 blocks, which is
    // 2147450880 frames.
    e.frames = static_cast<std::int32_t>(std::int64_t{blockFrames} * blocks);
    for (std::uint32_t b = 0; b < blocks; ++b)
    {
        e.blockOffsets.push_back(static_cast<std::uint32_t>(e.data.size()));
        e.data += frames[0];
    }
    e.blockPeaks.assign(blocks, static_cast<float>(std::abs(value)) / 32768.0f);
    return e;
}
} // namespace halvek::fixtures
