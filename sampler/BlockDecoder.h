#pragma once

#include "sampler/SamplesFile.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace halvek::sampler
{
struct SampleData;

// One decoding context for the blocks of sample store entries. A block is
// decoded in isolation: packed blocks are single FLAC frames, fed to one
// reused decoder behind a minimal stream header. Owned by one thread at a
// time; every thread has two of its own (forLoading, forWholeSamples).
class BlockDecoder
{
public:
    BlockDecoder();
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    // Decodes block `blockIndex` of the entry to float, channel by channel,
    // into outputs[c] (entry.channels pointers, each with room for the block's
    // frames; a null pointer skips that channel). False when the block cannot
    // be read or does not decode; the context stays ready for the next block.
    bool decodeBlock(const SamplesFile& store, const SamplesFile::Entry& entry, int blockIndex, float* const* outputs);

    // This thread's contexts: one for the sample loaders, one for whole-sample
    // decoding. Created on first use, destroyed when the thread ends.
    static BlockDecoder& forLoading();
    static BlockDecoder& forWholeSamples();

    // A loader's context for as long as it lives: a spare one of the process, else a new one (std::bad_alloc when
    // there is no memory for it), given back when it goes. Unlike a context of the thread it registers nothing for
    // the thread's end, which a load thread short of memory cannot do: the C library ends the process then.
    class Lease
    {
    public:
        Lease();
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        BlockDecoder& operator*() const noexcept { return *decoder; }

    private:
        std::unique_ptr<BlockDecoder> decoder;
    };

private:
    bool decodeRaw(const SamplesFile::Entry& entry, int frames, float* const* outputs);
    bool decodeFlac(const SamplesFile::Entry& entry, int frames, float* const* outputs);

    friend struct FlacCallbacks;
    struct Flac; // the libFLAC stream decoder, created at the first packed block

    std::vector<std::uint8_t> block;
    std::vector<std::uint8_t> stream;
    std::unique_ptr<Flac> flac;
    std::size_t readPosition = 0;
    float* const* outputChannels = nullptr;
    int expectedFrames = 0;
    int framesWritten = 0;
    int expectedChannels = 0;
    int expectedBits = 0;
    bool failed = false;
};

// The whole sample (up to maxFrames; a negative maximum gives none) at full
// precision, one vector per stored channel: from the head in memory when it
// holds every frame asked for, else decoded again from the store entry (the
// frames of a head kept on the file's own grid taken from memory) or read
// again from the WAV file. Throws std::runtime_error ("<name>: cannot decode",
// or the WAV reader's text).
std::vector<std::vector<float>> decodeToFloat(const SampleData& sample, std::int32_t maxFrames);
// The same into `out`, whose vectors keep their memory from one sample to the next.
void decodeToFloat(const SampleData& sample, std::int32_t maxFrames, std::vector<std::vector<float>>& out);
} // namespace halvek::sampler
