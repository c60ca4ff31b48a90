#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// AIFF files as a damaged or hostile one may have them: any header values, and a sound chunk that holds fewer bytes
// than it claims, or none at all.
namespace halvek::fixtures
{
struct AiffImage
{
    int channels = 1;
    std::uint32_t frames = 0;
    int bits = 16;
    std::uint32_t rate = 44100;   // a whole number of hertz, written as the header's 80-bit float
    std::size_t dataBytes = 0;    // bytes of sound that follow the header
    std::size_t claimedBytes = 0; // what the sound chunk says it holds; never less than dataBytes
    bool soundChunk = true;       // without it the file ends after the common chunk
    // An instrument chunk of 20 zero bytes before the common chunk, its size claiming this many.
    std::optional<std::uint32_t> instrumentClaim{};
    // A category chunk of these bytes (an even number of them) after the instrument chunk, its size claiming
    // categoryClaim when given.
    std::optional<std::string> category{};
    std::optional<std::uint32_t> categoryClaim{};
};

inline std::string buildAiff(const AiffImage& image)
{
    const auto claimed = image.claimedBytes > image.dataBytes ? image.claimedBytes : image.dataBytes;
    std::string out;
    const auto be = [&out](std::uint64_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back((char)((v >> (8 * i)) & 0xFF));
    };
    int exponent = 0;
    while ((image.rate >> (exponent + 1)) != 0)
        ++exponent;
    out += "FORM";
    be(4 + (image.instrumentClaim ? 28 : 0) + (image.category ? 8 + image.category->size() : 0) + 26 +
           (image.soundChunk ? 16 + claimed : 0),
       4);
    out += "AIFF";
    if (image.instrumentClaim)
    {
        out += "INST";
        be(*image.instrumentClaim, 4);
        out += std::string(20, '\0');
    }
    if (image.category)
    {
        out += "cate";
        be(image.categoryClaim.value_or((std::uint32_t)image.category->size()), 4);
        out += *image.category;
    }
    out += "COMM";
    be(18, 4);
    be((std::uint64_t)image.channels, 2);
    be(image.frames, 4);
    be((std::uint64_t)image.bits, 2);
    be((std::uint64_t)(16383 + exponent), 2);
    be((std::uint64_t)image.rate << (31 - exponent), 4);
    be(0, 4);
    if (image.soundChunk)
    {
        out += "SSND";
        be(8 + claimed, 4);
        be(0, 8);
        out += std::string(image.dataBytes, '\x11');
    }
    return out;
}
} // namespace halvek::fixtures
