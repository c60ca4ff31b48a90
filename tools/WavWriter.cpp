/*
 * Assembles WAV files in memory as byte strings. makeWav and makeFloatWav interleave the channels,
 * put a format chunk in front of the data chunk and pass both to buildWav, which adds the sizes.
 * Numbers wider than a byte go through put, so the byte order does not depend on the machine.
 * testTone and toInt supply integer samples at a chosen width for the interleaving step.
 */
#include "tools/WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvek::fixtures
{
namespace
{
// Writes the lowest bytes first and drops those beyond the count. A 24-bit sample of -2 arrives as
// 0xFFFFFFFE and leaves as FE FF FF.
template <typename T> void put(std::string& out, T value, int bytes = sizeof(T))
{
    const auto v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
} // namespace

std::string buildWav(const WavImage& image)
{
    // The form type starts the body because the RIFF size counts it: an image without chunks gets
    // size 4.
    std::string body = image.wave;
    for (const auto& c : image.chunks)
    {
        body += c.id;
        put(body, c.declaredSize.value_or(static_cast<std::uint32_t>(c.payload.size())));
        body += c.payload;
        // The pad byte follows the real payload's length, even when another size is declared. It
        // is left out of the chunk's own size but counted in the RIFF size.
        if (c.payload.size() % 2 != 0)
            body += '\0';
    }
    std::string out = image.riff;
    put(out, image.riffSize.value_or(static_cast<std::uint32_t>(body.size())));
    return out + body;
}

WavChunk fmtChunk(int formatTag, int channels, std::uint32_t sampleRate, int bitsPerSample, bool extensible,
                  int subFormatTag, std::optional<std::size_t> payloadSize)
{
    // Bytes per frame: 2 channels of 24 bits give 6, and at 48000 Hz a byte rate of 288000.
    const int blockAlign = channels * bitsPerSample / 8;
    std::string p;
    put(p, static_cast<std::uint16_t>(extensible ? 0xFFFE : formatTag));
    put(p, static_cast<std::uint16_t>(channels));
    put(p, sampleRate);
    put(p, static_cast<std::uint32_t>(sampleRate * static_cast<std::uint32_t>(blockAlign)));
    put(p, static_cast<std::uint16_t>(blockAlign));
    put(p, static_cast<std::uint16_t>(bitsPerSample));
    if (extensible)
    {
        // The number of extension bytes that follow: 2 valid bits, 4 mask, 2 sub-format and 14
        // GUID tail.
        put(p, static_cast<std::uint16_t>(22));
        put(p, static_cast<std::uint16_t>(bitsPerSample));         // valid bits
        // 3 is front left plus front right, 4 is front centre; any channel count other than 2 gets
        // the latter.
        put(p, static_cast<std::uint32_t>(channels == 2 ? 3 : 4)); // channel mask
        put(p, static_cast<std::uint16_t>(subFormatTag));
        // The rest of the format GUID.
        static const unsigned char guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        p.append(reinterpret_cast<const char*>(guidTail), sizeof(guidTail));
    }
    // Runs last so that it can cut into any field. The chunk's written size follows the new
    // length, since no declared size is set.
    if (payloadSize)
        p.resize(*payloadSize, '\0');
    return {"fmt ", p, std::nullopt};
}

std::string interleaveInts(const std::vector<std::vector<std::int32_t>>& channels, int bitsPerSample)
{
    std::string out;
    // The first channel sets the frame count, so the others must be at least as long. No channels
    // give an empty string.
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    for (std::size_t f = 0; f < frames; ++f)
        for (const auto& ch : channels)
        {
            const std::int32_t v = ch[f];
            // The offset maps -128 to 0, silence to 128 and 127 to 255.
            if (bitsPerSample == 8)
                out += static_cast<char>(static_cast<std::uint8_t>(v + 128)); // 8-bit WAV is unsigned
            else
                put(out, static_cast<std::uint32_t>(v), bitsPerSample / 8);
        }
    return out;
}

std::string interleaveFloats(const std::vector<std::vector<float>>& channels, int bitsPerSample)
{
    std::string out;
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    for (std::size_t f = 0; f < frames; ++f)
        for (const auto& ch : channels)
        {
            // Any width other than 64 is written as 32-bit values.
            if (bitsPerSample == 64)
            {
                const double d = ch[f];
                std::uint64_t bits;
                // memcpy yields the bit pattern; a cast would convert the value to an integer
                // instead.
                std::memcpy(&bits, &d, 8);
                put(out, bits);
            }
            else
            {
                std::uint32_t bits;
                std::memcpy(&bits, &ch[f], 4);
                put(out, bits);
            }
        }
    return out;
}

std::string makeWav(const std::vector<std::vector<std::int32_t>>& channels, std::uint32_t sampleRate, int bitsPerSample,
                    bool extensible)
{
    WavImage image;
    // Format tag 1 is integer PCM; it is also passed as the sub-format, which counts when
    // extensible is set.
    image.chunks.push_back(fmtChunk(1, static_cast<int>(channels.size()), sampleRate, bitsPerSample, extensible, 1));
    image.chunks.push_back({"data", interleaveInts(channels, bitsPerSample), std::nullopt});
    return buildWav(image);
}

std::string makeFloatWav(const std::vector<std::vector<float>>& channels, std::uint32_t sampleRate)
{
    WavImage image;
    // Format tag 3 is IEEE float, matching the 32-bit default of interleaveFloats.
    image.chunks.push_back(fmtChunk(3, static_cast<int>(channels.size()), sampleRate, 32));
    image.chunks.push_back({"data", interleaveFloats(channels), std::nullopt});
    return buildWav(image);
}

std::int32_t toInt(float value, int bitsPerSample)
{
    const double full = std::ldexp(1.0, bitsPerSample - 1);
    const double v = std::round(static_cast<double>(value) * full);
    // The positive side has one step fewer: at 16 bits, 1.0 scales to 32768 and is clamped to
    // 32767, while -1.0 gives exactly -32768. Working in double keeps 32-bit limits exact.
    return static_cast<std::int32_t>(std::clamp(v, -full, full - 1));
}

std::vector<std::vector<std::int32_t>> testTone(int channels, int frames, int bitsPerSample, double level,
                                                int silentTail)
{
    std::vector<std::vector<std::int32_t>> out(static_cast<std::size_t>(channels));
    // The largest positive value, 32767 at 16 bits, so a level of 1 still fits on both sides.
    const double full = std::ldexp(1.0, bitsPerSample - 1) - 1;
    for (int c = 0; c < channels; ++c)
    {
        auto& ch = out[static_cast<std::size_t>(c)];
        ch.reserve(static_cast<std::size_t>(frames + silentTail));
        for (int i = 0; i < frames; ++i)
        {
            // Falls from 1 at the first frame to about 0.05 at the end; max avoids a zero divisor.
            const double env = std::exp(-3.0 * i / std::max(1, frames));
            // Each channel has its own frequency and starting phase, so their contents differ.
            const double s = std::sin(0.05 * (c + 1) * i + 0.3 * c) * env;
            ch.push_back(static_cast<std::int32_t>(std::lround(s * level * full)));
        }
        ch.insert(ch.end(), static_cast<std::size_t>(silentTail), 0);
    }
    return out;
}
} // namespace halvek::fixtures
