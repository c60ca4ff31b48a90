// Ogg Vorbis impulse responses as the audio assets read them: single streams and chains of links, and the
// damaged and mismatched chains a file may hold.
#include "sampler/AudioAssets.h"
#include "tools/FlacWriter.h"
#include "tools/OggWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace halvek::sampler
{
namespace
{
std::vector<std::vector<float>> tone(int channels, int frames, int rate)
{
    return fixtures::decayingTone(channels, frames, rate);
}

std::string ogg(int channels, int frames, int rate, int serial)
{
    return fixtures::makeOggVorbis(tone(channels, frames, rate), rate, serial, "tavu-tests");
}

// The stream with bytes replaced at an offset and its pages sealed again, so that the decoder reads them.
std::string damaged(std::string stream, std::size_t at, const std::string& bytes)
{
    stream.replace(at, bytes.size(), bytes);
    fixtures::resealOggPages(stream);
    return stream;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t count)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
    {
        ab += (double)a[i] * b[i];
        aa += (double)a[i] * a[i];
        bb += (double)b[i] * b[i];
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// An impulse response of ordinary length: far more frames than bytes, since Vorbis packs each frame into a few
// bits. Each link of a chain plays after the one before it.
TEST(OggVorbisFormat, StreamsAndChainsOfAlikeLinksLoadWhole)
{
    const auto single = ogg(1, 24000, 48000, 1);
    ASSERT_LT(single.size(), 24000u * 4) << "the stream must hold fewer bytes than its frames as floats";
    const auto loaded = loadAudioAsset(single.data(), single.size(), 48000.0);
    ASSERT_NE(loaded.asset, nullptr) << loaded.error;
    ASSERT_EQ(loaded.asset->channels.size(), 1u);
    ASSERT_EQ(loaded.asset->channels[0].size(), 24000u);
    EXPECT_GT(correlation(loaded.asset->channels[0], tone(1, 24000, 48000)[0], 0, 24000), 0.99);

    const auto chain = ogg(2, 1200, 48000, 2) + ogg(2, 1800, 48000, 3);
    const auto chained = loadAudioAsset(chain.data(), chain.size(), 48000.0);
    ASSERT_NE(chained.asset, nullptr) << chained.error;
    ASSERT_EQ(chained.asset->channels.size(), 2u);
    ASSERT_EQ(chained.asset->channels[1].size(), 3000u);
    // The second link starts its tone again: the right channel of its first frames is the tone's start.
    const auto second = tone(2, 1800, 48000);
    std::vector<float> after(chained.asset->channels[1].begin() + 1200, chained.asset->channels[1].end());
    EXPECT_GT(correlation(after, second[1], 0, 1000), 0.99);
}

TEST(OggVorbisFormat, ChainsWhoseLinksDifferOrAreDamagedAreRefused)
{
    const auto stereo = ogg(2, 300, 48000, 4);
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // The identification header starts 28 bytes into the first page, its channel count 11 bytes into it; the
    // setup header follows the comment header on the second page.
    const Case cases[] = {
        // The second link's samples were copied with the first link's channel count, past the decoder's buffers.
        {"stereo, then mono", stereo + ogg(1, 300, 48000, 5),
         "link 2 of 2 has 1 channels at 48000 Hz, the first 2 channels at 48000 Hz"},
        {"another rate in the second link", stereo + ogg(2, 300, 44100, 6),
         "link 2 of 2 has 2 channels at 44100 Hz, the first 2 channels at 48000 Hz"},
        // libvorbisfile's search for the next link leaks the serial numbers it read of a damaged one.
        {"a second link with damaged headers", stereo + damaged(ogg(2, 300, 48000, 7), 98, std::string(64, '\xA5')),
         "a damaged link 2 of 2"},
        {"no channels", damaged(stereo, 39, std::string(1, '\0')), "a damaged Ogg Vorbis stream"},
        {"a damaged setup header", damaged(stereo, 98, std::string(64, '\xA5')), "a damaged Ogg Vorbis stream"},
        {"cut in its headers", stereo.substr(0, 118), "a damaged Ogg Vorbis stream"},
    };
    for (const auto& c : cases)
    {
        const auto loaded = loadAudioAsset(c.bytes.data(), c.bytes.size(), 48000.0);
        EXPECT_EQ(loaded.error, c.error) << c.what;
        EXPECT_EQ(loaded.asset, nullptr) << c.what;
    }
}
} // namespace
} // namespace halvek::sampler
