#include "sampler/AudioAssets.h"
#include "tools/AiffWriter.h"
#include "tools/FlacWriter.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace halvek::sampler
{
namespace
{

// A 16-bit WAV file in memory; channel c holds a sine of 100 × (c + 1) Hz at half scale.
juce::MemoryBlock wavBytes(double rate, int channels, int frames)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::MemoryOutputStream(block, false), rate, (unsigned)channels, 16, {}, 0));
        EXPECT_NE(writer, nullptr);
        if (writer == nullptr)
            return block;
        juce::AudioBuffer<float> audio(channels, std::max(frames, 1));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample(
                    c, i, 0.5f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 100.0 * (c + 1) * i / rate));
        if (frames > 0)
            writer->writeFromAudioSampleBuffer(audio, 0, frames);
    }
    return block;
}

TEST(AudioAssets, RatesAreKeptOrConverted)
{
    struct Case
    {
        double fileRate;
        int channels;
        int frames;
        double engineRate;
        size_t channelsOut;
        size_t framesOut;
        bool copied;
    };
    for (const auto& c : std::vector<Case>{{44100.0, 2, 4410, 44100.0, 2, 4410, true},
                                           {44100.0, 1, 4410, 44100.4, 1, 4410, true},
                                           {48000.0, 2, 48000, 96000.0, 2, 96000, false},
                                           {8000.0, 1, 8000 * 21, 8000.0, 1, 8000 * 20, true}})
    {
        const auto bytes = wavBytes(c.fileRate, c.channels, c.frames);
        const auto loaded = loadAudioAsset(bytes.getData(), bytes.getSize(), c.engineRate);
        ASSERT_NE(loaded.asset, nullptr) << c.fileRate;
        ASSERT_EQ(loaded.channels, &loaded.asset->channels);
        ASSERT_EQ(loaded.asset->channels.size(), c.channelsOut);
        for (const auto& channel : loaded.asset->channels)
            EXPECT_EQ(channel.size(), c.framesOut) << c.fileRate << " -> " << c.engineRate;

        const auto reader = readerForMemory(bytes.getData(), bytes.getSize());
        ASSERT_NE(reader, nullptr);
        juce::AudioBuffer<float> original((int)reader->numChannels, 64);
        reader->read(&original, 0, 64, 0, true, true);
        for (size_t ch = 0; ch < c.channelsOut; ++ch)
        {
            const auto& out = loaded.asset->channels[ch];
            if (c.copied)
            {
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(out[(size_t)i], original.getSample((int)ch, i));
            }
            else
            {
                // Twice the rate with the converter's delay removed: sample 2i is the file's sample i.
                for (int i = 8; i < 64; ++i)
                    EXPECT_NEAR(out[(size_t)(2 * i)], original.getSample((int)ch, i), 2e-3f) << i;
            }
        }
    }
}

// An AIFF file: its header (FORM, COMM with the 80-bit rate, SSND claiming claimedBytes) and dataBytes bytes of
// audio.
std::string aiff(int channels, std::int32_t frames, int bits, std::uint32_t rate, std::size_t dataBytes,
                 std::size_t claimedBytes = 0)
{
    return fixtures::buildAiff({channels, (std::uint32_t)frames, bits, rate, dataBytes, claimedBytes});
}

// A 16-bit WAV file in the extensible form behind a chunk of padding, its format claiming `channels`, then the
// metadata chunks and four frames of silence; in the RF64 form, its sizes in the "ds64" chunk, when rf64.
std::string wav(int channels, bool rf64 = false, const std::vector<fixtures::WavChunk>& metadata = {})
{
    fixtures::WavImage image;
    const std::string data((std::size_t)channels * 2 * 4, '\0');
    if (rf64)
    {
        image.riff = "RF64";
        image.riffSize = 0xFFFFFFFFu;
        image.chunks.push_back({"ds64", std::string(28, '\0'), std::nullopt});
    }
    image.chunks.push_back({"JUNK", std::string(28, '\0'), std::nullopt});
    image.chunks.push_back(fixtures::fmtChunk(1, channels, 48000, 16, true));
    image.chunks.insert(image.chunks.end(), metadata.begin(), metadata.end());
    image.chunks.push_back({"data", data, rf64 ? std::optional<std::uint32_t>(0xFFFFFFFFu) : std::nullopt});
    auto bytes = fixtures::buildWav(image);
    if (rf64)
    {
        // The file's size after the first eight bytes, the data's size and its frames.
        const std::uint64_t sizes[] = {bytes.size() - 8, data.size(), 4};
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < 8; ++b)
                bytes[20 + 8 * (std::size_t)i + (std::size_t)b] = (char)(sizes[i] >> (8 * b));
    }
    return bytes;
}

// A 16-bit FLAC file of the fixtures' decaying tone and `silentTail` zeros after it.
std::string flac(int channels, int frames, double rate, int silentTail = 0)
{
    return fixtures::makeFlac(fixtures::decayingTone(channels, frames, rate, silentTail), rate);
}

// A mono FLAC file of 4800 frames whose stream information claims `frames` (0: unknown).
std::string flacClaiming(std::uint64_t frames)
{
    auto bytes = flac(1, 4800, 48000.0);
    fixtures::setFlacTotalFrames(bytes, frames);
    return bytes;
}

// A stereo AIFF file with an instrument chunk of 20 bytes that claims `claimed` bytes.
std::string aiffWithInstrument(std::uint32_t claimed)
{
    return fixtures::buildAiff({.channels = 2, .frames = 100, .dataBytes = 400, .instrumentClaim = claimed});
}

// A stereo AIFF file with a category chunk of these bytes: four the reader skips, then its records.
std::string aiffWithCategory(const std::string& records, std::optional<std::uint32_t> claimed = {})
{
    return fixtures::buildAiff({.channels = 2,
                                .frames = 100,
                                .dataBytes = 400,
                                .category = std::string(4, '\0') + records,
                                .categoryClaim = claimed});
}

// A tag in a record of 50 bytes, as the category chunk holds it.
std::string categoryRecord(const std::string& tag)
{
    return tag + std::string(50 - tag.size(), '\0');
}

// About a hundred bytes of FLAC claiming 758,934 Hz and as many frames as FLAC frames of that size could hold.
std::string fastFlac()
{
    auto bytes = flac(1, 16, 48000.0);
    fixtures::setFlacSampleRate(bytes, 758934);
    fixtures::setFlacTotalFrames(bytes, bytes.size() / 11 * 65535);
    return bytes;
}

TEST(AudioAssets, HeadersAreCheckedAgainstTheBytesBeforeAnythingIsRead)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        double engineRate;
        std::string error; // "" loads
    };
    const Case cases[] = {
        {"a stereo file", aiff(2, 100, 16, 44100, 400), 44100.0, ""},
        {"a file converted to the engine's rate", aiff(2, 100, 16, 44100, 400), 48000.0, ""},
        // The framework's reader never returns from a frame wider than its buffer.
        {"4,609 channels", aiff(4609, 1000000, 16, 44100, 0), 44100.0,
         "4609 channels; an impulse response has at most 4"},
        {"five channels", aiff(5, 10, 16, 44100, 100), 44100.0, "5 channels; an impulse response has at most 4"},
        // The framework's WAV reader would lay out speaker kinds that do not exist for them.
        {"a WAV file of 300 channels", wav(300), 48000.0, "300 channels; an impulse response has at most 4"},
        {"an RF64 file of 300 channels", wav(300, true), 48000.0, "300 channels; an impulse response has at most 4"},
        {"a true-stereo WAV file", wav(4), 48000.0, ""},
        {"a true-stereo RF64 file", wav(4, true), 48000.0, ""},
        // The framework's WAV reader allocates what a metadata chunk claims before reading it.
        {"a loop chunk claiming 1.9 GB", wav(2, false, {{"smpl", std::string(60, '\0'), 0x71000000u}}), 48000.0,
         "a \"smpl\" chunk of 1895825408 bytes, more than the file holds"},
        {"a cue chunk claiming 4 GB in an RF64 file", wav(2, true, {{"cue ", std::string(28, '\0'), 0xFFFFFFF0u}}),
         48000.0, "a \"cue \" chunk of 4294967280 bytes, more than the file holds"},
        {"a loop chunk as written", wav(2, false, {{"smpl", std::string(60, '\0'), std::nullopt}}), 48000.0, ""},
        {"an AIFF instrument chunk claiming 1.1 GB", aiffWithInstrument(0x43500000u), 48000.0,
         "a \"INST\" chunk of 1129316352 bytes, more than the file holds"},
        {"an AIFF instrument chunk as written", aiffWithInstrument(20), 48000.0, ""},
        // The framework's reader walks a category chunk's records past their end.
        {"an AIFF category chunk as written", aiffWithCategory(categoryRecord("Drums") + categoryRecord("Acoustic")),
         48000.0, ""},
        {"an AIFF category chunk of a genre", aiffWithCategory(categoryRecord("Jazz") + std::string(68, '\0')), 48000.0,
         ""},
        {"an AIFF category chunk ending inside a record", aiffWithCategory(categoryRecord("Drums") + "Ac"), 48000.0,
         "a \"cate\" chunk of 56 bytes that cannot be read"},
        {"an AIFF category chunk shorter than what it skips", aiffWithCategory("", 2), 48000.0,
         "a \"cate\" chunk of 2 bytes that cannot be read"},
        {"an AIFF category tag that is no plain text", aiffWithCategory("Dru" + std::string(46, 'x') + "\xF0"), 48000.0,
         "a \"cate\" chunk of 54 bytes that cannot be read"},
        {"more frames than the bytes hold", aiff(2, 1000000, 16, 44100, 400, 4000000), 44100.0,
         "1000000 frames, more than the file's 454 bytes hold"},
        {"a negative length", aiff(1, -5, 16, 44100, 400), 44100.0, "no frames"},
        {"4-bit samples", aiff(1, 100, 4, 44100, 400), 44100.0, "4-bit samples"},
        // Twenty seconds at 12 Hz need 240 frames; converted to 48 kHz they would keep the converter busy for
        // as long as twenty seconds of real audio do.
        {"a rate of 12 Hz", aiff(4, 240, 8, 12, 960), 48000.0,
         "converting 240 frames from 12.000000 Hz to 48000.000000 Hz costs too much"},
        {"a rate of 12 Hz kept as it is", aiff(4, 240, 8, 12, 960), 12.0, ""},
        {"a FLAC file", flac(2, 480, 48000.0), 48000.0, ""},
        {"a FLAC file of five channels", flac(5, 480, 48000.0), 48000.0,
         "5 channels; an impulse response has at most 4"},
        // Silence packs into a few bytes per FLAC frame of thousands: far more frames than bytes.
        {"a FLAC file mostly silent", flac(1, 480, 48000.0, 48000 * 19), 48000.0, ""},
        {"a FLAC file claiming four billion frames", flacClaiming(4000000000u), 48000.0,
         "4000000000 frames, more than the file's " + std::to_string(flacClaiming(0).size()) + " bytes hold"},
        {"a FLAC file claiming more frames than it holds, as its frames could", flacClaiming(96000), 48000.0, ""},
        {"a FLAC file that does not tell its length", flacClaiming(0), 48000.0, ""},
        {"a FLAC file cut short", flac(2, 9600, 48000.0).substr(0, 2000), 48000.0, ""},
        {"a FLAC file cut in its header", flac(2, 480, 48000.0).substr(0, 30), 48000.0,
         "not an audio file this program reads"},
        // The conversion's cost was weighed against the frames claimed, not the bytes there are: seconds of work.
        {"a FLAC file of a hundred bytes at 758,934 Hz", fastFlac(), 44100.0,
         "converting " + std::to_string(fastFlac().size() / 11 * 65535) +
             " frames from 758934.000000 Hz to 44100.000000 Hz costs too much"},
    };
    for (const auto& c : cases)
    {
        const auto loaded = loadAudioAsset(c.bytes.data(), c.bytes.size(), c.engineRate);
        EXPECT_EQ(loaded.error, c.error) << c.what;
        EXPECT_EQ(loaded.asset != nullptr, c.error.empty()) << c.what;
    }
}

// FLAC files decode to what was written, at 16 and 24 bits, whether or not they tell their length, and a file cut
// short keeps the frames it holds and reads as silence after them.
TEST(AudioAssets, FlacFilesDecodeToWhatWasWritten)
{
    struct Case
    {
        const char* what;
        int channels;
        int bits;
        double rate;
        bool tellsLength;
        std::size_t keptBytes; // 0: the whole file
    };
    const Case cases[] = {
        {"mono 16-bit", 1, 16, 48000.0, true, 0},  {"stereo 24-bit", 2, 24, 44100.0, true, 0},
        {"true stereo", 4, 16, 96000.0, true, 0},  {"length unknown", 2, 16, 48000.0, false, 0},
        {"cut short", 1, 16, 48000.0, true, 6000},
    };
    constexpr int frames = 9000;
    for (const auto& c : cases)
    {
        const auto tone = fixtures::decayingTone(c.channels, frames, c.rate);
        auto bytes = fixtures::makeFlac(tone, c.rate, c.bits);
        ASSERT_FALSE(bytes.empty()) << c.what;
        if (! c.tellsLength)
            fixtures::setFlacTotalFrames(bytes, 0);
        if (c.keptBytes > 0)
            bytes.resize(c.keptBytes);
        const auto loaded = loadAudioAsset(bytes.data(), bytes.size(), c.rate);
        ASSERT_NE(loaded.asset, nullptr) << c.what << ": " << loaded.error;
        ASSERT_EQ(loaded.asset->channels.size(), (std::size_t)c.channels) << c.what;
        const double step = 1.0 / (double)(1 << (c.bits - 1));
        int matching = 0;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto& out = loaded.asset->channels[(std::size_t)ch];
            ASSERT_EQ(out.size(), (std::size_t)frames) << c.what;
            for (int i = 0; i < frames; ++i)
            {
                if (std::abs(out[(std::size_t)i] - tone[(std::size_t)ch][(std::size_t)i]) <= step)
                    ++matching;
                else if (c.keptBytes > 0)
                {
                    EXPECT_EQ(out[(std::size_t)i], 0.0f)
                        << c.what << ": frame " << i << " is neither audio nor silence";
                }
            }
        }
        if (c.keptBytes == 0)
            EXPECT_EQ(matching, c.channels * frames) << c.what;
        else
            EXPECT_GT(matching, 1000) << c.what << ": the frames the file still holds";
    }
}

TEST(AudioAssets, UnreadableBytesGiveNothing)
{
    auto empty = wavBytes(48000.0, 1, 0);
    const char junk[] = "RIFF not really a wave file at all";
    auto fast = wavBytes(48000.0, 1, 100);
    // The sample rate field of the format chunk, claimed as 1 MHz.
    const juce::uint32 huge = 1000000;
    const auto* data = static_cast<const char*>(fast.getData());
    const auto fmt = std::string(data, fast.getSize()).find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    std::memcpy(static_cast<char*>(fast.getData()) + fmt + 12, &huge, 4);
    const auto good = wavBytes(48000.0, 1, 100);
    EXPECT_NE(readerForMemory(good.getData(), good.getSize()), nullptr);
    for (const auto* bytes : {&empty, &fast})
    {
        EXPECT_EQ(readerForMemory(bytes->getData(), bytes->getSize()), nullptr);
        const auto loaded = loadAudioAsset(bytes->getData(), bytes->getSize(), 48000.0);
        EXPECT_EQ(loaded.asset, nullptr);
        EXPECT_EQ(loaded.channels, nullptr);
    }
    EXPECT_EQ(readerForMemory(junk, sizeof(junk)), nullptr);
    EXPECT_EQ(readerForMemory(nullptr, 0), nullptr);
    EXPECT_EQ(&audioFormats(), &audioFormats());
}

} // namespace
} // namespace halvek::sampler
