/*
 * Encodes float channels into a FLAC file held in memory, and overwrites header fields in the
 * finished bytes. The two setters touch only the stream information, so the header can contradict
 * the audio behind it. A string too short to hold the field is left unchanged.
 */
#include "tools/FlacWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace halvek::fixtures
{
std::string makeFlac(const std::vector<std::vector<float>>& channels, double sampleRate, int bitsPerSample)
{
    if (channels.empty())
        return {};
    juce::MemoryBlock block;
    {
        juce::FlacAudioFormat flac;
        // The writer owns the stream and must be destroyed before the block is read: that finishes
        // the encoding and trims the block to the bytes written.
        std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(
            new juce::MemoryOutputStream(block, false), sampleRate, (unsigned)channels.size(), bitsPerSample, {}, 0));
        if (writer == nullptr)
            return {};
        // The first channel sets the count for all, so a shorter one would be read past its end.
        const int frames = (int)channels.front().size();
        std::vector<const float*> pointers;
        for (const auto& channel : channels)
            pointers.push_back(channel.data());
        if (frames > 0 && ! writer->writeFromFloatArrays(pointers.data(), (int)pointers.size(), frames))
            return {};
    }
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

void setFlacTotalFrames(std::string& flac, std::uint64_t frames)
{
    // "fLaC", the block header, then 10 bytes of block and frame sizes and 64 bits of rate (20), channels (3),
    // bits (5) and total frames (36).
    constexpr std::size_t at = 4 + 4 + 10;
    if (flac.size() < at + 8)
        return;
    auto* p = reinterpret_cast<unsigned char*>(flac.data()) + at;
    // The high half of this byte belongs to the sample width and is kept. 4,000,000,000 is
    // 0xEE6B2800, so the low half becomes 0 and the next bytes EE 6B 28 00.
    p[3] = (unsigned char)((p[3] & 0xF0u) | ((frames >> 32) & 0x0Fu));
    for (int i = 0; i < 4; ++i)
        p[4 + i] = (unsigned char)(frames >> (24 - 8 * i));
}

void setFlacSampleRate(std::string& flac, std::uint32_t rate)
{
    constexpr std::size_t at = 4 + 4 + 10;
    if (flac.size() < at + 3)
        return;
    auto* p = reinterpret_cast<unsigned char*>(flac.data()) + at;
    p[0] = (unsigned char)(rate >> 12);
    p[1] = (unsigned char)(rate >> 4);
    // 758934 is 0xB9496: B9, 49, then 6 above the four kept bits.
    p[2] = (unsigned char)((p[2] & 0x0Fu) | ((rate & 0x0Fu) << 4));
}

std::vector<std::vector<float>> decayingTone(int channels, int frames, double sampleRate, int silentTail)
{
    std::vector<std::vector<float>> tone((std::size_t)channels, std::vector<float>((std::size_t)(frames + silentTail)));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            tone[(std::size_t)c][(std::size_t)i] =
                (float)(0.5 * std::exp(-4.0 * i / std::max(frames, 1)) *
                        std::sin(2.0 * juce::MathConstants<double>::pi * 100.0 * (c + 1) * i / sampleRate));
    return tone;
}
} // namespace halvek::fixtures
