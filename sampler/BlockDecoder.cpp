#include "sampler/BlockDecoder.h"

#include "platform/ProcessServices.h"
#include "platform/WideLoops.h"

#include "sampler/SampleConversion.h"
#include "sampler/SampleData.h"
#include "sampler/Spares.h"
#include "sampler/WavReader.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace halvek::sampler
{
namespace
{
constexpr std::size_t flacPrefixSize = 42;

// "fLaC" and a stream information block that tells the decoder the entry's
// rate, channels and width, so that a lone frame decodes without the stream
// it was cut from.
void writeFlacPrefix(std::uint8_t* p, const SamplesFile::Entry& entry)
{
    std::memset(p, 0, flacPrefixSize);
    std::memcpy(p, "fLaC", 4);
    p[4] = 0x80; // last metadata block, type 0
    p[7] = 34;
    p[8] = 0;
    p[9] = 16; // minimum block size
    p[10] = 0x10;
    p[11] = 0x00; // maximum block size 4096
    const auto rate = static_cast<std::uint64_t>(entry.sampleRate) & 0xFFFFF;
    const std::uint64_t packed =
        (rate << 44) | (std::uint64_t(entry.channels - 1) << 41) | (std::uint64_t(entry.bitsPerSample - 1) << 36);
    for (int i = 0; i < 8; ++i)
        p[18 + i] = static_cast<std::uint8_t>(packed >> (56 - 8 * i));
}
} // namespace

struct BlockDecoder::Flac
{
    FLAC__StreamDecoder* decoder = nullptr;
    ~Flac()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete(decoder);
    }
};

namespace
{
// Decoded integers as float, times the power of two `scale`: the integer rounded to single precision (exact up to
// 24 bits) and then scaled exactly, which is the float of the integer's exact scaled value at every width.
HALVEK_WIDE_LOOPS void toFloat(const FLAC__int32* in, int count, float scale, float* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<float>(in[i]) * scale;
}
} // namespace

struct FlacCallbacks
{
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* client)
    {
        auto& d = *static_cast<BlockDecoder*>(client);
        const std::size_t left = d.stream.size() - d.readPosition;
        if (left == 0)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        const std::size_t n = std::min(left, *bytes);
        std::memcpy(buffer, d.stream.data() + d.readPosition, n);
        d.readPosition += n;
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client)
    {
        auto& d = *static_cast<BlockDecoder*>(client);
        if (d.framesWritten != 0 || static_cast<int>(frame->header.blocksize) != d.expectedFrames ||
            static_cast<int>(frame->header.channels) != d.expectedChannels ||
            static_cast<int>(frame->header.bits_per_sample) != d.expectedBits)
        {
            d.failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Full scale is 2^(bits - 1) at every width.
        const float scale = std::ldexp(1.0f, -(d.expectedBits - 1));
        for (int c = 0; c < d.expectedChannels; ++c)
            if (float* out = d.outputChannels[c]; out != nullptr)
                toFloat(buffer[c], d.expectedFrames, scale, out);
        d.framesWritten = d.expectedFrames;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
    {
        static_cast<BlockDecoder*>(client)->failed = true;
    }
};

BlockDecoder::BlockDecoder() = default;

BlockDecoder::~BlockDecoder() = default;

namespace
{
Spares<BlockDecoder>& spareDecoders()
{
    // Kept by the process's services: the load threads of an instance that a host leaves alive at exit go on
    // reading while the statics are destroyed. Room for as many as a kit load runs loaders.
    static Spares<BlockDecoder>& spares = detail::ProcessServices::process().adopt(
        detail::ProcessServices::sharedRecordsRank, std::make_unique<Spares<BlockDecoder>>(16));
    return spares;
}
} // namespace

BlockDecoder::Lease::Lease() : decoder(spareDecoders().take()) {}

BlockDecoder::Lease::~Lease()
{
    spareDecoders().giveBack(std::move(decoder));
}

BlockDecoder& BlockDecoder::forLoading()
{
    thread_local BlockDecoder context;
    return context;
}

BlockDecoder& BlockDecoder::forWholeSamples()
{
    thread_local BlockDecoder context;
    return context;
}

bool BlockDecoder::decodeBlock(const SamplesFile& store, const SamplesFile::Entry& entry, int blockIndex,
                               float* const* outputs)
{
    if (! store.readBlock(entry, blockIndex, block))
        return false;
    const int frames = entry.framesInBlock(blockIndex);
    switch (entry.codec)
    {
    case 0:
        return decodeRaw(entry, frames, outputs);
    case 1:
        return decodeFlac(entry, frames, outputs);
    default:
        return false;
    }
}

bool BlockDecoder::decodeRaw(const SamplesFile::Entry& entry, int frames, float* const* outputs)
{
    const std::size_t bytesPerSample = static_cast<std::size_t>(entry.bitsPerSample / 8);
    const std::size_t channels = static_cast<std::size_t>(entry.channels);
    const std::size_t frameBytes = bytesPerSample * channels;
    if (block.size() != static_cast<std::size_t>(frames) * frameBytes)
        return false;
    for (std::size_t c = 0; c < channels; ++c)
    {
        float* out = outputs[c];
        if (out == nullptr)
            continue;
        interleavedToFloat(block.data() + c * bytesPerSample, frameBytes, entry.bitsPerSample, entry.isFloat,
                           static_cast<std::size_t>(frames), out);
    }
    return true;
}

bool BlockDecoder::decodeFlac(const SamplesFile::Entry& entry, int frames, float* const* outputs)
{
    // FLAC carries integers only; a float entry cannot be packed.
    if (entry.isFloat)
        return false;
    // The library's own allocations that fail are memory running out, not a damaged block: they fail as any
    // allocation does, and the next block starts from a decoder made anew.
    if (flac == nullptr)
    {
        auto fresh = std::make_unique<Flac>();
        fresh->decoder = FLAC__stream_decoder_new();
        if (fresh->decoder == nullptr)
            throw std::bad_alloc();
        const auto init =
            FLAC__stream_decoder_init_stream(fresh->decoder, FlacCallbacks::read, nullptr, nullptr, nullptr, nullptr,
                                             FlacCallbacks::write, nullptr, FlacCallbacks::error, this);
        if (init == FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR)
            throw std::bad_alloc();
        if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        flac = std::move(fresh);
    }
    else if (! FLAC__stream_decoder_reset(flac->decoder))
    {
        // Without a seek callback, a reset fails only for want of memory.
        flac.reset();
        throw std::bad_alloc();
    }
    FLAC__StreamDecoder* decoder = flac->decoder;

    stream.resize(flacPrefixSize + block.size());
    writeFlacPrefix(stream.data(), entry);
    if (! block.empty())
        std::memcpy(stream.data() + flacPrefixSize, block.data(), block.size());
    readPosition = 0;
    framesWritten = 0;
    outputChannels = outputs;
    expectedFrames = frames;
    expectedChannels = entry.channels;
    expectedBits = entry.bitsPerSample;
    failed = false;

    const bool metadata = FLAC__stream_decoder_process_until_end_of_metadata(decoder) != 0;
    const bool frame = metadata && FLAC__stream_decoder_process_single(decoder) != 0;
    outputChannels = nullptr;
    if (FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR)
    {
        flac.reset();
        throw std::bad_alloc();
    }
    return metadata && frame && ! failed && framesWritten == expectedFrames;
}

std::vector<std::vector<float>> decodeToFloat(const SampleData& sample, std::int32_t maxFrames)
{
    std::vector<std::vector<float>> out;
    decodeToFloat(sample, maxFrames, out);
    return out;
}

void decodeToFloat(const SampleData& sample, std::int32_t maxFrames, std::vector<std::vector<float>>& out)
{
    const std::int32_t n = std::max(0, std::min(sample.frames, maxFrames));
    const auto count = static_cast<std::size_t>(n);
    out.resize(sample.channels.size());
    for (auto& channel : out)
        channel.clear();
    if (out.empty())
        return;

    if (sample.channels[0].frames >= n)
    {
        for (std::size_t c = 0; c < out.size(); ++c)
        {
            out[c].resize(count);
            sample.channels[c].readFrames(0, n, out[c].data());
        }
        return;
    }

    if (sample.store != nullptr && sample.entry != nullptr)
    {
        // The result grows block by block as the blocks decode: a damaged entry's frame count is never allocated
        // before its blocks have shown that they hold those frames. A head kept on the file's own grid reads back
        // as the file's values, so its frames are taken from memory and only the blocks after it are decoded.
        const auto& entry = *sample.entry;
        const auto channels = static_cast<std::size_t>(entry.channels);
        const auto blockFrames = static_cast<std::size_t>(entry.blockFrames);
        const bool headIsFile = out.size() == channels && std::all_of(sample.channels.begin(), sample.channels.end(),
                                                                      [](const StoredAudio& c) { return c.exact; });
        const std::size_t kept = headIsFile ? std::min(count, static_cast<std::size_t>(sample.channels[0].frames)) : 0;
        for (std::size_t c = 0; c < out.size(); ++c)
        {
            out[c].resize(kept);
            sample.channels[c].readFrames(0, static_cast<std::int32_t>(kept), out[c].data());
        }
        std::vector<std::vector<float>> scratch(channels, std::vector<float>(blockFrames));
        std::vector<float*> pointers(channels);
        for (std::size_t c = 0; c < channels; ++c)
            pointers[c] = scratch[c].data();
        // Leased, not the thread's own: see BlockDecoder::Lease.
        const BlockDecoder::Lease lease;
        auto& decoder = *lease;
        for (auto b = static_cast<int>(blockFrames > 0 ? kept / blockFrames : 0);
             static_cast<std::size_t>(b) * blockFrames < count; ++b)
        {
            if (! decoder.decodeBlock(*sample.store, entry, b, pointers.data()))
                throw std::runtime_error(sample.name + ": cannot decode");
            const std::size_t first = static_cast<std::size_t>(b) * blockFrames;
            const std::size_t from = std::max(first, kept) - first;
            const std::size_t take = std::min(count - first, blockFrames);
            for (std::size_t c = 0; c < out.size(); ++c)
            {
                if (c < channels)
                    out[c].insert(out[c].end(), scratch[c].begin() + static_cast<std::ptrdiff_t>(from),
                                  scratch[c].begin() + static_cast<std::ptrdiff_t>(take));
                else
                    out[c].resize(first + take, 0.0f);
            }
        }
        return;
    }

    std::string error;
    const auto wav = readWav(sample.name, &error);
    if (! wav)
        throw std::runtime_error(error);
    for (std::size_t c = 0; c < out.size(); ++c)
    {
        out[c].resize(count, 0.0f);
        if (c < wav->samples.size())
            std::copy_n(wav->samples[c].begin(), std::min(wav->samples[c].size(), count), out[c].begin());
    }
}
} // namespace halvek::sampler
