// The fixtures are checked against readers that are not ours, so that the
// sampler's tests do not only agree with themselves.
#include "support/TempDir.h"
#include "tools/KitFileWriter.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace halvek;

// Checks generated WAV files, FLAC frames and sample-store images for byte-level correctness. The
// WAV test writes a tone, reads it back through JUCE and compares format fields and samples. The
// FLAC test puts a hand-built stream header in front of the encoded frames and has libFLAC pull
// the bytes and push samples through callbacks that share one state struct. The store test needs
// no decoder: it builds the same store alone and inside a kit, then compares header offsets with
// the bytes.
TEST(FixtureWav, FrameworkReaderSeesTheSamplesWeWrote)
{
    struct Case
    {
        int bits;
        bool extensible;
    };
    const Case cases[] = {{16, false}, {24, false}, {32, false}, {24, true}};
    test::TempDir dir;
    juce::WavAudioFormat format;
    for (const auto& c : cases)
    {
        const auto tone = fixtures::testTone(2, 500, c.bits);
        const auto path = dir.file("t.wav");
        ASSERT_TRUE(fixtures::writeFile(path, fixtures::makeWav(tone, 48000, c.bits, c.extensible)));
        // The reader owns the stream and is destroyed at the end of each pass, so the file is
        // closed before the next case rewrites the same path.
        std::unique_ptr<juce::AudioFormatReader> reader(
            format.createReaderFor(new juce::FileInputStream(juce::File(path)), true));
        ASSERT_NE(reader, nullptr) << c.bits;
        EXPECT_EQ(reader->numChannels, 2u);
        EXPECT_EQ(reader->bitsPerSample, static_cast<unsigned>(c.bits));
        EXPECT_EQ(reader->lengthInSamples, 500);
        EXPECT_EQ(reader->sampleRate, 48000.0);
        juce::AudioBuffer<float> buffer(2, 500);
        ASSERT_TRUE(reader->read(&buffer, 0, 500, 0, true, true));
        // One integer step on the reader's -1 to 1 scale: 1/32768 at 16 bits. At 32 bits the step
        // is finer than a float can resolve, so the 1e-7 floor sets the tolerance there.
        const double lsb = std::ldexp(1.0, -(c.bits - 1));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 500; ++i)
                ASSERT_NEAR(buffer.getSample(ch, i),
                            tone[static_cast<std::size_t>(ch)][static_cast<std::size_t>(i)] * lsb, std::max(lsb, 1e-7))
                    << c.bits << " bits, frame " << i;
    }
}

namespace
{
struct StreamDecode
{
    std::string bytes;
    std::size_t at = 0;
    std::vector<std::int32_t> samples;
    unsigned bits = 0;
};
} // namespace

TEST(FixtureStore, FlacBlocksFormAValidStreamBehindTheirHeader)
{
    // Frames are written in one piece each: behind a stream header of their
    // own they make a stream that libFLAC decodes to the input.
    const auto tone = fixtures::testTone(1, 1000, 24);
    const auto frames = fixtures::encodeFlacFrames(tone, 24, 44100, 256);
    // 1000 samples in blocks of 256 give three full blocks and a last one of 232.
    ASSERT_EQ(frames.size(), 4u);

    StreamDecode s;
    // The explicit length keeps the embedded zero bytes. 0x80 marks STREAMINFO as the last
    // metadata block, and 0x22 is its length of 34 bytes.
    s.bytes = std::string("fLaC\x80\x00\x00\x22", 8);
    std::string info(34, '\0');
    info[0] = 0x01; // min block 256
    info[2] = 0x01; // max block 256
    // From the top: 20 bits of sample rate, 3 of channels minus one (zero for mono), 5 of bits per
    // sample minus one (23 for 24), and 36 of total samples.
    const std::uint64_t packed = (std::uint64_t{44100} << 44) | (std::uint64_t{23} << 36) | 1000;
    // FLAC header fields are big-endian, so the top byte goes first, into bytes 10 to 17.
    for (int i = 0; i < 8; ++i)
        info[static_cast<std::size_t>(10 + i)] = static_cast<char>(packed >> (56 - 8 * i));
    s.bytes += info;
    for (const auto& f : frames)
        s.bytes += f;

    auto* dec = FLAC__stream_decoder_new();
    // The callbacks capture nothing, so they convert to the C function pointers libFLAC takes;
    // their state arrives through the client pointer. The request is clamped to the bytes left,
    // and a read that finds none ends the stream.
    const auto read = [](const FLAC__StreamDecoder*, FLAC__byte buf[], size_t* n, void* c)
    {
        auto& st = *static_cast<StreamDecode*>(c);
        *n = std::min(*n, st.bytes.size() - st.at);
        std::memcpy(buf, st.bytes.data() + st.at, *n);
        st.at += *n;
        return *n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buf[], void* c)
    {
        auto& st = *static_cast<StreamDecode*>(c);
        st.bits = frame->header.bits_per_sample;
        // The block size comes from each frame because the last one is shorter; only channel 0 is
        // kept, as the tone is mono.
        st.samples.insert(st.samples.end(), buf[0], buf[0] + frame->header.blocksize);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    // FAIL returns from this lambda only, so decoding goes on, but the test is marked as failed.
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) { FAIL(); };
    ASSERT_EQ(
        FLAC__stream_decoder_init_stream(dec, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error, &s),
        FLAC__STREAM_DECODER_INIT_STATUS_OK);
    EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(dec));
    FLAC__stream_decoder_delete(dec);
    EXPECT_EQ(s.bits, 24u);
    EXPECT_EQ(s.samples, tone[0]);
}

TEST(FixtureStore, LayoutPutsEverySectionWhereTheHeaderSays)
{
    fixtures::StoreImage image;
    fixtures::EntrySpec spec;
    spec.name = "a";
    spec.blockFrames = 10;
    spec.samples = fixtures::testTone(1, 25, 16);
    image.entries.push_back(fixtures::encodeEntry(spec));
    fixtures::StoreKitImage kit;
    kit.store = image;
    kit.directory.members.push_back({"kit", "{}", {}, {}, {}});
    const auto bytes = fixtures::buildStoreKit(kit);
    const auto built = fixtures::buildStore(image);

    const auto& h = built.header;
    EXPECT_EQ(h.nameBlockOffset, 128u);
    EXPECT_EQ(h.indexOffset, 128u + image.nameBlock.size());
    EXPECT_EQ(h.dataOffset + h.dataSize, built.bytes.size());
    EXPECT_EQ(built.bytes.substr(static_cast<std::size_t>(h.dataOffset)), image.entries[0].data);
    // 25 frames in blocks of 10 split into 10, 10 and 5; at two bytes a frame the blocks start at
    // 0, 20 and 40 and end at 50.
    EXPECT_EQ(image.entries[0].blockOffsets, (std::vector<std::uint32_t>{0, 20, 40}));
    EXPECT_EQ(image.entries[0].data.size(), 50u);
    // The store kit carries its member right after the data and the directory last.
    EXPECT_EQ(bytes.substr(built.bytes.size(), 2), "{}");
    EXPECT_EQ(bytes.substr(0, 4), "HSMP");
}
