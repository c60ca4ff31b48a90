#include "sampler/AudioAssets.h"

#include "sampler/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace halvek::sampler
{
namespace
{
constexpr int maxChannels = 4;
constexpr double maxSeconds = 20.0;
constexpr double lowestRate = 1.0;
constexpr double highestRate = 768000.0;
// Converting the rate may cost this many multiply-adds, plus so many per sample the file holds: a file of a few
// bytes at an odd rate would otherwise keep the converter busy as long as twenty seconds of real audio do.
constexpr double conversionWorkBase = 67108864.0;
constexpr double conversionWorkPerSample = 16384.0;

std::string tooManyChannels(unsigned channels)
{
    return std::to_string(channels) + " channels; an impulse response has at most " + std::to_string(maxChannels);
}

// Why a WAV file (RIFF or RF64) is refused before the framework's reader sees it, or empty; any other file passes.
// Its chunks are walked as that reader walks them. The reader lays out a speaker for each channel a format chunk
// claims, and past a few hundred channels makes speaker kinds that do not exist; and it allocates the length a
// metadata chunk claims before reading it, gigabytes for a file of a few hundred bytes.
std::string wavHeaderRefusal(const unsigned char* bytes, std::size_t size)
{
    const auto has = [&](std::uint64_t at, const char* id)
    { return at + 4 <= size && std::memcmp(bytes + at, id, 4) == 0; };
    // Little-endian, 0 when the bytes run out, as the framework's stream gives it.
    const auto le = [&](std::uint64_t at, int width)
    {
        std::uint64_t value = 0;
        if (at + (std::uint64_t)width > size)
            return value;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | bytes[at + (std::uint64_t)i];
        return value;
    };
    const bool rf64 = has(0, "RF64");
    if ((! rf64 && ! has(0, "RIFF")) || ! has(8, "WAVE"))
        return {};
    std::uint64_t end = rf64 ? 0 : le(4, 4) + 8;
    std::uint64_t position = 12;
    std::int64_t rf64DataLength = 0;
    if (rf64)
    {
        const auto length = le(16, 4);
        if (! has(12, "ds64") || length < 28)
            return {};
        end = le(20, 8) + 8;
        rf64DataLength = (std::int64_t)le(28, 8);
        position = 20 + length + (length & 1);
    }
    while (position < end && position < size)
    {
        const auto length = le(position + 4, 4);
        const auto body = position + 8;
        auto chunkEnd = body + length + (length & 1);
        if (has(position, "fmt "))
        {
            if (const auto channels = (unsigned)le(body + 2, 2); channels > (unsigned)maxChannels)
                return tooManyChannels(channels);
        }
        else if (has(position, "data"))
        {
            if (rf64 && rf64DataLength > 0)
                chunkEnd = body + (std::uint64_t)rf64DataLength + (std::uint64_t)(rf64DataLength & 1);
        }
        else if ((has(position, "bext") || has(position, "smpl") || has(position, "inst") || has(position, "INST") ||
                  has(position, "cue ")) &&
                 body + length > size)
            return "a \"" + std::string((const char*)bytes + position, 4) + "\" chunk of " + std::to_string(length) +
                   " bytes, more than the file holds";
        position = chunkEnd;
    }
    return {};
}
} // namespace

juce::AudioFormatManager& audioFormats()
{
    static juce::AudioFormatManager* manager = []
    {
        auto* made = new juce::AudioFormatManager();
        made->registerBasicFormats();
        return made;
    }();
    return *manager;
}

std::unique_ptr<juce::AudioFormatReader> readerForMemory(const void* bytes, std::size_t size, std::string* error)
{
    const auto fail = [error](std::string why) -> std::unique_ptr<juce::AudioFormatReader>
    {
        if (error != nullptr)
            *error = std::move(why);
        return nullptr;
    };
    if (bytes == nullptr || size == 0)
        return fail("no audio file");
    if (auto refusal = wavHeaderRefusal(static_cast<const unsigned char*>(bytes), size); ! refusal.empty())
        return fail(std::move(refusal));
    auto stream = std::make_unique<juce::MemoryInputStream>(bytes, size, false);
    std::unique_ptr<juce::AudioFormatReader> reader(audioFormats().createReaderFor(std::move(stream)));
    if (reader == nullptr)
        return fail("not an audio file this program reads");
    // Everything a header claims is checked before a single frame is read: the framework's readers never return
    // while a frame is wider than their buffer (thousands of channels), divide by a frame of no bytes, and read on
    // for any length claimed, whatever the file holds.
    const auto channels = reader->numChannels;
    if (channels < 1)
        return fail("no channels");
    if (channels > (unsigned)maxChannels)
        return fail(tooManyChannels(channels));
    const auto bits = reader->bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(std::to_string(bits) + "-bit samples");
    // A damaged header can claim any rate; a rate outside what audio files use would make the frame cap (rate x
    // 20 s) meaningless.
    const double rate = reader->sampleRate;
    if (! (rate >= lowestRate && rate <= highestRate))
        return fail("a sample rate of " + std::to_string(rate) + " Hz");
    const auto frameBytes = (juce::int64)channels * (juce::int64)(bits / 8);
    if (reader->lengthInSamples < 1)
        return fail("no frames");
    if (reader->lengthInSamples > (juce::int64)size / frameBytes)
        return fail(std::to_string(reader->lengthInSamples) + " frames, more than the file's " + std::to_string(size) +
                    " bytes hold");
    return reader;
}

LoadedAudioAsset loadAudioAsset(const void* bytes, std::size_t size, double rate)
{
    LoadedAudioAsset result;
    const auto reader = readerForMemory(bytes, size, &result.error);
    if (reader == nullptr)
        return result;
    const int channels = (int)reader->numChannels;
    const auto frames = std::min(reader->lengthInSamples, (juce::int64)(reader->sampleRate * maxSeconds));
    const bool convert = std::abs(reader->sampleRate - rate) >= 0.5;
    const Resampler::Spec conversion{140.0f, 5.0f, 0};
    if (convert && Resampler::estimatedWork(reader->sampleRate, rate, conversion, (double)frames, channels) >
                       conversionWorkBase + conversionWorkPerSample * (double)frames * channels)
    {
        result.error = "converting " + std::to_string(frames) + " frames from " + std::to_string(reader->sampleRate) +
                       " Hz to " + std::to_string(rate) + " Hz costs too much";
        return result;
    }

    std::vector<std::vector<float>> decoded((size_t)channels, std::vector<float>((size_t)frames, 0.0f));
    std::vector<float*> pointers;
    for (auto& channel : decoded)
        pointers.push_back(channel.data());
    if (! reader->read(pointers.data(), channels, 0, (int)frames))
    {
        result.error = "the audio cannot be read";
        return result;
    }

    auto asset = std::make_shared<fx::AudioAsset>();
    if (! convert)
        asset->channels = std::move(decoded);
    else if (convertAssetRate(channels, reader->sampleRate, rate, decoded))
        asset->channels = std::move(decoded);
    else
        asset->channels.assign((size_t)channels, {});
    result.channels = &asset->channels;
    result.asset = std::move(asset);
    return result;
}

} // namespace halvek::sampler
