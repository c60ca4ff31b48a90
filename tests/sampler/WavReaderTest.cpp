/*
 * Builds small WAV files in memory, writes them to a temporary directory and checks what
 * sampler::readWav and sampler::wavHeaderInfo make of them. A test starts from a WavImage, a list
 * of chunks it can edit, then buildWav turns that into bytes and writeFile puts them on disk.
 * Sample values are compared for exact equality, so the scaling in expectedValue has to match the
 * reader's to the last bit. Failures are checked by their full message, path included.
 */
#include "sampler/WavReader.h"

#include "support/TempDir.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace halvek;
using fixtures::WavChunk;
using fixtures::WavImage;

namespace
{
// The outer index is the channel, the inner one the frame: two channels of four frames. The chunk
// cases rely on this shape when they expect 4 frames and a first sample of 0.
const std::vector<std::vector<std::int32_t>> stereo16 = {{0, 32767, -32768, 1}, {-1, 100, -100, 16384}};

// The chunk order is fixed, format at index 0 and data at index 1. The cases below edit chunks[0]
// and chunks[1] or pop the last chunk on that basis.
WavImage plain(const std::vector<std::vector<std::int32_t>>& ch, int bits, bool extensible = false, int subTag = 1)
{
    WavImage image;
    image.chunks.push_back(fixtures::fmtChunk(1, static_cast<int>(ch.size()), 44100, bits, extensible, subTag));
    image.chunks.push_back({"data", fixtures::interleaveInts(ch, bits), std::nullopt});
    return image;
}

// Full scale is 2 to the power of bits - 1, so at 16 bits 16384 gives 16384 / 32768 = 0.5 and
// -32768 gives -1. The product is formed in double and rounded to float once; at 32 bits
// 2147483647 therefore becomes exactly 1.
float expectedValue(std::int32_t v, int bits)
{
    return static_cast<float>(static_cast<double>(v) * std::ldexp(1.0, -(bits - 1)));
}
} // namespace

TEST(WavReader, ReadsEveryAcceptedVariantExactly)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<std::int32_t>> samples;
        int bits;
        bool extensible;
    };
    const Case cases[] = {
        {"16-bit stereo", stereo16, 16, false},
        {"24-bit mono", {{0, 8388607, -8388608, -1, 4194304}}, 24, false},
        {"32-bit stereo", {{2147483647, -2147483647 - 1, 123456789}, {1, -1, 0}}, 32, false},
        {"extensible 24-bit", {{1, -2, 8388607}, {5, 6, -8388608}}, 24, true},
    };
    test::TempDir dir;
    const auto path = dir.file("v.wav");
    for (const auto& c : cases)
    {
        ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildWav(plain(c.samples, c.bits, c.extensible))));
        std::string error;
        const auto wav = sampler::readWav(path, &error);
        ASSERT_TRUE(wav) << c.what << ": " << error;
        EXPECT_EQ(wav->channels, static_cast<int>(c.samples.size())) << c.what;
        EXPECT_EQ(wav->sampleRate, 44100.0);
        EXPECT_EQ(wav->bitsPerSample, c.bits);
        EXPECT_FALSE(wav->isFloat);
        // RIFF header 12, format chunk header 8, its body 16 or 40, data chunk header 8: the
        // samples start at byte 44, or at 68 in the extensible form.
        EXPECT_EQ(wav->dataOffset, 12 + 8 + (c.extensible ? 40 : 16) + 8) << c.what;
        for (std::size_t ch = 0; ch < c.samples.size(); ++ch)
        {
            ASSERT_EQ(wav->samples[ch].size(), c.samples[ch].size());
            for (std::size_t i = 0; i < c.samples[ch].size(); ++i)
                EXPECT_EQ(wav->samples[ch][i], expectedValue(c.samples[ch][i], c.bits)) << c.what << " " << i;
        }
    }

    // Float samples come back unscaled and unclipped: -1.25 stays beyond full scale.
    const std::vector<std::vector<float>> floats = {{0.5f, -1.25f, 1e-8f}};
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::makeFloatWav(floats, 96000)));
    const auto wav = sampler::readWav(path);
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->isFloat);
    EXPECT_EQ(wav->samples[0], floats[0]);
}

TEST(WavReader, ChunkWalkingAndFailures)
{
    struct Case
    {
        const char* what;
        std::function<std::string()> bytes;
        std::string error;      // "" reads
        std::size_t frames = 0; // frames expected when it reads
        float first = 0;        // first sample of channel 0 when it reads
    };
    // Wraps an edit into a function that makes a fresh image at each call, so no case sees
    // another's changes. The edit is captured by copy because the returned function outlives this
    // call.
    const auto build = [](std::function<void(WavImage&)> f)
    {
        return [f]
        {
            auto image = plain(stereo16, 16);
            f(image);
            return fixtures::buildWav(image);
        };
    };
    // A declared size of 1000 is cut to the 16 bytes present, and "xyz" is one byte short of a
    // 4-byte frame, so both still give 4 frames. The raw header strings pass their length, 11 or
    // 16, because a plain C string would end at its first zero byte.
    const Case cases[] = {
        {"odd chunk before fmt",
         build(
             [](auto& i) {
                 // Three bytes are an odd size, and RIFF aligns chunks to even offsets, so the
                 // walk has to step over a pad byte to land on the format chunk.
                 i.chunks.insert(i.chunks.begin(), WavChunk{"junk", "abc", std::nullopt});
             }),
         "", 4, 0},
        {"data claims more than the file holds", build([](auto& i) { i.chunks[1].declaredSize = 1000; }), "", 4, 0},
        {"trailing partial frame ignored", build([](auto& i) { i.chunks[1].payload += "xyz"; }), "", 4, 0},
        {"second data chunk wins",
         build(
             [](auto& i) {
                 // One frame whose left sample is 16384, or 0.5, tells this chunk from the first
                 // one, which has four frames and starts with 0.
                 i.chunks.push_back({"data", fixtures::interleaveInts({{16384}, {0}}, 16), std::nullopt});
             }),
         "", 1, 0.5f},
        {"extensible 8-bit",
         [] {
             return fixtures::buildWav(plain({{1, 2}}, 8, true, 1));
         },
         "unsupported sample format"},
        {"plain 8-bit",
         [] {
             return fixtures::buildWav(plain({{1, 2}}, 8));
         },
         "unsupported sample format"},
        {"64-bit float",
         []
         {
             WavImage image;
             image.chunks.push_back(fixtures::fmtChunk(3, 1, 48000, 64));
             image.chunks.push_back({"data", fixtures::interleaveFloats({{0.5f}}, 64), std::nullopt});
             return fixtures::buildWav(image);
         },
         "unsupported sample format"},
        {"extensible float 32-bit",
         []
         {
             WavImage image;
             image.chunks.push_back(fixtures::fmtChunk(3, 1, 48000, 32, true, 3));
             image.chunks.push_back({"data", fixtures::interleaveFloats({{0.25f}}), std::nullopt});
             return fixtures::buildWav(image);
         },
         "", 1, 0.25f},
        {"16-bit float",
         []
         {
             WavImage image;
             image.chunks.push_back(fixtures::fmtChunk(3, 1, 48000, 16));
             image.chunks.push_back({"data", "\0\0", std::nullopt});
             return fixtures::buildWav(image);
         },
         "unsupported sample format"},
        {"format chunk of 14 bytes",
         build([](auto& i) { i.chunks[0] = fixtures::fmtChunk(1, 2, 44100, 16, false, 1, 14); }), "no fmt chunk"},
        {"no data chunk", build([](auto& i) { i.chunks.pop_back(); }), "no data chunk"},
        {"zero channels", build([](auto& i) { i.chunks[0] = fixtures::fmtChunk(1, 0, 44100, 16); }), "no fmt chunk"},
        {"not RIFF", build([](auto& i) { i.riff = "RIFX"; }), "not a RIFF WAVE file"},
        {"not WAVE", build([](auto& i) { i.wave = "AVI "; }), "not a RIFF WAVE file"},
        {"11 bytes", [] { return std::string("RIFF\0\0\0\0WAV", 11); }, "not a RIFF WAVE file"},
        {"header only", [] { return std::string("RIFF\4\0\0\0WAVEfmt ", 16); }, "no fmt chunk"},
        {"chunk size wraps",
         build(
             [](auto& i) {
                 // In 32-bit arithmetic 0xFFFFFFFF plus a pad byte is 0, so a wrapping walk would
                 // carry on inside the junk. It has to end here instead, before the format chunk
                 // is reached.
                 i.chunks.insert(i.chunks.begin(), WavChunk{"junk", "ab", 0xFFFFFFFFu});
             }),
         "no fmt chunk"},
    };

    test::TempDir dir;
    const auto path = dir.file("case.wav");
    for (const auto& c : cases)
    {
        ASSERT_TRUE(fixtures::writeFile(path, c.bytes()));
        std::string error;
        const auto wav = sampler::readWav(path, &error);
        if (! c.error.empty())
        {
            EXPECT_FALSE(wav) << c.what;
            EXPECT_EQ(error, path + ": " + c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(wav) << c.what << ": " << error;
        ASSERT_EQ(wav->samples[0].size(), c.frames) << c.what;
        EXPECT_EQ(wav->samples[0][0], c.first) << c.what;
    }

    std::string error;
    EXPECT_FALSE(sampler::readWav(dir.file("missing.wav"), &error));
    EXPECT_EQ(error, dir.file("missing.wav") + ": cannot open");
    EXPECT_FALSE(sampler::readWav(dir.path().string(), &error));
    EXPECT_EQ(error, dir.path().string() + ": cannot open");
    // This device delivers zeros without end, so the call has to fail without trying to read to
    // the end. It also shows that the error pointer may be left out.
    EXPECT_FALSE(sampler::readWav("/dev/zero"));
}

TEST(WavReader, HeaderLookSeesOnlyTheFirst4096Bytes)
{
    test::TempDir dir;
    const auto path = dir.file("late.wav");
    auto image = plain(stereo16, 16);
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildWav(image)));
    EXPECT_EQ(sampler::wavHeaderInfo(path), std::make_pair(2, 44100.0));

    // The chunk moves the format chunk to byte 12 + 8 + 5000 = 5020, past what the header look
    // reads. It then answers 0 channels at rate 0, as for a file that isn't there, while readWav
    // walks on and finds the format.
    image.chunks.insert(image.chunks.begin(), WavChunk{"LIST", std::string(5000, 'x'), std::nullopt});
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildWav(image)));
    EXPECT_EQ(sampler::wavHeaderInfo(path), std::make_pair(0, 0.0));
    const auto wav = sampler::readWav(path);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->channels, 2);

    EXPECT_EQ(sampler::wavHeaderInfo(dir.file("missing.wav")), std::make_pair(0, 0.0));
}
