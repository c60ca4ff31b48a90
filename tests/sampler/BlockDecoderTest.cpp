/*
 * Builds small sample stores in a temporary directory, decodes them and compares the result with
 * the tones they were made from. Specs are encoded into a store image, which a test may damage
 * before OpenStore writes it to disk; edits made afterwards would have no effect. Blocks decoded
 * straight from the store then serve as the reference for whole-sample decoding, pooled heads and
 * tail trimming. The StoredAudio tests stand apart and check the in-memory formats on literal
 * values.
 */
#include "sampler/BlockDecoder.h"

#include "sampler/SampleData.h"
#include "sampler/SamplePool.h"
#include "sampler/StoredAudio.h"
#include "support/RealtimeGuard.h"
#include "support/TempDir.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace halvek;
using halvek::sampler::BlockDecoder;
using halvek::sampler::SamplesFile;

namespace
{
// Writes an image to disk and holds the store opened from it. The store is declared after the
// directory, so this reference to it is released before the directory's destructor runs.
struct OpenStore
{
    test::TempDir dir;
    std::shared_ptr<const SamplesFile> store;

    explicit OpenStore(const fixtures::StoreImage& image)
    {
        const auto path = dir.file("Test.hsamples");
        if (! fixtures::writeFile(path, fixtures::buildStore(image).bytes))
            throw std::runtime_error("cannot write " + path);
        store = SamplesFile::open(path);
    }
};

// Keeps the order of the specs, so image.entries[i] belongs to specs[i]; the tests that damage an
// entry rely on this, and look it up by name once the store is open.
fixtures::StoreImage storeOf(std::vector<fixtures::EntrySpec> specs)
{
    fixtures::StoreImage image;
    for (const auto& s : specs)
        image.entries.push_back(fixtures::encodeEntry(s));
    return image;
}

// Describes an integer entry holding a test tone; codec 1 is FLAC and codec 0 raw. The frame count
// follows from the length of the sample vectors, so a test can lengthen an entry by resizing them.
fixtures::EntrySpec spec(const char* name, int codec, int channels, int bits, int frames, int blockFrames)
{
    fixtures::EntrySpec s;
    s.name = name;
    s.codec = codec;
    s.bitsPerSample = bits;
    s.blockFrames = blockFrames;
    s.samples = fixtures::testTone(channels, frames, bits, 0.95);
    return s;
}

// Decodes every block of the entry into one vector per channel.
std::optional<std::vector<std::vector<float>>> decodeAll(const SamplesFile& store, const SamplesFile::Entry& e,
                                                         BlockDecoder& decoder)
{
    std::vector<std::vector<float>> out(static_cast<std::size_t>(e.channels),
                                        std::vector<float>(static_cast<std::size_t>(e.frames)));
    for (int b = 0; b < e.blockCount(); ++b)
    {
        // Block b lands at frame b * blockFrames of each channel. With 1000 frames in blocks of
        // 256 the fourth block starts at 768 and has room for 232 frames, so the decoder must not
        // write a full block there.
        std::vector<float*> ptrs;
        for (auto& ch : out)
            ptrs.push_back(ch.data() + static_cast<std::ptrdiff_t>(b) * e.blockFrames);
        if (! decoder.decodeBlock(store, e, b, ptrs.data()))
            return std::nullopt;
    }
    return out;
}

// Overwrites bytes inside one block only, keeping its first four.
void garble(fixtures::StoreEntryImage& e, std::size_t block)
{
    const std::size_t start = e.blockOffsets[block];
    const std::size_t end = block + 1 < e.blockOffsets.size() ? e.blockOffsets[block + 1] : e.data.size();
    // XOR with a nonzero constant changes each byte it touches, so the damage cannot leave them as
    // they were.
    for (std::size_t i = start + 4; i < end; ++i)
        e.data[i] = static_cast<char>(e.data[i] ^ 0x5A);
}

// Builds a sample by hand whose head is all zeros, unlike the tone in the store, so the values
// tell whether frames came from memory or were decoded. The name must exist in the store, since
// the entry is dereferenced at once.
std::shared_ptr<sampler::SampleData> packedSample(const std::shared_ptr<const SamplesFile>& store,
                                                  const std::string& name, int headFrames)
{
    auto s = std::make_shared<sampler::SampleData>();
    s->store = store;
    s->entry = store->find(name);
    s->name = name;
    s->frames = s->entry->frames;
    s->channelCount = s->entry->channels;
    std::vector<float> head(static_cast<std::size_t>(headFrames), 0.0f);
    for (int c = 0; c < s->channelCount; ++c)
        s->channels.emplace_back(head.data(), headFrames, sampler::StoredAudio::float32);
    return s;
}
} // namespace

TEST(BlockDecoder, PackedAndRawBlocksDecodeToTheEncodedSamples)
{
    struct Case
    {
        int codec, channels, bits, frames, blockFrames;
    };
    // Six of the seven cases end in a partial block: 777 frames in blocks of 128 leave 9, and 257
    // in blocks of 64 leave a single frame. 300 frames in blocks of 100 divide evenly.
    const Case cases[] = {
        {1, 2, 16, 1000, 256}, {1, 1, 24, 777, 128}, {1, 2, 32, 600, 512}, {1, 1, 16, 9000, 8192},
        {0, 2, 16, 300, 100},  {0, 1, 24, 257, 64},  {0, 2, 32, 129, 64},
    };
    for (const auto& c : cases)
    {
        const auto s = spec("e", c.codec, c.channels, c.bits, c.frames, c.blockFrames);
        OpenStore open(storeOf({s}));
        const auto& entry = open.store->entries()[0];
        BlockDecoder decoder;
        const auto decoded = decodeAll(*open.store, entry, decoder);
        ASSERT_TRUE(decoded) << "codec " << c.codec << " bits " << c.bits;
        // Full scale is 2^(bits-1) at every width: a 32-bit sample is not 256 times too loud.
        // Within one LSB of the source width, or of float precision at 32 bits.
        const double lsb = std::ldexp(1.0, -(c.bits - 1));
        double peak = 0;
        for (std::size_t ch = 0; ch < s.samples.size(); ++ch)
            for (std::size_t i = 0; i < s.samples[ch].size(); ++i)
            {
                const double expected = s.samples[ch][i] * lsb;
                // At 16 bits one LSB is 2^-15 and is the larger term. At 32 bits it is 2^-31,
                // finer than a float can hold for louder samples, so the relative term takes over
                // once the expected value passes 2^-7.
                const double tolerance = std::max(lsb, std::fabs(expected) * std::ldexp(1.0, -24));
                ASSERT_NEAR((*decoded)[ch][i], expected, tolerance) << "codec " << c.codec << " bits " << c.bits;
                // blockPeaks[0] covers the first block alone but across its channels, so the
                // expected peak is gathered over that range and no further.
                if (static_cast<int>(i) < c.blockFrames)
                    peak = std::max(peak, std::fabs(expected));
            }
        // Peaks in the index are on the decoded scale too.
        EXPECT_NEAR(entry.blockPeaks[0], peak, 1e-6);
    }
}

TEST(BlockDecoder, FloatBlocksAndSkippedChannels)
{
    fixtures::EntrySpec s;
    s.name = "float";
    s.isFloat = true;
    s.bitsPerSample = 32;
    s.blockFrames = 3;
    s.floats = {{0.5f, -0.25f, 1.5f, 0.125f}, {1, 2, 3, 4}};
    OpenStore open(storeOf({s}));
    const auto& entry = open.store->entries()[0];
    BlockDecoder decoder;
    float right[3] = {-9, -9, -9};
    // A null output asks the decoder to skip that channel and still place the other one correctly.
    float* outputs[2] = {nullptr, right};
    ASSERT_TRUE(decoder.decodeBlock(*open.store, entry, 0, outputs));
    EXPECT_EQ(right[2], 3.0f);
    ASSERT_TRUE(decoder.decodeBlock(*open.store, entry, 1, outputs));
    EXPECT_EQ(right[0], 4.0f);
    EXPECT_EQ(right[1], 2.0f); // only the last block's one frame was written
}

TEST(BlockDecoder, DamagedBlocksFailAndTheContextRecovers)
{
    // (A raw block whose size is off does not get this far: the store refuses its entry when it opens.)
    auto image = storeOf({spec("flac", 1, 2, 24, 256, 64), spec("raw", 0, 1, 16, 200, 64),
                          spec("short", 1, 1, 16, 256, 64), spec("garbled", 1, 1, 16, 256, 64)});
    // The store says 250 frames, so the last block must hold 58, but its frame holds 64.
    image.entries[2].frames = 250;
    // Bytes inside a FLAC frame overwritten.
    garble(image.entries[3], 1);
    // A packed entry claiming float samples.
    auto floatFlac = image.entries[0];
    // The FLAC bytes stay intact and only the description changes, so a refusal must come from
    // what the entry claims. The separate name lets find tell it from the entry it was copied
    // from.
    floatFlac.name = "float flac";
    floatFlac.bitsPerSample = 32;
    floatFlac.isFloat = 1;
    image.entries.push_back(floatFlac);
    OpenStore open(image);
    const auto& store = *open.store;

    std::vector<float> a(64), b(64);
    float* outputs[2] = {a.data(), b.data()};
    BlockDecoder decoder;
    const auto* raw = store.find("raw");
    // 200 frames in blocks of 64 make four blocks, the last one with 8 frames, so index 3 is valid
    // and 4 is past the end.
    EXPECT_TRUE(decoder.decodeBlock(store, *raw, 3, outputs));
    EXPECT_FALSE(decoder.decodeBlock(store, *raw, 4, outputs));

    const auto* shortEntry = store.find("short");
    EXPECT_TRUE(decoder.decodeBlock(store, *shortEntry, 2, outputs));
    EXPECT_FALSE(decoder.decodeBlock(store, *shortEntry, 3, outputs));

    const auto* garbled = store.find("garbled");
    EXPECT_FALSE(decoder.decodeBlock(store, *garbled, 1, outputs));
    // The same context decodes the next good block.
    EXPECT_TRUE(decoder.decodeBlock(store, *garbled, 2, outputs));
    EXPECT_TRUE(decoder.decodeBlock(store, *store.find("flac"), 3, outputs));

    EXPECT_FALSE(decoder.decodeBlock(store, *store.find("float flac"), 0, outputs));
    EXPECT_FALSE(decoder.decodeBlock(store, *store.find("flac"), 4, outputs));
    EXPECT_FALSE(decoder.decodeBlock(store, *store.find("flac"), -1, outputs));
}

TEST(DecodeToFloat, GrowsOnlyAsTheBlocksDecode)
{
    // An entry of 4 KiB claiming 16,776,960 frames in blocks that do not decode: the whole sample would be 64 MiB
    // per channel, and nothing of that is asked for before the first block fails.
    fixtures::StoreEntryImage e;
    e.name = "Kick/claims.wav";
    e.codec = 1;
    e.blockFrames = 65535;
    // 256 blocks of 65535 frames give the 16,776,960 frames, which still fit in an int, against 16
    // bytes of data per block.
    e.frames = 65535 * 256;
    e.data = std::string(16 * 256, '\x55');
    for (std::uint32_t b = 0; b < 256; ++b)
        e.blockOffsets.push_back(16 * b);
    e.blockPeaks.assign(256, 0.5f);
    fixtures::StoreImage image;
    image.entries.push_back(e);
    OpenStore open(image);
    const auto sample = packedSample(open.store, "Kick/claims.wav", 10);
    try
    {
        sampler::decodeToFloat(*sample, sample->frames);
        FAIL();
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Kick/claims.wav: cannot decode");
    }
}

TEST(DecodeToFloat, FromMemoryFromTheStoreOrFromTheWavFile)
{
    auto image = storeOf({spec("Kick/1.wav", 1, 2, 24, 1000, 256), spec("Snare/1.wav", 1, 1, 16, 600, 256)});
    // Snare has 600 frames, so block 2 covers frames 512 to 599. A request for 512 frames needs
    // blocks 0 and 1 alone and still succeeds, while 600 reaches the damage.
    garble(image.entries[1], 2);
    OpenStore open(image);

    // The head holds 100 frames: a longer request decodes from the store.
    const auto kick = packedSample(open.store, "Kick/1.wav", 100);
    BlockDecoder decoder;
    const auto reference = decodeAll(*open.store, *kick->entry, decoder);
    ASSERT_TRUE(reference);
    EXPECT_EQ(sampler::decodeToFloat(*kick, 5000), *reference);
    // 300 ends inside block 1, which covers frames 256 to 511, so the part of the block after the
    // request has to be dropped.
    auto firstPart = sampler::decodeToFloat(*kick, 300);
    ASSERT_EQ(firstPart.size(), 2u);
    EXPECT_EQ(firstPart[1], std::vector<float>(reference->at(1).begin(), reference->at(1).begin() + 300));
    // A request the head covers comes from memory (zeros in this head).
    EXPECT_EQ(sampler::decodeToFloat(*kick, 100)[0], std::vector<float>(100, 0.0f));
    // A negative count gives no frames but keeps the channel count: two empty vectors.
    EXPECT_EQ(sampler::decodeToFloat(*kick, -5), (std::vector<std::vector<float>>(2)));

    const auto snare = packedSample(open.store, "Snare/1.wav", 10);
    EXPECT_EQ(sampler::decodeToFloat(*snare, 512).at(0).size(), 512u);
    try
    {
        sampler::decodeToFloat(*snare, 600);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Snare/1.wav: cannot decode");
    }

    // A WAV sample is read again from its file.
    const auto wavPath = open.dir.file("hat.wav");
    const auto tone = fixtures::testTone(1, 50, 16);
    ASSERT_TRUE(fixtures::writeFile(wavPath, fixtures::makeWav(tone, 48000, 16)));
    // No store is set here, so decodeToFloat treats the name as the path of a WAV file.
    sampler::SampleData wav;
    wav.name = wavPath;
    wav.frames = 80; // more than the file holds: the rest stays zero
    std::vector<float> head(5, 0.0f);
    wav.channels.emplace_back(head.data(), 5, sampler::StoredAudio::packed24);
    const auto full = sampler::decodeToFloat(wav, 1000);
    ASSERT_EQ(full[0].size(), 80u);
    EXPECT_EQ(full[0][49], static_cast<float>(tone[0][49]) / 32768.0f);
    EXPECT_EQ(full[0][79], 0.0f);
    wav.name = open.dir.file("gone.wav");
    try
    {
        sampler::decodeToFloat(wav, 1000);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), wav.name + ": cannot open");
    }
}

// A longer request than the head gives the file's own values whatever the head holds: a head kept on the file's
// grid stands for its frames, a rounded one (24-bit samples in 16-bit heads) is never mixed in. A reused result
// takes the new sample's frames only.
TEST(DecodeToFloat, HeadsOnTheFileGridStandForTheirFramesRoundedOnesNever)
{
    struct Case
    {
        int bits, storedFormat, headFrames;
    };
    // Format 0 is float, 1 packed 24-bit and 2 16-bit; only 24-bit samples in 16-bit heads are
    // rounded. A head of 700 frames ends inside a block (2 * 256 + 188) and one of 512 on a
    // boundary, so the join with decoded blocks is tried in both positions.
    const Case cases[] = {{16, 1, 700}, {24, 1, 700}, {16, 2, 512}, {24, 2, 700}, {24, 0, 300}, {16, 1, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, format " + std::to_string(c.storedFormat) + ", head " +
                     std::to_string(c.headFrames));
        OpenStore open(
            storeOf({spec("Tom/1.wav", 1, 2, c.bits, 1500, 256), spec("Tom/2.wav", 1, 1, c.bits, 3000, 256)}));
        sampler::SamplePool pool({c.storedFormat, 0.0f, c.headFrames});
        const auto sample = pool.get(open.store->path() + "/Tom/1.wav");
        // A head is exact when its format has at least as many bits as the source, or is float.
        ASSERT_EQ(sample->channels[0].exact, c.storedFormat == 0 || c.bits <= (c.storedFormat == 1 ? 24 : 16));
        BlockDecoder decoder;
        const auto reference = decodeAll(*open.store, *sample->entry, decoder);
        ASSERT_TRUE(reference);
        EXPECT_EQ(sampler::decodeToFloat(*sample, 1500), *reference);

        auto reused = sampler::decodeToFloat(*pool.get(open.store->path() + "/Tom/2.wav"), 3000);
        // The buffer arrives with one channel of 3000 frames and has to leave with two of 1200, so
        // a channel must be added and the old tail removed.
        sampler::decodeToFloat(*sample, 1200, reused);
        ASSERT_EQ(reused.size(), 2u);
        for (std::size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ(reused[ch], std::vector<float>(reference->at(ch).begin(), reference->at(ch).begin() + 1200));
    }
}

TEST(StoredAudio, IntegerFormatsUseTheWholeRangeOfEachChannel)
{
    const float peak = 0.01f; // a quiet sample
    const std::vector<float> source = {peak, -peak, 0.0f, peak / 2, -peak / 3, 0.004f};
    for (int format : {1, 2})
    {
        sampler::StoredAudio stored(source.data(), static_cast<int>(source.size()), format);
        const int limit = format == 1 ? 8388607 : 32767;
        // The step is the channel's own peak divided by the largest code: 0.01 / 32767 is about
        // 3.05e-7, and 0.01 / 8388607 about 1.19e-9. A quiet sample thus keeps the full resolution
        // of the format.
        EXPECT_FLOAT_EQ(stored.scale, peak / static_cast<float>(limit));
        std::vector<float> back(source.size());
        stored.readFrames(0, static_cast<int>(source.size()), back.data());
        for (std::size_t i = 0; i < source.size(); ++i)
            EXPECT_NEAR(back[i], source[i], stored.scale * 0.5f + 1e-12f) << "format " << format;
        EXPECT_FLOAT_EQ(back[0], peak);
        EXPECT_FLOAT_EQ(back[1], -peak);
    }
    // The packed bytes of +peak and -peak are exactly +-8388607.
    sampler::StoredAudio packed(source.data(), 2, sampler::StoredAudio::packed24);
    // Little-endian two's complement: 8388607 is 0x7FFFFF and gives FF FF 7F, and -8388607 is
    // 0x800001 and gives 01 00 80.
    EXPECT_EQ(packed.packed, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80}));
    sampler::StoredAudio shorts(source.data(), 2, sampler::StoredAudio::int16);
    EXPECT_EQ(shorts.shorts, (std::vector<std::int16_t>{32767, -32767}));

    // Non-finite and vanishingly small samples store without undefined conversions.
    const std::vector<float> odd = {std::numeric_limits<float>::denorm_min(), std::nanf(""), 0.0f};
    for (int format : {1, 2})
    {
        // The peak here is the smallest denormal, and divided by 32767 it underflows to zero, so
        // the usual step cannot serve as a divisor. The scale has to stay finite and the NaN has
        // to read back as 0.
        sampler::StoredAudio stored(odd.data(), 3, format);
        EXPECT_TRUE(std::isfinite(stored.scale));
        std::vector<float> back(3, 1.0f);
        stored.readFrames(0, 3, back.data());
        EXPECT_EQ(back[1], 0.0f);
    }
    const std::vector<float> infinite = {std::numeric_limits<float>::infinity(), 0.5f};
    sampler::StoredAudio clipped(infinite.data(), 2, sampler::StoredAudio::int16);
    EXPECT_EQ(clipped.shorts[0], 32767);

    const std::vector<float> silence(4, 0.0f);
    for (int format : {0, 1, 2})
    {
        sampler::StoredAudio stored(silence.data(), 4, format);
        // A peak of zero would give a step of zero, so silence uses a scale of 1. The output below
        // starts at 1 to prove that the zeros were written.
        EXPECT_EQ(stored.scale, 1.0f);
        std::vector<float> back(4, 1.0f);
        stored.readFrames(0, 4, back.data());
        EXPECT_EQ(back, silence);
    }
}

TEST(StoredAudio, ExternalMemoryAndViewsReadWithoutAllocating)
{
    const std::vector<float> source = {0.5f, -0.25f, 0.125f, 1.0f};
    std::vector<std::uint8_t> memory(4 * 3);
    // With memory passed in, the samples are packed into the caller's 12 bytes, which must outlive
    // the object and its views.
    sampler::StoredAudio stored(source.data(), 4, sampler::StoredAudio::packed24, memory.data());
    EXPECT_TRUE(stored.packed.empty());
    EXPECT_EQ(stored.external, memory.data());
    const auto view = sampler::StoredAudio::viewOf(stored);

    float out[2] = {};
    {
        test::RealtimeGuard guard;
        // The view is made before the guard starts, so the counts cover the read alone.
        view.readFrames(1, 2, out);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    EXPECT_NEAR(out[0], -0.25f, 1e-6f);
    EXPECT_NEAR(out[1], 0.125f, 1e-6f);

    sampler::StoredAudio floats(source.data(), 4, sampler::StoredAudio::float32);
    float f[4];
    sampler::StoredAudio::viewOf(floats).readFrames(0, 4, f);
    EXPECT_EQ(std::vector<float>(f, f + 4), source);
}

TEST(PlayableFrames, TailTrimCutsSilenceAfterTheLastLoudFrame)
{
    // 2000 tone frames, then 1000 exact zeros; blocks of 256.
    auto tail = spec("tail", 1, 2, 24, 2000, 256);
    // The tone ends inside block 7, which spans frames 1792 to 2047; blocks 8 to 11 are pure
    // silence, so the cut lies several blocks before the end.
    for (auto& ch : tail.samples)
        ch.resize(3000, 0);
    auto silent = spec("silent", 0, 1, 16, 700, 256);
    for (auto& v : silent.samples[0])
        v = 0;
    auto broken = spec("broken", 1, 1, 16, 600, 256);
    auto image = storeOf({tail, silent, broken});
    // Block 2 is the last of this entry, so looking for its tail has to decode it.
    garble(image.entries[2], 2);
    OpenStore open(image);
    const auto& store = *open.store;
    BlockDecoder decoder;

    const sampler::SamplePool trimmed({1, 90.0f, 0});
    const int kept = trimmed.playableFrames(store, *store.find("tail"), decoder);
    // The exact cut depends on where the tone is last loud enough, so the test fixes a range.
    EXPECT_LE(kept, 2000);
    EXPECT_GT(kept, 1500);
    // Silence keeps one frame instead of none; an empty channel, tested below, gives 0.
    EXPECT_EQ(trimmed.playableFrames(store, *store.find("silent"), decoder), 1);
    EXPECT_EQ(sampler::SamplePool({1, 0.0f, 0}).playableFrames(store, *store.find("tail"), decoder), 3000);

    try
    {
        trimmed.playableFrames(store, *store.find("broken"), decoder);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), store.path() + "/broken: cannot decode");
    }

    // The same rule on samples in memory.
    const auto decoded = decodeAll(store, *store.find("tail"), decoder);
    ASSERT_TRUE(decoded);
    // The search over the store's blocks and the search over decoded vectors must agree to the
    // frame.
    EXPECT_EQ(sampler::SamplePool::playableFrames(*decoded, 90.0f), kept);
    EXPECT_EQ(sampler::SamplePool::playableFrames(*decoded, 0.0f), 3000);
    EXPECT_EQ(sampler::SamplePool::playableFrames({std::vector<float>(10, 0.0f)}, 90.0f), 1);
    EXPECT_EQ(sampler::SamplePool::playableFrames({std::vector<float>()}, 90.0f), 0);
}

TEST(BlockDecoderConcurrency, ThreadLocalContextsDecodeAtOnce)
{
    OpenStore open(storeOf({spec("a", 1, 2, 16, 4096, 256)}));
    const auto& entry = open.store->entries()[0];
    BlockDecoder reference;
    const auto expected = decodeAll(*open.store, entry, reference);
    ASSERT_TRUE(expected);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int round = 0; round < 5; ++round)
                {
                    // The call is made on the decoding thread itself, so four threads decode the
                    // same store at once without sharing the reference decoder.
                    const auto got = decodeAll(*open.store, entry, BlockDecoder::forLoading());
                    if (! got || *got != *expected)
                        ++bad;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}
